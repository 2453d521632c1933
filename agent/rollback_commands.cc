// "config rollback", "config execute --atomic", "config confirm-within" and "config confirm":
// the console side of the all-or-nothing changes in rollback.h and of ConfirmedChange.

#include <memory>

#include "config_history.h"
#include "file_util.h"
#include "host_commands.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "rollback.h"
#include "saved_config.h"

namespace kxagent {
namespace {

using Words = std::vector<std::string>;

// Flushes at once, so each reply reaches out before any later output.
void Print(FILE* out, const std::string& text) {
  fwrite(text.data(), 1, text.size(), out);
  fflush(out);
}

// Rows(1) gives "1 row" and Rows(3) gives "3 rows"; only the made count uses it.
std::string Rows(size_t n) {
  return std::to_string(n) + (n == 1 ? " row" : " rows");
}

// A word of digits names a saved version, not a file ("./5" is the file 5).
bool IsVersionNumber(const std::string& word) {
  // "12" names a version, while "./12" and "v12" name files; an empty word is never a version.
  return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// Rolls back to the saved configuration in target; *message: what was done, or the one line
// saying why nothing was (the failing lines of target are logged before it).
bool RollbackToFile(const HostContext& context, const std::string& target, std::string* message) {
  std::string text, error;
  // Either failure returns before RollbackToText, so nothing has changed, as the message says.
  if (!ReadRegularFile(target, &text, &error) || !EnsureCipherKey(context, &error)) {
    *message = "Cannot roll back to " + target + ": " + error + "; nothing was changed.";
    return false;
  }
  RollbackCounts counts;
  // On failure, RollbackToText has already written a full "Cannot roll back to ..." line into
  // *message, so it is passed on unchanged.
  if (!RollbackToText(*context.defs, context.topLevel, text, target, &counts, message)) {
    return false;
  }
  // A total of zero means every block matched, and RollbackToText returned without opening a
  // transaction.
  if (counts.total() == 0) {
    *message = "The running configuration already is that of " + target + "; nothing was changed.";
  } else {
    *message = "Rolled back to " + target + ": " + Rows(counts.made) + " made, " +
               std::to_string(counts.changed) + " changed, " + std::to_string(counts.removed) +
               " removed.";
  }
  return true;
}

// The file "config rollback WORD" means: version WORD of ConfigFile's history, or the file
// WORD. False (logged) for a version that is not kept.
bool RollbackTarget(const HostContext& context, const std::string& word, std::string* target) {
  if (!IsVersionNumber(word)) {
    *target = word;
    return true;
  }
  std::string error;
  if (context.configFile.empty()) {
    error = "no ConfigFile is set, so no versions are kept; give a saved configuration file (./" +
            word + " for a file of that name).";
  } else if (word.size() <= 9 && VersionPath(context.configFile, std::stoi(word), target, &error)) {
    return true;
  } else if (error.empty()) {
    error = "there is no such version of " + context.configFile + ".";
  }
  LogError("Cannot roll back to version " + word + ": " + error);
  return false;
}

bool Rollback(const HostContext& context, const Words& words) {
  if (words.size() != 1 || words[0].empty()) {
    LogError("Usage: config rollback <version>|<file>");
    return false;
  }
  std::string target, message;
  // RollbackTarget has already logged why the word names nothing.
  if (!RollbackTarget(context, words[0], &target)) return false;
  if (!RollbackToFile(context, target, &message)) {
    LogError(message);
    return false;
  }
  Print(context.out, message + "\n");
  return true;
}

bool Execute(const HostContext& context, const Words& words) {
  // One word other than "--atomic" runs the file through the console's ordinary script runner,
  // with no transaction; "--atomic" alone falls through to the usage message.
  if (words.size() == 1 && words[0] != "--atomic") {
    return kxrt::Console::Instance().RunScript(words[0]);
  }
  if (words.size() != 2 || words[0] != "--atomic") {
    LogError("Usage: config execute [--atomic] <file>");
    return false;
  }
  const std::string& path = words[1];
  std::string text, error;
  // The file is read before any transaction opens, so an unreadable file changes nothing.
  if (!ReadRegularFile(path, &text, &error)) {
    LogError("Cannot execute " + path + " atomically: " + error + "; nothing was changed.");
    return false;
  }
  size_t lines = 0;
  if (!ExecuteAtomically(text, path, &lines, &error)) {
    LogError(error);
    return false;
  }
  Print(context.out, "Executed " + path + " atomically: " + std::to_string(lines) +
                         (lines == 1 ? " line.\n" : " lines.\n"));
  return true;
}

bool ConfirmWithin(const HostContext& context, const Words& words) {
  // Starts at zero; ParseConfirmMinutes fills it only when the word is valid.
  ConfirmedChange::Clock::duration within{};
  if (words.size() != 1 || !ParseConfirmMinutes(words[0], &within)) {
    LogError(
        "Usage: config confirm-within <minutes> (a number above 0, fractions allowed, up to "
        "10080)");
    return false;
  }
  if (kxrt::CurrentMib().InTransaction()) {
    LogError("Cannot start a confirmed change inside an atomic change.");
    return false;
  }
  ConfirmedChange& confirm = *context.confirm;
  // While a change is pending, Start receives an empty checkpoint and only a new duration, and the
  // reply reports the earlier checkpoint as kept.
  if (confirm.pending()) {
    confirm.Start({}, within);
    Print(context.out, "Confirmation deadline moved to " + confirm.DeadlineText() +
                           "; the checkpoint of " + confirm.CheckpointText() + " stays.\n");
    return true;
  }
  std::string checkpoint, error;
  // The rendered running configuration becomes the checkpoint that a missed deadline returns to.
  if (!EnsureCipherKey(context, &error) ||
      !RenderConfiguration(context.topLevel, &checkpoint, &error)) {
    LogError("Cannot start a confirmed change: " + error);
    return false;
  }
  // A restart before the deadline must come back to the checkpoint, so the file the agent
  // starts from has to hold it; saves are refused from here until the change is confirmed.
  if (!context.configFile.empty() && context.changes != nullptr && context.changes->dirty()) {
    if (!SaveConfigFile(context)) {
      LogError(
          "Cannot start a confirmed change: the running configuration, its checkpoint, "
          "could not be saved to " +
          context.configFile + " first.");
      // Returning here leaves no change pending, because confirm.Start is never reached.
      return false;
    }
  }
  // The checkpoint is moved in, so checkpoint is not used after this line.
  confirm.Start(std::move(checkpoint), within);
  Print(context.out, "Checkpoint taken. Unless config confirm runs by " + confirm.DeadlineText() +
                         ", the running configuration goes back to it.\n");
  return true;
}

bool Confirm(const HostContext& context, const Words& words) {
  if (!words.empty()) {
    LogError("Usage: config confirm");
    return false;
  }
  if (kxrt::CurrentMib().InTransaction()) {
    LogError("Cannot confirm inside an atomic change.");
    return false;
  }
  // context.confirm is dereferenced without a null check, so these commands need a context that
  // provides one.
  if (!context.confirm->pending()) {
    LogError("Nothing to confirm: no config confirm-within is pending.");
    return false;
  }
  context.confirm->Finish();
  Print(context.out, "Change confirmed; the checkpoint is dropped.\n");
  return true;
}

}  // namespace

// Does the same as "config rollback N" for a known number, but returns the outcome in *message
// instead of logging or printing it.
bool RollbackToVersion(const HostContext& context, int version, std::string* message) {
  std::string target;
  if (context.configFile.empty()) {
    *message = "Cannot roll back to version " + std::to_string(version) +
               ": no ConfigFile is set, so no versions are kept.";
    return false;
  }
  // VersionPath leaves its reason in *message, and it is prefixed here, giving "Cannot roll back
  // to version 3: <reason>".
  if (!VersionPath(context.configFile, version, &target, message)) {
    *message = "Cannot roll back to version " + std::to_string(version) + ": " + *message;
    return false;
  }
  return RollbackToFile(context, target, message);
}

void AddRollbackCommands(kxrt::Console& console, const HostContext& context) {
  // The context is copied once into a shared_ptr that all four builtins capture, so they keep
  // working after the caller's context is gone. The objects its pointers reach must still outlive
  // the console.
  auto shared = std::make_shared<HostContext>(context);
  console.AddBuiltin("config rollback", "console", "config rollback <version>|<file>",
                     "Makes the running configuration that of a saved version or file, all or "
                     "nothing.",
                     [shared](const Words& words) { return Rollback(*shared, words); });
  console.AddBuiltin(
      "config execute", "console", "config execute [--atomic] <file>",
      "Runs the lines of a file as if typed; with --atomic, all of them take effect or none.",
      [shared](const Words& words) { return Execute(*shared, words); });
  console.AddBuiltin("config confirm-within", "console", "config confirm-within <minutes>",
                     "Takes a checkpoint; without config confirm in time, goes back to it.",
                     [shared](const Words& words) { return ConfirmWithin(*shared, words); });
  console.AddBuiltin("config confirm", "console", "config confirm",
                     "Keeps the changes made since config confirm-within.",
                     [shared](const Words& words) { return Confirm(*shared, words); });
}

}  // namespace kxagent
