/*
 * Encodes and decodes console socket frames, each a type byte, a 4-byte big-endian length and that
 * many payload bytes, along with the layouts of the status, message, script and candidate payloads
 * carried inside them. Senders build frames with AppendFrame, EncodeFrame or FrameHeader. A
 * receiver appends raw bytes to a FrameDecoder and calls Next until it returns kNeedMore. The
 * decoder keeps one buffer plus a start offset that Next advances and compacts.
 */
#include "frame.h"

namespace kxservice {
namespace {

// The bytes are read as unsigned so that a byte such as 0xFF counts as 255 and is not
// sign-extended; "\x00\x00\x01\x02" gives 258.
uint32_t ReadBigEndian32(const char* p) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

void AppendBigEndian32(uint32_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

}  // namespace

void AppendFrame(FrameType type, std::string_view payload, std::string* out) {
  out->push_back(static_cast<char>(type));
  AppendBigEndian32(static_cast<uint32_t>(payload.size()), out);
  out->append(payload.data(), payload.size());
}

std::string FrameHeader(FrameType type, size_t payloadSize) {
  std::string header(1, static_cast<char>(type));
  AppendBigEndian32(static_cast<uint32_t>(payloadSize), &header);
  return header;
}

std::string EncodeFrame(FrameType type, std::string_view payload) {
  std::string out;
  AppendFrame(type, payload, &out);
  return out;
}

// A length above the limit also counts as ready, so a caller that waits on HasFrame goes on to
// Next and gets the kError instead of waiting for a payload that will never be accepted.
bool FrameDecoder::HasFrame() const {
  if (Buffered() < kFrameHeaderSize) return false;
  uint32_t length = ReadBigEndian32(buffer_.data() + start_ + 1);
  return length > maxPayload_ || Buffered() - kFrameHeaderSize >= length;
}

FrameDecoder::Result FrameDecoder::Next(Frame* frame, std::string* error) {
  if (Buffered() < kFrameHeaderSize) return Result::kNeedMore;
  const char* header = buffer_.data() + start_;
  uint32_t length = ReadBigEndian32(header + 1);
  // The length is judged from the header alone, so an oversized frame is refused before any of its
  // payload arrives.
  if (length > maxPayload_) {
    *error = "frame of " + std::to_string(length) + " bytes is over the limit of " +
             std::to_string(maxPayload_);
    return Result::kError;
  }
  // Buffered() is at least kFrameHeaderSize here, so the subtraction cannot wrap.
  if (Buffered() - kFrameHeaderSize < length) return Result::kNeedMore;
  frame->type = static_cast<FrameType>(static_cast<unsigned char>(header[0]));
  frame->payload.assign(header + kFrameHeaderSize, length);
  start_ += kFrameHeaderSize + length;
  // Compact once the consumed part dominates, so the buffer never grows with the stream.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return Result::kFrame;
}

std::string EncodeStatus(uint8_t flags, uint32_t errorLines) {
  std::string out(1, static_cast<char>(flags));
  AppendBigEndian32(errorLines, &out);
  return out;
}

bool DecodeStatus(std::string_view payload, uint8_t* flags, uint32_t* errorLines) {
  if (payload.size() != 5) return false;
  *flags = static_cast<uint8_t>(payload[0]);
  *errorLines = ReadBigEndian32(payload.data() + 1);
  return true;
}

std::string EncodeMessage(int level, std::string_view text) {
  // Levels are clamped into one byte: -3 is sent as 0 and 300 as 255.
  std::string out(1, static_cast<char>(level < 0 ? 0 : level > 255 ? 255 : level));
  out.append(text.data(), text.size());
  return out;
}

bool DecodeMessage(std::string_view payload, int* level, std::string* text) {
  if (payload.empty()) return false;
  *level = static_cast<unsigned char>(payload[0]);
  text->assign(payload.data() + 1, payload.size() - 1);
  return true;
}

std::string EncodeScript(std::string_view name, std::string_view text) {
  std::string out;
  AppendBigEndian32(static_cast<uint32_t>(name.size()), &out);
  out.append(name.data(), name.size());
  out.append(text.data(), text.size());
  return out;
}

bool DecodeScript(std::string_view payload, std::string* name, std::string* text) {
  if (payload.size() < 4) return false;
  uint32_t length = ReadBigEndian32(payload.data());
  // The size is at least 4 here, so size - 4 cannot wrap; a name length that reaches past the
  // payload's end is rejected rather than read.
  if (payload.size() - 4 < length) return false;
  name->assign(payload.data() + 4, length);
  text->assign(payload.data() + 4 + length, payload.size() - 4 - length);
  return true;
}

std::string EncodeCandidates(const std::vector<std::string>& candidates) {
  std::string out;
  for (const std::string& c : candidates) {
    if (c.find('\0') != std::string::npos) continue;
    out += c;
    out.push_back('\0');
  }
  return out;
}

bool DecodeCandidates(std::string_view payload, std::vector<std::string>* candidates) {
  candidates->clear();
  // Every entry, the last included, must end with a NUL; an empty payload decodes to no
  // candidates, and "a\0\0" decodes to "a" and an empty entry.
  if (!payload.empty() && payload.back() != '\0') return false;
  size_t start = 0;
  while (start < payload.size()) {
    size_t end = payload.find('\0', start);
    candidates->emplace_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace kxservice
