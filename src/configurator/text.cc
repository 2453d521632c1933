// Number scanning and value printing shared by the parser, the row operations and the writer.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "configurator/internal.h"

namespace korvax {

bool ScanInt(const char* text, int* value) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
  int64_t magnitude = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

bool PrintValue(const KX_ASN_VALUE_T& value, int mode, std::string* text) {
  // The host's result says only whether the text may have been cut: a result at or above the
  // buffer size (a host that counts like snprintf), or a text that fills the buffer to its last
  // byte (a host that counts otherwise). Either way the value is printed again with more room,
  // so that a saved value is never cut. The text itself is taken up to its terminating NUL; a
  // negative result means the host cannot print the value in this mode.
  constexpr size_t kMaxText = size_t{64} << 20;
  std::vector<char> buffer(2048);
  for (;;) {
    buffer[0] = '\0';
    const int result = KXAsnValueSprintX(&value, buffer.data(), buffer.size(), mode);
    if (result < 0) return false;
    buffer.back() = '\0';
    const size_t length = strlen(buffer.data());
    const bool mayBeCut =
        static_cast<size_t>(result) >= buffer.size() || length + 1 == buffer.size();
    if (!mayBeCut) {
      text->assign(buffer.data(), length);
      return true;
    }
    if (buffer.size() >= kMaxText) return false;
    const size_t asked = static_cast<size_t>(result) + 1;
    buffer.assign(std::min(kMaxText, std::max(asked, buffer.size() * 2)), '\0');
  }
}

bool PrintText(const char* text, int mode, std::string* out) {
  KX_ASN_VALUE_T value{};
  value.type = KX_ASN_OCTET_STRING;
  KXOctetStringInit(&value.octets);
  const bool ok = KXOctetStringSet(&value.octets, text) != 0 && PrintValue(value, mode, out);
  KXOctetStringFree(&value.octets);
  return ok;
}

std::string DisplayValue(const KX_ASN_VALUE_T& value) {
  char buffer[2048];
  buffer[0] = '\0';
  KXAsnValueSprint(&value, buffer, sizeof(buffer));
  return buffer;
}

std::string OctetsText(const KX_OCTET_STRING_T& octets) {
  std::vector<char> text(std::max<size_t>(1024, size_t{octets.length} + 1), '\0');
  KXOctetStringToCStr(&octets, text.data(), text.size());
  text.back() = '\0';
  return std::string(text.data());
}

}  // namespace korvax
