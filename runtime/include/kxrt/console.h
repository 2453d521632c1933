// The runtime's console: registered command descriptors, built-in host commands, line splitting,
// running lines and files, the owner stack, named result values and help.

#ifndef KXRT_CONSOLE_H_
#define KXRT_CONSOLE_H_

#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvax/kx_host.h"
#include "kxrt/words.h"

namespace kxrt {

class Console {
 public:
  // A built-in command's handler: the words after its name; false when the line could not be
  // run (the handler logs why).
  using Handler = std::function<bool(const std::vector<std::string>& words)>;

  // The process's console, used by the KXConsole* functions.
  static Console& Instance();

  // Descriptors (KXConsoleRegisterv / KXConsoleDeregisterv). The console keeps the pointer, not
  // a copy, and never touches it after Deregister. Register refuses (false, logged) a null
  // descriptor, one without name or callback, a name already registered and the name of a
  // one-word built-in. Deregister is false when the descriptor is not registered.
  bool Register(KX_CONSOLE_CMD_T* cmd);
  bool Deregister(KX_CONSOLE_CMD_T* cmd);
  const KX_CONSOLE_CMD_T* Find(const std::string& name) const;

  // A host command named by one or two words ("help", "config execute", "mib get").
  void AddBuiltin(const std::string& name, const std::string& group, const std::string& syntax,
                  const std::string& help, Handler handler);

  // Runs one line: a line feed (and a CR before it) at its end is ignored; blank lines and lines
  // whose first non-blank is '#' do nothing and succeed. Returns false (and logs one line) for bad
  // quoting, a NUL byte, an unknown command, a failing built-in, a callback that returns 0, or
  // nesting deeper than kMaxNesting. A two-word built-in
  // ("config execute") is matched before one-word built-ins and descriptors. Callbacks and
  // handlers may call Execute and Register/Deregister while they run.
  bool Execute(std::string_view line);
  static constexpr int kMaxNesting = 32;
  // Runs a file line by line ("config execute FILE"), reading it as it runs: memory holds one
  // line and one read buffer, whatever the file's size. Lines that fail are logged with
  // FILE:LINE and do not stop the file. A file that is already being executed (it executes
  // itself, directly or through others) is refused, as a failing line. False when the file
  // cannot be read at all (one error, no line run) or not to its end: a read error, or a
  // regular file changed in place (size or modification time) while it runs, logs one error at
  // the line that could not be read and stops there; the lines before it stay run. A regular
  // file is read only as far as it reached when it was opened.
  // When run is not null, the numbers of the lines that failed are added to run->failedLines:
  // a line fails when it could not be run or an error was logged while it ran (ErrorsLogged).
  struct FileRun {
    std::vector<int> failedLines;  // ascending
  };
  bool ExecuteFile(const std::string& path, FileRun* run = nullptr);
  // How ExecuteFile reads its files: read(2) unless changed (tests make reads fail midway).
  using ReadFunction = ssize_t (*)(int fd, void* buffer, size_t size);
  void SetReadFunction(ReadFunction read) { read_ = read; }
  // The files being executed, outermost first, each with the number of the line it is running.
  struct FilePosition {
    std::string path;
    int line;
  };
  std::vector<FilePosition> RunningFiles() const;

  // The console's own error lines are cut to fit, with their line feed and a NUL, in this many
  // bytes, as the library's messages are.
  static constexpr size_t kMaxLogLine = 2048;

  // Runs content as ExecuteFile runs a file called name, for a file read elsewhere (by a remote
  // console's client): errors carry "NAME:LINE: " in front.
  void ExecuteText(const std::string& name, const std::string& content, FileRun* run = nullptr);

  // Runs a line as Execute does; false also when an error was logged while it ran, though the
  // line's command succeeded (the library reports a refused value and goes on).
  bool RunLine(std::string_view line);
  // Runs a file (RunScript) or a text read elsewhere (RunScriptText) as "config execute" does:
  // every line; when any failed, one error names them. False when a line failed or the file
  // could not be read to its end.
  bool RunScript(const std::string& path);
  bool RunScriptText(const std::string& name, const std::string& content);
  // "FILE:LINE: " of the innermost file's running line, or "" when no file runs: it goes in front
  // of every message logged meanwhile (see SetLogPrefixSource).
  std::string FilePrefix() const;

  // Owner stack: the base owner (never popped, "console" unless changed) and pushed owners.
  // Owner() is the top; its text stays in place until the next push, pop or SetBaseOwner.
  // PushOwner of a text that begins with "~" pushes the current owner followed by that text
  // ("~" on "console" gives "console~", the mark of temporary rows); any other text is pushed
  // as it is. OwnerDepth() is the number of pushed owners (0: only the base).
  void SetBaseOwner(const std::string& owner);
  const std::string& Owner() const;
  void PushOwner(const std::string& owner);
  void PopOwner();
  size_t OwnerDepth() const;

