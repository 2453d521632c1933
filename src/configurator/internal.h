// Helpers shared by the configurator's source files; not part of the library's interface.

#ifndef KORVAX_CONFIGURATOR_INTERNAL_H_
#define KORVAX_CONFIGURATOR_INTERNAL_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "korvax/configurator.h"

namespace korvax {

// Logs one message at level 2: the console owner and ": " when there is one, the formatted
// message cut to fit 2048 bytes with its line feed, handed to the log as finished text.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The SNMP name of an error status ("wrongValue(10)"); statuses outside 0..18 get
// "unknownError(N)" in a buffer that lives until the next call.
const char* ErrorStatusName(int status);

// Enters a configurator in the process-wide registry (made on first use).
void RegistryInsert(IConfigurator* configurator);

// The verbs each table kind accepts, indexed by CConfigurator::ETableKind.
extern const uint32_t s_allowedCommands[4];

// Reads a decimal int the way "%d" does (leading white space, a sign, digits; the rest is
// ignored), but refuses a number outside the 32-bit range instead of wrapping it.
bool ScanInt(const char* text, int* value);

// The text of value in a SprintX mode, however long it is; false when the host cannot print
// the value in that mode.
bool PrintValue(const KX_ASN_VALUE_T& value, int mode, std::string* text);

// The same text appended to *out; on failure *out keeps what it held.
bool AppendValueText(const KX_ASN_VALUE_T& value, int mode, std::string* out);

// The text of an OCTET STRING holding text, in a SprintX mode (see PrintValue).
bool PrintText(const char* text, int mode, std::string* out);
// The same text appended to *out (see AppendValueText).
bool AppendText(const char* text, int mode, std::string* out);

// Writes the decimal text of number, as "%d" prints it, with its terminator into text, which
// has room for kDecimalTextSize bytes; returns its length.
// Inline: a saved row prints several numbers.
constexpr size_t kDecimalTextSize = 12;
inline size_t DecimalText(int number, char* text) {
  // In unsigned arithmetic, so that the most negative int has a magnitude too.
  const uint32_t magnitude =
      number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  // The digits are counted first and then written from the last one back, two at a time,
  // straight into text: a saved row prints several numbers, and a copy through a scratch array
  // cost more than the digits themselves.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The digit count from the bit length: log10(2) ~ 1233 / 4096 gives it or one more (below 8,
  // zero included, it is one).
  static constexpr uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};
  const uint32_t bits = 32 - static_cast<uint32_t>(__builtin_clz(magnitude | 1));
  const uint32_t guess = (bits * 1233) >> 12;  // 0..9
  const size_t digits = guess + 1 - (guess > 0 && magnitude < kPowers[guess] ? 1 : 0);
  const size_t length = digits + (number < 0 ? 1 : 0);
  char* p = text + length;
  *p = '\0';
  uint32_t rest = magnitude;
  while (rest >= 100) {
    const uint32_t pair = rest % 100;
    rest /= 100;
    *--p = kPairs[2 * pair + 1];
    *--p = kPairs[2 * pair];
  }
  if (rest >= 10) {
    *--p = kPairs[2 * rest + 1];
    *--p = kPairs[2 * rest];
  } else {
    *--p = static_cast<char>('0' + rest);
  }
  if (number < 0) *--p = '-';
  return length;
}
// Appends the decimal text of number.
void AppendDecimal(int number, std::string* out);

// Copies src into dst, in place when dst already has src's length (a binding's name is
// rewritten this way for every access, instead of being allocated anew); otherwise through
// KXObjidCopy. Returns what KXObjidCopy returns, 1 in place.
inline int CopyObjid(KX_OBJID_T* dst, const KX_OBJID_T* src) {
  if (dst->ids != nullptr && dst->count == src->count) {
    std::memcpy(dst->ids, src->ids, sizeof(uint32_t) * src->count);
    return 1;
  }
  return KXObjidCopy(dst, src);
}
// An octet string's text: the whole string (no owner is cut), ending at its first NUL.
std::string OctetsText(const KX_OCTET_STRING_T& octets);
// The same text where it lies in octets: *text and *length (the empty text for no data).
// Inline: the owner of every saved row passes here.
inline void OctetsTextView(const KX_OCTET_STRING_T& octets, const char** text, size_t* length) {
  // What KXOctetStringToCStr gives with room for the whole string, read without the copy.
  *text = "";
  *length = 0;
  if (octets.data == nullptr || octets.length == 0) return;
  // Counted a byte at a time: an owner is short and was just copied in by the host, and a
  // wide read of it right after those stores costs more than the count.
  const char* data = reinterpret_cast<const char*>(octets.data);
  size_t n = 0;
  while (n < octets.length && data[n] != '\0') ++n;
  *text = data;
  *length = n;
}

// The display text of a value for messages (at most 2047 bytes).
std::string DisplayValue(const KX_ASN_VALUE_T& value);

// Taken and given back for every MIB access: defined here to be inlined.
inline KX_OBJID_T CConfigurator::TakeName() {
  if (m_spareNameCount > 0) return m_spareNames[--m_spareNameCount];
  KX_OBJID_T name;
  KXObjidInit(&name);
  return name;
}

