// The console socket: made only reachable by the service's group, guarded by a lock file, and
// removed when the server closes it.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "console_server.h"
#include "console_session.h"

namespace kxservice {
namespace {

using console_internal::Errno;

// A group database name is tried first, then a plain decimal number. For example, a name the
// database lacks such as "1001" gives gid 1001, while "", "-5" and "12x" are refused.
bool ResolveGroup(const std::string& name, gid_t* gid, std::string* error) {
  if (group* g = getgrnam(name.c_str())) {
    *gid = g->gr_gid;
    return true;
  }
  char* end = nullptr;
  // errno is cleared so that an ERANGE set by strtoul can be told apart from a stale value.
  errno = 0;
  unsigned long number = strtoul(name.c_str(), &end, 10);
  // strtoul accepts a leading minus and wraps it, so '-' is refused explicitly. The cast
  // comparison refuses numbers that do not fit in gid_t.
  if (!name.empty() && *end == '\0' && errno == 0 && name[0] != '-' &&
      number == static_cast<gid_t>(number)) {
    *gid = static_cast<gid_t>(number);
    return true;
  }
  *error = "unknown group '" + name + "'";
  return false;
}

}  // namespace

bool ConsoleServer::Listen(const std::string& path, const std::string& groupName,
                           std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "console socket path '" + path + "' is empty or longer than " +
             std::to_string(sizeof address.sun_path - 1) + " bytes";
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // Without a group name the socket keeps the process's effective group.
  gid_t wantedGroup = getegid();
  if (!groupName.empty() && !ResolveGroup(groupName, &wantedGroup, error)) {
    *error = "console socket " + path + ": " + *error;
    return false;
  }

  std::string lockPath = path + ".lock";
  // The lock file is created if missing and is readable only by its owner (0600).
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    *error = Errno("cannot open the lock file " + lockPath);
    return false;
  }
  // LOCK_NB makes a second agent fail at once instead of waiting. The lock lasts as long as lockFd
  // stays open, which is kept in lockFd_ on success.
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    int reason = errno;
    close(lockFd);
    *error = reason == EWOULDBLOCK ? "another kxagent is already serving the console socket " +
                                         path + " (" + lockPath + " is locked)"
                                   : "cannot lock " + lockPath + ": " + strerror(reason);
    return false;
  }

  // The lock is ours, so a socket file left at path belongs to an agent that is gone, unless
  // someone serves it without the lock (its lock file was removed): then it is not stale.
  struct stat info;
  // lstat does not follow links, so a symlink at path counts as "not a socket" and is never
  // removed.
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      close(lockFd);
      *error = "console socket " + path + " exists and is not a socket";
      return false;
    }
    // A successful connect means something is accepting on the file, so it is left alone.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      close(lockFd);
      *error = "another program is already serving the console socket " + path;
      return false;
    }
    // ENOENT is tolerated because the file may vanish between lstat and unlink.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = Errno("cannot remove the stale console socket " + path);
      close(lockFd);
      return false;
    }
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno("cannot create the console socket");
    close(lockFd);
    return false;
  }
  // Never reachable by others, not even between bind and chmod.
  mode_t previous = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // errno is captured before umask runs so the bind failure's reason is kept.
  int bindErrno = errno;
  umask(previous);
  if (bound != 0) {
    *error = "cannot bind the console socket " + path + ": " + strerror(bindErrno);
    close(fd);
    close(lockFd);
    return false;
  }
  // After a successful bind the socket file exists, so every later failure removes it as well as
  // closing both descriptors.
  auto fail = [&](const std::string& what) {
    *error = Errno(what);
    unlink(path.c_str());
    close(fd);
    close(lockFd);
    return false;
  };
  // The stat after bind gives both the file's current group and the device and inode that Close
  // later checks.
  if (lstat(path.c_str(), &info) != 0) return fail("cannot stat " + path);
  // chown runs only when the group differs; uid -1 leaves the owner unchanged.
  if (info.st_gid != wantedGroup && chown(path.c_str(), static_cast<uid_t>(-1), wantedGroup) != 0) {
    return fail("cannot give " + path + " the group " + groupName);
  }
  // 0660 lets the owner and group read and write; others get nothing.
  if (chmod(path.c_str(), 0660) != 0) return fail("cannot set the mode of " + path);
  if (listen(fd, 16) != 0) return fail("cannot listen on " + path);

  // Members are set only once every step has succeeded.
  listenFd_ = fd;
  lockFd_ = lockFd;
  path_ = path;
  socketDev_ = info.st_dev;
  socketIno_ = info.st_ino;
  group_ = wantedGroup;
  return true;
}

void ConsoleServer::Close() {
  while (!sessions_.empty()) CloseSession(sessions_.back().get());
  prepared_.clear();
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
    // Only our own socket: another agent may have taken the path after us.
    struct stat info;
    // The path is unlinked only if it is still the same device and inode that Listen bound.
    if (lstat(path_.c_str(), &info) == 0 && info.st_dev == socketDev_ &&
        info.st_ino == socketIno_) {
      unlink(path_.c_str());
    }
  }
  if (lockFd_ >= 0) {
    // Closing the lock descriptor releases the flock so another agent can take the path.
    close(lockFd_);
    lockFd_ = -1;
  }
}

}  // namespace kxservice
