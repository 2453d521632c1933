// scale_bench: the lean floors of replay and save. Each issues exactly the MIB operations of
// its project, in the same order and on the same instances (the warm-ups count them), and does
// the rest of the work the way a careful programmer who knows the table would: the file is read
// in 64 kB pieces, a line is split in place without allocating, every column keeps one binding
// whose name and value buffer are reused row after row, and a save formats its values itself
// into a 64 kB buffer that is written whole. What it leaves out is the console and the
// configurators: finding commands and columns by name at run time, checking ranges and
// registrations, and printing through the host's general interface.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvax/kx_host.h"
#include "scale_bench.h"
#include "scale_bench_tables.h"

inline namespace scale_bench {

namespace {

constexpr int kCreateAndWait = 5;
constexpr int kActive = 1;
constexpr size_t kChunk = size_t{64} << 10;
const char* const kEnumNames[] = {"up", "down", "testing", "dormant"};

// A binding whose name is entry.column followed by `depth` index positions; only those are
// written per use.
struct Slot {
  Slot() { KXVarBindInit(&vb); }
  ~Slot() { KXVarBindFree(&vb); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void Name(const kxrt::Oid& entry, uint32_t column, uint32_t depth, int32_t type) {
    if (!KXObjidRealloc(&vb.name, static_cast<uint32_t>(entry.size() + 1 + depth)))
      Fail("out of memory");
    uint32_t k = 0;
    for (uint32_t id : entry) vb.name.ids[k++] = id;
    vb.name.ids[k] = column;
    first = k + 1;
    prefix.assign(vb.name.ids, vb.name.ids + first);
    KXVarBindSetType(&vb, type);
  }
  void Restore(uint32_t depth) {
    const uint32_t count = first + depth;
    if (vb.name.count != count && !KXObjidRealloc(&vb.name, count)) Fail("out of memory");
    std::memcpy(vb.name.ids, prefix.data(), first * sizeof(uint32_t));
  }
  void Index(const uint32_t* index, uint32_t depth) {
    for (uint32_t d = 0; d < depth; ++d) vb.name.ids[first + d] = index[d];
  }
  void Set() {
    int status = 0;
    if (KXMibSet(&vb, &status) != 1 || status != 0) Fail("a lean set was refused");
  }
  void Get() {
    if (KXMibGet(&vb) != 1) Fail("a lean get failed");
  }
  KX_VARBIND_T vb;
  uint32_t first = 0;            // where the index begins in the name
  std::vector<uint32_t> prefix;  // entry.column
};

char ScanLetter(Kind kind) {
  switch (kind) {
    case Kind::kHex:
      return 'x';
    case Kind::kDecimal:
      return 'd';
    case Kind::kIp:
      return 'a';
    case Kind::kUnsigned:
      return 'u';
    case Kind::kTicks:
      return 't';
    case Kind::kOid:
      return 'o';
    default:
      return 's';
  }
}

bool ParseInt(const char* p, int* out) {
  bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > (int64_t{1} << 31)) return false;
  }
  if (*p != '\0') return false;
  v = negative ? -v : v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int>(v);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Replay

// One table of the family while a file is replayed: the rows given since the last reset, each
// with a binding per column (kept from row to row), and which of its columns were given.
struct ReplayTable {
  struct Row {
    std::vector<std::unique_ptr<Slot>> cols;
    uint64_t given = 0;
    uint32_t index = 0;
    uint32_t parent = 0;  // the index of the parent row, once the parent row is stored
  };
  const TableShape* shape = nullptr;
  ReplayTable* child = nullptr;
  std::vector<Row> rows;
  size_t used = 0;     // stored rows (a parent table: 0, its one row is rows[0])
  size_t claimed = 0;  // stored rows that a parent row has claimed
  Slot size;           // the child-count column

  Row& Current() {
    if (rows.size() <= used) {
      rows.emplace_back();
      Row& row = rows.back();
      for (const ColShape& col : shape->cols) {
        row.cols.push_back(std::make_unique<Slot>());
        row.cols.back()->Name(shape->entry, col.column, shape->depth, AsnType(col.kind));
      }
    }
    return rows[used];
  }
};

void SetValue(const ColShape& col, const char* text, size_t length, bool enciphered,
              KX_VARBIND_T* vb) {
  char clear[2048];
  if (enciphered) {
    const int n = KXPasswordDecrypt(text, -1, clear, sizeof(clear) - 1);
    if (n < 0) Fail("a lean replay cannot decipher a value");
    clear[n] = '\0';
    text = clear;
    length = static_cast<size_t>(n);
  }
  switch (col.kind) {
    case Kind::kInt:
    case Kind::kEnum: {
      int v = 0;
      if (!ParseInt(text, &v)) {
        v = 0;
        for (int k = 0; k < 4; ++k)
          if (std::strcmp(text, kEnumNames[k]) == 0) v = k + 1;
        if (v == 0) Fail("a lean replay cannot read an integer");
      }
      vb->value.integer = v;
      return;
    }
    case Kind::kText:
    case Kind::kCipher:
      if (length == 0 || static_cast<unsigned char>(text[0]) != 0x7f) {
        if (!KXOctetStringSetN(&vb->value.octets, text, length)) Fail("out of memory");
        return;
      }
      break;  // the escaped form of bytes with a NUL: the host's scan reads it
    default:
      break;
  }
  if (KXAsnValueScan(ScanLetter(col.kind), text, &vb->value) == 0)
    Fail("a lean replay cannot scan a value");
}

// The sets of one table's stored rows, then of their children (as a replay makes them).
void SetupRows(ReplayTable& t, const uint32_t* parentIndex, uint32_t parentDepth, bool parent) {
  const size_t count = parent ? 1 : t.used;
  uint32_t index[8] = {};
  for (uint32_t d = 0; d < parentDepth; ++d) index[d] = parentIndex[d];
  for (size_t r = 0; r < count; ++r) {
    ReplayTable::Row& row = t.rows[r];
    if (!parent) {
      // A child row under its parent row: a grandchild's parent index is its own row's.
      if (t.shape->depth >= 3) index[t.shape->depth - 2] = row.parent;
      index[t.shape->depth - 1] = row.index;
    }
    for (size_t c = 0; c < row.cols.size(); ++c) {
      if ((row.given >> c & 1) == 0) continue;
      Slot& s = *row.cols[c];
      s.Index(index, t.shape->depth);
      s.Set();
    }
    if (t.shape->sizeColumn != 0) {
      t.size.vb.value.integer = static_cast<int>(parent ? t.child->used : 0);
      t.size.Index(index, t.shape->depth);
      t.size.Set();
    }
  }
  if (t.child != nullptr) SetupRows(*t.child, index, t.shape->depth, false);
}

struct LeanReplayer {
  explicit LeanReplayer(const TableShape& shape) {
    for (const TableShape* t = &shape; t != nullptr; t = t->child.get()) {
      tables.emplace_back(std::make_unique<ReplayTable>());
      tables.back()->shape = t;
      if (t->sizeColumn != 0) tables.back()->size.Name(t->entry, t->sizeColumn, t->depth, 2);
    }
    for (size_t k = 0; k + 1 < tables.size(); ++k) tables[k]->child = tables[k + 1].get();
    top = tables.front().get();
    top->Current();
    status.Name(shape.entry, shape.statusColumn, 1, KX_ASN_INTEGER);
    owner.Name(shape.entry, shape.ownerColumn, 1, KX_ASN_OCTET_STRING);
  }

  ReplayTable* Find(const char* name) {
    for (auto& t : tables)
      if (t->shape->name == name) return t.get();
    return nullptr;
  }

  void Line(char** words, int count) {
    if (count < 2) {
      if (count == 1) Fail("a lean replay met a lone word");
      return;
    }
    ReplayTable* t = Find(words[0]);
    if (t == nullptr) Fail(std::string("a lean replay met an unknown table ") + words[0]);
    const char* verb = words[1];
    if (std::strcmp(verb, "reset") == 0) {
      for (auto& table : tables) {
        table->used = table->claimed = 0;
        if (!table->rows.empty()) table->rows[0].given = 0;
      }
      return;
    }
    if (std::strcmp(verb, "unset") == 0) {
      t->Current().given = 0;
      return;
    }
    if (std::strcmp(verb, "store") == 0) {
      int index = 0;
      if (count < 3 || std::strncmp(words[2], "index=", 6) != 0 || !ParseInt(words[2] + 6, &index))
        Fail("a lean replay met a store without an index");
      t->Current().index = static_cast<uint32_t>(index);
      ++t->used;
      if (t->child != nullptr) {
        for (size_t k = t->child->claimed; k < t->child->used; ++k)
          t->child->rows[k].parent = static_cast<uint32_t>(index);
        t->child->claimed = t->child->used;
      }
      t->Current().given = 0;
      return;
    }
    const bool create = std::strcmp(verb, "create") == 0;
    if (create || std::strcmp(verb, "createAndWait") == 0) {
      int index = 0;
      if (count < 4 || std::strncmp(words[2], "index=", 6) != 0 ||
          !ParseInt(words[2] + 6, &index) || std::strncmp(words[3], "owner=", 6) != 0)
        Fail("a lean replay met a create without index and owner");
      const uint32_t i = static_cast<uint32_t>(index);
      status.Index(&i, 1);
      status.Get();
      status.vb.value.type = KX_ASN_INTEGER;
      status.vb.value.integer = kCreateAndWait;
      status.Set();
      owner.Index(&i, 1);
      const char* o = words[3] + 6;
      if (!KXOctetStringSetN(&owner.vb.value.octets, o, std::strlen(o))) Fail("out of memory");
      owner.Set();
      SetupRows(*top, &i, 1, true);
      if (create) {
        status.vb.value.integer = kActive;
        status.Set();
      }
      return;
    }
    // name=value or name@=value
    const char* eq = std::strchr(verb, '=');
    if (eq == nullptr) Fail(std::string("a lean replay met an unknown verb ") + verb);
    const bool enciphered = eq > verb && eq[-1] == '@';
    const size_t nameLength = static_cast<size_t>(eq - verb) - (enciphered ? 1 : 0);
    const std::vector<ColShape>& cols = t->shape->cols;
    for (size_t c = 0; c < cols.size(); ++c) {
      if (cols[c].name.size() != nameLength || std::memcmp(cols[c].name.data(), verb, nameLength))
        continue;
      ReplayTable::Row& row = t->Current();
      SetValue(cols[c], eq + 1, std::strlen(eq + 1), enciphered, &row.cols[c]->vb);
      row.given |= uint64_t{1} << c;
      return;
    }
    Fail(std::string("a lean replay met an unknown column ") + verb);
  }

  std::vector<std::unique_ptr<ReplayTable>> tables;
  ReplayTable* top = nullptr;
  Slot status, owner;
};

// Splits the line [p, end) in place into NUL-terminated words, undoing quotes and escapes
// (which only shorten). Returns the number of words, at most `max`.
int Split(char* p, char* end, char** words, int max) {
  int count = 0;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p == end || *p == '#') break;
    if (count == max) Fail("a lean replay met a long line");
    char* out = p;
    words[count++] = out;
    bool quoted = false;
    while (p < end && (quoted || (*p != ' ' && *p != '\t'))) {
      const char c = *p++;
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && p < end) {
        const char e = *p++;
        if (e == 'n') {
          *out++ = '\n';
        } else if (e == 't') {
          *out++ = '\t';
        } else if (e == 'r') {
          *out++ = '\r';
        } else if (e == 'x' && end - p >= 2) {
          auto hex = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
          *out++ = static_cast<char>(hex(p[0]) << 4 | hex(p[1]));
          p += 2;
        } else {
          *out++ = e;
        }
      } else {
        *out++ = c;
      }
    }
    const bool atEnd = p == end;
    *out = '\0';  // out <= p: the terminator takes the blank's place or the end's
    if (!atEnd) ++p;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Save

class Out {
 public:
  explicit Out(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), buf_(new char[kChunk]) {
    if (fd_ < 0) Fail("cannot write " + path);
  }
  ~Out() {
    Write();
    close(fd_);
  }
  // Room for n more bytes (n well below the buffer).
  char* Room(size_t n) {
    if (kChunk - size_ < n) Write();
    return buf_.get() + size_;
  }
  void Commit(char* end) { size_ = static_cast<size_t>(end - buf_.get()); }
  void Append(const char* p, size_t n) {
    char* o = Room(n);
    std::memcpy(o, p, n);
    Commit(o + n);
  }
  void Append(const std::string& s) { Append(s.data(), s.size()); }

 private:
  void Write() {
    if (size_ > 0 && write(fd_, buf_.get(), size_) != static_cast<ssize_t>(size_))
      Fail("a lean save could not write");
    size_ = 0;
  }
  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0;
};

char* Unsigned(uint32_t v, char* o) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *o++ = digits[--n];
  return o;
}

