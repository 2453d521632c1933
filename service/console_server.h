// The console socket: a Unix stream socket on which each connection is one console session.
// The server is an EventLoop source, so sessions are served on the loop's thread between the
// agent's other work, one request at a time. What a line does is up to the SessionHandler the
// factory makes for each session; the server only frames requests and replies, checks who
// connects and keeps one session's trouble (garbage, a hang-up mid-line, a client that stops
// reading) away from the others.

#ifndef KXSERVICE_CONSOLE_SERVER_H_
#define KXSERVICE_CONSOLE_SERVER_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "frame.h"
#include "output_queue.h"
#include "refusal_log.h"

namespace kxservice {

// Where a running line's output and messages go: the session that sent the line.
class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;
  virtual void Output(const char* data, size_t size) = 0;
  virtual void Message(int level, const std::string& text) = 0;
};

// One session's side of the console.
class SessionHandler {
 public:
  struct LineResult {
    bool ran = false;         // the line ran
    uint32_t errorLines = 0;  // error messages logged while it ran (nested files included)
    bool endSession = false;  // the line asked to end the session ("quit")
  };
  virtual ~SessionHandler() = default;
  virtual LineResult RunLine(const std::string& line, ReplyWriter* reply) = 0;
  // Runs the lines of a script the client read, as a file called name. ran: always true;
  // errorLines says whether any of its lines failed.
  virtual LineResult RunScript(const std::string& name, const std::string& text,
                               ReplyWriter* reply) = 0;
  virtual std::vector<std::string> Complete(const std::string& textBeforeCursor) = 0;
  // What "?" shows at the cursor: the candidates with their meanings, a line each. Without a
  // way to tell meanings, the candidates alone.
  virtual std::vector<std::string> Describe(const std::string& textBeforeCursor) {
    return Complete(textBeforeCursor);
  }
  // The user the peer runs as, told once before the session's first line: changes made by its
  // lines are that user's.
  virtual void SetPeerUid(uid_t /*uid*/) {}
};

using SessionFactory = std::function<std::unique_ptr<SessionHandler>()>;

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

// Root, the service's own user and the members of group (primary or supplementary) may use the
// console; nobody else, whatever the socket's mode says.
bool PeerAllowed(const PeerCredentials& peer, uid_t serviceUid, gid_t group);

class ConsoleServer : public kxagent::EventLoop::Source {
 public:
  explicit ConsoleServer(SessionFactory factory);
  // Closes everything (Close).
  ~ConsoleServer() override;
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Takes PATH.lock (flock) so that a second agent on the same path refuses to start, removes a
  // stale socket left by an agent that died, binds, gives the socket group (a name or number;
  // "" keeps the agent's own group) and mode 0660, and listens. False with one line in *error.
  bool Listen(const std::string& path, const std::string& group, std::string* error);
  // Ends every session, stops listening and removes the socket file (not the lock file: removing
  // it while another agent may be opening it would let two agents lock two different files).
  void Close();

  // Serves an already connected descriptor as a session, without a credential check (tests and
  // fuzzing). Takes the descriptor.
  void Adopt(int fd);

  size_t SessionCount() const { return sessions_.size(); }
  gid_t allowedGroup() const { return group_; }
  const std::string& path() const { return path_; }

  // Limits. Beyond maxSessions, and beyond perUser sessions of one user, a session is refused;
  // root alone may take the last free one, so that an administrator can always get in. Root is
  // bound by maxSessions only.
  void set_max_sessions(size_t n) { maxSessions_ = n; }
  void set_max_sessions_per_user(size_t n) { maxPerUser_ = n; }
  // A session that has sent nothing and taken no output for this long is closed, with a line
  // in the log (zero: never).
  void set_idle_timeout(std::chrono::milliseconds t) { idleTimeout_ = t; }
  // Requests are served only while linesMayRun() is true (unset: always); one that arrives
  // otherwise waits in its session. Checked before every poll.
  void set_line_gate(std::function<bool()> linesMayRun) { linesMayRun_ = std::move(linesMayRun); }
  // A session's replies are queued (OutputQueue) and sent as its peer takes them; the loop never
  // waits for a peer. A session whose peer takes none of its waiting output for sendTimeout, or
  // whose output waiting exceeds maxUnsent bytes, is dropped with a line in the log. A session
  // does not get its next request run while kFlushThreshold or more of its output waits.
  void set_send_timeout(std::chrono::milliseconds t) { sendTimeout_ = t; }
  void set_max_unsent(uint64_t bytes) { maxUnsent_ = bytes; }
  static constexpr size_t kFlushThreshold = 1u << 20;

  void Prepare(std::vector<pollfd>* fds, int* timeoutMs) override;
  void Dispatch(const pollfd* fds, size_t count) override;

 private:
  struct Session;
  class Writer;

  void Accept();
  void AddSession(int fd, uid_t uid);
  // Why a peer may not open one more session; "" when it may.
  std::string SessionLimitReached(uid_t uid) const;
  // Closes the sessions idle beyond idleTimeout_; the time until the next may be, or -1.
  int CloseIdleSessions(std::chrono::steady_clock::time_point now);
  // Reads what is there; false when the session is over (hang-up, error).
  bool ReadFrom(Session* s);
  // Handles the next whole request, if there is one and the session may take it.
  void ServeOne(Session* s);
  void FailProtocol(Session* s, const std::string& why);
  // Queues one frame for the session; drops the session (gone, with a line in the log) when
  // the frame cannot be kept or the output waiting grows beyond maxUnsent_.
  void Queue(Session* s, FrameType type, std::string_view payload);
  // Writes what the socket takes now, never waiting; false when the peer is gone.
  bool FlushSome(Session* s);
  // Marks the session gone with one line in the log saying why; its output is thrown away.
  void Drop(Session* s, const std::string& why);
  // Drops the sessions whose peers took nothing for sendTimeout_; the time until the next may
  // be due, or -1.
  int DropStalledSessions(std::chrono::steady_clock::time_point now);
  bool ReadyToServe(const Session& s) const;
  void CloseSession(Session* s);

  SessionFactory factory_;
  int listenFd_ = -1;
  int lockFd_ = -1;
  std::string path_;
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  gid_t group_ = 0;
  size_t maxSessions_ = 64;
  size_t maxPerUser_ = 64;
  std::chrono::milliseconds idleTimeout_{0};
  std::function<bool()> linesMayRun_;
  RefusalLog refusals_;
  std::chrono::milliseconds sendTimeout_{30000};
  uint64_t maxUnsent_ = uint64_t{1} << 30;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<Session*> prepared_;  // the sessions whose descriptors Prepare handed out, in order
  bool listenerPrepared_ = false;
};

}  // namespace kxservice

#endif  // KXSERVICE_CONSOLE_SERVER_H_
