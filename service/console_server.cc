#include "console_server.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kxservice {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A closing session whose peer does not take its last frames is dropped after this long.
constexpr std::chrono::seconds kLingerTime{5};
// Refusals of one kind within this long after a logged one are summed up in one line.
constexpr std::chrono::seconds kRefusalInterval{5};

void Note(const std::string& text) {
  fprintf(stderr, "kxagent: %s\n", text.c_str());
  fflush(stderr);
}

// "30 s", or "300 ms" for a time that is no whole number of seconds (tests).
std::string Duration(std::chrono::milliseconds t) {
  return t.count() % 1000 == 0 ? std::to_string(t.count() / 1000) + " s"
                               : std::to_string(t.count()) + " ms";
}

std::string Errno(const std::string& what) {
  return what + ": " + strerror(errno);
}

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
    if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) break;
    groups.resize(size / sizeof(gid_t));
  }
  passwd* user = getpwuid(cred.uid);
  if (user == nullptr) return true;  // no groups known beyond the primary one
  int count = 64;
  groups.assign(static_cast<size_t>(count), 0);
  if (getgrouplist(user->pw_name, cred.gid, groups.data(), &count) < 0) {
    groups.assign(static_cast<size_t>(count), 0);
    if (getgrouplist(user->pw_name, cred.gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<size_t>(std::max(count, 0)));
  peer->groups = groups;
  return true;
}

bool ResolveGroup(const std::string& name, gid_t* gid, std::string* error) {
  if (group* g = getgrnam(name.c_str())) {
    *gid = g->gr_gid;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long number = strtoul(name.c_str(), &end, 10);
  if (!name.empty() && *end == '\0' && errno == 0 && name[0] != '-' &&
      number == static_cast<gid_t>(number)) {
    *gid = static_cast<gid_t>(number);
    return true;
  }
  *error = "unknown group '" + name + "'";
  return false;
}

}  // namespace

bool PeerAllowed(const PeerCredentials& peer, uid_t serviceUid, gid_t group) {
  if (peer.uid == 0 || peer.uid == serviceUid || peer.gid == group) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end();
}

struct ConsoleServer::Session {
  int fd = -1;
  uint64_t id = 0;
  uid_t uid = 0;
  std::chrono::steady_clock::time_point lastActive;  // last byte received or sent
  // Since when the peer has taken none of the waiting output: the last byte it took, the time
  // output began to wait, or the end of the last line (the peer had no chance during it).
  std::chrono::steady_clock::time_point stalledSince;
  FrameDecoder in;
  OutputQueue out;
  std::unique_ptr<SessionHandler> handler;
  bool closing = false;                           // takes no more requests; closed once out is sent
  bool gone = false;                              // the peer cannot be written to any more
  std::chrono::steady_clock::time_point closeBy;  // for a closing session; later as it takes
  uint64_t Pending() const { return out.Pending(); }
};

// The replies of the line that runs, appended as frames to its session's output.
class ConsoleServer::Writer : public ReplyWriter {
 public:
  Writer(ConsoleServer* server, Session* session) : server_(server), session_(session) {}
  void Output(const char* data, size_t size) override {
    // Chunks stay well below the frame limit, however much one write holds.
    while (size > 0) {
      size_t n = std::min(size, kFlushThreshold);
      Append(FrameType::kOutput, std::string_view(data, n));
      data += n;
      size -= n;
    }
  }
  void Message(int level, const std::string& text) override {
    Append(FrameType::kMessage,
           EncodeMessage(level, std::string_view(text).substr(0, kFlushThreshold)));
  }

 private:
  void Append(FrameType type, std::string_view payload) {
    if (session_->gone) return;  // nobody to tell; the line goes on
    server_->Queue(session_, type, payload);
    // What the peer takes now need not wait in the queue; nothing here waits for it.
    if (session_->Pending() >= kFlushThreshold) server_->FlushSome(session_);
  }
  ConsoleServer* server_;
  Session* session_;
};

ConsoleServer::ConsoleServer(SessionFactory factory)
    : factory_(std::move(factory)), refusals_(kRefusalInterval, Note) {}

ConsoleServer::~ConsoleServer() {
  Close();
}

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

  gid_t wantedGroup = getegid();
  if (!groupName.empty() && !ResolveGroup(groupName, &wantedGroup, error)) {
    *error = "console socket " + path + ": " + *error;
    return false;
  }

  std::string lockPath = path + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    *error = Errno("cannot open the lock file " + lockPath);
    return false;
  }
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
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      close(lockFd);
      *error = "console socket " + path + " exists and is not a socket";
      return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      close(lockFd);
      *error = "another program is already serving the console socket " + path;
      return false;
    }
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
  int bindErrno = errno;
  umask(previous);
  if (bound != 0) {
    *error = "cannot bind the console socket " + path + ": " + strerror(bindErrno);
    close(fd);
    close(lockFd);
    return false;
  }
  auto fail = [&](const std::string& what) {
    *error = Errno(what);
    unlink(path.c_str());
    close(fd);
    close(lockFd);
    return false;
  };
  if (lstat(path.c_str(), &info) != 0) return fail("cannot stat " + path);
  if (info.st_gid != wantedGroup && chown(path.c_str(), static_cast<uid_t>(-1), wantedGroup) != 0) {
    return fail("cannot give " + path + " the group " + groupName);
  }
  if (chmod(path.c_str(), 0660) != 0) return fail("cannot set the mode of " + path);
  if (listen(fd, 16) != 0) return fail("cannot listen on " + path);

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
    if (lstat(path_.c_str(), &info) == 0 && info.st_dev == socketDev_ &&
        info.st_ino == socketIno_) {
      unlink(path_.c_str());
    }
  }
  if (lockFd_ >= 0) {
    close(lockFd_);
    lockFd_ = -1;
  }
}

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
  static uint64_t nextId = 0;
  auto s = std::make_unique<Session>();
  s->fd = fd;
  s->id = ++nextId;
  s->uid = uid;
  s->lastActive = std::chrono::steady_clock::now();
  s->stalledSince = s->lastActive;
  s->handler = factory_();
  sessions_.push_back(std::move(s));
}

