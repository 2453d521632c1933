// Replacing a file so that readers see either the old or the new contents, never a mixture: the
// new text goes to a temporary file in the same folder, is synced, and is renamed over the old
// one. A failure at any step, or an interruption, leaves the old file exactly as it was.

#ifndef KXAGENT_ATOMIC_FILE_H_
#define KXAGENT_ATOMIC_FILE_H_

#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kxagent {

// The file-system calls a replacement makes, so tests can make any of them fail. Each returns
// what the POSIX call of the same name returns and sets errno the same way.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode).
  virtual int CreateExclusive(const std::string& path, mode_t mode) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  // linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW): a second name for the file that
  // from names (after a symbolic link). Not pure, so fakes that need no links need not add it.
  virtual int Link(const std::string& from, const std::string& to);
};

// The real calls.
class PosixFileSystem : public FileSystem {
 public:
  int CreateExclusive(const std::string& path, mode_t mode) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
};

// The process's PosixFileSystem.
FileSystem& RealFileSystem();

// Makes path hold exactly content. A symbolic link at path is followed, so the file it names
// is replaced and the link stays. The new file keeps the old one's permission bits (0644 less
// the umask for a new file). Returns false with one line in *error ("cannot ...: reason"); the
// temporary file is then removed and the previous file is untouched.
bool ReplaceFile(FileSystem& fs, const std::string& path, const std::string& content,
                 std::string* error);

// ReplaceFile with the new file's permission bits given: they are the temporary file's from its
// creation on, so a copy of a 0600 file is never readable by others, not even for a moment.
bool ReplaceFileWithMode(FileSystem& fs, const std::string& path, const std::string& content,
                         mode_t mode, std::string* error);

// Writes a text to out as it is produced. False with one line in *error when the text is not
// to be used (it could not be completed); what it wrote is then thrown away. It need not
// check out for write errors: the replacement does.
using TextWriter = std::function<bool(FILE* out, std::string* error)>;

// ReplaceFile for a text written as it is produced, so that it is never whole in memory: what
// write puts on out goes to the temporary file (through fs.Write, in pieces of a buffer) while
// write runs. A write that fails, or a writer that returns false (its *error is then the
// line), leaves the previous file untouched and removes the temporary, as any other failure.
bool ReplaceFileWith(FileSystem& fs, const std::string& path, const TextWriter& write,
                     std::string* error);

// Removes the temporary files that replacements of path (after its symbolic link, as above) left
// behind when their process was killed: regular files named PATH.tmp.PID.N whose process PID no
// longer runs, or is this one (whose replacements, one at a time, never leave one open between
// calls). A live process's file is kept: it may be writing it. Returns the names removed.
// ReplaceFile and ReplaceFileWith call it before they write, so killed saves never pile up.
std::vector<std::string> RemoveStaleTemporaries(FileSystem& fs, const std::string& path);

}  // namespace kxagent

#endif  // KXAGENT_ATOMIC_FILE_H_