  // Named result values.
  void SetValue(std::string_view name, std::string_view value);
  std::string Value(const std::string& name) const;  // empty when never set

  // The part of the console that belongs to whoever sends the lines: the owner stack and the
  // result values. A host that serves several sessions keeps one per session and swaps it in
  // around each of that session's lines, so that owners and "?" never leak between sessions.
  struct SessionState {
    std::string baseOwner = "console";
    std::vector<std::string> owners;
    std::map<std::string, std::string, std::less<>> values;
  };
  // Exchanges the console's session state with *state.
  void SwapSessionState(SessionState* state);

  // Where the built-ins print (help): standard output unless changed. Not owned.
  void SetOutput(FILE* out) { output_ = out != nullptr ? out : stdout; }
  FILE* Output() const { return output_; }

  // Help: every command by group, or one command's help, syntax and property lines.
  std::string Help() const;
  bool HelpFor(const std::string& name, std::string* text) const;
  // What the host adds below a descriptor's own help ("help NAME"): a function of the command
  // name giving more lines, each ending in a line feed (or ""). Null: nothing is added.
  using HelpAddition = std::function<std::string(const std::string& name)>;
  void SetHelpAddition(HelpAddition addition) { helpAddition_ = std::move(addition); }
  // Called when a descriptor's line logged an error, after its callback returned, and when a
  // line names no command, with the line's words (the command name first); a non-empty text it
  // gives is logged as one more error line (a hint such as the nearest valid word). Lines that log
  // nothing never call it, so it costs nothing on the way of a line that works. Null: no hint.
  using FailureHint = std::function<std::string(const std::vector<std::string>& words)>;
  void SetFailureHint(FailureHint hint) { failureHint_ = std::move(hint); }
  // Names of every command (descriptors and the first word of built-ins), sorted.
  std::vector<std::string> CommandNames() const;

  // Drops every descriptor, built-in, pushed owner and value, and restores the base owner
  // "console", the standard built-ins "config execute" and "help" and read(2) (tests).
  void Reset();

 private:
  // A file being executed: its identity (to refuse cycles) and the line being run.
  struct Source {
    std::string path;
    unsigned long long device, inode;
    int line;
  };

  Console();
  void AddStandardBuiltins();
  // Execute, where clean tells that the line is known to hold no NUL byte.
  bool ExecuteLine(std::string_view line, bool clean);
  bool Dispatch(const WordBuffer& words);
  bool RunDescriptor(KX_CONSOLE_CMD_T* cmd, const WordBuffer& words);
  // Runs the lines of content as the file on top of files_.
  void RunLines(const std::string& content, FileRun* run);
  // Runs one line of the file on top of files_, noting it in run when it fails.
  void RunFileLine(std::string_view line, bool clean, FileRun* run);
  // Logs which lines of name failed; false when any did.
  bool ReportFailedLines(const std::string& name, const FileRun& run) const;
  // Logs an error line, prefixed with "FILE:LINE: " while a file runs.
  void LogError(const std::string& message) const;
  struct Builtin {
    std::string group, syntax, help;
    Handler handler;
  };
  // Both found by the words of a line as they stand, without making a string of them.
  std::map<std::string, KX_CONSOLE_CMD_T*, std::less<>> commands_;
  std::map<std::string, Builtin, std::less<>> builtins_;  // key: "name" or "name sub"
  std::string baseOwner_;
  std::vector<std::string> owners_;
  std::map<std::string, std::string, std::less<>> values_;  // "?" is set by every line
  // The entry of values_ set last, or null; map entries stay where they are until erased, and
  // values_ loses entries only in Reset and SwapSessionState, which forget this one.
  std::pair<const std::string, std::string>* lastValue_ = nullptr;
  std::vector<Source> files_;  // innermost last
  int depth_ = 0;              // Execute calls in progress
  // The words of the line running at each depth, kept from line to line so that running a line
  // allocates nothing once the buffers are large enough; a nested line gets its own.
  std::vector<std::unique_ptr<WordBuffer>> lineWords_;
  std::string builtinKey_;  // "name sub" of the line being looked up
  // The descriptors that recent lines named, by the line's first word, each one a name that no
  // built-in begins with: most lines of a file name one of a few commands. Emptied whenever a
  // descriptor or built-in comes or goes.
  struct RecentCommand {
    std::string name;
    KX_CONSOLE_CMD_T* cmd = nullptr;
  };
  static constexpr size_t kRecentCommands = 4;
  RecentCommand recent_[kRecentCommands];
  size_t nextRecent_ = 0;  // the entry the next new name replaces
  void ForgetRecentCommands();
  FILE* output_ = stdout;
  HelpAddition helpAddition_;
  FailureHint failureHint_;
  ReadFunction read_ = nullptr;  // set by Reset
};

}  // namespace kxrt

#endif  // KXRT_CONSOLE_H_
