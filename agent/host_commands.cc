#include "host_commands.h"

#include <memory>

#include "file_util.h"
#include "kxrt/cipher.h"
#include "kxrt/log.h"
#include "saved_config.h"

namespace kxagent {
namespace {

using Words = std::vector<std::string>;

void Print(FILE* out, const std::string& text) {
  fwrite(text.data(), 1, text.size(), out);
  fflush(out);
}

// Enciphered columns are written with the cipher; without a key the writer could not write
// them, and a configuration that silently lost its secrets must not reach the disk.
bool EnsureCipherKey(const HostContext& context, std::string* error) {
  if (!context.hasEncipheredColumns || kxrt::HaveCipherKey()) return true;
  std::string reason;
  if (kxrt::LoadCipherKeyFile(context.keyFile, true, &reason)) return true;
  *error = "no cipher key for the enciphered columns: " + reason;
  return false;
}

bool Save(const HostContext& context, const Words& words) {
  if (words.size() > 1) {
    LogError("Usage: config save [<file>]");
    return false;
  }
  if (!words.empty() && words[0].empty()) {
    LogError("Cannot save: the empty name \"\" is not a usable file name.");
    return false;
  }
  std::string path = words.empty() ? context.configFile : words[0];
  if (path.empty()) {
    LogError("Cannot save: no file given and no ConfigFile in the settings.");
    return false;
  }
  std::string error;
  if (!EnsureCipherKey(context, &error)) {
    LogError("Cannot save " + path + ": " + error);
    return false;
  }
  ReplayOutcome* replay = context.replay;
  bool replacesFailed =
      replay != nullptr && !replay->saveNoted && ReplacesFailedReplay(*replay, path);
  if (replacesFailed && replay->keptCopy.empty()) {
    if (PathExists(path)) {
      LogError("Cannot save " + path + ": its start-up replay failed and no copy of it could be " +
               "kept (" + replay->keepError + "); save to another file, or move it away first.");
      return false;
    }
    replacesFailed = false;  // moved away: nothing of it is replaced
  }
  if (!SaveConfiguration(*context.fs, context.topLevel, path, &error)) {
    LogError(error);
    return false;
  }
  KXLog(3, ("Saved the configuration to " + path + ".\n").c_str());
  // Only the file the agent starts from counts: a copy elsewhere leaves the changes unsaved.
  if (context.changes != nullptr && path == context.configFile) context.changes->MarkSaved();
  if (replacesFailed) {
    replay->saveNoted = true;
    size_t lines = replay->failedLines.size();
    std::string how =
        lines == 0 ? "could not be run"
                   : "failed in " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
    // A notice, not an error: through the runtime's log, where level 1 does not fail the line.
    kxrt::Log(1, "This save replaced " + path + ", whose start-up replay " + how +
                     "; the file as it was is kept in " + replay->keptCopy + ".\n");
  }
  return true;
}

// Save, with its outcome told to context.onSave: the reason of a failure is the error line
// that Save logged (without the line feed), taken on its way to the log.
bool ReportedSave(const HostContext& context, const Words& words) {
  // A usage error is no save.
  if (!context.onSave || words.size() > 1) return Save(context, words);
  std::string reason;
  kxrt::LogSink previous = kxrt::CurrentLogSink();
  kxrt::SetLogSink([&reason, &previous](int level, const std::string& text) {
    if (level == 0 && reason.empty()) reason = text;
    if (previous) {
      previous(level, text);
    } else {
      fwrite(text.data(), 1, text.size(), stderr);
      if (text.empty() || text.back() != '\n') fputc('\n', stderr);
      fflush(stderr);
    }
  });
  bool saved = Save(context, words);
  kxrt::SetLogSink(previous);
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  std::string file = words.empty() ? context.configFile : words[0];
  context.onSave(file, saved, saved ? std::string() : reason);
  return saved;
}

bool Show(const HostContext& context, const Words& words) {
  if (!words.empty()) {
    LogError("Usage: config show");
    return false;
  }
  std::string error;
  if (!EnsureCipherKey(context, &error) ||
      !ShowConfiguration(context.topLevel, context.out, &error)) {
    LogError("Cannot show the configuration: " + error);
    return false;
  }
  return true;
}

bool Status(const HostContext& context, const Words& words) {
  if (!words.empty()) {
    LogError("Usage: config status");
    return false;
  }
  std::string text =
      context.changes != nullptr ? context.changes->Describe() : "No change tracking.";
  text += context.configFile.empty() ? " No ConfigFile is set; save with config save FILE."
                                     : " ConfigFile: " + context.configFile + ".";
  text += context.autoSave ? " AutoSave: on.\n" : " AutoSave: off.\n";
  Print(context.out, text);
  return true;
}

bool Clear(const Words& words) {
  if (words.size() != 1) {
    LogError("Usage: config clear <owner>");
    return false;
  }
  if (!korvax::IConfigurator::ClearConfig(words[0].c_str())) {
    LogError("Cannot clear every row of owner '" + words[0] +
             "': not every row could be read or removed");
    return false;
  }
  return true;
}

bool Value(FILE* out, const Words& words) {
  if (words.size() > 1) {
    LogError("Usage: value [<name>]");
    return false;
  }
  Print(out, kxrt::Console::Instance().Value(words.empty() ? "?" : words[0]) + "\n");
  return true;
}

}  // namespace

bool SaveConfigFile(const HostContext& context) {
  return ReportedSave(context, {});
}

void LogError(const std::string& text) {
  KXLog(0, (text + "\n").c_str());
}

void AddHostCommands(kxrt::Console& console, const HostContext& context) {
  auto shared = std::make_shared<HostContext>(context);
  console.AddBuiltin("config save", "console", "config save [<file>]",
                     "Saves every table's rows (to ConfigFile when no file is given).",
                     [shared](const Words& words) { return ReportedSave(*shared, words); });
  console.AddBuiltin("config show", "console", "config show",
                     "Shows the lines that config save would write.",
                     [shared](const Words& words) { return Show(*shared, words); });
  console.AddBuiltin("config status", "console", "config status",
                     "Says whether the running configuration differs from ConfigFile, since when.",
                     [shared](const Words& words) { return Status(*shared, words); });
  console.AddBuiltin("config clear", "console", "config clear <owner>",
                     "Removes the rows whose owner begins with <owner> (\"\" removes all).",
                     [](const Words& words) { return Clear(words); });
  console.AddBuiltin("value", "console", "value [<name>]",
                     "Shows a result value (\"?\", the last row index, when no name is given).",
                     [shared](const Words& words) { return Value(shared->out, words); });
  console.AddBuiltin("quit", "console", "quit", "Ends the agent.", [shared](const Words& words) {
    if (!words.empty()) {
      LogError("Usage: quit");
      return false;
    }
    if (shared->quit != nullptr) *shared->quit = true;
    return true;
  });
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& HostSubcommands() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kSubcommands = {
      {"config", {"clear", "execute", "save", "show", "status"}},
      {"mib", {"get", "next", "set", "walk"}},
  };
  return kSubcommands;
}

}  // namespace kxagent
