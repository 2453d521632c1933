/*
 * Builds v2c SetRequests by hand with a chosen version and last sub-identifier. It checks that
 * values net-snmp reads correctly pass, and that a sub-identifier of 2^32 or more or a version of
 * 2^32+1 is refused with a reason. Cut or empty input must pass, since net-snmp refuses it.
 */
#include "ber_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kxsnmp {
namespace {

// A v2c SetRequest for one OCTET STRING binding, the version's and the name's content bytes
// given as they go on the wire.
std::string SetRequest(const std::string& version, const std::string& oid) {
  // Only one-octet lengths are written, so each content must stay below 128 octets, which these
  // small messages do.
  auto tlv = [](uint8_t tag, const std::string& content) {
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(content.size()) + content;
  };
  std::string binding = tlv(0x30, tlv(0x06, oid) + tlv(0x04, "x"));
  std::string pdu = tlv(0xa3, tlv(0x02, "\x01") + tlv(0x02, std::string(1, '\0')) +
                                  tlv(0x02, std::string(1, '\0')) + tlv(0x30, binding));
  return tlv(0x30, tlv(0x02, version) + tlv(0x04, "kx-write") + pdu);
}

TEST(BerCheckTest, RefusesWhatNetSnmpWouldReadAsAnotherValue) {
  const std::string prefix = "\x2b\x06\x01\x04\x01\x86\x8d\x1f\x04\x01";  // 1.3.6.1.4.1.99999.4.1
  struct Case {
    const char* what;
    std::string version, subid;
    bool reads;
  } cases[] = {
      {"plain .0", std::string(1, '\x01'), std::string(1, '\0'), true},
      {"2^32-1 fits", std::string(1, '\x01'), "\x8f\xff\xff\xff\x7f", true},
      {"2^32", std::string(1, '\x01'), std::string("\x90\x80\x80\x80\x00", 5), false},
      {"2^64 would read as 0", std::string(1, '\x01'),
       std::string("\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00", 10), false},
      {"version 3", std::string(1, '\x03'), std::string(1, '\0'), true},
      {"version 2^32+1 would read as 1", std::string("\x01\x00\x00\x00\x01", 5),
       std::string(1, '\0'), false},
  };
  // Each case changes only the version or the final sub-identifier, so a failure points at one
  // value, and why is printed with it.
  for (const Case& c : cases) {
    std::string message = SetRequest(c.version, prefix + c.subid);
    std::string why;
    EXPECT_EQ(SnmpMessageReadsAsSent(reinterpret_cast<const uint8_t*>(message.data()),
                                     message.size(), &why),
              c.reads)
        << c.what << ": " << why;
  }
  // Garbage and cut messages are net-snmp's to refuse.
  std::string cut = SetRequest("\x01", prefix + '\0').substr(0, 20);
  std::string why;
  EXPECT_TRUE(
      SnmpMessageReadsAsSent(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), &why));
  // With size 0 NextTlv's first bound test fails before data is read, so the null pointer is never
  // dereferenced.
  EXPECT_TRUE(SnmpMessageReadsAsSent(nullptr, 0, &why));
}

}  // namespace
}  // namespace kxsnmp
