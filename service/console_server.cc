/*
 * Serves console sessions from the event loop. Prepare runs the timers (refusal log, idle and
 * stalled sessions), then hands out the listener followed by one pollfd per session, recording the
 * sessions in prepared_. Dispatch must get that array back in the same order to flush, read, serve
 * and close each session, then accept. ServeOne decodes one request and runs it through the
 * session's handler with a Writer; the Writer turns output and messages into frames that Queue
 * stores and FlushSome sends without blocking. Sessions are only marked gone or closing while in
 * use; CloseSession alone destroys them and nulls their slot in prepared_.
 */
#include "console_server.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "console_session.h"

namespace kxservice {

using console_internal::Duration;
using console_internal::kLingerTime;
using console_internal::kReadChunk;
using console_internal::kRefusalInterval;
using console_internal::Note;

// The replies of the line that runs, appended as frames to its session's output.
class ConsoleServer::Writer : public ReplyWriter {
 public:
  // A Writer lives on the stack for one request and holds plain pointers to the server and the
  // session.
  Writer(ConsoleServer* server, Session* session) : server_(server), session_(session) {}
  void Output(const char* data, size_t size) override {
    // Chunks stay well below the frame limit, however much one write holds.
    while (size > 0) {
      // With kFlushThreshold at 1 << 20, a 2.5 MiB write becomes frames of 1 MiB, 1 MiB and 0.5
      // MiB.
      size_t n = std::min(size, kFlushThreshold);
      Append(FrameType::kOutput, std::string_view(data, n));
      data += n;
      size -= n;
    }
  }
  void Message(int level, const std::string& text) override {
    // Message text is cut to kFlushThreshold bytes before it is encoded.
    Append(FrameType::kMessage,
           EncodeMessage(level, std::string_view(text).substr(0, kFlushThreshold)));
  }

