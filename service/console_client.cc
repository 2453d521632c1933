/*
 * A blocking client for the console socket. Connect opens a Unix stream socket and checks the
 * service's hello frame, then keeps the descriptor and a fresh FrameDecoder for later calls. Each
 * request goes out through Send, which encodes one frame and writes it whole with SendRaw. Each
 * reply is read by Receive, which feeds recv chunks to the decoder until a whole frame comes out,
 * and turns refusal and protocol-error frames into errors. RunLine and RunScript share Request,
 * which passes output and message frames to the callbacks until a status frame ends the reply.
 * Complete and Describe share AskCandidates, which expects one candidates frame.
 */
#include "console_client.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kxservice {

ConsoleClient::~ConsoleClient() {
  Close();
}

void ConsoleClient::Close() {
  // Close can be called any number of times: fd_ is set to -1, so neither a second call nor the
  // destructor closes a descriptor number that has since been reused.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ConsoleClient::Connect(const std::string& path, std::string* error) {
  // Connecting again first ends the current session.
  Close();
  path_ = path;
  // A fresh decoder is needed because bytes left over from an earlier connection would otherwise
  // be read as the start of the new one.
  in_ = FrameDecoder();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path as long as sun_path is refused and the
  // longest accepted path is one byte shorter.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "console socket path '" + path + "' is empty or too long";
    return false;
  }
  // Copies size + 1 bytes, so the terminating NUL is copied too.
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("cannot create a socket: ") + strerror(errno);
    return false;
  }
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved first because Close calls close(), which may overwrite it.
    int reason = errno;
    Close();
    // ENOENT (no socket file) and ECONNREFUSED (a file with no listener) both mean nothing is
    // serving the path, so they get their own message.
    if (reason == ENOENT || reason == ECONNREFUSED) {
      *error = "no kxagent service is listening on " + path + " (" + strerror(reason) + ")";
    } else {
      *error = "cannot connect to " + path + ": " + strerror(reason);
    }
    return false;
  }
  Frame frame;
  // The first frame must be the greeting. A refusal is already turned into the service's own
  // reason by Receive.
  if (!Receive(&frame, error)) {
    Close();
    return false;
  }
  // Only the exact greeting payload is accepted, so a service speaking another protocol version is
  // refused here rather than failing later.
  if (frame.type != FrameType::kHello || frame.payload != kProtocolGreeting) {
    Close();
    *error = path + " is not a kxagent console socket of this version";
    return false;
  }
  return true;
}

bool ConsoleClient::SendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a peer that hung up into an error return instead of a SIGPIPE.
    // Partial writes are resumed at done.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send or any error other than EINTR ends the write as a failure.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ConsoleClient::Send(FrameType type, const std::string& payload, std::string* error) {
  if (fd_ < 0) {
    *error = "not connected";
    return false;
  }
  // An oversized payload is refused before any byte is sent, so the stream never carries a partial
  // frame.
  if (payload.size() > kMaxFramePayload) {
    *error = "the line or script is longer than " + std::to_string(kMaxFramePayload) + " bytes";
    return false;
  }
  if (!SendRaw(EncodeFrame(type, payload))) {
    // A service that ends a session says why first (a refusal, a protocol error): that frame
    // may still be waiting to be read, and it tells more than the failed write.
    Frame last;
    // If Receive fails, *error keeps its reason (a refusal, a protocol error, or a close). If a
    // plain frame arrived instead, that frame explains nothing, so the generic text replaces
    // whatever is there.
    if (Receive(&last, error)) *error = "the service closed the connection";
    return false;
  }
  return true;
}

bool ConsoleClient::Receive(Frame* frame, std::string* error) {
  for (;;) {
    // The decoder is asked first, so frames already buffered by an earlier recv are returned
    // without reading the socket again.
    FrameDecoder::Result result = in_.Next(frame, error);
    if (result == FrameDecoder::Result::kError) {
      *error = "broken reply from the service: " + *error;
      return false;
    }
    if (result == FrameDecoder::Result::kFrame) {
      if (frame->type == FrameType::kRefused) {
        *error = "the service refused the session: " + frame->payload;
        return false;
      }
      if (frame->type == FrameType::kProtocolError) {
        *error = "the service ended the session: " + frame->payload;
        return false;
      }
      return true;
    }
    char chunk[64 * 1024];
    // This recv blocks until the service sends something. One read takes at most 64 KiB.
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the service closed the stream in order; any error other than EINTR is treated the
    // same way.
    if (n <= 0) {
      *error = "the service closed the connection";
      return false;
    }
    in_.Append(chunk, static_cast<size_t>(n));
  }
}

bool ConsoleClient::RunLine(const std::string& line, const OutputFn& output,
                            const MessageFn& message, LineReply* reply, std::string* error) {
  return Request(FrameType::kRunLine, line, output, message, reply, error);
}

bool ConsoleClient::RunScript(const std::string& name, const std::string& text,
                              const OutputFn& output, const MessageFn& message, LineReply* reply,
                              std::string* error) {
  return Request(FrameType::kRunScript, EncodeScript(name, text), output, message, reply, error);
}

bool ConsoleClient::Request(FrameType type, const std::string& payload, const OutputFn& output,
                            const MessageFn& message, LineReply* reply, std::string* error) {
  if (!Send(type, payload, error)) return false;
  // Any number of output and message frames may come before the status frame that ends the
  // request.
  for (;;) {
    Frame frame;
    if (!Receive(&frame, error)) return false;
    switch (frame.type) {
      case FrameType::kOutput:
        if (output) output(frame.payload);
        break;
      case FrameType::kMessage: {
        int level = 0;
        std::string text;
        if (!DecodeMessage(frame.payload, &level, &text)) {
          *error = "broken message from the service";
          return false;
        }
        if (message) message(level, text);
        break;
      }
      case FrameType::kStatus: {
        uint8_t flags = 0;
        // Status is the only frame that writes to *reply, and it ends the request. For example,
        // flags holding only kStatusRan give ran true and sessionEnds false.
        if (!DecodeStatus(frame.payload, &flags, &reply->errorLines)) {
          *error = "broken status from the service";
          return false;
        }
        reply->ran = (flags & kStatusRan) != 0;
        reply->sessionEnds = (flags & kStatusSessionEnds) != 0;
        return true;
      }
      // Any other frame type here, such as a candidates frame, ends the call with an error.
      default:
        *error = "unexpected reply from the service";
        return false;
    }
  }
}

bool ConsoleClient::Complete(const std::string& textBeforeCursor,
                             std::vector<std::string>* candidates, std::string* error) {
  return AskCandidates(FrameType::kComplete, textBeforeCursor, candidates, error);
}

bool ConsoleClient::Describe(const std::string& textBeforeCursor, std::vector<std::string>* lines,
                             std::string* error) {
  return AskCandidates(FrameType::kDescribe, textBeforeCursor, lines, error);
}

bool ConsoleClient::AskCandidates(FrameType type, const std::string& textBeforeCursor,
                                  std::vector<std::string>* entries, std::string* error) {
  if (!Send(type, textBeforeCursor, error)) return false;
  Frame frame;
  if (!Receive(&frame, error)) return false;
  // The reply is a single frame: a wrong type and a payload that does not decode are both reported
  // the same way.
  if (frame.type != FrameType::kCandidates || !DecodeCandidates(frame.payload, entries)) {
    *error = "unexpected reply from the service";
    return false;
  }
  return true;
}

}  // namespace kxservice
