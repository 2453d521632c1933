#include "startup_replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "file_util.h"
#include "host_commands.h"
#include "korvax/configurator.h"
#include "kxrt/cipher.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"

namespace kxagent {
namespace {

// The most levels a log line can have that still make it an error: the console logs at 0, the
// library's messages (refused sets, "Cannot setup entry", "Error decrypting") come at 2.
constexpr int kErrorLevels = 2;
constexpr int kMostLevel = 4;
// Lines named in the message; the count says how many more there are.
constexpr size_t kLinesNamed = 10;
// Copies tried before giving up: PATH.failed, PATH.failed.2 ... PATH.failed.1000.
constexpr int kCopyNames = 1000;
// The pieces a copy is read and written in.
constexpr size_t kCopyPiece = 64 * 1024;

// While it lives, notes the line of the outermost running file at every error logged, and
// passes every line on to the previous sink as the previous log level allows.
class FailedLineRecorder {
 public:
  FailedLineRecorder() : previous_(kxrt::CurrentLogSink()), level_(kxrt::LogLevel()) {
    kxrt::SetLogLevel(kMostLevel);  // a filtered-out error still makes its line fail
    kxrt::SetLogSink([this](int level, const std::string& text) { Record(level, text); });
  }
  ~FailedLineRecorder() {
    kxrt::SetLogSink(previous_);
    kxrt::SetLogLevel(level_);
  }
  FailedLineRecorder(const FailedLineRecorder&) = delete;
  FailedLineRecorder& operator=(const FailedLineRecorder&) = delete;

  const std::set<int>& lines() const { return lines_; }
  bool outsideFile() const { return outsideFile_; }

 private:
  void Record(int level, const std::string& text) {
    if (level <= kErrorLevels) {
      std::vector<kxrt::Console::FilePosition> files = kxrt::Console::Instance().RunningFiles();
      if (files.empty()) {
        outsideFile_ = true;  // the file itself could not be run
      } else {
        lines_.insert(files.front().line);
      }
    }
    if (level > level_) return;
    if (previous_) {
      previous_(level, text);
    } else {
      fwrite(text.data(), 1, text.size(), stderr);
      if (text.empty() || text.back() != '\n') fputc('\n', stderr);
      fflush(stderr);
    }
  }

  kxrt::LogSink previous_;
  int level_;
  std::set<int> lines_;
  bool outsideFile_ = false;
};

std::string LineList(const std::string& path, const std::vector<int>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < kLinesNamed; ++i) {
    if (i > 0) text += ", ";
    text += path + ":" + std::to_string(lines[i]);
  }
  if (lines.size() > kLinesNamed) {
    text += ", and " + std::to_string(lines.size() - kLinesNamed) + " more";
  }
  return text;
}

std::string Plural(unsigned long n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One line per kind of deciphering failure during the replay; a key that rejected every saved
// secret is named as the cause.
void ReportSecrets(const std::string& path, const std::string& keyFile, bool keyMadeNow,
                   const kxrt::DecryptTally& before, const kxrt::DecryptTally& after) {
  unsigned long deciphered = after.deciphered - before.deciphered;
  unsigned long rejected = after.rejected - before.rejected;
  unsigned long malformed = after.malformed - before.malformed;
  unsigned long tooLong = after.tooLong - before.tooLong;
  unsigned long noKey = after.noKey - before.noKey;
  if (rejected > 0 && deciphered == 0) {
    LogError("The key file " + keyFile + " does not match the saved secrets: none of the " +
             Plural(rejected, "enciphered value", "enciphered values") + " in " + path +
             " could be deciphered with it" +
             (keyMadeNow ? " (it did not exist and was made new at this start)"
                         : " (they were enciphered under another key)") +
             ". Start again with the key file they were saved with.");
  } else if (rejected > 0) {
    LogError(Plural(rejected, "enciphered value", "enciphered values") + " in " + path +
             " did not match the key file " + keyFile + " (" + std::to_string(deciphered) +
             " did): tampered with, or enciphered under another key.");
  }
  if (malformed > 0) {
    LogError(Plural(malformed, "enciphered value", "enciphered values") + " in " + path +
             " are not in the enciphered form.");
  }
  if (tooLong > 0) {
    LogError(Plural(tooLong, "enciphered value", "enciphered values") + " in " + path +
             " hold more clear text than can be read back (" +
             std::to_string(kxrt::kMaxEncipheredLength) + " bytes).");
  }
  if (noKey > 0) {
    LogError(Plural(noKey, "enciphered value", "enciphered values") + " in " + path +
             " could not be deciphered: no cipher key could be had from " + keyFile + ".");
  }
}

}  // namespace

namespace {

// The next piece of the text a copy holds: *data and *size, a size of 0 at its end; false with
// one line in *error when it cannot be read.
using PieceReader = std::function<bool(const char** data, size_t* size, std::string* error)>;

bool KeepCopyOf(FileSystem& fs, const std::string& path, const PieceReader& next, std::string* kept,
                std::string* error) {
  for (int n = 1; n <= kCopyNames; ++n) {
    std::string name = path + ".failed" + (n == 1 ? "" : "." + std::to_string(n));
    int fd = fs.CreateExclusive(name, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = "cannot create " + name + ": " + std::strerror(errno);
      return false;
    }
    std::string failure;
    const char* data = nullptr;
    size_t size = 0;
    while (failure.empty()) {
      if (!next(&data, &size, &failure)) break;
      if (size == 0) break;
      size_t done = 0;
      while (done < size) {
        ssize_t wrote = fs.Write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
          failure = "cannot write " + name + ": " + std::strerror(wrote == 0 ? EIO : errno);
          break;
        }
        done += static_cast<size_t>(wrote);
      }
    }
    if (failure.empty() && fs.Fsync(fd) != 0) {
      failure = "cannot write " + name + ": " + std::strerror(errno);
    }
    if (fs.Close(fd) != 0 && failure.empty()) {
      failure = "cannot write " + name + ": " + std::strerror(errno);
    }
    if (!failure.empty()) {
      *error = failure;
      fs.Unlink(name);
      return false;
    }
    *kept = name;
    return true;
  }
  *error = "every name from " + path + ".failed to " + path + ".failed." +
           std::to_string(kCopyNames) + " is taken";
  return false;
}

}  // namespace