void ConsoleServer::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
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
    long long left = (idleTimeout_ - idle).count() + 1;
    next = next < 0 ? left : std::min(next, left);
    ++i;
  }
  return static_cast<int>(next);
}

void ConsoleServer::Queue(Session* s, FrameType type, std::string_view payload) {
  if (s->gone) return;
  if (s->Pending() == 0) s->stalledSince = std::chrono::steady_clock::now();
  std::string error;
  if (!s->out.Append(FrameHeader(type, payload.size()), &error) ||
      !s->out.Append(payload, &error)) {
    Drop(s, error);
  } else if (s->Pending() > maxUnsent_) {
    Drop(s, "has more than " + std::to_string(maxUnsent_) + " bytes of output waiting");
  }
}

bool ConsoleServer::FlushSome(Session* s) {
  if (s->gone) return false;
  std::string error;
  long long sent = s->out.SendTo(s->fd, &error);
  if (sent < 0) {
    s->gone = true;  // a peer that hung up needs no line in the log
    s->out.Clear();
    return false;
  }
  if (sent > 0) {
    auto now = std::chrono::steady_clock::now();
    s->lastActive = now;
    s->stalledSince = now;
    if (s->closing) s->closeBy = std::max(s->closeBy, now + kLingerTime);
  }
  return true;
}

void ConsoleServer::Drop(Session* s, const std::string& why) {
  Note("console session " + std::to_string(s->id) + " (uid " + std::to_string(s->uid) + ") " + why +
       "; dropping it");
  s->gone = true;
  s->out.Clear();
}

int ConsoleServer::DropStalledSessions(std::chrono::steady_clock::time_point now) {
  long long next = -1;
  for (size_t i = 0; i < sessions_.size();) {
    Session* s = sessions_[i].get();
    if (s->Pending() == 0 || s->gone) {
      ++i;
      continue;
    }
    auto stalled = std::chrono::duration_cast<std::chrono::milliseconds>(now - s->stalledSince);
    if (stalled >= sendTimeout_) {
      Drop(s, "took none of the " + std::to_string(s->Pending()) +
                  " bytes of output waiting for it in " + Duration(sendTimeout_));
      CloseSession(s);
      continue;
    }
    long long left = (sendTimeout_ - stalled).count() + 1;
    next = next < 0 ? left : std::min(next, left);
    ++i;
  }
  return static_cast<int>(next);
}

bool ConsoleServer::ReadFrom(Session* s) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = recv(s->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      s->in.Append(chunk, static_cast<size_t>(n));
      s->lastActive = std::chrono::steady_clock::now();
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream or an error: the client is gone
  }
}

bool ConsoleServer::ReadyToServe(const Session& s) const {
  return !s.closing && !s.gone && s.Pending() < kFlushThreshold && s.in.HasFrame() &&
         (!linesMayRun_ || linesMayRun_());
}

void ConsoleServer::FailProtocol(Session* s, const std::string& why) {
  Note("console session " + std::to_string(s->id) + " broke the protocol: " + why);
  Queue(s, FrameType::kProtocolError, why);
  s->closing = true;
  s->closeBy = std::chrono::steady_clock::now() + kLingerTime;
}

