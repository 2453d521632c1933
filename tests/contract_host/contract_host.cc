// The contract host: a second host for the configurator library, built only for tests. It has
// exactly the functions of the host interface and keeps only what the interface promises,
// choosing differently from libkxrt wherever the interface leaves a choice open:
//  - records are allocated with new[]/delete[] (never malloc), octet strings carry no
//    terminator, and KXVarBindCopy and KXObjidCopy release the destination first;
//  - KXAsnValueSprintX returns 1 on success (not a length; also for the empty text, which it
//    prints as nothing) and, when the text does not fit,
//    cuts it to the buffer and still returns 1; -1 when the value cannot be printed;
//  - its own text forms: hexadecimal as 0x001BFF, identifiers with a leading dot, texts in
//    single quotes with backslash escapes, ciphers as "enc:" and hexadecimal;
//  - a KXAsnValueScan that fails clears the value (tag NULL);
//  - KXMibGet hands the name back with every sub-identifier zeroed, and KXMibGetNext returns 0
//    with the tag end-of-MIB-view past the last instance;
//  - pushing "~" makes the owner "!qvz!temporary:" followed by the owner below it.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host_control.h"
#include "korvax/kx_host.h"

namespace {

using Ids = std::vector<uint32_t>;

// ---- Records ----

void SetIds(KX_OBJID_T* oid, const Ids& ids) {
  // The old ids are freed first, so the record must hold nullptr or an array from new[]. An empty
  // list leaves ids null with count 0.
  delete[] oid->ids;
  oid->ids = nullptr;
  oid->count = static_cast<uint32_t>(ids.size());
  if (!ids.empty()) {
    oid->ids = new uint32_t[ids.size()];
    std::copy(ids.begin(), ids.end(), oid->ids);
  }
}

Ids GetIds(const KX_OBJID_T& oid) {
  return Ids(oid.ids, oid.ids + oid.count);
}

// Stores exactly bytes.size() bytes with no terminator. As in SetIds the old data is released
// first, so the record must already be initialised.
void SetBytes(KX_OCTET_STRING_T* os, const std::string& bytes) {
  delete[] os->data;
  os->data = nullptr;
  os->length = static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) {
    os->data = new unsigned char[bytes.size()];
    memcpy(os->data, bytes.data(), bytes.size());
  }
}

std::string GetBytes(const KX_OCTET_STRING_T& os) {
  return std::string(reinterpret_cast<const char*>(os.data), os.length);
}

// Releases both variable parts and resets the tag, leaving nothing allocated and the tag NULL.
void ClearValue(KX_ASN_VALUE_T* value) {
  SetBytes(&value->octets, "");
  SetIds(&value->oid, {});
  value->type = KX_ASN_NULL;
  value->integer = 0;
}

// The host's own form of a value, as stored in its MIB.
struct Value {
  // Only the member matching type carries meaning; FromAsn fills just that one.
  int32_t type = KX_ASN_NULL;
  int32_t integer = 0;
  std::string octets;
  Ids oid;
};

Value FromAsn(const KX_ASN_VALUE_T& v) {
  Value out;
  out.type = v.type;
  if (v.type == KX_ASN_OCTET_STRING || v.type == KX_ASN_IPADDRESS)
    out.octets = GetBytes(v.octets);
  else if (v.type == KX_ASN_OBJECT_ID)
    out.oid = GetIds(v.oid);
  else
    out.integer = v.integer;
  return out;
}

// All three parts are written after clearing, so the record never keeps bytes or ids from an
// earlier value of another type.
void ToAsn(const Value& in, KX_ASN_VALUE_T* v) {
  ClearValue(v);
  v->type = in.type;
  v->integer = in.integer;
  SetBytes(&v->octets, in.octets);
  SetIds(&v->oid, in.oid);
}

// ---- Text forms ----

