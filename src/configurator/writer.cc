// Writing the table's live rows as console lines that recreate them.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

#include "configurator/internal.h"

namespace korvax {

namespace {

// The SprintX mode that the parser reads back for a column: hexadecimal and dotted-decimal
// texts exist only for OCTET STRING columns, whose parser follows the format; every other type
// is read by its type, so it is printed plainly whatever format was set.
int ModeFor(const CConfigurator::SColumn& col) {
  if (col.fmt == IConfigurator::eFmtEnciphered) return 3;
  if (col.type != KX_ASN_OCTET_STRING) return 1;
  if (col.fmt == IConfigurator::eFmtDecimal) return 7;
  if (col.fmt == IConfigurator::eFmtHex) return 5;
  return 1;
}

// A growable byte buffer whose appends are inlined: a saved row is some twenty short pieces,
// and the host prints each value straight into the free room at the end, so that no piece
// passes through a temporary. Room is only ever added; memory that cannot be had is reported
// as std::bad_alloc, as a std::string would.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { std::free(data_); }

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Drops the first `count` bytes (at most size()), keeping the rest in order.
  void DropFront(size_t count) {
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
  }
  // Drops what was appended after the first `size` bytes.
  void resize(size_t size) {
    if (size < size_) size_ = size;
  }
  TextBuffer& append(const char* text, size_t length) {
    std::memcpy(Room(length), text, length);
    size_ += length;
    return *this;
  }
  TextBuffer& append(const std::string& text) { return append(text.data(), text.size()); }
  TextBuffer& append(const char* text) { return append(text, std::strlen(text)); }
  void push_back(char c) {
    *Room(1) = c;
    ++size_;
  }
  // At least `length` free bytes at the end; what is written there is kept by Commit.
  char* Room(size_t length) {
    if (capacity_ - size_ < length) Grow(length);
    return data_ + size_;
  }
  void Commit(size_t length) { size_ += length; }
  // Puts `line` at position `at` (at most size()), moving what follows it.
  void Insert(size_t at, const std::string& line) {
    Room(line.size());
    std::memmove(data_ + at + line.size(), data_ + at, size_ - at);
    std::memcpy(data_ + at, line.data(), line.size());
    size_ += line.size();
  }