inline void CConfigurator::GiveName(KX_OBJID_T* name) {
  if (name->ids != nullptr && m_spareNameCount < kKeptNames) {
    // Field by field: a walk lowers and restores a name's count just before giving it back,
    // and a load of the whole name right after that narrower store would wait for it.
    KX_OBJID_T& kept = m_spareNames[m_spareNameCount++];
    kept.ids = name->ids;
    kept.count = name->count;
    *name = KX_OBJID_T{};  // the kept array is no longer this name's
  } else {
    KXObjidFree(name);
  }
}

// A binding named by the configurator's current instance of one column, released when it goes
// out of scope so that no path can leak it. Its name is one the configurator kept from an
// earlier access and goes back to it afterwards, so that the accesses of a row allocate no
// names.
class InstanceBinding {
 public:
  InstanceBinding(CConfigurator& configurator, int column) : InstanceBinding(configurator) {
    SetColumn(column);
  }
  // A binding that names nothing yet: SetColumn names it.
  explicit InstanceBinding(CConfigurator& configurator) : configurator_(configurator) {
    KXVarBindInit(&vb_);
    vb_.name = configurator.TakeName();
  }
  ~InstanceBinding() {
    KXVarBindFreeValue(&vb_);
    configurator_.GiveName(&vb_.name);
  }
  InstanceBinding(const InstanceBinding&) = delete;
  InstanceBinding& operator=(const InstanceBinding&) = delete;
  // Names the current instance of another column; the value is kept.
  void SetColumn(int column) {
    configurator_.SetWorkColumn(column);
    configurator_.GetWorkId(vb_.name);
  }
  KX_VARBIND_T* get() { return &vb_; }
  KX_VARBIND_T* operator->() { return &vb_; }

 private:
  CConfigurator& configurator_;
  KX_VARBIND_T vb_;
};

// The binding through which the writer reads the instances of one row after another: one
// binding and one name for all of them.
struct CConfigurator::SRowBinding {
  explicit SRowBinding(CConfigurator& configurator) : binding(configurator) {}
  KX_VARBIND_T* get() { return binding.get(); }
  InstanceBinding binding;
};

// The mark that begins a temporary owner.
constexpr char kTemporaryOwnerMark[] = "!qvz!temporary";

// True for an owner text that marks its row as temporary, not to be saved: it ends in "~" or
// begins with "!qvz!temporary". Inline: the owner of every saved row passes here.
inline bool IsTemporaryOwner(const char* owner, size_t length) {
  if (length > 0 && owner[length - 1] == '~') return true;
  // Every saved row's owner is checked: the mark's length is known here, so no length is
  // counted and no out-of-line comparison is called.
  constexpr size_t kMarkLength = sizeof(kTemporaryOwnerMark) - 1;
  return length >= kMarkLength && std::memcmp(owner, kTemporaryOwnerMark, kMarkLength) == 0;
}
inline bool IsTemporaryOwner(const std::string& owner) {
  return IsTemporaryOwner(owner.data(), owner.size());
}

// KXObjidCompareN's order of the first min(aCount, bCount) sub-identifiers, inlined: the row
// walk compares two names for every row it visits.
inline int CompareIds(const uint32_t* a, uint32_t aCount, const uint32_t* b, uint32_t bCount) {
  const uint32_t n = aCount < bCount ? aCount : bCount;
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// True when the first count sub-identifiers of a and b agree. Compared from the last one back:
// a walk's names differ from its prefix, if at all, in the column or the parent's index, at
// the end; and a short loop reads the name the MIB just wrote without a library call.
inline bool SameIdsFromTheEnd(const uint32_t* a, const uint32_t* b, uint32_t count) {
  // Two at a time, as one 8-byte word each.
  uint32_t i = count;
  for (; i >= 2; i -= 2) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i - 2, sizeof x);
    std::memcpy(&y, b + i - 2, sizeof y);
    if (x != y) return false;
  }
  return i == 0 || a[0] == b[0];
}

// True when a comes after b in MIB order.
inline bool ObjidAfter(const KX_OBJID_T& a, const KX_OBJID_T& b) {
  const int order = CompareIds(a.ids, a.count, b.ids, b.count);
  return order > 0 || (order == 0 && a.count > b.count);
}

// ObjidAfter for a and b whose first `from` positions are known to agree (both have them).
inline bool ObjidAfterFrom(const KX_OBJID_T& a, const KX_OBJID_T& b, uint32_t from) {
  const int order = CompareIds(a.ids + from, a.count - from, b.ids + from, b.count - from);
  return order > 0 || (order == 0 && a.count > b.count);
}

// True for the tags whose value is the 32-bit number alone, with no payload.
inline bool IsNumberTag(int32_t type) {
  return type == KX_ASN_INTEGER || type == KX_ASN_UNSIGNED || type == KX_ASN_COUNTER ||
         type == KX_ASN_TIMETICKS;
}