bool ParseU32(const std::string& text, uint32_t* out) {
  // Ten digits at most keeps n within uint64 until the range check, which then rejects values such
  // as 4294967296. Signs, blanks and empty text fail.
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xffffffffu) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// One leading dot is accepted, so ".1.3.6" and "1.3.6" both give {1,3,6}. An empty component, as
// in "1..3" or "1.3.", fails because ParseU32 refuses empty text.
bool ParseDotted(std::string text, Ids* ids) {
  ids->clear();
  if (!text.empty() && text[0] == '.') text.erase(0, 1);
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    uint32_t n = 0;
    if (!ParseU32(text.substr(start, dot - start), &n)) return false;
    ids->push_back(n);
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

std::string Dotted(const Ids& ids, const char* lead) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? lead : ".") + std::to_string(ids[i]);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Uppercase pairs with no prefix or separator; the "0x" of mode 5 is added by the caller.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Hexadecimal pairs, optionally after "0x" and optionally separated by ':'.
bool ParseHex(std::string text, std::string* bytes) {
  bytes->clear();
  // A ':' is skipped only when something follows it, so "00:1b:ff" gives 00 1B FF, while a
  // trailing ':' is read as a digit and fails. An odd digit count fails, and empty text gives no
  // bytes and succeeds.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size()) return false;
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
    if (i < text.size() && text[i] == ':' && i + 1 < text.size()) ++i;
  }
  return true;
}

// A console word that gives back exactly text: bare when nothing in it needs quoting.
std::string Quote(const std::string& text) {
  // The empty text prints as nothing at all, while the result still says 1: a caller that takes
  // the result, or the byte after it, for the text's length writes a NUL.
  if (text.empty()) return "";
  bool bare = true;
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 0x7f || c == '\'' || c == '"' || c == '\\' || c == '#') bare = false;
  }
  if (bare) return text;
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < ' ' || c >= 0x7f) {
      out += "\\x" + Hex(std::string(1, static_cast<char>(c)));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// The cipher: "enc:" and the hexadecimal of each byte XOR (0x5a + position).
std::string Encipher(const std::string& clear) {
  std::string mixed = clear;
  // Each byte is mixed with a mask that grows with its position, so equal bytes encipher
  // differently. KXPasswordDecrypt applies the same XOR to undo it.
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<char>(mixed[i] ^ (0x5a + i));
  return "enc:" + Hex(mixed);
}

// Mode 1 text before quoting, or false when the value has none.
bool PlainText(const KX_ASN_VALUE_T& v, std::string* text) {
  // Unsigned, counter and timeticks values live in the signed field, and the cast prints them back
  // whole: 4294967295, stored as -1, prints as 4294967295.
  switch (v.type) {
    case KX_ASN_INTEGER:
      *text = std::to_string(v.integer);
      return true;
    case KX_ASN_UNSIGNED:
    case KX_ASN_COUNTER:
    case KX_ASN_TIMETICKS:
      *text = std::to_string(static_cast<uint32_t>(v.integer));
      return true;
    case KX_ASN_OBJECT_ID:
      *text = Dotted(GetIds(v.oid), ".");
      // An identifier with no ids has no text.
      return v.oid.count > 0;
    case KX_ASN_IPADDRESS: {
      // Only four octets make an address, and each becomes one decimal part.
      if (v.octets.length != 4) return false;
      Ids parts(v.octets.data, v.octets.data + 4);
      *text = Dotted(parts, "");
      return true;
    }
    case KX_ASN_OCTET_STRING: {
      *text = GetBytes(v.octets);
      return text->find('\0') == std::string::npos;  // a word cannot carry a NUL
    }
    default:
      return false;
  }
}

int Emit(const std::string& text, char* buf, size_t size) {
  // The result is 1 even when the text was cut to size - 1 bytes. With size 0 nothing is written
  // at all.
  if (size == 0) return 1;
  const size_t n = std::min(text.size(), size - 1);
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return 1;
}

// ---- The MIB ----

struct Table {
  korvax::hostctl::TableSpec spec;
  Ids entry;
  // Filled by AddTable from the column specs; Locate, CheckValue and KXMibGetReg read it.
  std::map<uint32_t, KX_MIB_REG_T> regs;  // by column
};

struct Host {
  std::vector<Table> tables;
  // Ordered by the vectors' lexicographic comparison, which is the get-next order KXMibGetNext
  // walks with upper_bound.
  std::map<Ids, Value> instances;
  // Holds the callers' pointers, not copies.
  std::map<std::string, KX_CONSOLE_CMD_T*> commands;
  // The owner stack. Its bottom entry is never popped.
  std::vector<std::string> owners{"operator"};
  std::map<std::string, std::string> values;
  std::string log;
  int getNextUntilFailure = 0;  // FailGetNext: calls left before one fails; 0 for none
};

Host& H() {
  // Allocated once and never deleted, so the host stays reachable even from code that runs during
  // static destruction.
  static Host* host = new Host;
  return *host;
}

// An IpAddress gets four zero octets and an identifier gets {0,0}, so new rows have printable
// values. Other types get only the tag and zero.
Value ZeroValue(int32_t type) {
  Value v;
  v.type = type;
  if (type == KX_ASN_IPADDRESS) v.octets = std::string(4, '\0');
  if (type == KX_ASN_OBJECT_ID) v.oid = {0, 0};
  return v;
}

bool StartsWith(const Ids& ids, const Ids& prefix) {
  return ids.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), ids.begin());
}