 private:
  void Grow(size_t length) {
    size_t capacity = capacity_ < 4096 ? 4096 : capacity_ * 2;
    while (capacity - size_ < length) capacity *= 2;
    char* data = static_cast<char*>(std::realloc(data_, capacity));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// How a line begins: its bytes, which when `padded` may be read and copied as
// kPaddedPrefix bytes whatever their length (a short copy of known size needs no library call).
constexpr size_t kPaddedPrefix = 32;  // the size of CConfigurator::SWrittenColumn::prefix
struct LineStart {
  const char* data;
  size_t length;
  bool padded;
  // Copies the line's beginning to out, which has kPaddedPrefix bytes of room beyond it;
  // returns where the line goes on.
  char* CopyTo(char* out) const {
    if (padded) {
      std::memcpy(out, data, kPaddedPrefix);
    } else {
      std::memcpy(out, data, length);
    }
    return out + length;
  }
};

LineStart StartOf(const std::string& text) {
  return LineStart{text.data(), text.size(), false};
}

// Appends the line's beginning, the text of value in a SprintX mode as AppendValueText makes
// it (the same first try, the same tests of the host's result) and, when lineFeed, a line feed.
// The host prints into the buffer's own free room, which one look at the buffer provides for
// the whole line, and only a text that may not fit it goes the general way. On failure the
// buffer keeps what it held.
bool AppendValue(const LineStart& start, const KX_ASN_VALUE_T& value, int mode, bool lineFeed,
                 TextBuffer* text) {
  constexpr size_t kRoom = 2048;
  const size_t prefixLength = start.length;
  char* line = text->Room(prefixLength + kPaddedPrefix + kRoom + 1);
  char* room = start.CopyTo(line);
  room[0] = '\0';
  const int result = KXAsnValueSprintX(&value, room, kRoom, mode);
  if (result < 0) return false;
  room[kRoom - 1] = '\0';
  // The text is the host's up to its terminator, whatever the host returns: a host may count
  // differently (1 for an empty text), and the bytes past its terminator are not its text.
  const size_t length = std::strlen(room);
  if (static_cast<size_t>(result) < kRoom && length + 1 != kRoom) {
    if (lineFeed) room[length] = '\n';
    text->Commit(prefixLength + length + (lineFeed ? 1 : 0));
    return true;
  }
  std::string whole;
  if (!AppendValueText(value, mode, &whole)) return false;
  text->append(start.data, prefixLength).append(whole);
  if (lineFeed) text->push_back('\n');
  return true;
}

// Appends the text of value in a SprintX mode (see above).
bool AppendValue(const KX_ASN_VALUE_T& value, int mode, TextBuffer* text) {
  return AppendValue(LineStart{"", 0, false}, value, mode, false, text);
}

// Appends the text of an OCTET STRING holding text (see AppendText).
bool AppendTextValue(const char* chars, size_t length, int mode, TextBuffer* text) {
  // The value borrows the bytes: the host only reads a value it prints. Zeroed, its octets and
  // identifier are the empty ones.
  KX_ASN_VALUE_T value{};
  value.type = KX_ASN_OCTET_STRING;
  value.octets.data = reinterpret_cast<unsigned char*>(const_cast<char*>(chars));
  value.octets.length = static_cast<uint32_t>(length);
  if (length == 0) value.octets.data = nullptr;
  return AppendValue(value, mode, text);
}

void AppendNumber(int number, TextBuffer* text) {
  text->Commit(DecimalText(number, text->Room(kDecimalTextSize)));
}

// Appends the line's beginning, the decimal text of number and a line feed, with one look at
// the buffer.
void AppendNumberLine(const LineStart& start, int number, TextBuffer* text) {
  char* line = text->Room(start.length + kPaddedPrefix + kDecimalTextSize + 1);
  char* digits = start.CopyTo(line);
  char* end = digits + DecimalText(number, digits);
  *end++ = '\n';
  text->Commit(static_cast<size_t>(end - line));
}

// Appends an enumeration name for value that reads back as value: not for negative values (a
// negative name stands for the positive value) and not a name that itself reads as a number.
// False, with nothing appended, when there is no such name.
bool AppendEnumText(const CConfigurator::SColumn& col, int value, TextBuffer* text) {
  if (value < 0 || col.enums.empty()) return false;
  const char* name = CConfigurator::GetEnumName(col, value);
  int number = 0;
  if (name == nullptr || ScanInt(name, &number)) return false;
  // The name is printed as a text value so that the console's quoting keeps it one word.
  return AppendTextValue(name, std::strlen(name), 1, text);
}

// Lines go to the file in large pieces: whole 4 kB blocks once the text passes 56 kB, the
// rest when the save ends. The stream then passes them on in writes of whole pages, which cost
// the system less than pieces that begin and end inside pages.
constexpr size_t kFlushSize = size_t{56} << 10;
constexpr size_t kFlushBlock = size_t{4} << 10;

}  // namespace

// The text of one save that has not reached its file yet. It lives on the stack of the
// outermost writer call and is handed down to every CConfigurator it writes through, so no
// state of a save outlives it or is shared with another save: a save that an exception cuts
// short leaves nothing behind. Invariant: the file has received exactly the lines made before
// the pending ones, in the order they were made.
struct CConfigurator::SSaveText {
  explicit SSaveText(FILE* f) : file(f) {}
  // Hands over everything pending: before another writer writes to the file, and at the end.
  void Flush() {
    if (!text.empty()) fwrite(text.data(), 1, text.size(), file);
    text.clear();
  }
  // Hands over the pending whole blocks once the text is large, keeping the rest.
  void FlushWhenLarge() {
    if (text.size() < kFlushSize) return;
    const size_t whole = text.size() / kFlushBlock * kFlushBlock;
    fwrite(text.data(), 1, whole, file);
    text.DropFront(whole);
  }
  FILE* const file;
  TextBuffer text;
};

bool CConfigurator::WritePrimitiveState(FILE* file) {
  SSaveText out(file);
  const bool ok = WriteRows(out);
  out.Flush();
  return ok;
}

bool CConfigurator::WriteEntries(FILE* file) {
  SSaveText out(file);
  const bool ok = WriteRows(out);
  out.Flush();
  return ok;
}

bool CConfigurator::WriteEntry(FILE* file) {
  SSaveText out(file);
  SRowBinding row(*this);
  const bool ok = WriteRowText(out, row);
  out.Flush();
  return ok;
}

bool CConfigurator::WriteColumns(FILE* file) {
  SSaveText out(file);
  SRowBinding row(*this);
  const bool ok = WriteColumnsText(out, row);
  out.Flush();
  return ok;
}

// A CConfigurator, or a list of them, that does not write differently (its class is exactly
// ours) appends to this save's text. Any other writer may write to the file itself: the lines
// made so far go first, and it makes its own save.
bool CConfigurator::WriteChildRows(IConfigurator& child, bool plainTable, SSaveText& out) {
  if (plainTable || typeid(child) == typeid(CConfigurator)) {
    return static_cast<CConfigurator&>(child).WriteRows(out);
  }
  if (typeid(child) == typeid(CConfiguratorList)) {
    // The list's own order and rule: members in order until one fails.
    for (IConfigurator* member : static_cast<CConfiguratorList&>(child).m_members) {
      if (!WriteChildRows(*member, false, out)) return false;
    }
    return true;
  }
  out.Flush();
  return child.WritePrimitiveState(out.file);
}

// A row that cannot be written whole stops the writing: the caller must not keep a text that
// misses it, so there is no point in writing (and reporting) more.
bool CConfigurator::WriteRows(SSaveText& out) {
  // Rows are found by walking one column; without any property there is none to walk.
  if (m_names.empty()) return true;
  // A status table walks its status column, which every row has: another column may be left
  // unset by an inactive row, and walking it would drop that row from the text.
  const int column = m_statusColumn != 0 ? m_statusColumn : m_names.begin()->second->column;
  bool wrote = false;
  SRowBinding row(*this);  // every read of every row
  const bool complete = WalkRows(column, [&] {
    const char* owner = nullptr;
    size_t ownerLength = 0;
    if (!ReadRowOwner(row, &owner, &ownerLength)) return false;
    if (IsTemporaryOwner(owner, ownerLength)) return true;
    const bool ok = WriteRowText(out, row);
    out.FlushWhenLarge();
    if (!ok) return false;
    wrote = true;
    return true;
  });
  if (!complete) return false;
  if (wrote && m_tableKind != eChildTable) out.text.push_back('\n');
  return true;
}

bool CConfigurator::WriteRowText(SSaveText& out, SRowBinding& row) {
  TextBuffer& text = out.text;
  if (m_tableKind == eStatusTable) text.append(m_resetLine);
  if (m_tableKind == eIndexedTable) {
    text.append(m_name).append(" index=");
    AppendNumber(CurrentIndex(), &text);
    text.push_back('\n');
  }
  if (!WriteColumnsText(out, row)) return false;
  if (m_child != nullptr) {
    m_child->SetIndexPrefix(&m_workOid.ids[m_tableOid.count + 1], m_indexLength);
    if (!WriteChildRows(*m_child, m_childIsTable, out)) return false;
  }
  if (m_tableKind == eStatusTable) {
    bool active = false;
    if (!ReadRowActive(row, active)) return false;
    const char* owner = nullptr;
    size_t ownerLength = 0;
    if (!ReadRowOwner(row, &owner, &ownerLength)) return false;
    const size_t lineStart = text.size();
    text.append(active ? m_createPrefix : m_createAndWaitPrefix);
    AppendNumber(CurrentIndex(), &text);
    text.append(" owner=", 7);
    if (!AppendTextValue(owner, ownerLength, 1, &text)) {
      text.resize(lineStart);
      ReportError("Cannot write %s.%d.%d", m_name.c_str(), m_ownerColumn, CurrentIndex());
      return false;
    }
    text.push_back('\n');
    text.append(m_resetLine);
  }
  if (m_tableKind == eChildTable) AppendNumberLine(StartOf(m_storePrefix), CurrentIndex(), &text);
  return true;
}

bool CConfigurator::WriteColumnsText(SSaveText& out, SRowBinding& row) {
  TextBuffer& text = out.text;
  const size_t rowStart = text.size();
  const KX_VARBIND_T* vb = row.get();
  static_assert(sizeof(SWrittenColumn::prefix) == kPaddedPrefix, "one padded size");
  if (m_writtenColumnsStale) {
    m_writtenColumns.clear();
    for (const auto& [number, col] : m_columns) {
      if (!col.write) continue;
      SWrittenColumn written;
      written.column = &col;
      written.padded = col.linePrefix.size() <= kPaddedPrefix;
      if (written.padded) std::memcpy(written.prefix, col.linePrefix.data(), col.linePrefix.size());
      m_writtenColumns.push_back(written);
    }
    m_writtenColumnsStale = false;
  }
  bool leftOut = false;  // a column the row leaves unset
  for (const SWrittenColumn& written : m_writtenColumns) {
    const SColumn& col = *written.column;
    const LineStart start = written.padded ? LineStart{written.prefix, col.linePrefix.size(), true}
                                           : StartOf(col.linePrefix);
    const int r = ReadRowColumn(row, col.column);
    // noSuchInstance is the answer for a column that the row leaves unset (an inactive row, or
    // one made over SNMP without it): it has nothing to replay.
    if (r != 0 && vb->value.type == KX_ASN_NO_SUCH_INSTANCE) {
      leftOut = true;
      continue;
    }
    // Any other failure loses a value, which fails the writing.
    if (r == 0 || IsExceptionTag(vb->value.type)) {
      ReportError("Cannot read %s.%s.%d", m_name.c_str(), col.name.c_str(), CurrentIndex());
      return false;
    }
    const int mode = ModeFor(col);
    if (col.type == KX_ASN_INTEGER && !col.enums.empty()) {
      const size_t lineStart = text.size();
      text.append(col.linePrefix);
      if (AppendEnumText(col, vb->value.integer, &text)) {
        text.push_back('\n');
        continue;  // written by its name
      }
      text.resize(lineStart);
    }
    if (mode == 1 && vb->value.type == KX_ASN_INTEGER) {
      // A plain INTEGER's text is its decimal number, sign included, which is what the host
      // prints in mode 1; most saved values are numbers, so they skip the host's general call.
      AppendNumberLine(start, vb->value.integer, &text);
    } else if (!AppendValue(start, vb->value, mode, true, &text)) {
      ReportError("Cannot write %s.%s.%d", m_name.c_str(), col.name.c_str(), CurrentIndex());
      return false;
    }
  }
  // A child table's values carry from one stored row to the next, so a row that leaves a column
  // unset would be replayed with the value of the row stored before it. Its lines then begin by
  // forgetting the values given so far, which keeps the rows already stored.
  if (leftOut && m_tableKind == eChildTable) text.Insert(rowStart, m_name + " unset\n");
  return true;
}

int CConfigurator::ReadRowColumn(SRowBinding& row, int column) {
  KX_VARBIND_T* vb = row.get();
  m_workOid.ids[m_tableOid.count] = static_cast<uint32_t>(column);  // SetWorkColumn
  // The whole name is written for every read: a get fills the value, and nothing promises that
  // the host leaves the name as it was given. In place, it is one short copy.
  CopyObjid(&vb->name, &m_workOid);
  // The get replaces the value the binding holds, as it does when one binding serves every
  // column of a row. A read that fails (0) is reported by every caller, so a value left from an
  // earlier read is never taken for this one.
  return KXMibGet(vb);
}

bool CConfigurator::ReadRowOwner(std::string& owner) {
  owner.clear();
  SRowBinding row(*this);
  const char* text = nullptr;
  size_t length = 0;
  if (!ReadRowOwner(row, &text, &length)) return false;
  owner.assign(text, length);
  return true;
}

bool CConfigurator::ReadRowOwner(SRowBinding& row, const char** text, size_t* length) {
  *text = "";
  *length = 0;
  if (m_ownerColumn == 0) return true;
  const int r = ReadRowColumn(row, m_ownerColumn);
  const KX_VARBIND_T* vb = row.get();
  if (r != 0 && vb->value.type == KX_ASN_NO_SUCH_INSTANCE) return true;
  if (r == 0 || vb->value.type != KX_ASN_OCTET_STRING) {
    ReportError("Cannot read %s.%d.%d", m_name.c_str(), m_ownerColumn, CurrentIndex());
    return false;
  }
  OctetsTextView(vb->value.octets, text, length);
  return true;
}

bool CConfigurator::ReadRowActive(SRowBinding& row, bool& active) {
  // Every row has a status: a row found by the walk whose status cannot be read would be
  // written with the wrong verb.
  const KX_VARBIND_T* vb = row.get();
  if (ReadRowColumn(row, m_statusColumn) == 0 || IsExceptionTag(vb->value.type)) {
    ReportError("Cannot read %s.%d.%d", m_name.c_str(), m_statusColumn, CurrentIndex());
    return false;
  }
  active =
      m_statusType == eStringStatus || (vb->value.type == KX_ASN_INTEGER && vb->value.integer == 1);
  return true;
}

}  // namespace korvax