char* Signed(int32_t v, char* o) {
  if (v < 0) {
    *o++ = '-';
    return Unsigned(0u - static_cast<uint32_t>(v), o);
  }
  return Unsigned(static_cast<uint32_t>(v), o);
}

// The text of plain ASCII bytes as one console word: bare, or quoted with escapes. False for
// bytes that need more (a NUL, a leading DEL, bytes above 0x7e), which go through the host.
bool TextWord(const unsigned char* p, size_t n, char** out) {
  bool bare = n > 0;
  for (size_t k = 0; k < n; ++k) {
    const unsigned char c = p[k];
    if (c >= 0x7f || c == 0) return false;
    if (c <= ' ' || c == '"' || c == '\\' || c == '#' || c == '=') bare = false;
  }
  char* o = *out;
  if (bare) {
    std::memcpy(o, p, n);
    *out = o + n;
    return true;
  }
  *o++ = '"';
  for (size_t k = 0; k < n; ++k) {
    const unsigned char c = p[k];
    if (c == '"' || c == '\\') {
      *o++ = '\\';
      *o++ = static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      *o++ = '\\';
      *o++ = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      *o++ = '\\';
      *o++ = 'x';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 15];
    } else {
      *o++ = static_cast<char>(c);
    }
  }
  *o++ = '"';
  *out = o;
  return true;
}