// The table and column an instance name lies under, with its index; false when none (or the
// index has the wrong depth or a zero component).
bool Locate(const Ids& name, Table** table, uint32_t* column, Ids* index) {
  // The first table whose entry prefixes the name decides; an unregistered column or a wrong index
  // returns false without trying later tables. For example, sub's entry.2.1.2 gives column 2 and
  // index {1,2}, since sub has depth 2.
  for (Table& t : H().tables) {
    if (!StartsWith(name, t.entry) || name.size() < t.entry.size() + 1) continue;
    const uint32_t col = name[t.entry.size()];
    if (t.regs.count(col) == 0) return false;
    Ids idx(name.begin() + static_cast<long>(t.entry.size()) + 1, name.end());
    const size_t depth = t.spec.scalars ? 1 : t.spec.indexDepth;
    if (idx.size() != depth) return false;
    // Scalars need the single index 0. Table indices need every component in 1..0x7fffffff.
    if (t.spec.scalars ? idx[0] != 0 : std::any_of(idx.begin(), idx.end(), [](uint32_t i) {
          return i == 0 || i > 0x7fffffffu;
        })) {
      return false;
    }
    *table = &t;
    *column = col;
    *index = idx;
    return true;
  }
  return false;
}

// Builds entry.column.index, the inverse of Locate.
Ids Instance(const Table& t, uint32_t column, const Ids& index) {
  Ids name = t.entry;
  name.push_back(column);
  name.insert(name.end(), index.begin(), index.end());
  return name;
}

bool RowExists(const Table& t, const Ids& index) {
  // A row is present when its first column's instance is. CreateRow and DestroyRow touch every
  // column, so that one instance stands for the row.
  return H().instances.count(Instance(t, t.spec.columns.front().column, index)) != 0;
}

void CreateRow(const Table& t, const Ids& index) {
  // Overwrites any existing values of the row with zero values.
  for (const auto& c : t.spec.columns)
    H().instances[Instance(t, c.column, index)] = ZeroValue(c.type);
}

void DestroyRow(const Table& t, const Ids& index) {
  for (const auto& c : t.spec.columns) H().instances.erase(Instance(t, c.column, index));
}

int CheckValue(const KX_MIB_REG_T& reg, const Value& v) {
  // The checks run in this order, so a wrong type is reported before a read-only column.
  if (v.type != reg.type) return KX_SNMP_WRONG_TYPE;
  if (reg.access == KX_ACCESS_READ_ONLY) return KX_SNMP_NOT_WRITABLE;
  // A column is ranged when either bound is nonzero. For example, count 1..100 refuses 0 with
  // WRONG_VALUE.
  const bool ranged = !(reg.lower == 0 && reg.upper == 0);
  if (v.type == KX_ASN_INTEGER && ranged && (v.integer < reg.lower || v.integer > reg.upper)) {
    return KX_SNMP_WRONG_VALUE;
  }
  // For octet strings only the upper bound limits the length, since lower may hold the enciphered
  // mark. secret, with upper 64, refuses 65 bytes with WRONG_LENGTH.
  if (v.type == KX_ASN_OCTET_STRING && ranged &&
      v.octets.size() > static_cast<size_t>(std::max(reg.upper, 0))) {
    return KX_SNMP_WRONG_LENGTH;
  }
  return KX_SNMP_NO_ERROR;
}