void ConsoleServer::ServeOne(Session* s) {
  if (!ReadyToServe(*s)) return;
  Frame frame;
  std::string error;
  FrameDecoder::Result result = s->in.Next(&frame, &error);
  if (result == FrameDecoder::Result::kError) {
    FailProtocol(s, error);
    return;
  }
  if (result != FrameDecoder::Result::kFrame) return;
  switch (frame.type) {
    case FrameType::kRunLine:
    case FrameType::kRunScript: {
      std::string name, text;
      if (frame.type == FrameType::kRunScript && !DecodeScript(frame.payload, &name, &text)) {
        FailProtocol(s, "script frame without a whole name");
        break;
      }
      Writer writer(this, s);
      SessionHandler::LineResult r = frame.type == FrameType::kRunLine
                                         ? s->handler->RunLine(frame.payload, &writer)
                                         : s->handler->RunScript(name, text, &writer);
      if (s->gone) break;
      // The peer could take nothing while the line ran: its time starts now.
      s->stalledSince = std::chrono::steady_clock::now();
      uint8_t flags = (r.ran ? kStatusRan : 0) | (r.endSession ? kStatusSessionEnds : 0);
      Queue(s, FrameType::kStatus, EncodeStatus(flags, r.errorLines));
      if (r.endSession) {
        s->closing = true;
        s->closeBy = std::chrono::steady_clock::now() + kLingerTime;
      }
      break;
    }
    case FrameType::kComplete:
      Queue(s, FrameType::kCandidates, EncodeCandidates(s->handler->Complete(frame.payload)));
      break;
    default: {
      char type[8];
      snprintf(type, sizeof type, "0x%02X", static_cast<unsigned>(frame.type));
      FailProtocol(s, std::string("unexpected frame type ") + type);
      break;
    }
  }
  FlushSome(s);
}

void ConsoleServer::CloseSession(Session* s) {
  close(s->fd);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [s](const std::unique_ptr<Session>& p) { return p.get() == s; });
  std::replace(prepared_.begin(), prepared_.end(), s, static_cast<Session*>(nullptr));
  if (it != sessions_.end()) sessions_.erase(it);
}

void ConsoleServer::Prepare(std::vector<pollfd>* fds, int* timeoutMs) {
  auto start = std::chrono::steady_clock::now();
  for (int due : {refusals_.Flush(start), CloseIdleSessions(start), DropStalledSessions(start)}) {
    if (due >= 0 && (*timeoutMs < 0 || due < *timeoutMs)) *timeoutMs = due;
  }
  listenerPrepared_ = listenFd_ >= 0;
  if (listenerPrepared_) fds->push_back({listenFd_, POLLIN, 0});
  prepared_.clear();
  auto now = std::chrono::steady_clock::now();
  for (const auto& owned : sessions_) {
    Session* s = owned.get();
    short events = 0;
    // A session with a whole request waiting is not read further: its buffer stays bounded.
    if (!s->closing && s->Pending() < kFlushThreshold && !s->in.HasFrame()) events |= POLLIN;
    if (s->Pending() > 0) events |= POLLOUT;
    fds->push_back({s->fd, events, 0});
    prepared_.push_back(s);
    int wanted = -1;
    if (ReadyToServe(*s)) wanted = 0;
    if (s->closing) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->closeBy - now);
      wanted = static_cast<int>(std::max<long long>(0, left.count() + 1));
      if (ReadyToServe(*s)) wanted = 0;
    }
    if (wanted >= 0 && (*timeoutMs < 0 || wanted < *timeoutMs)) *timeoutMs = wanted;
  }
}

void ConsoleServer::Dispatch(const pollfd* fds, size_t count) {
  size_t next = 0;
  bool accept = false;
  if (listenerPrepared_ && count > 0) {
    accept = (fds[0].revents & POLLIN) != 0;
    next = 1;
  }
  // prepared_ entries become null when their session is closed meanwhile.
  std::vector<Session*> prepared = prepared_;
  for (size_t i = 0; i < prepared.size() && next + i < count; ++i) {
    Session* s = prepared[i];
    if (s == nullptr || std::find(prepared_.begin(), prepared_.end(), s) == prepared_.end()) {
      continue;
    }
    short revents = fds[next + i].revents;
    if (revents & POLLOUT) FlushSome(s);
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      // A client that hangs up is gone: requests it left unread are not run for nobody. A
      // closing session reads nothing more.
      if ((revents & POLLNVAL) || s->closing || !ReadFrom(s)) s->gone = true;
    }
    if (!s->gone) ServeOne(s);
    bool expired = s->closing && std::chrono::steady_clock::now() >= s->closeBy;
    if (s->gone || (s->closing && s->Pending() == 0) || expired) CloseSession(s);
  }
  if (accept) Accept();
}

}  // namespace kxservice
