// The console: command descriptors and built-ins by name, one line at a time. Lines may nest
// (a callback or a file runs lines while a line runs), so nothing here holds an iterator,
// reference or descriptor field across a call into a callback or handler: those may register,
// deregister or add commands, and a descriptor may be gone once its callback returns.

#include "kxrt/console.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "kxrt/log.h"
#include "kxrt/words.h"

namespace kxrt {
namespace {

constexpr int kErrorLevel = 0;
constexpr const char* kDefaultBaseOwner = "console";
constexpr const char* kHostGroup = "console";
constexpr const char* kNoGroup = "other";

// A user's word as it may appear inside a one-line message: control bytes as \xHH.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Quoted(const std::string& word) {
  return "\"" + Printable(word) + "\"";
}

std::string Join(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// Appends text and the line feed it lacks.
void AppendLine(const std::string& text, std::string* out) {
  *out += text;
  if (text.empty() || text.back() != '\n') *out += '\n';
}

// a == b, for the short texts compared once a line (command names, value names, results):
// a few bytes, compared in place rather than through a call to memcmp.
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string TextOrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

class DepthGuard {
 public:
  explicit DepthGuard(int* depth) : depth_(depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int* depth_;
};

// Reads a file's lines as they are run, so that a file of any size needs only its longest line
// in memory: one buffer of kChunk bytes and one line, both reused from line to line.
class LineReader {
 public:
  enum Result { kLine, kEnd, kError, kChanged };
  static constexpr size_t kChunk = 64 * 1024;

  // info: a regular file's state when it was opened, or null for a file read to its end (a
  // pipe, a file of /proc). Such a file is read only as far as it reached then, so a line that
  // appends to the file it runs from cannot make it run for ever, and a change in place (size
  // or modification time) is noticed after each read.
  LineReader(int fd, Console::ReadFunction read, const struct stat* info)
      : fd_(fd), read_(read), buffer_(new char[kChunk]) {
    if (info != nullptr) {
      watched_ = true;
      limit_ = static_cast<unsigned long long>(info->st_size);
      size_ = info->st_size;
      modified_ = info->st_mtim;
    }
  }

  // The next line, without its line feed, in *line; kEnd when no line is left. A last line
  // without line feed is a line; an empty text after the last line feed is not. kError leaves
  // errno set; kChanged means the file was changed in place since it was opened. The view
  // holds until the next call: it points into the chunk when the whole line is in it (most
  // lines), else into the text the line's pieces were gathered in.
  // *clean is set when the line is known to hold no NUL byte, so that it need not be looked
  // for again.
  Result Next(std::string_view* line, bool* clean) {
    pieces_.clear();
    for (;;) {
      const char* start = buffer_.get() + begin_;
      const char* feed = static_cast<const char*>(memchr(start, '\n', end_ - begin_));
      if (feed != nullptr) {
        const size_t length = static_cast<size_t>(feed - start);
        if (nul_ < begin_) FindNul();  // the NUL found before was in an earlier line
        *clean = pieces_.empty() && nul_ >= begin_ + length;
        begin_ += length + 1;
        if (pieces_.empty()) {
          *line = std::string_view(start, length);
        } else {
          pieces_.append(start, length);
          *line = pieces_;
        }
        return kLine;
      }
      pieces_.append(start, end_ - begin_);
      begin_ = end_ = 0;
      Result filled = Fill();
      if (filled == kError || filled == kChanged) return filled;
      if (filled == kEnd) {
        *line = pieces_;
        *clean = false;
        return pieces_.empty() ? kEnd : kLine;
      }
    }
  }

  // Reads the first chunk, so that a file that cannot be read at all (a directory) is refused
  // before any line runs.
  Result Prime() { return Fill(); }

 private:
  // kLine when bytes were added to the empty buffer, kEnd at the end of the file.
  Result Fill() {
    if (ended_) return kEnd;  // a terminal or pipe is not read again once it has ended
    size_t want = kChunk;
    if (watched_) {
      if (done_ >= limit_) return kEnd;
      want = static_cast<size_t>(std::min<unsigned long long>(want, limit_ - done_));
    }
    ssize_t n;
    do {
      n = read_(fd_, buffer_.get(), want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return kError;
    if (watched_) {
      // Bytes read after a change in place could belong to another text, cut anywhere: they
      // are not run. A file that ended before its size at opening was cut short.
      struct stat now;
      if (fstat(fd_, &now) != 0) return kError;
      if (now.st_size != size_ || now.st_mtim.tv_sec != modified_.tv_sec ||
          now.st_mtim.tv_nsec != modified_.tv_nsec || n == 0) {
        return kChanged;
      }
    }
    if (n == 0) {
      ended_ = true;
      return kEnd;
    }
    end_ = static_cast<size_t>(n);
    done_ += static_cast<unsigned long long>(n);
    FindNul();
    return kLine;
  }

  // nul_: the offset of the first NUL byte in buffer_ from begin_ on, or end_ when there is
  // none. One look over a chunk spares one over each of its lines.
  void FindNul() {
    const void* nul = memchr(buffer_.get() + begin_, '\0', end_ - begin_);
    nul_ =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - buffer_.get()) : end_;
  }

  int fd_;
  Console::ReadFunction read_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0, end_ = 0;  // the bytes of buffer_ not yet split into lines
  size_t nul_ = 0;              // see FindNul
  std::string pieces_;          // a line that spans chunks, gathered
  bool watched_ = false, ended_ = false;
  unsigned long long limit_ = 0, done_ = 0;
  off_t size_ = 0;
  struct timespec modified_ = {};
};

// Why a LineReader stopped early; error: errno as it returned.
std::string ReadFailure(LineReader::Result result, int error) {
  if (result == LineReader::kChanged) return "it was changed while it ran";
  return strerror(error);
}

}  // namespace

Console& Console::Instance() {
  // Never destroyed: modules deregister their commands from their own static destructors.
  static Console* console = [] {
    SetLogPrefixSource([] { return Instance().FilePrefix(); });
    return new Console();
  }();
  return *console;
}

Console::Console() {
  Reset();
}

void Console::Reset() {
  ForgetRecentCommands();
  commands_.clear();
  builtins_.clear();
  owners_.clear();
  values_.clear();
  lastValue_ = nullptr;
  baseOwner_ = kDefaultBaseOwner;
  output_ = stdout;
  helpAddition_ = nullptr;
  failureHint_ = nullptr;
  read_ = ::read;
  AddStandardBuiltins();
}

void Console::AddStandardBuiltins() {
  AddBuiltin("config execute", kHostGroup, "config execute <file>",
             "Runs the lines of a file as if typed.",
             [this](const std::vector<std::string>& words) {
               if (words.size() != 1) {
                 LogError("Usage: config execute <file>");
                 return false;
               }
               return RunScript(words[0]);
             });
  AddBuiltin("help", kHostGroup, "help [<command>]",
             "Lists the commands, or shows one command's help.",
             [this](const std::vector<std::string>& words) {
               std::string text;
               if (words.empty()) {
                 text = Help();
               } else if (!HelpFor(Join(words), &text)) {
                 LogError("Unknown command " + Quoted(Join(words)) + ".");
                 return false;
               }
               fwrite(text.data(), 1, text.size(), output_);
               fflush(output_);
               return true;
             });
}

bool Console::Register(KX_CONSOLE_CMD_T* cmd) {
  if (cmd == nullptr || cmd->cmdName == nullptr || cmd->cmdName[0] == '\0' ||
      cmd->callback == nullptr) {
    LogError("A command without name or callback cannot be registered.");
    return false;
  }
  std::string name = cmd->cmdName;
  if (builtins_.count(name) != 0) {
    LogError("Command " + Quoted(name) + " is built in; the registration was refused.");
    return false;
  }
  ForgetRecentCommands();
  if (!commands_.emplace(name, cmd).second) {
    LogError("Command " + Quoted(name) + " is already registered; the second registration" +
             " was refused.");
    return false;
  }
  return true;
}

bool Console::Deregister(KX_CONSOLE_CMD_T* cmd) {
  if (cmd == nullptr) return false;
  ForgetRecentCommands();
  if (cmd->cmdName != nullptr) {
    auto named = commands_.find(cmd->cmdName);
    if (named != commands_.end() && named->second == cmd) {
      commands_.erase(named);
      return true;
    }
  }
  // The owner may have changed the name since it registered; the pointer is what counts.
  for (auto it = commands_.begin(); it != commands_.end(); ++it) {
    if (it->second == cmd) {
      commands_.erase(it);
      return true;
    }
  }
  return false;
}

const KX_CONSOLE_CMD_T* Console::Find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second;
}

void Console::AddBuiltin(const std::string& name, const std::string& group,
                         const std::string& syntax, const std::string& help, Handler handler) {
  ForgetRecentCommands();
  builtins_[name] = Builtin{group, syntax, help, std::move(handler)};
}

bool Console::Execute(std::string_view line) {
  return ExecuteLine(line, false);
}

bool Console::ExecuteLine(std::string_view line, bool clean) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!clean && line.find('\0') != std::string_view::npos) {
    LogError("The line holds a NUL byte; it was not run.");
    return false;
  }
  size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  if (first == line.size() || line[first] == '#') return true;

