/*
 * Keeps the SNMPv3 engine state file. AdvanceEngineState reads the whole file and parses it with
 * Parse, which accepts only EngineID and EngineBoots lines. When the file is missing it makes a
 * fresh random engine ID instead. It then raises the boots count by one and writes the new content
 * through kxagent::ReplaceFile before the caller's state is set. Hex formats the ID for the file
 * and for net-snmp.
 */
#include "engine_state.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace kxsnmp {
namespace {

// The engine ID's enterprise number (with the RFC 3411 format bit) and format 5: octets.
constexpr uint8_t kIdPrefix[5] = {0x80, 0x01, 0x86, 0x9f, 0x05};
constexpr uint32_t kMaxBoots = 2147483647;  // snmpEngineBoots' upper bound

// An even count of hex digits is needed, in either case; for example "8001" gives {0x80, 0x01}.
bool FromHex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

std::vector<uint8_t> NewEngineId() {
  std::vector<uint8_t> id(kIdPrefix, kIdPrefix + sizeof kIdPrefix);
  std::random_device random;
  // Twelve random octets after the five-octet prefix make a 17-octet ID, within the 5 to 32 that
  // Parse accepts.
  for (int i = 0; i < 12; ++i) id.push_back(static_cast<uint8_t>(random()));
  return id;
}

bool Parse(const std::string& text, EngineState* state, std::string* reason) {
  std::istringstream in(text);
  std::string line;
  bool haveId = false, haveBoots = false;
  while (std::getline(in, line)) {
    // Blank lines and '#' lines are skipped, such as the header written by AdvanceEngineState.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key, value, extra;
    words >> key >> value;
    // A line needs exactly a key and a value, so "EngineBoots 3 4" is refused. A key given twice
    // keeps its last value.
    if (value.empty() || (words >> extra)) {
      *reason = "malformed line '" + line + "'";
      return false;
    }
    if (key == "EngineID") {
      if (!FromHex(value, &state->engineId) || state->engineId.size() < 5 ||
          state->engineId.size() > 32) {
        *reason = "EngineID must be 5 to 32 octets in hexadecimal";
        return false;
      }
      haveId = true;
    } else if (key == "EngineBoots") {
      char* end = nullptr;
      errno = 0;
      unsigned long boots = std::strtoul(value.c_str(), &end, 10);
      // strtoul takes a leading '-', so the sign test is what refuses "-0". *end catches trailing
      // text such as "3x", and errno catches overflow.
      if (*end != '\0' || errno != 0 || boots > kMaxBoots || value[0] == '-') {
        *reason = "EngineBoots must be a number from 0 to 2147483647";
        return false;
      }
      state->boots = static_cast<uint32_t>(boots);
      haveBoots = true;
    } else {
      *reason = "unknown key '" + key + "'";
      return false;
    }
  }
  if (!haveId || !haveBoots) {
    *reason = "EngineID and EngineBoots are both needed";
    return false;
  }
  return true;
}

}  // namespace

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool AdvanceEngineState(kxagent::FileSystem& fs, const std::string& path, EngineState* state,
                        std::string* error) {
  EngineState next;
  std::ifstream in(path);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    std::string reason;
    if (in.bad() || !Parse(text.str(), &next, &reason)) {
      *error = path + ": " + (in.bad() ? std::string("cannot read") : reason);
      return false;
    }
  } else if (errno != ENOENT) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  } else {
    // Only a missing file gets a new identity, with boots 0; the increment below makes that the
    // first start.
    next.engineId = NewEngineId();
  }
  // At the limit the engine must get a new ID (RFC 3414 2.2.2); that is an operator's decision.
  if (next.boots >= kMaxBoots) {
    *error = path + ": EngineBoots is at its limit; give the agent a new EngineID";
    return false;
  }
  // Boots rises before the write, and *state is assigned only after it succeeds. On any failure
  // *state is untouched, and the file is left as it was.
  ++next.boots;
  std::string content =
      "# kxagent's SNMPv3 engine: written at every start; keep it with the configuration.\n"
      "EngineID " +
      Hex(next.engineId) + "\nEngineBoots " + std::to_string(next.boots) + "\n";
  if (!kxagent::ReplaceFile(fs, path, content, error)) {
    *error = path + ": " + *error;
    return false;
  }
  *state = next;
  return true;
}

}  // namespace kxsnmp