int SetStatus(Table& t, const Ids& index, const Value& v) {
  using korvax::hostctl::StatusStyle;
  const bool exists = RowExists(t, index);
  const Ids name = Instance(t, t.spec.statusColumn, index);
  if (t.spec.style == StatusStyle::kStringStatus) {
    // In string style, "New" creates a row that must not exist, the empty text destroys, and any
    // other text needs an existing row.
    if (v.octets == "New") {
      if (exists) return KX_SNMP_INCONSISTENT_VALUE;
      CreateRow(t, index);
      H().instances[name] = v;
    } else if (v.octets.empty()) {
      DestroyRow(t, index);
    } else {
      if (!exists) return KX_SNMP_NO_CREATION;
      H().instances[name] = v;
    }
    return KX_SNMP_NO_ERROR;
  }
  const bool entry = t.spec.style == StatusStyle::kEntryStatus;
  // Entry style creates with 2 and destroys with 4; RowStatus uses 5 and 6. The value 1 activates
  // an existing row, and any other value is refused.
  const int create = entry ? 2 : 5;
  const int destroy = entry ? 4 : 6;
  if (v.integer == create) {
    if (exists) return KX_SNMP_INCONSISTENT_VALUE;
    CreateRow(t, index);
    H().instances[name].integer = entry ? 3 : 2;  // underCreation / notInService
  } else if (v.integer == destroy) {
    // Destroying an absent row is no error.
    DestroyRow(t, index);
  } else if (v.integer == 1) {
    if (!exists) return KX_SNMP_INCONSISTENT_VALUE;
    H().instances[name].integer = 1;
  } else {
    return KX_SNMP_WRONG_VALUE;
  }
  return KX_SNMP_NO_ERROR;
}

// ---- The console ----

// Blanks separate words. A part in single quotes runs to the next unescaped ', with \\, \'
// and \xHH inside it (the form this host prints); a part in double quotes runs to the next
// unescaped ", a backslash taking the next character as it is (the form the library quotes a
// file name in). False on an unterminated quote or a bad escape.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    // Parts are joined into one word until a blank outside quotes, so a'b c'd gives the single
    // word "ab cd". A quoted empty part can make an empty word.
    std::string word;
    while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) {
      if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
          // Inside double quotes a backslash takes the next character as it is; there is no \x
          // form.
          if (line[i] == '\\') ++i;
          if (i < line.size()) word += line[i++];
        }
        if (i >= line.size()) return false;
        ++i;
        continue;
      }
      if (line[i] != '\'') {
        word += line[i++];
        continue;
      }
      ++i;
      for (;;) {
        if (i >= line.size()) return false;
        const char c = line[i++];
        if (c == '\'') break;
        if (c != '\\') {
          word += c;
          continue;
        }
        if (i >= line.size()) return false;
        const char e = line[i++];
        // \x needs exactly two hex digits. Any other escaped character stands for itself.
        if (e == 'x') {
          if (i + 2 > line.size() || HexDigit(line[i]) < 0 || HexDigit(line[i + 1]) < 0)
            return false;
          word += static_cast<char>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1]));
          i += 2;
        } else {
          word += e;
        }
      }
    }
    words->push_back(word);
  }
  return true;
}

bool ExecuteLine(const std::string& line);

// Each line's result is ignored, so one failing line does not stop the rest. Only a file that
// cannot be opened gives false.
bool ExecuteFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) ExecuteLine(line);
  return true;
}

bool ExecuteLine(const std::string& line) {
  std::vector<std::string> words;
  if (!SplitWords(line, &words)) return false;
  // A first word starting with '#' makes the line a comment. An empty first word yields its
  // terminating NUL here, which is not '#'.
  if (words.empty() || words[0][0] == '#') return true;
  // "config execute" is handled by the host itself, not by a registered command.
  if (words.size() == 3 && words[0] == "config" && words[1] == "execute") {
    return ExecuteFile(words[2]);
  }
  auto it = H().commands.find(words[0]);
  if (it == H().commands.end()) return false;
  std::vector<const char*> argv;
  // argv leaves out the command name. Its pointers stay valid only while words lives, which covers
  // the callback.
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(words[i].c_str());
  // The callback's result is ignored; once dispatched, the line counts as run.
  it->second->callback(it->second, static_cast<int>(argv.size()), argv.data());
  return true;
}

}  // namespace