  // depth_ is at most kMaxNesting here, so there are at most kMaxNesting + 1 buffers.
  const size_t level = static_cast<size_t>(depth_);
  if (lineWords_.size() <= level) lineWords_.resize(level + 1);
  if (lineWords_[level] == nullptr) lineWords_[level] = std::make_unique<WordBuffer>();
  WordBuffer& words = *lineWords_[level];
  std::string error;
  if (!SplitWords(line, &words, &error)) {
    LogError("Cannot split the line: " + error);
    return false;
  }
  if (words.empty()) return true;
  if (depth_ >= kMaxNesting) {
    LogError("Lines nested deeper than " + std::to_string(kMaxNesting) + " levels; " +
             Quoted(words[0]) + " was not run.");
    return false;
  }
  DepthGuard guard(&depth_);
  return Dispatch(words);
}

void Console::ForgetRecentCommands() {
  for (RecentCommand& recent : recent_) recent.cmd = nullptr;
}

bool Console::Dispatch(const WordBuffer& words) {
  const std::string_view first = words.word(0);
  for (const RecentCommand& recent : recent_) {
    if (recent.cmd != nullptr && SameText(recent.name, first))
      return RunDescriptor(recent.cmd, words);
  }
  size_t nameWords = 0;
  Handler handler;
  // The built-ins whose name is the first word or begins with it and a blank follow it in
  // the map; most lines name no built-in, and one look-up tells.
  auto candidate = builtins_.lower_bound(first);
  if (candidate != builtins_.end() && candidate->first.compare(0, first.size(), first) == 0) {
    if (words.size() >= 2) {
      builtinKey_.assign(first).append(" ").append(words.word(1));
      auto two = builtins_.find(builtinKey_);
      if (two != builtins_.end()) {
        nameWords = 2;
        handler = two->second.handler;  // a copy: the handler may replace its own built-in
      }
    }
    if (nameWords == 0 && candidate->first.size() == first.size()) {
      nameWords = 1;
      handler = candidate->second.handler;
    }
  }
  if (nameWords > 0) {
    const std::vector<std::string> all(words.argv(), words.argv() + words.size());
    if (!handler) {
      LogError("Command " + Quoted(Join({all.begin(), all.begin() + nameWords})) +
               " has no handler.");
      return false;
    }
    return handler(std::vector<std::string>(all.begin() + nameWords, all.end()));
  }
  auto command = commands_.find(first);
  if (command != commands_.end()) {
    if (candidate == builtins_.end() || candidate->first.compare(0, first.size(), first) != 0) {
      RecentCommand& recent = recent_[nextRecent_];
      nextRecent_ = (nextRecent_ + 1) % kRecentCommands;
      recent.name.assign(first);
      recent.cmd = command->second;
    }
    return RunDescriptor(command->second, words);
  }
  LogError("Unknown command " + Quoted(words[0]) + ".");
  if (failureHint_) {
    const std::string hint =
        failureHint_(std::vector<std::string>(words.argv(), words.argv() + words.size()));
    if (!hint.empty()) LogError(hint);
  }
  return false;
}

