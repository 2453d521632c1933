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

bool AppendValueText(const KX_ASN_VALUE_T& value, int mode, std::string* out) {
  // The host's result says only whether the text may have been cut: a result at or above the
  // buffer size (a host that counts like snprintf), or a text that fills the buffer to its last
  // byte (a host that counts otherwise). Either way the value is printed again with more room,
  // so that a saved value is never cut. The text itself is taken up to its terminating NUL; a
  // negative result means the host cannot print the value in this mode. Nearly every value fits
  // the first buffer, which is on the stack.
  constexpr size_t kMaxText = size_t{64} << 20;
  char first[2048];
  first[0] = '\0';
  int result = KXAsnValueSprintX(&value, first, sizeof(first), mode);
  if (result < 0) return false;
  first[sizeof(first) - 1] = '\0';
  size_t length = strlen(first);
  if (static_cast<size_t>(result) < sizeof(first) && length + 1 != sizeof(first)) {
    out->append(first, length);
    return true;
  }
  std::vector<char> buffer;
  size_t size = sizeof(first);
  for (;;) {
    const size_t asked = static_cast<size_t>(result) + 1;
    size = std::min(kMaxText, std::max(asked, size * 2));
    buffer.assign(size, '\0');
    result = KXAsnValueSprintX(&value, buffer.data(), buffer.size(), mode);
    if (result < 0) return false;
    buffer.back() = '\0';
    length = strlen(buffer.data());
    const bool mayBeCut =
        static_cast<size_t>(result) >= buffer.size() || length + 1 == buffer.size();
    if (!mayBeCut) {
      out->append(buffer.data(), length);
      return true;
    }
    if (buffer.size() >= kMaxText) return false;
  }
}

bool PrintValue(const KX_ASN_VALUE_T& value, int mode, std::string* text) {
  text->clear();
  return AppendValueText(value, mode, text);
}

bool AppendText(const char* text, int mode, std::string* out) {
  // The value borrows the text's bytes instead of copying them into a host string: the host
  // only reads a value it prints, and this one is never handed to a function that frees.
  KX_ASN_VALUE_T value{};
  value.type = KX_ASN_OCTET_STRING;
  KXOctetStringInit(&value.octets);
  KXObjidInit(&value.oid);
  value.octets.data = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
  value.octets.length = static_cast<uint32_t>(strlen(text));
  if (value.octets.length == 0) value.octets.data = nullptr;
  return AppendValueText(value, mode, out);
}

bool PrintText(const char* text, int mode, std::string* out) {
  out->clear();
  return AppendText(text, mode, out);
}

void AppendDecimal(int number, std::string* out) {
  char text[kDecimalTextSize];
  out->append(text, DecimalText(number, text));
}

std::string DisplayValue(const KX_ASN_VALUE_T& value) {
  char buffer[2048];
  buffer[0] = '\0';
  KXAsnValueSprint(&value, buffer, sizeof(buffer));
  return buffer;
}

std::string OctetsText(const KX_OCTET_STRING_T& octets) {
  const char* text = nullptr;
  size_t length = 0;
  OctetsTextView(octets, &text, &length);
  return std::string(text, length);
}

}  // namespace korvax
