// The console socket's frames: a type byte, a 32-bit big-endian payload length and the payload.
// A frame carries any bytes; the length alone says where it ends, so a reply can never run into
// the next one. docs/console-protocol.md describes the protocol built on them.

#ifndef KXSERVICE_FRAME_H_
#define KXSERVICE_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxservice {

enum class FrameType : uint8_t {
  // Client to service.
  kRunLine = 0x01,    // payload: one console line
  kComplete = 0x02,   // payload: the line up to the cursor
  kRunScript = 0x03,  // payload: the script's name (EncodeScript), then its text
  kDescribe = 0x04,   // payload: the line up to the cursor; answered like kComplete, with the
                      // lines "?" shows (each word with its meaning)
  // Service to client.
  kHello = 0x80,          // payload: "kxagent-console 1"; the session is open
  kOutput = 0x81,         // payload: command output bytes
  kMessage = 0x82,        // payload: one level byte (0 error .. 4 debug), then the log text
  kStatus = 0x83,         // ends a kRunLine reply: a flags byte, then a 32-bit error-line count
  kCandidates = 0x84,     // ends a kComplete or kDescribe reply: each entry ended by a NUL byte
  kRefused = 0x85,        // the session is refused (payload: why); the service closes
  kProtocolError = 0x86,  // the client broke the protocol (payload: how); the service closes
};

constexpr size_t kFrameHeaderSize = 5;
// The largest payload either side accepts; a longer frame is a protocol error.
constexpr size_t kMaxFramePayload = 16u << 20;
constexpr const char kProtocolGreeting[] = "kxagent-console 1";

// kStatus flags.
constexpr uint8_t kStatusRan = 0x01;          // the line ran (Console::Execute returned true)
constexpr uint8_t kStatusSessionEnds = 0x02;  // the line ended the session ("quit")

struct Frame {
  FrameType type;
  std::string payload;
};

// Appends one frame to *out. The payload must not exceed kMaxFramePayload.
void AppendFrame(FrameType type, std::string_view payload, std::string* out);
std::string EncodeFrame(FrameType type, std::string_view payload);
// The header of a frame whose payload of payloadSize bytes follows it (sent separately, so that a
// long payload is not copied to be framed).
std::string FrameHeader(FrameType type, size_t payloadSize);

// Splits a byte stream into frames as it arrives. Types are not judged here: the reader of the
// frames knows which ones it expects.
class FrameDecoder {
 public:
  enum class Result { kNeedMore, kFrame, kError };

  explicit FrameDecoder(size_t maxPayload = kMaxFramePayload) : maxPayload_(maxPayload) {}
  void Append(const char* data, size_t size) { buffer_.append(data, size); }
  // Takes the next whole frame out of the buffer. kError (with a one-line reason) for a length
  // above the limit; the stream cannot be resynchronised after that and must be dropped.
  Result Next(Frame* frame, std::string* error);
  // Bytes received and not yet taken as frames.
  size_t Buffered() const { return buffer_.size() - start_; }
  // True when a whole frame is waiting (Next would not say kNeedMore).
  bool HasFrame() const;

 private:
  size_t maxPayload_;
  std::string buffer_;
  size_t start_ = 0;  // where the next frame begins; the bytes before it are compacted away
};

// kStatus payloads.
std::string EncodeStatus(uint8_t flags, uint32_t errorLines);
bool DecodeStatus(std::string_view payload, uint8_t* flags, uint32_t* errorLines);

// kMessage payloads.
std::string EncodeMessage(int level, std::string_view text);
bool DecodeMessage(std::string_view payload, int* level, std::string* text);

// kRunScript payloads: a 32-bit name length, the name, the text.
std::string EncodeScript(std::string_view name, std::string_view text);
bool DecodeScript(std::string_view payload, std::string* name, std::string* text);

// kCandidates payloads. Candidates holding a NUL byte are left out: no console word can.
std::string EncodeCandidates(const std::vector<std::string>& candidates);
bool DecodeCandidates(std::string_view payload, std::vector<std::string>* candidates);

}  // namespace kxservice

#endif  // KXSERVICE_FRAME_H_
