/*
 * Walks the BER of a raw SNMP message looking only for values net-snmp would misread: a version
 * above 2147483647 and a sub-identifier above 32 bits. SnmpMessageReadsAsSent takes the outer
 * SEQUENCE, checks its first INTEGER as the version, then hands the SEQUENCE's content to Walk.
 * Walk steps TLV by TLV with NextTlv and recurses into constructed tags. BER that NextTlv cannot
 * read ends the walk with true, so net-snmp refuses it.
 */
#include "ber_check.h"

namespace kxsnmp {
namespace {

constexpr uint8_t kInteger = 0x02, kObjectId = 0x06, kSequence = 0x30;
constexpr uint8_t kConstructed = 0x20;
constexpr int kMaxDepth = 16;

// One TLV at data[*at]: its tag, and its content's position and size. False when the BER is
// not one net-snmp would take (then it refuses the message itself).
bool NextTlv(const uint8_t* data, size_t size, size_t* at, uint8_t* tag, size_t* start,
             size_t* length) {
  // A tag and a length octet are needed; a message cut before them yields false.
  if (*at + 2 > size) return false;
  *tag = data[*at];
  if ((*tag & 0x1f) == 0x1f) return false;  // multi-byte tags: not SNMP
  size_t pos = *at + 1;
  size_t len = data[pos++];
  // Long form: the low seven bits count the length octets, 1 to 4; for example 0x82 0x01 0x00
  // gives a length of 256.
  if (len & 0x80) {
    size_t bytes = len & 0x7f;
    if (bytes == 0 || bytes > 4 || pos + bytes > size) return false;
    len = 0;
    for (size_t i = 0; i < bytes; ++i) len = (len << 8) | data[pos++];
  }
  // Written as len > size - pos so that a huge length cannot overflow pos + len.
  if (len > size - pos) return false;
  *start = pos;
  *length = len;
  *at = pos + len;
  return true;
}

// Each octet adds seven bits, and an octet without the high bit ends the sub-identifier and resets
// the sum. For example 0x90 0x80 0x80 0x80 0x00 starts at 16 and reaches 16 * 2^28 = 2^32 at its
// last octet, so it fails.
bool SubidsFit(const uint8_t* data, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    value = (value << 7) | (data[i] & 0x7f);
    if (value > 0xffffffffu) return false;
    if ((data[i] & 0x80) == 0) value = 0;
  }
  return true;
}

bool Walk(const uint8_t* data, size_t size, int depth, std::string* why) {
  size_t at = 0;
  while (at < size) {
    uint8_t tag;
    size_t start, length;
    // Unreadable BER stops the walk without a reason, and net-snmp refuses the message itself.
    if (!NextTlv(data, size, &at, &tag, &start, &length)) return true;
    if (tag == kObjectId && !SubidsFit(data + start, length)) {
      *why = "an object identifier with a sub-identifier beyond 4294967295";
      return false;
    }
    // The 0x20 bit is set for SEQUENCE and for context tags such as the PDU's 0xa3. Past depth 16
    // nested content is not looked into, which bounds the recursion.
    if ((tag & kConstructed) && depth < kMaxDepth && !Walk(data + start, length, depth + 1, why)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool SnmpMessageReadsAsSent(const uint8_t* data, size_t size, std::string* why) {
  size_t at = 0, start, length;
  uint8_t tag;
  if (!NextTlv(data, size, &at, &tag, &start, &length) || tag != kSequence) return true;
  const uint8_t* message = data + start;
  size_t inner = 0, vstart, vlength;
  if (NextTlv(message, length, &inner, &tag, &vstart, &vlength) && tag == kInteger) {
    uint64_t version = 0;
    bool fits = vlength <= 5;
    for (size_t i = 0; fits && i < vlength; ++i) version = (version << 8) | message[vstart + i];
    if (!fits || version > 0x7fffffffu) {
      *why = "a version number beyond 32 bits";
      return false;
    }
  }
  return Walk(message, length, 0, why);
}

}  // namespace kxsnmp
