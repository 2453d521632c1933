/*
 * Reads files into strings, tests whether a path exists and opens nameless temporary files, giving
 * each failure as one line in *error. ReadWholeFile reads through stdio and refuses only
 * directories. ReadRegularFile reads through a raw descriptor and refuses anything that fstat does
 * not report as a regular file. The functions share no state and may be called in any order.
 */
#include "file_util.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kxagent {

bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    *error = "cannot read: it is a directory";
    return false;
  }
  std::string result;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) result.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  // Kept before fclose, which may itself change errno, so that the message names the read's own
  // error.
  int savedErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = std::string("cannot read: ") + std::strerror(savedErrno);
    return false;
  }
  *text = std::move(result);
  return true;
}

bool ReadRegularFile(const std::string& path, std::string* text, std::string* error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the check below refuses it anyway.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  // Zeroed so that, when fstat fails, the mode is not a directory and the reason given is "not a
  // regular file".
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = S_ISDIR(info.st_mode) ? "cannot read: it is a directory"
                                   : "cannot read: not a regular file";
    return false;
  }
  std::string result;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    result.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *text = std::move(result);
  return true;
}

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

int OpenUnlinkedTemporary(std::string* error) {
  const char* dir = getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  // O_TMPFILE makes a file with no name in the folder; when the open fails, the named fallback
  // below is tried.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string name = folder + "/kxagent.XXXXXX";
  fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
    return -1;
  }
  unlink(name.c_str());
  return fd;
}

}  // namespace kxagent