bool KeepCopy(FileSystem& fs, const std::string& path, const std::string& content,
              std::string* kept, std::string* error) {
  bool given = false;
  auto next = [&](const char** data, size_t* size, std::string*) {
    *data = content.data();
    *size = given ? 0 : content.size();
    given = true;
    return true;
  };
  return KeepCopyOf(fs, path, next, kept, error);
}

bool KeepCopy(FileSystem& fs, const std::string& path, int source, std::string* kept,
              std::string* error) {
  std::unique_ptr<char[]> buffer(new char[kCopyPiece]);
  off_t offset = 0;
  auto next = [&](const char** data, size_t* size, std::string* failure) {
    ssize_t n;
    do {
      n = pread(source, buffer.get(), kCopyPiece, offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      *failure = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    offset += n;
    *data = buffer.get();
    *size = static_cast<size_t>(n);
    return true;
  };
  return KeepCopyOf(fs, path, next, kept, error);
}

bool ReplacesFailedReplay(const ReplayOutcome& outcome, const std::string& target) {
  if (!outcome.failed || outcome.path.empty()) return false;
  if (target == outcome.path) return true;
  struct stat a, b;
  return stat(target.c_str(), &a) == 0 && stat(outcome.path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void ReplayConfiguration(FileSystem& fs, const std::string& path, const std::string& keyFile,
                         ReplayOutcome* outcome) {
  *outcome = ReplayOutcome();
  outcome->path = path;
  // The file is opened before the replay and the copy read from it afterwards, so that the
  // copy holds what was replayed even when a line of the file replaces the file itself (a
  // save renames a new file over it; this one stays open), without holding the text in memory
  // while the replay fills the MIB.
  std::string readError;
  int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (source < 0) {
    readError = std::string("cannot read: ") + std::strerror(errno);
  } else if (fstat(source, &info) == 0 && S_ISDIR(info.st_mode)) {
    readError = "cannot read: it is a directory";
    close(source);
    source = -1;
  }
  bool keyMadeNow = !kxrt::HaveCipherKey() && !PathExists(keyFile);
  kxrt::DecryptTally before = kxrt::DecryptCounts();
  bool outsideFile = false;
  {
    FailedLineRecorder recorder;
    // What ApplyConfig runs ("config execute PATH"), without the summary of the failed lines
    // that the command logs: the replay names them itself, with what follows from them.
    kxrt::Console::Instance().ExecuteFile(path);
    outcome->failedLines.assign(recorder.lines().begin(), recorder.lines().end());
    outsideFile = recorder.outsideFile();
  }
  keyMadeNow = keyMadeNow && PathExists(keyFile);
  outcome->failed = outsideFile || !outcome->failedLines.empty();
  if (!outcome->failed) {
    if (source >= 0) close(source);
    return;
  }

  if (!outcome->failedLines.empty()) {
    LogError("The start-up replay of " + path + " failed in " +
             Plural(outcome->failedLines.size(), "line", "lines") + ": " +
             LineList(path, outcome->failedLines) + ".");
  } else {
    LogError("The start-up replay of " + path + " failed: the file could not be run.");
  }
  ReportSecrets(path, keyFile, keyMadeNow, before, kxrt::DecryptCounts());
  bool kept = false;
  if (source < 0) {
    outcome->keepError = readError;
  } else {
    kept = KeepCopy(fs, path, source, &outcome->keptCopy, &outcome->keepError);
    close(source);
  }
  if (kept) {
    LogError("The file as it was is kept in " + outcome->keptCopy + "; \"config save\" to " + path +
             " replaces it with what was replayed.");
    return;
  }
  LogError("No copy of " + path + " could be kept (" + outcome->keepError +
           "); \"config save\" will not replace it.");
}

}  // namespace kxagent