// Writes the value's text after the line's beginning; the host prints what the floor does not
// format itself (the enciphered text, whose key only the host holds, and unusual bytes).
char* ValueText(const ColShape& col, const KX_ASN_VALUE_T& v, char* o, size_t room) {
  static const char kHex[] = "0123456789abcdef";
  switch (col.kind) {
    case Kind::kInt:
      return Signed(v.integer, o);
    case Kind::kEnum:
      if (v.integer >= 1 && v.integer <= 4) {
        const char* name = kEnumNames[v.integer - 1];
        const size_t n = std::strlen(name);
        std::memcpy(o, name, n);
        return o + n;
      }
      return Signed(v.integer, o);
    case Kind::kUnsigned:
    case Kind::kTicks:
      return Unsigned(static_cast<uint32_t>(v.integer), o);
    case Kind::kText:
      if (TextWord(v.octets.data, v.octets.length, &o)) return o;
      break;
    case Kind::kHex:
      if (v.octets.length == 0 || v.octets.length * 3 > room) break;
      for (uint32_t k = 0; k < v.octets.length; ++k) {
        if (k > 0) *o++ = ':';
        *o++ = kHex[v.octets.data[k] >> 4];
        *o++ = kHex[v.octets.data[k] & 15];
      }
      return o;
    case Kind::kDecimal:
    case Kind::kIp:
      if (v.octets.length == 0 || v.octets.length * 4 > room) break;
      for (uint32_t k = 0; k < v.octets.length; ++k) {
        if (k > 0) *o++ = '.';
        o = Unsigned(v.octets.data[k], o);
      }
      return o;
    case Kind::kOid:
      if (v.oid.count == 0 || v.oid.count * 11 > room) break;
      for (uint32_t k = 0; k < v.oid.count; ++k) {
        if (k > 0) *o++ = '.';
        o = Unsigned(v.oid.ids[k], o);
      }
      return o;
    case Kind::kCipher:
      break;
  }
  const int n = KXAsnValueSprintX(&v, o, room, col.kind == Kind::kCipher ? 3 : 1);
  if (n < 0 || static_cast<size_t>(n) >= room) Fail("a lean save cannot print a value");
  return o + std::strlen(o);
}

