#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kxagent {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save must replace: the target of a symbolic link, else path itself.
std::string ResolveTarget(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
      realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return path;
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether name is "BASE.tmp.PID.N" for a PID that no longer runs, or is this process.
bool IsStaleTemporary(const std::string& name, const std::string& base) {
  const std::string prefix = base + ".tmp.";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = name.substr(prefix.size());
  size_t dot = rest.find('.');
  if (dot == std::string::npos) return false;
  std::string pid = rest.substr(0, dot);
  if (!AllDigits(pid) || !AllDigits(rest.substr(dot + 1))) return false;
  long number = std::strtol(pid.c_str(), nullptr, 10);
  if (number <= 0 || number > INT_MAX) return false;
  if (number == getpid()) return true;
  return kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH;
}

// A name in the target's folder that no other save of this or another process uses.
std::string TemporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

bool WriteAll(FileSystem& fs, int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = fs.Write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Syncs the folder so the rename itself survives a crash. Best effort: the new file is already
// complete and in place, so a folder that cannot be synced is no reason to report a failure.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

int FileSystem::Link(const std::string& from, const std::string& to) {
  return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}

int PosixFileSystem::CreateExclusive(const std::string& path, mode_t mode) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}
ssize_t PosixFileSystem::Write(int fd, const void* data, size_t size) {
  return write(fd, data, size);
}
int PosixFileSystem::Fsync(int fd) {
  return fsync(fd);
}
int PosixFileSystem::Close(int fd) {
  return close(fd);
}
int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str());
}
int PosixFileSystem::Unlink(const std::string& path) {
  return unlink(path.c_str());
}

FileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

namespace {

// Puts the new text into fd, the open temporary file; false with the line in *failure.
using Filler = std::function<bool(int fd, const std::string& temporary, std::string* failure)>;

// mode: the new file's permission bits; kKeepMode takes the old file's (0644 for a new one).
constexpr mode_t kKeepMode = static_cast<mode_t>(-1);

bool Replace(FileSystem& fs, const std::string& path, const Filler& fill, std::string* error,
             mode_t wanted = kKeepMode) {
  if (path.empty()) {
    *error = "cannot save to an empty file name";
    return false;
  }
  std::string target = ResolveTarget(path);
  struct stat info;
  if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "cannot replace " + target + ": it is a directory";
    return false;
  }
  bool replacing = stat(target.c_str(), &info) == 0;
  mode_t mode = replacing ? (info.st_mode & 07777) : 0644;
  if (wanted != kKeepMode) mode = wanted & 07777;

  RemoveStaleTemporaries(fs, target);
  std::string temporary = TemporaryName(target);
  int fd = fs.CreateExclusive(temporary, mode);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + FolderOf(target) + ": " + Reason();
    return false;
  }
  // open applied the umask; an existing file's own bits are what the new one should have.
  if (replacing || wanted != kKeepMode) fchmod(fd, mode);
  std::string failure;
  if (!fill(fd, temporary, &failure)) {
    if (failure.empty()) failure = "cannot write " + temporary;
  } else if (fs.Fsync(fd) != 0) {
    failure = "cannot sync " + temporary + " to disk: " + Reason();
  }
  // close reports delayed write errors (NFS, quotas): it counts like a failed write.
  if (fs.Close(fd) != 0 && failure.empty()) {
    failure = "cannot close " + temporary + ": " + Reason();
  }
  if (failure.empty() && fs.Rename(temporary, target) != 0) {
    failure = "cannot replace " + target + ": " + Reason();
  }
  if (!failure.empty()) {
    fs.Unlink(temporary);
    *error = failure;
    return false;
  }
  SyncFolder(FolderOf(target));
  return true;
}

// The stream a TextWriter writes to: a stdio buffer whose full pieces go to the temporary file
// through the FileSystem, so that a fault-injecting one sees them as it sees any other write.
struct TemporaryStream {
  FileSystem* fs;
  int fd;
  int error;  // the first write's errno; once set, nothing more is written

  static ssize_t Write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<TemporaryStream*>(cookie);
    if (self->error != 0) return 0;
    if (!WriteAll(*self->fs, self->fd, data, size)) {
      self->error = errno != 0 ? errno : EIO;
      return 0;  // stdio marks the stream as failed
    }
    return static_cast<ssize_t>(size);
  }
};

// Pieces of this size reach the file: few calls, and a buffer small beside any MIB.
constexpr size_t kStreamBuffer = 64 * 1024;

}  // namespace

std::vector<std::string> RemoveStaleTemporaries(FileSystem& fs, const std::string& path) {
  std::vector<std::string> removed;
  std::string target = ResolveTarget(path);
  std::string folder = FolderOf(target), base = BaseOf(target);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return removed;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    if (IsStaleTemporary(entry->d_name, base)) stale.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : stale) {
    struct stat info;
    // Only files: a link or folder of that name is not ours to remove.
    if (lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && fs.Unlink(name) == 0) {
      removed.push_back(name);
    }
  }
  return removed;
}

bool ReplaceFile(FileSystem& fs, const std::string& path, const std::string& content,
                 std::string* error) {
  return Replace(
      fs, path,
      [&](int fd, const std::string& temporary, std::string* failure) {
        if (WriteAll(fs, fd, content.data(), content.size())) return true;
        *failure = "cannot write " + temporary + ": " + Reason();
        return false;
      },
      error);
}

bool ReplaceFileWithMode(FileSystem& fs, const std::string& path, const std::string& content,
                         mode_t mode, std::string* error) {
  return Replace(
      fs, path,
      [&](int fd, const std::string& temporary, std::string* failure) {
        if (WriteAll(fs, fd, content.data(), content.size())) return true;
        *failure = "cannot write " + temporary + ": " + Reason();
        return false;
      },
      error, mode);
}

bool ReplaceFileWith(FileSystem& fs, const std::string& path, const TextWriter& write,
                     std::string* error) {
  return Replace(
      fs, path,
      [&](int fd, const std::string& temporary, std::string* failure) {
        TemporaryStream stream{&fs, fd, 0};
        FILE* out = fopencookie(&stream, "w", {nullptr, &TemporaryStream::Write, nullptr, nullptr});
        if (out == nullptr) {
          *failure = "cannot write " + temporary + ": " + Reason();
          return false;
        }
        setvbuf(out, nullptr, _IOFBF, kStreamBuffer);
        __fsetlocking(out, FSETLOCKING_BYCALLER);  // only this thread writes to it
        std::string reason;
        bool complete = write(out, &reason);
        bool flushed = fflush(out) == 0 && stream.error == 0;
        fclose(out);  // flushed already; its close closes nothing
        if (!complete) {
          *failure = reason;
          return false;
        }
        if (!flushed) {
          *failure = "cannot write " + temporary + ": " +
                     std::strerror(stream.error != 0 ? stream.error : EIO);
          return false;
        }
        return true;
      },
      error);
}

}  // namespace kxagent
