// libFuzzer target: whatever bytes a client sends on the console socket. The input goes to a
// console-server session over a real socket pair, as fast as the server takes it, then the
// client hangs up. The server must answer in well-formed frames only, never crash, and drop the
// session once the client is gone (a session left behind is a leak, and aborts).

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "console_server.h"
#include "event_loop.h"
#include "frame.h"

namespace {

using kxservice::FrameType;

// A session that answers from the request alone: echo, a message, a script's lines, a
// completion; enough to drive every reply frame.
class EchoSession : public kxservice::SessionHandler {
 public:
  LineResult RunLine(const std::string& line, kxservice::ReplyWriter* reply) override {
    LineResult result;
    result.ran = !line.empty() && line[0] != '!';
    if (!result.ran) {
      reply->Message(0, "failed: " + line);
      result.errorLines = 1;
    } else {
      reply->Output(line.data(), line.size());
    }
    result.endSession = line == "quit";
    return result;
  }
  LineResult RunScript(const std::string& name, const std::string& text,
                       kxservice::ReplyWriter* reply) override {
    LineResult result;
    result.ran = true;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      LineResult line = RunLine(text.substr(start, end - start), reply);
      if (!line.ran) reply->Message(0, name + ": a line failed");
      result.errorLines += line.errorLines;
      start = end + 1;
    }
    return result;
  }
  std::vector<std::string> Complete(const std::string& text) override {
    return {text, text + "x", std::string(1, '\0')};
  }
};

// Every byte the server sent must be whole frames of the types it may send.
void CheckReplies(const std::string& bytes) {
  kxservice::FrameDecoder decoder;
  decoder.Append(bytes.data(), bytes.size());
  kxservice::Frame frame;
  std::string error;
  for (;;) {
    kxservice::FrameDecoder::Result r = decoder.Next(&frame, &error);
    if (r == kxservice::FrameDecoder::Result::kError) abort();
    if (r == kxservice::FrameDecoder::Result::kNeedMore) break;
    switch (frame.type) {
      case FrameType::kHello:
      case FrameType::kOutput:
      case FrameType::kMessage:
      case FrameType::kStatus:
      case FrameType::kCandidates:
      case FrameType::kProtocolError:
        break;
      default:
        abort();
    }
  }
  if (decoder.Buffered() != 0) abort();  // a reply cut short
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kxservice::ConsoleServer* server = [] {
    auto* s = new kxservice::ConsoleServer([] { return std::make_unique<EchoSession>(); });
    s->set_send_timeout(std::chrono::milliseconds(50));
    return s;
  }();
  static kxagent::EventLoop* loop = [] {
    auto* l = new kxagent::EventLoop();
    l->AddSource(server);
    return l;
  }();

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  server->Adopt(fds[0]);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);

  std::string replies;
  size_t sent = 0;
  bool hungUp = false;
  for (int round = 0; round < 100000 && server->SessionCount() > 0; ++round) {
    if (sent < size) {
      ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<size_t>(n);
    } else if (!hungUp) {
      shutdown(fds[1], SHUT_WR);  // all sent: the client says it is done
      hungUp = true;
    }
    loop->RunOnce(0);
    char chunk[65536];
    ssize_t n;
    while ((n = recv(fds[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
      replies.append(chunk, static_cast<size_t>(n));
    }
  }
  if (server->SessionCount() != 0) abort();  // the session outlived its client
  close(fds[1]);
  CheckReplies(replies);
  return 0;
}
