// Turning the words of a command line into a verb, a requested index, an owner and typed column
// values.

#include <cstring>
#include <string_view>
#include <utility>

#include "configurator/internal.h"

namespace korvax {

namespace {

// The owner a word stands for. The writer prints an owner as a text value, and a text that
// begins with DEL (0x7f) prints in the DEL form, DEL and the hex pairs of its bytes; such a
// word is read back through the text scan, so that an owner written by a manager with any
// bytes comes back as it was instead of growing by one DEL form each save. Every other word,
// and a DEL word that is no DEL form, is the owner unchanged.
std::string OwnerFromText(const char* text) {
  if (static_cast<unsigned char>(text[0]) != 0x7f) return text;
  KX_VARBIND_T scratch;
  KXVarBindInit(&scratch);
  KXVarBindSetType(&scratch, KX_ASN_OCTET_STRING);
  std::string owner = text;
  if (KXAsnValueScan('s', text, &scratch.value) != 0 && scratch.value.type == KX_ASN_OCTET_STRING) {
    owner = OctetsText(scratch.value.octets);
  }
  KXVarBindFree(&scratch);
  return owner;
}

}  // namespace

namespace {

constexpr size_t kMaxNameLength = 255;

// The operator that starts word w when a name is pending: '=' for "=", '@' for "@=", else 0.
char LeadingOperator(const char* w, size_t* length) {
  if (w[0] == '=') {
    *length = 1;
    return '=';
  }
  if (w[0] == '@' && w[1] == '=') {
    *length = 2;
    return '@';
  }
  return 0;
}

struct ScanRule {
  char letter;
  const char* description;
};

// How a value text is read for a scanned column type; letter 0 when the type is not scanned.
ScanRule ScanRuleFor(const CConfigurator::SColumn& col) {
  switch (col.type) {
    case KX_ASN_OCTET_STRING:
      if (col.fmt == IConfigurator::eFmtHex) return {'x', "hex-string"};
      if (col.fmt == IConfigurator::eFmtDecimal) return {'d', "decimal-string"};
      return {'s', "string"};
    case KX_ASN_OBJECT_ID:
      return {'o', "object-identifier"};
    case KX_ASN_IPADDRESS:
      return {'a', "IP address"};
    case KX_ASN_UNSIGNED:
      return {'u', "unsigned value"};
    case KX_ASN_TIMETICKS:
      return {'t', "time ticks"};
    default:
      return {0, nullptr};
  }
}

// A name's slot in the table of names, from its length and its first and last bytes: a
// table holds a few names, which these tell apart well enough, and no loop is needed.
uint32_t NameHash(const char* name, size_t length) {
  if (length == 0) return 0;
  const uint32_t first = static_cast<unsigned char>(name[0]);
  const uint32_t last = static_cast<unsigned char>(name[length - 1]);
  return (static_cast<uint32_t>(length) * 31u + first * 7u + last) * 2654435761u >> 8;
}

}  // namespace

CConfigurator::SColumn* CConfigurator::FindColumnName(const char* name, size_t length) {
  if (m_nameSlotsStale) {
    // At most half the slots are taken, so a probe always reaches an empty slot.
    size_t size = 4;
    while (size < 2 * m_names.size()) size *= 2;
    m_nameSlots.assign(size, SNameSlot());
    for (auto& [key, column] : m_names) {
      size_t slot = NameHash(key.data(), key.size()) & (size - 1);
      while (m_nameSlots[slot].name != nullptr) slot = (slot + 1) & (size - 1);
      m_nameSlots[slot] = SNameSlot{&key, column};
    }
    m_nameSlotsStale = false;
  }
  const size_t mask = m_nameSlots.size() - 1;
  for (size_t slot = NameHash(name, length) & mask;; slot = (slot + 1) & mask) {
    const SNameSlot& entry = m_nameSlots[slot];
    if (entry.name == nullptr) return nullptr;
    if (entry.name->size() == length &&
        (length == 0 ||
         ((*entry.name)[0] == name[0] && memcmp(entry.name->data(), name, length) == 0))) {
      return entry.column;
    }
  }
}

bool CConfigurator::Parse(int argc, const char* const* argv, const char*& command) {
  command = nullptr;
  const char* pendingName = nullptr;
  char pendingOp = 0;
  bool result = true;
  for (int i = 0; i < argc; ++i) {
    const char* w = argv[i];
    if (pendingName != nullptr && pendingOp != 0) {
      if (!ParsePair(pendingName, pendingOp, w)) result = false;
      pendingName = nullptr;
      pendingOp = 0;
      continue;
    }
    if (pendingName != nullptr) {
      size_t opLength = 0;
      const char op = LeadingOperator(w, &opLength);
      if (op != 0) {
        if (w[opLength] != '\0') {
          if (!ParsePair(pendingName, op, w + opLength)) result = false;
          pendingName = nullptr;
        } else {
          pendingOp = op;  // the value is the next word
        }
        continue;
      }
      // The pending name had no operator after it: it is a loose word.
      if (command != nullptr) {
        ReportError("Loose word \"%s\" when command is already \"%s\"", pendingName, command);
        return false;
      }
      command = pendingName;
      pendingName = nullptr;
      // w itself is looked at again below as a word with nothing pending.
    }
    // The first '=' after the word's first byte; words are short, and a loop beats a call.
    const char* equals = nullptr;
    if (w[0] != '\0') {
      for (const char* p = w + 1; *p != '\0'; ++p) {
        if (*p == '=') {
          equals = p;
          break;
        }
      }
    }
    if (equals == nullptr) {
      pendingName = w;
      continue;
    }
    const char op = equals[-1] == '@' ? '@' : '=';
    const size_t nameLength = static_cast<size_t>(equals - w) - (op == '@' ? 1 : 0);
    if (nameLength > kMaxNameLength) {
      ReportError("Name is too long (max is %d): %s", static_cast<int>(kMaxNameLength), w);
      result = false;
      continue;
    }
    // The name is the word's first nameLength bytes, not NUL-terminated.
    if (!ParsePair(w, nameLength, op, equals + 1)) result = false;
  }
  if (pendingName == nullptr) return result;
  if (command == nullptr) {
    command = pendingName;
    return result;
  }
  ReportError("Loose word \"%s\" when command is already \"%s\"", pendingName, command);
  return false;
}

bool CConfigurator::ParsePair(const char* name, char op, const char* value) {
  return ParsePair(name, strlen(name), op, value);
}

bool CConfigurator::ParsePair(const char* name, size_t nameLength, char op, const char* value) {
  char clear[2048];
  const char* text = value;
  if (op == '@') {
    int length = KXPasswordDecrypt(value, -1, clear, sizeof(clear) - 1);
    if (length < 0) {
      ReportError("Error decrypting \"%s\" (error %d).", value, length);
      return false;
    }
    clear[length] = '\0';
    text = clear;
  } else if (op != '=') {
    const char opText[2] = {op, '\0'};
    ReportError("Unknown operator '%s'.", opText);
    return false;
  }

  if (SColumn* found = FindColumnName(name, nameLength)) {
    SColumn& col = *found;
    if (col.type == KX_ASN_INTEGER) return ParseInteger(col, text);
    return ParseScanned(col, text);
  }
  // Compared by length first: most names that reach here are neither keyword.
  if (nameLength == 5 && memcmp(name, "index", 5) == 0) {
    int index = 0;
    if (!ScanInt(text, &index)) {
      ReportError("Invalid index '%s'", text);
      return false;
    }
    m_requestedIndex = index;
    return true;
  }
  if (nameLength == 5 && memcmp(name, "owner", 5) == 0) {
    m_owner = OwnerFromText(text);
    m_ownerGiven = true;
    return true;
  }
  const std::string unknown(name, nameLength);
  ReportError("Unrecognized keyword '%s'", unknown.c_str());
  return false;
}

bool CConfigurator::ParseInteger(SColumn& col, const char* text) {
  int number = 0;
  if (ScanInt(text, &number)) {
    const KX_MIB_REG_T* reg = KXMibGetReg(col.value.name.ids, col.value.name.count);
    if (reg != nullptr && !(reg->lower == 0 && reg->upper == 0) &&
        (number < reg->lower || number > reg->upper)) {
      ReportError("Integer value for %s outside allowable range (%d - %d)", col.name.c_str(),
                  reg->lower, reg->upper);
      return false;
    }
    col.value.value.integer = number;
    col.isSet = true;
    return true;
  }
  if (col.enums.empty()) {
    ReportError("Invalid integer value '%s'", text);
    return false;
  }
  auto name = col.enums.find(text);
  if (name == col.enums.end()) {
    ReportError("Invalid enumeration value '%s'", text);
    return false;
  }
  // An input-only name (negative number) stands for the positive value. Negating in unsigned
  // arithmetic keeps the most negative int from overflowing.
  const int declared = name->second;
  col.value.value.integer =
      declared < 0 ? static_cast<int>(0u - static_cast<unsigned>(declared)) : declared;
  col.isSet = true;
  return true;
}

bool CConfigurator::ParseScanned(SColumn& col, const char* text) {
  const ScanRule rule = ScanRuleFor(col);
  if (rule.letter == 0) {
    ReportError("Cannot set %s: its type (%d) takes no value", col.name.c_str(), col.type);
    return false;
  }
  // The text is scanned into a scratch value and replaces the column's value only when it
  // converted, so a refused value keeps the one given before, whatever the host's scan leaves
  // behind on failure, and the column stays consistent with its isSet flag. The two trade
  // places: the column's old value, payload and all, is the scratch of the next scan, which
  // may write into its buffer. A scratch that a failed scan left is emptied.
  m_scanScratch.value.type = col.type;
  const bool scanned = KXAsnValueScan(rule.letter, text, &m_scanScratch.value) != 0;
  if (scanned) {
    std::swap(col.value.value, m_scanScratch.value);
  } else {
    KXVarBindFreeValue(&m_scanScratch);
  }
  if (!scanned) {
    ReportError("Invalid %s '%s'", rule.description, text);
    return false;
  }
  col.isSet = true;
  return true;
}

}  // namespace korvax