bool Console::RunDescriptor(KX_CONSOLE_CMD_T* cmd, const WordBuffer& words) {
  // The words after the name, null-terminated as for main; they live in this depth's buffer,
  // which no nested line touches.
  const int argc = static_cast<int>(words.size() - 1);
  // cmd may be deregistered and freed by its own callback: it is not read after the call.
  const unsigned long errorsBefore = ErrorsLogged();
  const int result = cmd->callback(cmd, argc, words.argv() + 1);
  if (failureHint_ && ErrorsLogged() != errorsBefore) {
    const std::string hint =
        failureHint_(std::vector<std::string>(words.argv(), words.argv() + words.size()));
    if (!hint.empty()) LogError(hint);
  }
  if (result == 0) {
    LogError("Command " + Quoted(words[0]) + " did not run; \"help " + Printable(words[0]) +
             "\" shows its syntax.");
    return false;
  }
  return true;
}

bool Console::RunLine(std::string_view line) {
  const unsigned long before = ErrorsLogged();
  return Execute(line) && ErrorsLogged() == before;
}

bool Console::RunScript(const std::string& path) {
  FileRun run;
  bool read = ExecuteFile(path, &run);
  return ReportFailedLines(path, run) && read;
}

bool Console::RunScriptText(const std::string& name, const std::string& content) {
  FileRun run;
  ExecuteText(name, content, &run);
  return ReportFailedLines(name, run);
}