// True for the tags that stand for "no value here".
inline bool IsExceptionTag(int32_t type) {
  return type == KX_ASN_NULL || type == KX_ASN_NO_SUCH_OBJECT || type == KX_ASN_NO_SUCH_INSTANCE ||
         type == KX_ASN_END_OF_MIB_VIEW;
}

// The row walk: visits every row of the table under the current index prefix, in MIB order, by
// get-next over one column. Before each call of perRow the work identifier's own index is the
// row's index; perRow may change the column position freely, and returns false to stop the walk.
// Returns true when the walk reached the end of the table; false when perRow stopped it, or when
// the MIB could not tell the next row (reported here), so that the caller knows its rows are
// not complete.
template <typename PerRow>
bool CConfigurator::WalkRows(int column, PerRow perRow) {
  SetWorkColumn(column);
  SetWorkIndex(0);
  // The names come from the configurator's kept ones and go back to it, so that a walk, done
  // once per parent row for a child table, allocates none of them. Each starts as the work
  // identifier, written in place, and is cut to the prefix by lowering its count; the room
  // each one's sub-identifiers have is tracked, so that they are rewritten in place too.
  KX_OBJID_T prefix = TakeName();
  CopyObjid(&prefix, &m_workOid);
  const uint32_t prefixRoom = prefix.count;
  if (prefix.count > 0) prefix.count -= 1;

  // Zeroed, a binding's name and payload are the empty ones; NULL is the tag of no value.
  KX_VARBIND_T cursor{};
  cursor.value.type = KX_ASN_NULL;
  cursor.name = TakeName();
  CopyObjid(&cursor.name, &m_workOid);
  // (A name that could not be allocated stays empty.)
  if (cursor.name.ids != nullptr) cursor.name.count = prefix.count;
  KX_OBJID_T previous = TakeName();
  CopyObjid(&previous, &m_workOid);
  uint32_t previousRoom = previous.count;
  if (previous.ids != nullptr) previous.count = prefix.count;
  // The names go back however the walk ends: an allocation failure in perRow passes through,
  // and must not take them along.
  struct Release {
    CConfigurator& self;
    KX_VARBIND_T& cursor;
    KX_OBJID_T& previous;
    const uint32_t& previousRoom;
    KX_OBJID_T& prefix;
    const uint32_t prefixRoom;
    ~Release() {
      KXVarBindFreeValue(&cursor);
      self.GiveName(&cursor.name);
      previous.count = previousRoom;
      self.GiveName(&previous);
      prefix.count = prefixRoom;
      self.GiveName(&prefix);
    }
  } release{*this, cursor, previous, previousRoom, prefix, prefixRoom};
  // The end of the MIB view ends the walk whatever the get-next returned. A get-next that fails
  // without it, or answers with a name that does not move on, is a stuck MIB: the walk stops,
  // so that a failing MIB cannot turn it into an endless loop over one row, and says so.
  bool stopped = false;  // by perRow
  int more = KXMibGetNext(&cursor);
  bool stuck = false;
  for (;;) {
    if (cursor.value.type == KX_ASN_END_OF_MIB_VIEW) break;
    if (more == 0) {
      stuck = true;
      break;
    }
    // previous always begins with the prefix (it starts as the prefix itself), so a name under
    // the prefix moves on when its positions after the prefix do, and a name outside it when
    // it comes after the prefix; the prefix is compared once, by the equal test first.
    const bool under = cursor.name.count > prefix.count &&
                       SameIdsFromTheEnd(cursor.name.ids, prefix.ids, prefix.count);
    if (!under) {
      if (!ObjidAfter(cursor.name, prefix)) stuck = true;
      break;  // else the walk has left the column
    }
    // (A previous name that could not be allocated is empty and holds no prefix.)
    const bool movedOn = previous.count >= prefix.count
                             ? ObjidAfterFrom(cursor.name, previous, prefix.count)
                             : ObjidAfter(cursor.name, previous);
    if (!movedOn) {
      stuck = true;
      break;
    }
    if (previous.ids != nullptr && previous.count >= prefix.count &&
        cursor.name.count <= previousRoom) {
      // previous holds the prefix already, and the name shares it: only the rest (the row's
      // index, as a rule one position) is copied.
      for (uint32_t i = prefix.count; i < cursor.name.count; ++i)
        previous.ids[i] = cursor.name.ids[i];
      previous.count = cursor.name.count;
    } else {
      KXObjidCopy(&previous, &cursor.name);
      previousRoom = previous.count;
    }
    m_workOid.ids[m_workOid.count - 1] = cursor.name.ids[cursor.name.count - 1];  // SetWorkIndex
    if (!perRow()) {
      stopped = true;
      break;
    }
    more = KXMibGetNext(&cursor);
  }
  if (stuck) {
    // The rows after this point were not visited: say so rather than end quietly.
    ReportError(
        "Cannot read the rows of %s after index %d", m_name.c_str(),
        static_cast<int>(previous.count > prefix.count ? previous.ids[previous.count - 1] : 0));
  }
  return !stopped && !stuck;
}

}  // namespace korvax

#endif  // KORVAX_CONFIGURATOR_INTERNAL_H_