bool Under(const KX_VARBIND_T& vb, const Slot& start, uint32_t depth, const uint32_t* parent,
           uint32_t parentDepth) {
  if (vb.value.type == KX_ASN_END_OF_MIB_VIEW || vb.name.count != start.first + depth) return false;
  if (std::memcmp(vb.name.ids, start.prefix.data(), start.first * sizeof(uint32_t)) != 0)
    return false;
  return std::memcmp(vb.name.ids + start.first, parent, parentDepth * sizeof(uint32_t)) == 0;
}

struct SaveTable {
  const TableShape* shape = nullptr;
  SaveTable* child = nullptr;
  std::vector<std::unique_ptr<Slot>> cols;
  std::vector<std::string> prefixes;  // "table column=" per column
  std::string store;                  // "table store index="
  Slot walk;                          // a child table's walk
};

constexpr size_t kValueRoom = 4096;

void WriteColumns(SaveTable& t, const uint32_t* index, Out& out) {
  for (size_t c = 0; c < t.cols.size(); ++c) {
    Slot& s = *t.cols[c];
    s.Index(index, t.shape->depth);
    s.Get();
    char* o = out.Room(t.prefixes[c].size() + kValueRoom + 1);
    std::memcpy(o, t.prefixes[c].data(), t.prefixes[c].size());
    o = ValueText(t.shape->cols[c], s.vb.value, o + t.prefixes[c].size(), kValueRoom);
    *o++ = '\n';
    out.Commit(o);
  }
}