bool Console::ReportFailedLines(const std::string& name, const FileRun& run) const {
  constexpr size_t kNamed = 10;  // lines named; the count says how many more there are
  const size_t failed = run.failedLines.size();
  if (failed == 0) return true;
  std::string text = std::to_string(failed) + (failed == 1 ? " line" : " lines") + " of " +
                     Quoted(name) + " failed: ";
  for (size_t i = 0; i < failed && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += Printable(name) + ":" + std::to_string(run.failedLines[i]);
  }
  if (failed > kNamed) text += ", and " + std::to_string(failed - kNamed) + " more";
  LogError(text + ".");
  return false;
}

void Console::RunFileLine(std::string_view line, bool clean, FileRun* run) {
  const unsigned long before = ErrorsLogged();
  // A failing line has logged why, with FILE:LINE in front.
  bool ran = ExecuteLine(line, clean);
  if (run != nullptr && (!ran || ErrorsLogged() != before)) {
    run->failedLines.push_back(files_.back().line);
  }
}

std::string Console::FilePrefix() const {
  if (files_.empty()) return std::string();
  return Printable(files_.back().path) + ":" + std::to_string(files_.back().line) + ": ";
}

bool Console::ExecuteFile(const std::string& path, FileRun* run) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogError("Cannot read " + Quoted(path) + ": " + strerror(errno) + ".");
    return false;
  }
  struct stat info;
  bool known = fstat(fd, &info) == 0;
  Source source{path, 0, 0, 0};
  if (known) {
    source.device = static_cast<unsigned long long>(info.st_dev);
    source.inode = static_cast<unsigned long long>(info.st_ino);
  }
  for (const Source& running : files_) {
    if (running.device == source.device && running.inode == source.inode) {
      close(fd);
      LogError(Quoted(path) + " is already being executed; a file cannot execute itself.");
      return false;
    }
  }
  // Only a regular file with a size is held to it: files of /proc say 0 and have text.
  bool watched = known && S_ISREG(info.st_mode) && info.st_size > 0;
  LineReader reader(fd, read_, watched ? &info : nullptr);
  LineReader::Result first = reader.Prime();
  int error = errno;
  if (first == LineReader::kError || first == LineReader::kChanged) {
    LogError("Cannot read " + Quoted(path) + ": " + ReadFailure(first, error) + ".");
    close(fd);
    return false;
  }
  files_.push_back(source);
  // files_ may grow while a line runs (a nested file), so the top is found by index each time.
  const size_t self = files_.size() - 1;
  std::string_view line;
  bool clean = false;
  int number = 0;
  LineReader::Result result;
  while ((result = reader.Next(&line, &clean)) == LineReader::kLine) {
    files_[self].line = ++number;
    RunFileLine(line, clean, run);
  }
  error = errno;
  bool complete = result == LineReader::kEnd;
  if (!complete) {
    // Named at the line that could not be read: the lines before it ran, none after it will.
    files_[self].line = number + 1;
    LogError("Cannot read the rest of " + Quoted(path) + ": " + ReadFailure(result, error) +
             "; the lines before this one were run.");
  }
  files_.pop_back();
  close(fd);
  return complete;
}

void Console::ExecuteText(const std::string& name, const std::string& content, FileRun* run) {
  // No device or inode: such a text is never mistaken for a file that runs itself.
  files_.push_back(Source{name, 0, 0, 0});
  RunLines(content, run);
  files_.pop_back();
}

void Console::RunLines(const std::string& content, FileRun* run) {
  // files_ may grow while a line runs (a nested file), so the top is found by index each time.
  const size_t self = files_.size() - 1;
  size_t start = 0;
  int number = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    files_[self].line = ++number;
    // A view, not a copy: the line runs as it stands.
    RunFileLine(std::string_view(content).substr(start, end - start), false, run);
    start = end + 1;
  }
}

void Console::LogError(const std::string& message) const {
  // The log puts "FILE:LINE: " in front (FilePrefix). The library's cap: a line with that
  // prefix, its line feed and a NUL fit in kMaxLogLine bytes. A user's word of megabytes must
  // not become a log line of megabytes.
  const size_t prefix = FilePrefix().size();
  const size_t room = kMaxLogLine - 2 > prefix ? kMaxLogLine - 2 - prefix : 0;
  std::string text = message.size() > room ? message.substr(0, room) : message;
  text += '\n';
  Log(kErrorLevel, text);
}

