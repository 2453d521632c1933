// Value text: KXAsnValueSprint for people, KXAsnValueSprintX for configuration scripts. The
// script forms are built as plain bytes first, then quoted into exactly one console word, so
// that splitting the line and scanning the word with the mode's letter gives back the value.

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "korvax/kx_host.h"
#include "kxrt/cipher.h"
#include "kxrt/words.h"
#include "value_text.h"

namespace {

using kxrt::value_text::AppendHexPair;
using kxrt::value_text::kDel;
using kxrt::value_text::Utf8SequenceLength;

enum SprintMode { kModePlain = 1, kModeEnciphered = 3, kModeHex = 5, kModeDecimal = 7 };

// Copies text into buf the way snprintf would and returns the length the whole text needs.
int CopyOut(const std::string& text, char* buf, size_t size) {
  if (size > 0) {
    size_t take = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buf, text.data(), take);
    buf[take] = '\0';
  }
  return text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
}

// A value that has no text in the requested mode: empty text in buf, and a negative result.
int Unprintable(char* buf, size_t size) {
  if (size > 0) buf[0] = '\0';
  return -1;
}

std::string Decimal(int64_t number) {
  char text[24];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
  return text;
}

std::string ObjidText(const KX_OBJID_T& oid) {
  std::string text;
  for (uint32_t i = 0; i < oid.count; ++i) {
    if (i > 0) text.push_back('.');
    text += Decimal(oid.ids[i]);
  }
  return text;
}

std::string JoinOctets(const KX_OCTET_STRING_T& os, bool hex) {
  std::string text;
  for (uint32_t i = 0; i < os.length; ++i) {
    if (i > 0) text.push_back(hex ? ':' : '.');
    if (hex) {
      AppendHexPair(os.data[i], &text);
    } else {
      text += Decimal(os.data[i]);
    }
  }
  return text;
}

// Bytes as readable text: well-formed UTF-8 as it is, control bytes, DEL and bytes that are
// not UTF-8 as \xHH. Not meant to be read back.
std::string DisplayText(const KX_OCTET_STRING_T& os) {
  std::string text;
  for (uint32_t i = 0; i < os.length;) {
    unsigned char c = os.data[i];
    size_t utf8 = Utf8SequenceLength(os.data + i, os.length - i);
    if (utf8 == 0 || c < 0x20 || c == kDel) {
      text += "\\x";
      AppendHexPair(c, &text);
      ++i;
    } else {
      text.append(reinterpret_cast<const char*>(os.data + i), utf8);
      i += utf8;
    }
  }
  return text;
}

uint32_t AsUnsigned(const KX_ASN_VALUE_T& value) {
  return static_cast<uint32_t>(value.integer);
}

// The plain (mode 1) text of a value before quoting: what the scan letter of its type reads
// back. False for tags that no scan produces back (NULL, the exceptions, unknown tags) and for
// an IpAddress that does not hold exactly four octets.
bool PlainText(const KX_ASN_VALUE_T& value, std::string* text) {
  switch (value.type) {
    case KX_ASN_INTEGER:
      *text = Decimal(value.integer);
      return true;
    case KX_ASN_UNSIGNED:
    case KX_ASN_COUNTER:  // reads back as unsigned: no letter scans a Counter
    case KX_ASN_TIMETICKS:
      *text = Decimal(AsUnsigned(value));
      return true;
    case KX_ASN_OCTET_STRING:
      *text = kxrt::value_text::StringScanText(value.octets.data, value.octets.length);
      return true;
    case KX_ASN_OBJECT_ID:
      *text = ObjidText(value.oid);
      return true;
    case KX_ASN_IPADDRESS:
      if (value.octets.length != 4) return false;
      *text = JoinOctets(value.octets, /*hex=*/false);
      return true;
    default:
      return false;
  }
}

// The unquoted script text of value in mode, or false when the mode cannot express it.
bool ScriptText(const KX_ASN_VALUE_T& value, int mode, std::string* text) {
  switch (mode) {
    case kModePlain:
      return PlainText(value, text);
    case kModeEnciphered: {
      std::string clear;
      return PlainText(value, &clear) && kxrt::Encrypt(clear, text);
    }
    case kModeHex:
    case kModeDecimal:
      if (value.type != KX_ASN_OCTET_STRING) return false;
      *text = JoinOctets(value.octets, mode == kModeHex);
      return true;
    default:
      return false;
  }
}

std::string DisplayTextOf(const KX_ASN_VALUE_T& value) {
  switch (value.type) {
    case KX_ASN_INTEGER:
      return Decimal(value.integer);
    case KX_ASN_UNSIGNED:
    case KX_ASN_COUNTER:
    case KX_ASN_TIMETICKS:
      return Decimal(AsUnsigned(value));
    case KX_ASN_OCTET_STRING:
      return DisplayText(value.octets);
    case KX_ASN_OBJECT_ID:
      return ObjidText(value.oid);
    case KX_ASN_IPADDRESS:
      return JoinOctets(value.octets, /*hex=*/false);
    case KX_ASN_NULL:
      return "";
    case KX_ASN_NO_SUCH_OBJECT:
      return "noSuchObject";
    case KX_ASN_NO_SUCH_INSTANCE:
      return "noSuchInstance";
    case KX_ASN_END_OF_MIB_VIEW:
      return "endOfMibView";
    default: {
      char text[32];
      snprintf(text, sizeof text, "(unknown type 0x%02x)", static_cast<unsigned>(value.type));
      return text;
    }
  }
}

}  // namespace