// The rows of a child table under the row `index` (depth sub-identifiers).
void WriteChildren(SaveTable& t, uint32_t* index, uint32_t depth, Out& out) {
  if (depth >= 7) Fail("a lean save met a table nested too deep");
  Slot& w = t.walk;
  // The walk that ended moved the name under another column or table: it is written whole.
  w.Restore(t.shape->depth);
  w.Index(index, depth);
  w.vb.name.count = w.first + depth;  // cut to the parent's row: the next name is its first
  while (true) {
    if (KXMibGetNext(&w.vb) != 1 || !Under(w.vb, w, t.shape->depth, index, depth)) break;
    index[depth] = w.vb.name.ids[w.first + depth];
    WriteColumns(t, index, out);
    if (t.child != nullptr) WriteChildren(*t.child, index, depth + 1, out);
    char* o = out.Room(t.store.size() + 12);
    std::memcpy(o, t.store.data(), t.store.size());
    o = Unsigned(index[depth], o + t.store.size());
    *o++ = '\n';
    out.Commit(o);
  }
}

}  // namespace

void LeanReplay(const TableShape& shape, const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot read " + file);
  LeanReplayer replayer(shape);
  std::unique_ptr<char[]> buf(new char[kChunk]);
  size_t have = 0;
  char* words[8];
  while (true) {
    const ssize_t got = read(fd, buf.get() + have, kChunk - have);
    if (got < 0) Fail("cannot read " + file);
    const bool last = got == 0;
    have += static_cast<size_t>(got);
    char* p = buf.get();
    char* end = p + have;
    while (p < end) {
      char* nl = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr && !last) break;
      char* lineEnd = nl != nullptr ? nl : end;
      replayer.Line(words, Split(p, lineEnd, words, 8));
      p = nl != nullptr ? nl + 1 : end;
    }
    have = static_cast<size_t>(end - p);
    if (last) break;
    if (have == kChunk) Fail("a lean replay met a line longer than its buffer");
    std::memmove(buf.get(), p, have);
  }
  close(fd);
}

void LeanSave(const TableShape& shape, const std::string& file) {
  std::vector<std::unique_ptr<SaveTable>> tables;
  for (const TableShape* t = &shape; t != nullptr; t = t->child.get()) {
    tables.emplace_back(std::make_unique<SaveTable>());
    SaveTable& s = *tables.back();
    s.shape = t;
    for (const ColShape& col : t->cols) {
      s.cols.push_back(std::make_unique<Slot>());
      s.cols.back()->Name(t->entry, col.column, t->depth, AsnType(col.kind));
      s.prefixes.push_back(t->name + " " + col.name + (col.kind == Kind::kCipher ? "@=" : "="));
    }
    s.store = t->name + " store index=";
    s.walk.Name(t->entry, t->WalkColumn(), t->depth, KX_ASN_NULL);
  }
  for (size_t k = 0; k + 1 < tables.size(); ++k) tables[k]->child = tables[k + 1].get();
  SaveTable& top = *tables.front();
  const std::string reset = shape.name + " reset\n";
  const std::string create = shape.name + " create index=";
  const std::string createAndWait = shape.name + " createAndWait index=";
  Slot walk, status, owner;
  walk.Name(shape.entry, shape.statusColumn, 0, KX_ASN_NULL);
  status.Name(shape.entry, shape.statusColumn, 1, KX_ASN_INTEGER);
  owner.Name(shape.entry, shape.ownerColumn, 1, KX_ASN_OCTET_STRING);
  Out out(file);
  bool wrote = false;
  uint32_t index[8] = {};
  while (KXMibGetNext(&walk.vb) == 1 && Under(walk.vb, walk, 1, index, 0)) {
    index[0] = walk.vb.name.ids[walk.first];
    owner.Index(index, 1);
    owner.Get();
    const KX_OCTET_STRING_T& o = owner.vb.value.octets;
    // Temporary owners are left out, as the save leaves them out.
    if (o.length > 0 && o.data[o.length - 1] == '~') continue;
    if (o.length >= 14 && std::memcmp(o.data, "!qvz!temporary", 14) == 0) continue;
    out.Append(reset);
    WriteColumns(top, index, out);
    if (top.child != nullptr) WriteChildren(*top.child, index, 1, out);
    status.Index(index, 1);
    status.Get();
    owner.Get();
    const std::string& verb = status.vb.value.integer == kActive ? create : createAndWait;
    char* p = out.Room(verb.size() + 24 + 2 * o.length + 4 + reset.size());
    std::memcpy(p, verb.data(), verb.size());
    p = Unsigned(index[0], p + verb.size());
    std::memcpy(p, " owner=", 7);
    p += 7;
    if (!TextWord(o.data, o.length, &p)) Fail("a lean save met an unusual owner");
    *p++ = '\n';
    std::memcpy(p, reset.data(), reset.size());
    out.Commit(p + reset.size());
    wrote = true;
  }
  if (wrote) out.Append("\n", 1);
}

}  // namespace scale_bench