std::vector<Console::FilePosition> Console::RunningFiles() const {
  std::vector<FilePosition> positions;
  for (const Source& source : files_) positions.push_back(FilePosition{source.path, source.line});
  return positions;
}

void Console::SetBaseOwner(const std::string& owner) {
  baseOwner_ = owner;
}

const std::string& Console::Owner() const {
  return owners_.empty() ? baseOwner_ : owners_.back();
}

void Console::PushOwner(const std::string& owner) {
  if (!owner.empty() && owner[0] == '~') {
    owners_.push_back(Owner() + owner);
  } else {
    owners_.push_back(owner);
  }
}

void Console::PopOwner() {
  if (!owners_.empty()) owners_.pop_back();
}

void Console::SwapSessionState(SessionState* state) {
  std::swap(baseOwner_, state->baseOwner);
  std::swap(owners_, state->owners);
  std::swap(values_, state->values);
  lastValue_ = nullptr;  // it named an entry of the values just swapped out
}

size_t Console::OwnerDepth() const {
  return owners_.size();
}

void Console::SetValue(std::string_view name, std::string_view value) {
  // Most lines set the same name ("?") as the line before: that entry is kept at hand, so
  // setting it again is one short comparison and an assignment into the text already there.
  if (lastValue_ != nullptr && SameText(lastValue_->first, name)) {
    if (!SameText(lastValue_->second, value)) lastValue_->second.assign(value);
    return;
  }
  auto it = values_.find(name);
  if (it == values_.end()) it = values_.emplace(std::string(name), std::string()).first;
  it->second.assign(value);
  lastValue_ = &*it;
}

std::string Console::Value(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

std::string Console::Help() const {
  // group -> name -> one-line help
  std::map<std::string, std::map<std::string, std::string>> groups;
  size_t width = 0;
  for (const auto& [name, builtin] : builtins_) {
    groups[builtin.group.empty() ? kNoGroup : builtin.group][name] = builtin.help;
    width = std::max(width, name.size());
  }
  for (const auto& [name, cmd] : commands_) {
    std::string group = TextOrEmpty(cmd->group);
    groups[group.empty() ? kNoGroup : group][name] = TextOrEmpty(cmd->cmdHelp);
    width = std::max(width, name.size());
  }
  std::string text;
  for (const auto& [group, commands] : groups) {
    text += group + ":\n";
    for (const auto& [name, help] : commands) {
      std::string line = "  " + name;
      if (!help.empty()) line += std::string(width + 2 - name.size(), ' ') + help;
      AppendLine(line, &text);
    }
  }
  return text;
}

bool Console::HelpFor(const std::string& name, std::string* text) const {
  text->clear();
  auto builtin = builtins_.find(name);
  if (builtin != builtins_.end()) {
    if (!builtin->second.help.empty()) AppendLine(builtin->second.help, text);
    if (!builtin->second.syntax.empty()) AppendLine(builtin->second.syntax, text);
    return true;
  }
  auto command = commands_.find(name);
  if (command == commands_.end()) {
    // The first word of two-word built-ins ("config", "mib"): each of them, one line apiece.
    const std::string group = name + " ";
    for (auto it = builtins_.lower_bound(group);
         it != builtins_.end() && it->first.compare(0, group.size(), group) == 0; ++it) {
      AppendLine(it->second.syntax + "\n    " + it->second.help, text);
    }
    return !text->empty();
  }
  const KX_CONSOLE_CMD_T* cmd = command->second;
  if (cmd->cmdHelp != nullptr && cmd->cmdHelp[0] != '\0') AppendLine(cmd->cmdHelp, text);
  if (cmd->syntax != nullptr && cmd->syntax[0] != '\0') AppendLine(cmd->syntax, text);
  if (cmd->propertyLines != nullptr) {
    for (int32_t i = 0; i < cmd->propertyCount; ++i) {
      if (cmd->propertyLines[i] != nullptr) AppendLine(cmd->propertyLines[i], text);
    }
  }
  if (helpAddition_) *text += helpAddition_(name);
  return true;
}

std::vector<std::string> Console::CommandNames() const {
  std::set<std::string> names;
  for (const auto& entry : commands_) names.insert(entry.first);
  for (const auto& entry : builtins_) names.insert(entry.first.substr(0, entry.first.find(' ')));
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace kxrt
