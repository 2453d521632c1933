// Who may hold a console session: the peer's credentials, the console group, the session caps
// (a slot always kept for root) and the idle time-out.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "console_server.h"
#include "console_session.h"

namespace kxservice {
namespace {

using console_internal::Errno;
using console_internal::Note;

// Reads pid, uid and gid from SO_PEERCRED and returns false only when that read fails. It then
// fills the supplementary groups from SO_PEERGROUPS, starting with 16 slots and growing to the
// size the kernel reports. If that is unavailable, it falls back to getgrouplist. In both fallback
// cases it still returns true, possibly with no groups at all.
bool PeerCredentialsOf(int fd, PeerCredentials* peer) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  peer->gid = cred.gid;
  // The peer's groups as they were when it connected; the group database is only the fallback
  // of kernels without SO_PEERGROUPS.
  std::vector<gid_t> groups(16);
  for (;;) {
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      groups.resize(size / sizeof(gid_t));
      peer->groups = groups;
      return true;
    }
    // Stop on any error other than ERANGE, or when ERANGE came without a larger size, so the loop
    // cannot spin at one buffer size forever.
    if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) break;
    groups.resize(size / sizeof(gid_t));
  }
  passwd* user = getpwuid(cred.uid);
  if (user == nullptr) return true;  // no groups known beyond the primary one
  int count = 64;
  groups.assign(static_cast<size_t>(count), 0);
  // A first call that fails sets count to the needed size, so the second call gets a buffer that
  // fits. If the second call fails too, count becomes 0 and the peer has only its primary group.
  if (getgrouplist(user->pw_name, cred.gid, groups.data(), &count) < 0) {
    groups.assign(static_cast<size_t>(count), 0);
    if (getgrouplist(user->pw_name, cred.gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<size_t>(std::max(count, 0)));
  peer->groups = groups;
  return true;
}

}  // namespace

// Grants root, the service's own uid, a peer whose primary gid is the console group, or a peer
// whose supplementary groups contain it.
bool PeerAllowed(const PeerCredentials& peer, uid_t serviceUid, gid_t group) {
  if (peer.uid == 0 || peer.uid == serviceUid || peer.gid == group) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end();
}

// Takes an already connected fd without the permission check or the session limits. peer.uid is
// set to the service's effective uid first, so it stays that when the credentials cannot be read.
void ConsoleServer::Adopt(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  PeerCredentials peer;
  peer.uid = geteuid();
  PeerCredentialsOf(fd, &peer);
  AddSession(fd, peer.uid);
  Session* s = sessions_.back().get();
  Queue(s, FrameType::kHello, kProtocolGreeting);
  FlushSome(s);
}

void ConsoleServer::AddSession(int fd, uid_t uid) {
  // A function-wide counter, so ids start at 1 and are not reused by any later session in the
  // process.
  static uint64_t nextId = 0;
  auto s = std::make_unique<Session>();
  s->fd = fd;
  s->id = ++nextId;
  s->uid = uid;
  s->lastActive = std::chrono::steady_clock::now();
  s->stalledSince = s->lastActive;
  s->handler = factory_();
  s->handler->SetPeerUid(uid);
  sessions_.push_back(std::move(s));
}

void ConsoleServer::Accept() {
  for (;;) {
    // Repeats until accept reports EAGAIN, so one readiness event admits every pending connection.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // ECONNABORTED means the client left before being accepted, so it is not reported.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
        Note(Errno("cannot accept a console connection"));
      }
      return;
    }
    PeerCredentials peer;
    std::string refusal;
    if (!PeerCredentialsOf(fd, &peer)) {
      refusal = "the service cannot tell who you are";
    } else if (!PeerAllowed(peer, geteuid(), group_)) {
      refusal = "permission denied: uid " + std::to_string(peer.uid) +
                " is neither root nor a member of the console group " + std::to_string(group_);
    } else {
      refusal = SessionLimitReached(peer.uid);
    }
    if (!refusal.empty()) {
      refusals_.Refused("pid " + std::to_string(peer.pid) + ", uid " + std::to_string(peer.uid),
                        refusal, std::chrono::steady_clock::now());
      std::string frame = EncodeFrame(FrameType::kRefused, refusal);
      ssize_t ignored = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)ignored;  // best effort: the refusal stands either way
      close(fd);
      continue;
    }
    AddSession(fd, peer.uid);
    Session* s = sessions_.back().get();
    Queue(s, FrameType::kHello, kProtocolGreeting);
    FlushSome(s);
  }
}

// Returns an empty string when the uid may open a session, otherwise the refusal text. Example:
// with maxSessions_ 4 and 3 sessions open, root passes the first test and is admitted. Any other
// uid fails the second test, because 3 + 1 >= 4.
std::string ConsoleServer::SessionLimitReached(uid_t uid) const {
  if (sessions_.size() >= maxSessions_) {
    return "too many console sessions (" + std::to_string(maxSessions_) + ")";
  }
  if (uid == 0) return "";
  if (sessions_.size() + 1 >= maxSessions_) {
    return "too many console sessions (" + std::to_string(maxSessions_) +
           "; the last one is kept for root)";
  }
  size_t mine = static_cast<size_t>(
      std::count_if(sessions_.begin(), sessions_.end(),
                    [uid](const std::unique_ptr<Session>& s) { return s->uid == uid; }));
  if (mine >= maxPerUser_) {
    return "too many console sessions of uid " + std::to_string(uid) + " (" +
           std::to_string(maxPerUser_) + ")";
  }
  return "";
}

// Returns the milliseconds until the next open session reaches the time-out. It returns -1 when
// the time-out is off or no session is left.
int ConsoleServer::CloseIdleSessions(std::chrono::steady_clock::time_point now) {
  if (idleTimeout_.count() <= 0) return -1;
  long long next = -1;
  for (size_t i = 0; i < sessions_.size();) {
    Session* s = sessions_[i].get();
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - s->lastActive);
    if (idle >= idleTimeout_) {
      Note("console session " + std::to_string(s->id) + " (uid " + std::to_string(s->uid) +
           ") was idle for " + std::to_string(idle.count() / 1000) + " s; closing it");
      CloseSession(s);
      continue;
    }
    // The extra millisecond makes a wake-up after `left` land past the deadline. Example: time-out
    // 30000 ms and idle 29500 ms give 501.
    long long left = (idleTimeout_ - idle).count() + 1;
    next = next < 0 ? left : std::min(next, left);
    ++i;
  }
  return static_cast<int>(next);
}

}  // namespace kxservice