 private:
  void Append(FrameType type, std::string_view payload) {
    if (session_->gone) return;  // nobody to tell; the line goes on
    // Queue may drop the session; every later Append then returns at the gone check.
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

// Once a session is gone, nothing more is queued for it.
void ConsoleServer::Queue(Session* s, FrameType type, std::string_view payload) {
  if (s->gone) return;
  // The stall clock starts when the queue goes from empty to non-empty; FlushSome restarts it
  // after each successful send.
  if (s->Pending() == 0) s->stalledSince = std::chrono::steady_clock::now();
  std::string error;
  // The header and the payload are appended separately, and a failure of either drops the session.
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
  // A negative result means the peer is gone; zero means the socket took nothing right now.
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
    // A closing session gets at least kLingerTime more after each send that made progress, so a
    // peer that keeps reading can drain its last replies.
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

// Returns the milliseconds until the earliest stall deadline, or -1 when no live session has
// output waiting.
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
      // CloseSession erases element i, so i is not advanced; the next session has moved into slot
      // i.
      CloseSession(s);
      continue;
    }
    // For example, with a 30000 ms timeout and 12000 ms stalled, left is 18001. The extra
    // millisecond makes poll wake after the deadline rather than just before it.
    long long left = (sendTimeout_ - stalled).count() + 1;
    next = next < 0 ? left : std::min(next, left);
    ++i;
  }
  return static_cast<int>(next);
}

bool ConsoleServer::ReadFrom(Session* s) {
  char chunk[kReadChunk];
  for (;;) {
    // MSG_DONTWAIT keeps the loop from blocking, and the function returns after one chunk, so a
    // single call reads at most kReadChunk bytes.
    ssize_t n = recv(s->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      s->in.Append(chunk, static_cast<size_t>(n));
      s->lastActive = std::chrono::steady_clock::now();
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // No data available is not the end of the session.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream or an error: the client is gone
  }
}

bool ConsoleServer::ReadyToServe(const Session& s) const {
  // A request is served only if it is whole, less than kFlushThreshold of output waits, the
  // session is neither closing nor gone, and the line gate is open.
  return !s.closing && !s.gone && s.Pending() < kFlushThreshold && s.in.HasFrame() &&
         (!linesMayRun_ || linesMayRun_());
}

// The reason is queued as a kProtocolError frame before closing, and the session lingers for
// kLingerTime so the client can read why.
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
  // Any result other than a whole frame leaves the request waiting.
  if (result != FrameDecoder::Result::kFrame) return;
  switch (frame.type) {
    case FrameType::kRunLine:
    case FrameType::kRunScript: {
      std::string name, text;
      if (frame.type == FrameType::kRunScript && !DecodeScript(frame.payload, &name, &text)) {
        FailProtocol(s, "script frame without a whole name");
        break;
      }
      // The handler runs on the loop thread until the line finishes; the Writer queues its output
      // and sends part of it along the way.
      Writer writer(this, s);
      SessionHandler::LineResult r = frame.type == FrameType::kRunLine
                                         ? s->handler->RunLine(frame.payload, &writer)
                                         : s->handler->RunScript(name, text, &writer);
      // If the peer was dropped or hung up during the line, no status is queued; Dispatch closes
      // the session.
      if (s->gone) break;
      // The peer could take nothing while the line ran: its time starts now.
      s->stalledSince = std::chrono::steady_clock::now();
      // For example, a line that ran and did not ask to end the session gets flags equal to
      // kStatusRan alone.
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
    case FrameType::kDescribe:
      Queue(s, FrameType::kCandidates, EncodeCandidates(s->handler->Describe(frame.payload)));
      break;
    default: {
      char type[8];
      // The type is shown in hex, for example 0xFF, which fits the 8-byte buffer with its NUL.
      snprintf(type, sizeof type, "0x%02X", static_cast<unsigned>(frame.type));
      FailProtocol(s, std::string("unexpected frame type ") + type);
      break;
    }
  }
  // Sending right away lets the reply leave in this Dispatch when the socket has room.
  FlushSome(s);
}

void ConsoleServer::CloseSession(Session* s) {
  // Erasing the unique_ptr below destroys the session together with its handler.
  close(s->fd);
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [s](const std::unique_ptr<Session>& p) { return p.get() == s; });
  // The pointer is nulled rather than removed, so the positions in prepared_ still match the
  // pollfd array.
  std::replace(prepared_.begin(), prepared_.end(), s, static_cast<Session*>(nullptr));
  if (it != sessions_.end()) sessions_.erase(it);
}

void ConsoleServer::Prepare(std::vector<pollfd>* fds, int* timeoutMs) {
  auto start = std::chrono::steady_clock::now();
  // Each deadline only lowers *timeoutMs, and -1 from any of them means it has nothing due.
  for (int due : {refusals_.Flush(start), CloseIdleSessions(start), DropStalledSessions(start)}) {
    if (due >= 0 && (*timeoutMs < 0 || due < *timeoutMs)) *timeoutMs = due;
  }
  // listenerPrepared_ tells Dispatch whether fds[0] is the listener.
  listenerPrepared_ = listenFd_ >= 0;
  if (listenerPrepared_) fds->push_back({listenFd_, POLLIN, 0});
  prepared_.clear();
  auto now = std::chrono::steady_clock::now();
  for (const auto& owned : sessions_) {
    Session* s = owned.get();
    short events = 0;
    // A session with a whole request waiting is not read further: its buffer stays bounded.
    if (!s->closing && s->Pending() < kFlushThreshold && !s->in.HasFrame()) events |= POLLIN;
    // POLLOUT is asked for only while output waits; otherwise poll would return at once every
    // time.
    if (s->Pending() > 0) events |= POLLOUT;
    fds->push_back({s->fd, events, 0});
    prepared_.push_back(s);
    int wanted = -1;
    // A timeout of 0 makes poll return at once when a request is ready to run.
    if (ReadyToServe(*s)) wanted = 0;
    if (s->closing) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->closeBy - now);
      // duration_cast truncates, so 250.4 ms left becomes 250 + 1 = 251. A passed deadline gives
      // 0.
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
    // A session closed earlier in this Dispatch was nulled in prepared_, so it is no longer found
    // and is skipped.
    if (s == nullptr || std::find(prepared_.begin(), prepared_.end(), s) == prepared_.end()) {
      continue;
    }
    short revents = fds[next + i].revents;
    // Flushing first frees room in the queue, which ServeOne needs before it will run a request.
    if (revents & POLLOUT) FlushSome(s);
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      // A client that hangs up is gone: requests it left unread are not run for nobody. A
      // closing session reads nothing more.
      if ((revents & POLLNVAL) || s->closing || !ReadFrom(s)) s->gone = true;
    }
    // At most one request per session is served in each Dispatch.
    if (!s->gone) ServeOne(s);
    bool expired = s->closing && std::chrono::steady_clock::now() >= s->closeBy;
    // A session is closed when it is gone, when it is closing with nothing left to send, or when
    // its linger deadline has passed even with output still waiting.
    if (s->gone || (s->closing && s->Pending() == 0) || expired) CloseSession(s);
  }
  // New connections are accepted only after every prepared session has been handled.
  if (accept) Accept();
}

}  // namespace kxservice
