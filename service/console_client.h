// The client side of the console socket (kxsh and the tests): one session, requests answered in
// order.

#ifndef KXSERVICE_CONSOLE_CLIENT_H_
#define KXSERVICE_CONSOLE_CLIENT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame.h"

namespace kxservice {

class ConsoleClient {
 public:
  // What a line's reply holds, beside the output and messages handed to the callbacks.
  struct LineReply {
    bool ran = false;
    uint32_t errorLines = 0;
    bool sessionEnds = false;
  };
  using OutputFn = std::function<void(const std::string& bytes)>;
  using MessageFn = std::function<void(int level, const std::string& text)>;

  ConsoleClient() = default;
  ~ConsoleClient();
  ConsoleClient(const ConsoleClient&) = delete;
  ConsoleClient& operator=(const ConsoleClient&) = delete;

  // Connects and waits for the service's greeting. False with one line in *error: nothing
  // listening, the session refused (the service's reason), or not a console socket.
  bool Connect(const std::string& path, std::string* error);
  // Runs a line; output and messages go to the callbacks as they arrive. False with one line in
  // *error when the connection broke (the service went away).
  bool RunLine(const std::string& line, const OutputFn& output, const MessageFn& message,
               LineReply* reply, std::string* error);
  // Runs a script the client has read, as the service runs a file called name.
  bool RunScript(const std::string& name, const std::string& text, const OutputFn& output,
                 const MessageFn& message, LineReply* reply, std::string* error);
  bool Complete(const std::string& textBeforeCursor, std::vector<std::string>* candidates,
                std::string* error);
  // What "?" shows at the cursor: the candidates with their meanings, a line each.
  bool Describe(const std::string& textBeforeCursor, std::vector<std::string>* lines,
                std::string* error);
  // Sends raw bytes (tests of the service's handling of broken clients).
  bool SendRaw(const std::string& bytes);
  int fd() const { return fd_; }
  void Close();

 private:
  bool Send(FrameType type, const std::string& payload, std::string* error);
  // Sends a kComplete or kDescribe request and reads the kCandidates reply into *entries.
  bool AskCandidates(FrameType type, const std::string& textBeforeCursor,
                     std::vector<std::string>* entries, std::string* error);
  bool Request(FrameType type, const std::string& payload, const OutputFn& output,
               const MessageFn& message, LineReply* reply, std::string* error);
  // The next frame from the service; a kProtocolError or kRefused frame, an end of stream or a
  // broken frame is an error.
  bool Receive(Frame* frame, std::string* error);

  int fd_ = -1;
  std::string path_;
  FrameDecoder in_;
};

}  // namespace kxservice

#endif  // KXSERVICE_CONSOLE_CLIENT_H_
