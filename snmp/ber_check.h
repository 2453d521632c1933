// A look at a raw SNMP message before net-snmp parses it, for what net-snmp's parser misreads
// instead of refusing: a sub-identifier beyond 32 bits (net-snmp keeps it in a 64-bit word and
// reads 2^64+N as N, so a set of .18446744073709551616 would change .0) and a version number
// beyond 32 bits (cut to its low 32 bits: 2^32+1 would pass for SNMPv2c). Everything else,
// malformed BER included, is left to net-snmp, which refuses it itself.

#ifndef KXSNMP_BER_CHECK_H_
#define KXSNMP_BER_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxsnmp {

// False, with the reason in *why, when the message holds a version or an object identifier
// (in its unencrypted part: an SNMPv3 scoped PDU with privacy is checked by net-snmp alone)
// that net-snmp would read as another value.
bool SnmpMessageReadsAsSent(const uint8_t* data, size_t size, std::string* why);

}  // namespace kxsnmp

#endif  // KXSNMP_BER_CHECK_H_