int KXAsnValueSprint(const KX_ASN_VALUE_T* value, char* buf, size_t size) {
  return CopyOut(DisplayTextOf(*value), buf, size);
}

namespace {

// Copies length bytes into buf the way snprintf would and returns length.
int CopyOut(const char* text, size_t length, char* buf, size_t size) {
  if (size > 0) {
    const size_t take = length < size - 1 ? length : size - 1;
    memcpy(buf, text, take);
    buf[take] = '\0';
  }
  return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// The plain word of the values a saved configuration is mostly made of, printed without
// building strings: numbers, and texts that need no DEL form (quoted where they need it). The
// result is the same as the general path's (QuoteWord of PlainText); -1 when the value is not one
// of these, and the general path prints it.
int PlainWordFast(const KX_ASN_VALUE_T& value, char* buf, size_t size) {
  switch (value.type) {
    case KX_ASN_INTEGER:
    case KX_ASN_UNSIGNED:
    case KX_ASN_COUNTER:
    case KX_ASN_TIMETICKS: {
      // A negative INTEGER prints its sign; the unsigned types print the 32 bits as they are.
      const bool negative = value.type == KX_ASN_INTEGER && value.integer < 0;
      uint32_t magnitude = static_cast<uint32_t>(value.integer);
      if (negative) magnitude = 0u - magnitude;
      char digits[12];
      char* p = digits + sizeof digits;
      do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      if (negative) *--p = '-';
      return CopyOut(p, static_cast<size_t>(digits + sizeof digits - p), buf, size);
    }
    case KX_ASN_OCTET_STRING: {
      const unsigned char* data = value.octets.data;
      const size_t length = value.octets.length;
      const size_t ascii = kxrt::value_text::CopyAsciiWord(data, length, buf, size);
      if (ascii != 0) return ascii > INT_MAX ? INT_MAX : static_cast<int>(ascii);
      if (kxrt::value_text::NeedsDelForm(data, length)) return -1;
      const size_t needed = kxrt::value_text::QuoteWordInto(data, length, buf, size);
      return needed > INT_MAX ? INT_MAX : static_cast<int>(needed);
    }
    default:
      return -1;
  }
}

// The digits of number at out; returns where they end.
char* UnsignedDigits(uint32_t number, char* out) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The joined forms (an IpAddress or an OBJECT IDENTIFIER in mode 1, octets in hex or dotted
// decimal) printed without building strings. Their bytes are digits, hex digits, dots and
// colons, none of which QuoteWord quotes, so a non-empty text is its own word: the result is
// the general path's. -1 for what the general path prints (the empty forms, which are quoted,
// an IpAddress that is not four octets, texts longer than the local buffer, other values).
int JoinedWordFast(const KX_ASN_VALUE_T& value, int mode, char* buf, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  constexpr size_t kRoom = 1024;
  char text[kRoom];
  char* out = text;
  if (mode == kModePlain && value.type == KX_ASN_IPADDRESS) {
    if (value.octets.length != 4) return -1;
    for (uint32_t i = 0; i < 4; ++i) {
      if (i > 0) *out++ = '.';
      out = UnsignedDigits(value.octets.data[i], out);
    }
  } else if (mode == kModePlain && value.type == KX_ASN_OBJECT_ID) {
    // At most ten digits and a dot an identifier.
    if (value.oid.count == 0 || value.oid.count > kRoom / 11) return -1;
    for (uint32_t i = 0; i < value.oid.count; ++i) {
      if (i > 0) *out++ = '.';
      out = UnsignedDigits(value.oid.ids[i], out);
    }
  } else if ((mode == kModeHex || mode == kModeDecimal) && value.type == KX_ASN_OCTET_STRING) {
    // Three bytes an octet in hex ("ff:"), four in decimal ("255.").
    const uint32_t length = value.octets.length;
    if (length == 0 || length > kRoom / 4) return -1;
    for (uint32_t i = 0; i < length; ++i) {
      const unsigned char byte = value.octets.data[i];
      if (mode == kModeHex) {
        if (i > 0) *out++ = ':';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0x0f];
      } else {
        if (i > 0) *out++ = '.';
        out = UnsignedDigits(byte, out);
      }
    }
  } else {
    return -1;
  }
  return CopyOut(text, static_cast<size_t>(out - text), buf, size);
}

}  // namespace

int KXAsnValueSprintX(const KX_ASN_VALUE_T* value, char* buf, size_t size, int mode) {
  if (mode == kModePlain) {
    const int fast = PlainWordFast(*value, buf, size);
    if (fast >= 0) return fast;
  }
  if (mode != kModeEnciphered) {
    const int fast = JoinedWordFast(*value, mode, buf, size);
    if (fast >= 0) return fast;
  }
  std::string text;
  if (!ScriptText(*value, mode, &text)) return Unprintable(buf, size);
  return CopyOut(kxrt::QuoteWord(text), buf, size);
}
