// The SNMPv3 engine's identity across restarts: its engine ID and boots counter, kept in a small
// text file that is replaced atomically, so a manager that knows the agent keeps trusting it
// after a restart, and a restart is seen as one (the counter only grows).

#ifndef KXSNMP_ENGINE_STATE_H_
#define KXSNMP_ENGINE_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace kxsnmp {

struct EngineState {
  std::vector<uint8_t> engineId;  // 5 to 32 octets
  uint32_t boots = 0;
};

// The octets in lower-case hexadecimal, two digits each, without a prefix: the state file's
// EngineID, and (after "0x") net-snmp's exactEngineID.
std::string Hex(const std::vector<uint8_t>& bytes);

// Reads the state, or makes a new one (a random RFC 3411 engine ID, boots 0) when the file does
// not exist; then counts this start (boots + 1) and writes the file before the engine uses it.
// False with one line in *error for an unreadable or malformed file, a counter at its limit, or
// a failed write; the file is then unchanged.
bool AdvanceEngineState(kxagent::FileSystem& fs, const std::string& path, EngineState* state,
                        std::string* error);

}  // namespace kxsnmp

#endif  // KXSNMP_ENGINE_STATE_H_
