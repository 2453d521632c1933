#include "host_commands.h"

#include <ctime>
#include <memory>

#include "actor.h"
#include "config_diff.h"
#include "config_history.h"
#include "file_util.h"
#include "kxrt/cipher.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "saved_config.h"

namespace kxagent {
namespace {

using Words = std::vector<std::string>;

void Print(FILE* out, const std::string& text) {
  fwrite(text.data(), 1, text.size(), out);
  fflush(out);
}

// The longest comment a save keeps: one line of a listing, not a document.
constexpr size_t kMaxComment = 1024;

// "config save [<file>] [comment <text>]": the file (ConfigFile when not given) and the comment.
// A lone word is always a file, so "config save comment" still saves to a file of that name.
bool ParseSaveWords(const HostContext& context, const Words& words, std::string* path,
                    std::string* comment) {
  size_t commentAt =
      words.size() >= 2 && words[words.size() - 2] == "comment" ? words.size() - 2 : words.size();
  if (commentAt > 1) {
    LogError("Usage: config save [<file>] [comment <text>]");
    return false;
  }
  if (commentAt == 1 && words[0].empty()) {
    LogError("Cannot save: the empty name \"\" is not a usable file name.");
    return false;
  }
  *path = commentAt == 1 ? words[0] : context.configFile;
  if (path->empty()) {
    LogError("Cannot save: no file given and no ConfigFile in the settings.");
    return false;
  }
  if (commentAt == words.size()) return true;
  *comment = words.back();
  if (*path != context.configFile) {
    LogError("Cannot save " + *path + " with a comment: comments are kept only in the history " +
             "of ConfigFile (config save comment <text>).");
    return false;
  }
  if (comment->size() > kMaxComment) {
    LogError("Cannot save: the comment is longer than " + std::to_string(kMaxComment) +
             " characters.");
    return false;
  }
  return true;
}

// Writes path; a save to ConfigFile keeps the file it replaces in the history.
bool WriteSave(const HostContext& context, const std::string& path, const std::string& comment,
               std::string* error) {
  auto save = [&](std::string* why) {
    return SaveConfiguration(*context.fs, context.topLevel, path, why);
  };
  if (path != context.configFile) return save(error);
  SaveRecord record{static_cast<long long>(std::time(nullptr)), CurrentActor().Describe(), comment};
  std::string warning;
  if (!SaveKeepingHistory(*context.fs, path, context.configHistory, record, save, error,
                          &warning)) {
    return false;
  }
  if (!warning.empty()) {
    // The file is saved: the change tracker must say so even though the command fails.
    if (context.changes != nullptr) context.changes->MarkSaved();
    *error = warning;
    return false;
  }
  return true;
}

// Saves to path with comment; false with the one line to report in *error.
bool SaveTo(const HostContext& context, const std::string& path, const std::string& comment,
            std::string* error) {
  // A save writes what runs now; during an atomic change that may still be undone, and while
  // a change awaits confirmation a restart must come back to the checkpoint, not to it.
  if (kxrt::CurrentMib().InTransaction()) {
    *error = "Cannot save inside an atomic change: what it would write may still be undone.";
    return false;
  }
  if (context.confirm != nullptr && context.confirm->pending()) {
    *error = "Cannot save while a change awaits confirmation (until " +
             context.confirm->DeadlineText() + "): run config confirm first.";
    return false;
  }
  if (!EnsureCipherKey(context, error)) {
    *error = "Cannot save " + path + ": " + *error;
    return false;
  }
  ReplayOutcome* replay = context.replay;
  bool replacesFailed =
      replay != nullptr && !replay->saveNoted && ReplacesFailedReplay(*replay, path);
  if (replacesFailed && replay->keptCopy.empty()) {
    if (PathExists(path)) {
      *error = "Cannot save " + path + ": its start-up replay failed and no copy of it could be " +
               "kept (" + replay->keepError + "); save to another file, or move it away first.";
      return false;
    }
    replacesFailed = false;  // moved away: nothing of it is replaced
  }
  if (!WriteSave(context, path, comment, error)) return false;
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

// SaveTo, with its outcome told to context.onSave (a save refused for its words is no save).
bool SaveAndTell(const HostContext& context, const std::string& path, const std::string& comment,
                 std::string* error) {
  const bool saved = SaveTo(context, path, comment, error);
  if (context.onSave) context.onSave(path, saved, saved ? std::string() : *error);
  return saved;
}

bool Save(const HostContext& context, const Words& words) {
  std::string path, comment, error;
  if (!ParseSaveWords(context, words, &path, &comment)) return false;
  if (!SaveAndTell(context, path, comment, &error)) {
    LogError(error);
    return false;
  }
  return true;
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
  if (context.confirm != nullptr && context.confirm->pending()) {
    text += context.confirm->expired()
                ? "Confirmation pending: the rollback to the checkpoint of " +
                      context.confirm->CheckpointText() +
                      " failed; config confirm keeps the change.\n"
                : "Confirmation pending: unless config confirm runs by " +
                      context.confirm->DeadlineText() + ", the checkpoint of " +
                      context.confirm->CheckpointText() + " comes back.\n";
  }
  Print(context.out, text);
  return true;
}

bool IsVersionNumber(const std::string& word) {
  return !word.empty() && word.size() <= 9 &&
         word.find_first_not_of("0123456789") == std::string::npos;
}

// The text of one side of "config diff": a version number's file, or a file.
bool ReadSide(const HostContext& context, const std::string& word, std::string* text,
              std::string* error) {
  std::string path = word;
  if (IsVersionNumber(word)) {
    if (context.configFile.empty()) {
      *error = "no ConfigFile in the settings, so there are no versions";
      return false;
    }
    if (!VersionPath(context.configFile, std::stoi(word), &path, error)) return false;
  }
  if (!ReadWholeFile(path, text, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

// "config diff [<file>|<version> [<version>]]": the saved text (ConfigFile, a file or a
// version) against what a save would write now, or one version against another.
bool Diff(const HostContext& context, const Words& words) {
  if (words.size() > 2 ||
      (words.size() == 2 && !(IsVersionNumber(words[0]) && IsVersionNumber(words[1])))) {
    LogError("Usage: config diff [<file> | <version> [<version>]]");
    return false;
  }
  std::string before, after, error;
  if (!EnsureCipherKey(context, &error)) {
    LogError("Cannot compare: " + error);
    return false;
  }
  if (words.empty()) {
    if (context.configFile.empty()) {
      LogError("Cannot compare: no file given and no ConfigFile in the settings.");
      return false;
    }
    // No saved file yet: every row is one a save would add.
    if (PathExists(context.configFile) && !ReadSide(context, context.configFile, &before, &error)) {
      LogError("Cannot compare: " + error);
      return false;
    }
  } else if (!ReadSide(context, words[0], &before, &error)) {
    LogError("Cannot compare: " + error);
    return false;
  }
  bool ok = words.size() == 2 ? ReadSide(context, words[1], &after, &error)
                              : RenderConfiguration(context.topLevel, &after, &error);
  if (!ok) {
    LogError("Cannot compare: " + error);
    return false;
  }
  std::string diff = DiffConfigurations(before, after);
  Print(context.out, diff);
  // ConfigFile holds what runs now, whatever changed and was changed back since the last save.
  if (diff.empty() && words.empty() && context.changes != nullptr) context.changes->MarkSaved();
  return true;
}

bool History(const HostContext& context, const Words& words) {
  if (!words.empty()) {
    LogError("Usage: config history");
    return false;
  }
  if (context.configFile.empty()) {
    LogError("Cannot list the history: no ConfigFile in the settings.");
    return false;
  }
  ConfigHistory history;
  std::string error;
  if (!ReadConfigHistory(context.configFile, &history, &error)) {
    LogError("Cannot list the history: " + error);
    return false;
  }
  std::string text;
  if (context.configHistory == 0) text = "ConfigHistory is 0: saves keep no versions.\n";
  Print(context.out, text + FormatConfigHistory(context.configFile, history));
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

// Enciphered columns are written with the cipher; without a key the writer could not write
// them, and a configuration that silently lost its secrets must not reach the disk.
bool EnsureCipherKey(const HostContext& context, std::string* error) {
  if (!context.hasEncipheredColumns || kxrt::HaveCipherKey()) return true;
  std::string reason;
  if (kxrt::LoadCipherKeyFile(context.keyFile, true, &reason)) return true;
  *error = "no cipher key for the enciphered columns: " + reason;
  return false;
}

bool SaveConfigFile(const HostContext& context) {
  return Save(context, {});
}

bool SaveConfigFile(const HostContext& context, const std::string& comment, std::string* error) {
  if (context.configFile.empty()) {
    *error = "Cannot save: no ConfigFile in the settings.";
    return false;
  }
  if (comment.size() > kMaxComment) {
    *error =
        "Cannot save: the comment is longer than " + std::to_string(kMaxComment) + " characters.";
    return false;
  }
  return SaveAndTell(context, context.configFile, comment, error);
}

void LogError(const std::string& text) {
  KXLog(0, (text + "\n").c_str());
}

void AddHostCommands(kxrt::Console& console, const HostContext& context) {
  auto shared = std::make_shared<HostContext>(context);
  console.AddBuiltin("config save", "console", "config save [<file>] [comment <text>]",
                     "Saves every table's rows (to ConfigFile when no file is given, keeping "
                     "the file it replaces as a version, with the comment).",
                     [shared](const Words& words) { return Save(*shared, words); });
  console.AddBuiltin("config show", "console", "config show",
                     "Shows the lines that config save would write.",
                     [shared](const Words& words) { return Show(*shared, words); });
  console.AddBuiltin("config status", "console", "config status",
                     "Says whether the running configuration differs from ConfigFile, since when.",
                     [shared](const Words& words) { return Status(*shared, words); });
  console.AddBuiltin("config diff", "console", "config diff [<file> | <version> [<version>]]",
                     "Shows the rows a save would add, remove or change in ConfigFile, a file or "
                     "a version (or between two versions).",
                     [shared](const Words& words) { return Diff(*shared, words); });
  console.AddBuiltin("config history", "console", "config history",
                     "Lists the saved versions of ConfigFile: when, by whom, with what comment.",
                     [shared](const Words& words) { return History(*shared, words); });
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
      {"config",
       {"clear", "confirm", "confirm-within", "diff", "execute", "history", "rollback", "save",
        "show", "status"}},
      {"mib", {"get", "next", "set", "walk"}},
  };
  return kSubcommands;
}

}  // namespace kxagent