extern "C" {

// ---- Object identifiers ----

void KXObjidInit(KX_OBJID_T* oid) {
  oid->ids = nullptr;
  oid->count = 0;
}
void KXObjidFree(KX_OBJID_T* oid) {
  SetIds(oid, {});
}
int KXObjidCopy(KX_OBJID_T* dst, const KX_OBJID_T* src) {
  // SetIds frees dst first, so copying a record onto itself would read freed ids; the guard skips
  // that case.
  if (dst != src) SetIds(dst, GetIds(*src));
  return 1;
}
int KXObjidSetStr(KX_OBJID_T* oid, const char* text) {
  Ids ids;
  // On failure the oid is left empty and 0 is returned.
  const bool ok = text != nullptr && ParseDotted(text, &ids);
  SetIds(oid, ok ? ids : Ids{});
  return ok ? 1 : 0;
}
int KXObjidRealloc(KX_OBJID_T* oid, uint32_t count) {
  Ids ids = GetIds(*oid);
  // Keeps the leading ids and pads with zeros when growing.
  ids.resize(count, 0);
  SetIds(oid, ids);
  return 1;
}
int KXObjidCompareN(const uint32_t* a, uint32_t aCount, const uint32_t* b, uint32_t bCount) {
  // Only the common prefix is compared, so 1.3 and 1.3.6 compare equal.
  for (uint32_t i = 0; i < std::min(aCount, bCount); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// ---- Octet strings ----

void KXOctetStringInit(KX_OCTET_STRING_T* os) {
  os->data = nullptr;
  os->length = 0;
}
void KXOctetStringFree(KX_OCTET_STRING_T* os) {
  SetBytes(os, "");
}
// The text is taken up to its NUL, and no terminator is stored.
int KXOctetStringSet(KX_OCTET_STRING_T* os, const char* text) {
  SetBytes(os, text);
  return 1;
}
size_t KXOctetStringToCStr(const KX_OCTET_STRING_T* os, char* buf, size_t size) {
  if (size == 0) return 0;
  // Copies at most size - 1 bytes, always terminates, and returns the count copied; a cut string
  // gives no other sign.
  const size_t n = std::min<size_t>(os->length, size - 1);
  if (n > 0) memcpy(buf, os->data, n);
  buf[n] = '\0';
  return n;
}

// ---- Values and bindings ----

void KXVarBindInit(KX_VARBIND_T* vb) {
  // Sets every pointer without freeing, so it belongs only on a binding that holds nothing.
  KXObjidInit(&vb->name);
  vb->value.type = KX_ASN_NULL;
  vb->value.integer = 0;
  KXOctetStringInit(&vb->value.octets);
  KXObjidInit(&vb->value.oid);
}
void KXVarBindFree(KX_VARBIND_T* vb) {
  SetIds(&vb->name, {});
  ClearValue(&vb->value);
}
void KXVarBindFreeValue(KX_VARBIND_T* vb) {
  ClearValue(&vb->value);
}
void KXVarBindSetType(KX_VARBIND_T* vb, int32_t type) {
  ToAsn(ZeroValue(type), &vb->value);
}
int KXVarBindCopy(KX_VARBIND_T* dst, const KX_VARBIND_T* src) {
  // Both parts are copied out of src before dst is released through SetIds and ToAsn.
  if (dst == src) return 1;
  const Ids name = GetIds(src->name);
  const Value value = FromAsn(src->value);
  SetIds(&dst->name, name);
  ToAsn(value, &dst->value);
  return 1;
}
void KXVarBindListInit(KX_VARBIND_LIST_T* list) {
  list->items = nullptr;
  list->count = 0;
}
int KXVarBindListRealloc(KX_VARBIND_LIST_T* list, uint32_t count) {
  // A new array takes copies of the first min(count, old count) bindings, then the old list is
  // freed. A count of 0 leaves an empty list.
  KX_VARBIND_T* items = count > 0 ? new KX_VARBIND_T[count] : nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    KXVarBindInit(&items[i]);
    if (i < list->count) KXVarBindCopy(&items[i], &list->items[i]);
  }
  KXVarBindListFree(list);
  list->items = items;
  list->count = count;
  return 1;
}
void KXVarBindListFree(KX_VARBIND_LIST_T* list) {
  for (uint32_t i = 0; i < list->count; ++i) KXVarBindFree(&list->items[i]);
  delete[] list->items;
  KXVarBindListInit(list);
}

int KXAsnValueScan(char letter, const char* text, KX_ASN_VALUE_T* value) {
  Value v;
  bool ok = true;
  const std::string t = text;
  switch (letter) {
    case 's':
      v.type = KX_ASN_OCTET_STRING;
      v.octets = t;
      break;
    case 'x':
      v.type = KX_ASN_OCTET_STRING;
      ok = ParseHex(t, &v.octets);
      break;
    case 'd': {
      v.type = KX_ASN_OCTET_STRING;
      Ids parts;
      // Dotted decimal: each part must be 0..255, empty text gives no bytes, and a leading dot is
      // refused. "10.0.255" gives 0A 00 FF.
      ok = t.empty() || (ParseDotted(t, &parts) && t[0] != '.');
      for (uint32_t p : parts) {
        ok = ok && p <= 255;
        v.octets += static_cast<char>(p);
      }
      break;
    }
    case 'o':
      v.type = KX_ASN_OBJECT_ID;
      ok = ParseDotted(t, &v.oid);
      break;
    case 'a': {
      v.type = KX_ASN_IPADDRESS;
      Ids parts;
      // Needs exactly four parts, each 0..255.
      ok = ParseDotted(t, &parts) && t[0] != '.' && parts.size() == 4;
      for (uint32_t p : parts) {
        ok = ok && p <= 255;
        v.octets += static_cast<char>(p);
      }
      break;
    }
    case 'u':
    case 't': {
      v.type = letter == 'u' ? KX_ASN_UNSIGNED : KX_ASN_TIMETICKS;
      uint32_t n = 0;
      // ParseU32 refuses a sign, so "-1" fails; all 32 bits are kept in the signed field.
      ok = ParseU32(t, &n);
      v.integer = static_cast<int32_t>(n);
      break;
    }
    case 'i': {
      v.type = KX_ASN_INTEGER;
      const bool negative = !t.empty() && t[0] == '-';
      uint32_t n = 0;
      // The magnitude may reach 0x80000000 only when negative. 0u - n wraps it to two's
      // complement, so "-1" gives 0xffffffff, read as -1.
      ok = ParseU32(negative ? t.substr(1) : t, &n) && n <= (negative ? 0x80000000u : 0x7fffffffu);
      v.integer = static_cast<int32_t>(negative ? 0u - n : n);
      break;
    }
    default:
      ok = false;
  }
  if (!ok) {
    ClearValue(value);  // this host keeps nothing of a value it could not read
    return 0;
  }
  ToAsn(v, value);
  return 1;
}

int KXAsnValueSprint(const KX_ASN_VALUE_T* value, char* buf, size_t size) {
  std::string text;
  // A value with no plain text prints as "<type N>". Octet strings go in double quotes without
  // escapes.
  if (!PlainText(*value, &text)) text = "<type " + std::to_string(value->type) + ">";
  return Emit(value->type == KX_ASN_OCTET_STRING ? "\"" + text + "\"" : text, buf, size);
}

int KXAsnValueSprintX(const KX_ASN_VALUE_T* value, char* buf, size_t size, int mode) {
  // The buffer is emptied first, so a -1 result leaves "".
  if (size > 0) buf[0] = '\0';
  std::string text;
  switch (mode) {
    case 1:
      // Mode 1 quotes the plain text; mode 3 enciphers it and does not quote it.
      if (!PlainText(*value, &text)) return -1;
      return Emit(Quote(text), buf, size);
    case 3:
      if (!PlainText(*value, &text)) return -1;
      return Emit(Encipher(text), buf, size);
    case 5:
      if (value->type != KX_ASN_OCTET_STRING) return -1;
      // An empty string gives "0x", which ParseHex reads back as no bytes.
      return Emit("0x" + Hex(GetBytes(value->octets)), buf, size);
    case 7: {
      if (value->type != KX_ASN_OCTET_STRING) return -1;
      const std::string bytes = GetBytes(value->octets);
      Ids parts;
      for (unsigned char b : bytes) parts.push_back(b);
      // Dotted digits never need quoting, so Quote changes only the empty string, which prints as
      // nothing.
      return Emit(Quote(Dotted(parts, "")), buf, size);
    }
    default:
      return -1;
  }
}

// ---- MIB ----

int KXMibGet(KX_VARBIND_T* vb) {
  Table* t = nullptr;
  uint32_t column = 0;
  Ids index;
  // A name no table claims gives a cleared value and 0. A claimed but absent instance gives the
  // tag NO_SUCH_INSTANCE and 1.
  if (!Locate(GetIds(vb->name), &t, &column, &index)) {
    ClearValue(&vb->value);
    return 0;
  }
  auto it = H().instances.find(GetIds(vb->name));
  if (it == H().instances.end()) {
    ToAsn(ZeroValue(KX_ASN_NO_SUCH_INSTANCE), &vb->value);
  } else {
    ToAsn(it->second, &vb->value);
  }
  // The name is not promised to come back as it was given: this host uses it as scratch.
  std::fill(vb->name.ids, vb->name.ids + vb->name.count, 0u);
  return 1;
}

int KXMibGetNext(KX_VARBIND_T* vb) {
  // After FailGetNext(2), the first call takes the counter from 2 to 1 and goes on. The second
  // takes it from 1 to 0 and returns 0 with the binding untouched.
  if (H().getNextUntilFailure > 0 && --H().getNextUntilFailure == 0) return 0;
  // upper_bound finds the first instance strictly after the name, so a binding with an empty name
  // starts at the first instance.
  auto it = H().instances.upper_bound(GetIds(vb->name));
  if (it == H().instances.end()) {
    // The name is left as it was; only the value carries the end tag.
    ToAsn(ZeroValue(KX_ASN_END_OF_MIB_VIEW), &vb->value);
    return 0;  // this host answers the end of the MIB with a failure
  }
  SetIds(&vb->name, it->first);
  ToAsn(it->second, &vb->value);
  return 1;
}

// Returns 1 in every case; the outcome travels in errorStatus.
int KXMibSet(KX_VARBIND_T* vb, int* errorStatus) {
  Table* t = nullptr;
  uint32_t column = 0;
  Ids index;
  *errorStatus = KX_SNMP_NO_ERROR;
  if (!Locate(GetIds(vb->name), &t, &column, &index)) {
    *errorStatus = KX_SNMP_NO_CREATION;
    return 1;
  }
  const Value v = FromAsn(vb->value);
  *errorStatus = CheckValue(t->regs[column], v);
  if (*errorStatus != KX_SNMP_NO_ERROR) return 1;
  // A status column of a status-style table goes only to SetStatus, which decides what is stored.
  if (!t->spec.scalars && column == t->spec.statusColumn &&
      t->spec.style != korvax::hostctl::StatusStyle::kNone) {
    *errorStatus = SetStatus(*t, index, v);
    return 1;
  }
  // Scalar instances exist from AddTable, so only table rows need this check. createOnFirstSet
  // makes the row from zero values before this column is written.
  if (!t->spec.scalars && !RowExists(*t, index)) {
    if (!t->spec.createOnFirstSet) {
      *errorStatus = KX_SNMP_NO_CREATION;
      return 1;
    }
    CreateRow(*t, index);
  }
  H().instances[GetIds(vb->name)] = v;
  return 1;
}

const KX_MIB_REG_T* KXMibGetReg(const uint32_t* ids, uint32_t count) {
  const Ids name(ids, ids + count);
  for (Table& t : H().tables) {
    // As in Locate, the first prefix match decides, but any index is accepted here.
    if (!StartsWith(name, t.entry) || name.size() < t.entry.size() + 1) continue;
    auto it = t.regs.find(name[t.entry.size()]);
    return it == t.regs.end() ? nullptr : &it->second;
  }
  return nullptr;
}

// ---- Console ----

int KXConsoleRegisterv(KX_CONSOLE_CMD_T* cmd) {
  // A name already registered is refused with 0. The map keeps the pointer, so the command record
  // must stay alive until it is deregistered.
  return H().commands.emplace(cmd->cmdName, cmd).second ? 1 : 0;
}
int KXConsoleDeregisterv(KX_CONSOLE_CMD_T* cmd) {
  auto it = H().commands.find(cmd->cmdName);
  // Only the record registered under the name can remove it.
  if (it == H().commands.end() || it->second != cmd) return 0;
  H().commands.erase(it);
  return 1;
}
int KXConsoleExecute(const char* line) {
  return ExecuteLine(line) ? 1 : 0;
}
int KXConsoleSetValue(const char* name, const char* value) {
  H().values[name] = value;
  return 1;
}
const char* KXConsoleGetOwner(void) {
  // The pointer refers into the owner stack, so a later push or pop can invalidate it.
  return H().owners.back().c_str();
}
void KXConsolePushOwner(const char* owner) {
  const std::string below = H().owners.back();
  // "~" over "operator" gives "!qvz!temporary:operator".
  H().owners.push_back(strcmp(owner, "~") == 0 ? "!qvz!temporary:" + below : owner);
}
void KXConsolePopOwner(void) {
  if (H().owners.size() > 1) H().owners.pop_back();
}

// ---- Log, settings, cipher ----

void KXLog(int, const char* text) {
  // The level is ignored and texts are concatenated as given, so callers supply their own
  // newlines.
  H().log += text;
}
int KXGetIniFlag(const char*, int*) {
  // Reports no flag and leaves the output untouched.
  return 0;
}
int KXPasswordDecrypt(const char* cipherText, int cipherLength, char* buf, int bufSize) {
  // A negative length means the text ends at its NUL.
  const std::string text =
      cipherLength < 0 ? std::string(cipherText) : std::string(cipherText, cipherLength);
  std::string mixed;
  // Returns -1 for text that is not "enc:" followed by hex pairs, and -2 when the clear text
  // exceeds bufSize. Otherwise it returns the byte count and writes no terminator.
  if (text.compare(0, 4, "enc:") != 0 || !ParseHex(text.substr(4), &mixed)) return -1;
  if (mixed.size() > static_cast<size_t>(bufSize)) return -2;
  for (size_t i = 0; i < mixed.size(); ++i) buf[i] = static_cast<char>(mixed[i] ^ (0x5a + i));
  return static_cast<int>(mixed.size());
}

}  // extern "C"

// ---- Control functions of the contract tests ----

namespace korvax::hostctl {

const char* HostName() {
  return "contract";
}

// Registered commands are kept. Tables, instances, owners, values, log and fault counter go back
// to their first state.
void Start() {
  Host& h = H();
  h.tables.clear();
  h.instances.clear();
  h.owners = {"operator"};
  h.values.clear();
  h.log.clear();
  h.getNextUntilFailure = 0;
}

void Stop() {
  Start();
}

bool AddTable(const TableSpec& spec) {
  Table t;
  t.spec = spec;
  // A bad entry or a table with no columns is refused. Every column is read-create unless marked
  // not writable, scalars included.
  if (!ParseDotted(spec.entry, &t.entry) || spec.columns.empty()) return false;
  for (const ColumnSpec& c : spec.columns) {
    KX_MIB_REG_T reg;
    reg.type = c.type;
    reg.lower = c.lower;
    reg.upper = c.upper;
    reg.access = c.writable ? KX_ACCESS_READ_CREATE : KX_ACCESS_READ_ONLY;
    // A repeated column number overwrites the earlier registration.
    t.regs[c.column] = reg;
  }
  H().tables.push_back(t);
  // A scalar group gets its single row, index 0, at once.
  if (spec.scalars) CreateRow(H().tables.back(), {0});
  return true;
}

void ClearRows() {
  H().instances.clear();
  for (const Table& t : H().tables) {
    // Scalars come back with zero values, as after AddTable.
    if (t.spec.scalars) CreateRow(t, {0});
  }
}

bool Execute(const std::string& line) {
  return ExecuteLine(line);
}

std::string Value(const std::string& name) {
  auto it = H().values.find(name);
  return it == H().values.end() ? "" : it->second;
}

void FailGetNext(int n) {
  // A value of 0 or below turns the fault off, since KXMibGetNext counts down only while the
  // counter is positive.
  H().getNextUntilFailure = n;
}

std::string TakeLog() {
  std::string text;
  // The swap returns the log and leaves it empty.
  text.swap(H().log);
  return text;
}

}  // namespace korvax::hostctl
