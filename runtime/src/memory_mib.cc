// The in-memory MIB. Registered tables and scalar groups are kept in a map keyed by their
// prefix (entry or group identifier); registrations never overlap, so the object a name lies
// under is the greatest prefix not above the name. A table keeps its rows in a B-tree from index
// tuple to the row's cells, one cell per column in column order, held in a per-table pool; an
// instance costs no node of its own, and a remembered position (the cursor) lets the usual
// sequences (the columns of one row, a get-next walk, rows appended in order) skip the search.
// A cell holds its column's default from the moment the row exists,
// except in a column whose default its own registration refuses (a name sized 1..32 whose
// default is empty): such a cell is unset, reads as noSuchInstance and is skipped by get-next
// until the column is set, and while one is unset the row cannot become active (RowStatus) or
// valid (EntryStatus). A row of a RowStatus table reads notReady while it lacks a value.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "kxrt/mib.h"
#include "mib_cell.h"
#include "mib_order.h"

namespace kxrt {
namespace {

enum RowStatusValue : int32_t {
  kActive = 1,
  kNotInService = 2,
  kNotReady = 3,
  kCreateAndGo = 4,
  kCreateAndWait = 5,
  kDestroy = 6
};
enum EntryStatusValue : int32_t {
  kValid = 1,
  kCreateRequest = 2,
  kUnderCreation = 3,
  kInvalid = 4
};
constexpr char kNewText[] = "New";
constexpr uint32_t kNewTextLength = 3;

// Returned by the set logic when the request cannot be processed at all; Set then returns 0.
constexpr int kUnprocessable = -1;

const uint32_t kScalarIndex[1] = {0};

// A row's cells as the journal keeps them; null: the row did not exist.
using RowImage = std::unique_ptr<Cell[]>;
using ImageMap = std::map<IndexKey, RowImage, IdLess>;

// The order of the row index, three-way so that the B-tree compares each key once.
struct IndexOrder {
  using is_transparent = void;
  template <typename A, typename B>
  absl::weak_ordering operator()(const A& a, const B& b) const {
    int order = CompareIds(IdLess::AsSpan(a), IdLess::AsSpan(b));
    if (order < 0) return absl::weak_ordering::less;
    return order > 0 ? absl::weak_ordering::greater : absl::weak_ordering::equivalent;
  }
};

// A table's rows. The index is a B-tree from index tuple to the row's cells; the cells of a
// row are `width` consecutive cells in chunks the table owns, so they keep their address while
// the row exists (the tree's entries move on every insert and erase, the cells never do), and a
// removed row's cells are reused by the next row created.
//
// The cursor is the position of the last lookup, insert or erase. A lookup first tries it and
// its successor, so the columns of one row, a get-next walk that continues where it stopped,
// rows created in index order and removals in a walk cost no search. Invariant: while
// cursorValid_, cursor_ is an iterator of the tree as it is now; every insert and erase goes
// through this class and leaves the cursor on the entry it made or the one after the one it
// removed.
class RowStore {
 public:
  using Tree = absl::btree_map<IndexKey, Cell*, IndexOrder>;
  using const_iterator = Tree::const_iterator;

  RowStore() = default;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;
  ~RowStore() { Clear(); }

  // Before the first row: the number of cells per row.
  void SetWidth(size_t width) { width_ = width; }
  size_t width() const { return width_; }

  bool empty() const { return tree_.empty(); }
  const_iterator begin() const { return tree_.begin(); }
  const_iterator end() const { return tree_.end(); }

  // The first row whose index is not below key.
  const_iterator LowerBound(IdSpan key) const {
    if (cursorValid_) {
      if (IsLowerBound(cursor_, key)) return cursor_;
      if (cursor_ != tree_.end()) {
        const_iterator next = std::next(cursor_);
        if (IsLowerBound(next, key)) return cursor_ = next;
      }
    }
    cursor_ = tree_.lower_bound(key);
    cursorValid_ = true;
    return cursor_;
  }
  // The first row whose index is above key.
  const_iterator UpperBound(IdSpan key) const {
    const_iterator it = LowerBound(key);
    if (it != tree_.end() && CompareIds(it->first.span(), key) == 0) ++it;
    return it;
  }
  // The cells of the row with this index, or null.
  Cell* Find(IdSpan key) const {
    const_iterator it = LowerBound(key);
    if (it == tree_.end() || CompareIds(it->first.span(), key) != 0) return nullptr;
    return it->second;
  }
  // Makes the row at `it` the cursor (get-next found it; gets of its columns follow).
  void Remember(const_iterator it) const {
    cursor_ = it;
    cursorValid_ = true;
  }

  // Adds a row with this index, which must be absent, its cells copied from `cells`. Returns
  // its cells. Throws std::bad_alloc, adding nothing, when memory runs out.
  Cell* Insert(IdSpan key, const Cell* cells) {
    Cell* row = Allocate();
    size_t made = 0;
    try {
      for (; made < width_; ++made) new (row + made) Cell(cells[made]);
      const_iterator hint = LowerBound(key);
      cursor_ = tree_.emplace_hint(hint, IndexKey(key), row);
    } catch (...) {
      cursorValid_ = false;
      Release(row, made);
      throw;
    }
    return row;
  }
  // Removes the row at `it`; returns the row after it.
  const_iterator Erase(const_iterator it) {
    Cell* row = it->second;
    cursor_ = tree_.erase(it);
    cursorValid_ = true;
    Release(row, width_);
    return cursor_;
  }
  void Clear() {
    for (auto& entry : tree_) {
      for (size_t i = 0; i < width_; ++i) entry.second[i].~Cell();
    }
    tree_.clear();
    cursorValid_ = false;
    chunks_.clear();
    chunkRows_ = 0;
    unused_ = 0;
    free_ = nullptr;
  }

 private:
  // Raw room for one cell; a row's cells are constructed in place while the row exists.
  struct alignas(Cell) CellRoom {
    unsigned char bytes[sizeof(Cell)];
  };
  static_assert(sizeof(CellRoom) >= sizeof(void*), "a free row holds the link to the next");

  // Whether `it` is the lower bound of key: not below it, and the row before it below it.
  bool IsLowerBound(const_iterator it, IdSpan key) const {
    if (it != tree_.end() && CompareIds(it->first.span(), key) < 0) return false;
    return it == tree_.begin() || CompareIds(std::prev(it)->first.span(), key) < 0;
  }

  // Room for one row's cells: a released row's, or the next in the newest chunk. Chunks double
  // from a few rows up to kMaxChunkRows, so a small table stays small.
  Cell* Allocate() {
    if (free_ != nullptr) {
      CellRoom* row = free_;
      std::memcpy(&free_, row->bytes, sizeof(free_));
      return reinterpret_cast<Cell*>(row);
    }
    if (unused_ == 0) {
      chunkRows_ = chunkRows_ == 0 ? kFirstChunkRows : std::min(chunkRows_ * 2, kMaxChunkRows);
      chunks_.emplace_back(new CellRoom[chunkRows_ * width_]);
      unused_ = chunkRows_;
    }
    CellRoom* row = chunks_.back().get() + (chunkRows_ - unused_) * width_;
    --unused_;
    return reinterpret_cast<Cell*>(row);
  }
  // Destroys the first `made` cells of a row and keeps its room for the next row.
  void Release(Cell* row, size_t made) {
    for (size_t i = 0; i < made; ++i) row[i].~Cell();
    CellRoom* room = reinterpret_cast<CellRoom*>(row);
    std::memcpy(room->bytes, &free_, sizeof(free_));
    free_ = room;
  }

  static constexpr size_t kFirstChunkRows = 4;
  static constexpr size_t kMaxChunkRows = 4096;

  Tree tree_;
  size_t width_ = 0;
  mutable const_iterator cursor_;
  mutable bool cursorValid_ = false;
  std::vector<std::unique_ptr<CellRoom[]>> chunks_;
  size_t chunkRows_ = 0;      // rows in the newest chunk
  size_t unused_ = 0;         // rows of the newest chunk never handed out
  CellRoom* free_ = nullptr;  // released rows, linked through their first bytes
};

struct Column {
  uint32_t number;
  KX_MIB_REG_T reg;
};

// A registered table or scalar group. Objects are held by unique_ptr and their column vectors
// never change after registration, so the records GetReg hands out keep their addresses.
struct Object {
  Oid prefix;
  bool isTable = false;
  std::vector<Column> columns;  // ascending column number
  std::vector<Cell> defaults;   // one per column; unset for a column that must be set first
  bool hasRequired = false;     // some default is unset

  // Tables only.
  uint32_t indexDepth = 0;
  uint32_t indexMin = 0;
  uint32_t indexMax = 0;
  StatusStyle statusStyle = StatusStyle::kNone;
  int statusPos = -1;  // position of the status column in `columns`
  bool createOnFirstSet = false;
  Object* parent = nullptr;
  std::vector<Object*> children;
  RowStore rows;

  // Scalar groups only: the current values, one per column.
  std::vector<Cell> scalars;

  // The first position whose column number is not below `number`.
  size_t LowerColumn(uint32_t number) const {
    auto it = std::lower_bound(columns.begin(), columns.end(), number,
                               [](const Column& c, uint32_t n) { return c.number < n; });
    return static_cast<size_t>(it - columns.begin());
  }
  int FindColumn(uint32_t number) const {
    size_t pos = LowerColumn(number);
    return pos < columns.size() && columns[pos].number == number ? static_cast<int>(pos) : -1;
  }
};

// What an open transaction has replaced: the first image of every row it touched (null: the
// row did not exist), the scalars of every group it touched, and the set-hook calls it holds.
struct Journal {
  std::map<Object*, ImageMap> rows;
  std::map<Object*, std::vector<Cell>> scalars;
  std::vector<KX_VARBIND_T> heldHookCalls;

  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal() {
    for (KX_VARBIND_T& vb : heldHookCalls) KXVarBindFree(&vb);
  }
};

// What a name addresses.
struct Target {
  Object* object = nullptr;  // the object the name lies under, or null
  int column = -1;           // position in object->columns, or -1 when no column is registered
  IdSpan index;              // the sub-identifiers after the column
  bool wellFormed = false;   // index has the instance shape: depth and range, or .0 for scalars
};

// An instance found by get-next.
struct Position {
  const Object* object = nullptr;
  size_t column = 0;
  IdSpan index;               // points into a row key or kScalarIndex
  const Cell* row = nullptr;  // the row's cells; null for a scalar
};

IdSpan NameOf(const KX_OBJID_T& oid) {
  return IdSpan(oid.ids, oid.count);
}

bool HasRange(const KX_MIB_REG_T& reg) {
  return reg.lower != 0 || reg.upper != 0;
}

bool LengthAllowed(const KX_MIB_REG_T& reg, uint32_t length) {
  if (reg.lower == KX_ENCIPHERED_LOWER_BOUND) {
    return length <= kMaxEncipheredLength && (reg.upper <= 0 || length <= uint32_t(reg.upper));
  }
  if (!HasRange(reg)) return true;
  return int64_t{length} >= reg.lower && int64_t{length} <= reg.upper;
}

// The refusal that the registration alone gives a value for a writable object, or noError.
// `emptyRemoves` exempts the empty text of a string status column, which removes the row.
int CheckValue(const KX_MIB_REG_T& reg, const KX_ASN_VALUE_T& value, bool emptyRemoves) {
  if (value.type != reg.type) return KX_SNMP_WRONG_TYPE;
  switch (reg.type) {
    case KX_ASN_INTEGER:
      if (HasRange(reg) && (value.integer < reg.lower || value.integer > reg.upper)) {
        return KX_SNMP_WRONG_VALUE;
      }
      return KX_SNMP_NO_ERROR;
    case KX_ASN_UNSIGNED:
    case KX_ASN_COUNTER:
    case KX_ASN_TIMETICKS: {
      // These carry 32 unsigned bits; their bounds are read as unsigned too.
      uint32_t v = static_cast<uint32_t>(value.integer);
      if (HasRange(reg) && (v < uint32_t(reg.lower) || v > uint32_t(reg.upper))) {
        return KX_SNMP_WRONG_VALUE;
      }
      return KX_SNMP_NO_ERROR;
    }
    case KX_ASN_IPADDRESS:
      return value.octets.length == 4 ? KX_SNMP_NO_ERROR : KX_SNMP_WRONG_LENGTH;
    case KX_ASN_OCTET_STRING:
      if (emptyRemoves && value.octets.length == 0) return KX_SNMP_NO_ERROR;
      return LengthAllowed(reg, value.octets.length) ? KX_SNMP_NO_ERROR : KX_SNMP_WRONG_LENGTH;
    default:
      return KX_SNMP_NO_ERROR;
  }
}

// Whether an integer status style accepts the value as a request at all.
bool StatusRequestKnown(StatusStyle style, int32_t value) {
  if (style == StatusStyle::kRowStatus) {
    return value >= kActive && value <= kDestroy && value != kNotReady;
  }
  if (style == StatusStyle::kEntryStatus) {
    return value == kValid || value == kCreateRequest || value == kInvalid;
  }
  return true;
}

// The refusal that a set of value to target earns before any row is looked at, or noError: an
// unknown object, a read-only one, the value against the registration, then the instance's
// shape. Set and CheckSet both go through here, so they cannot disagree.
int CheckSetTarget(const Target& target, const KX_ASN_VALUE_T& value) {
  if (target.column < 0) return KX_SNMP_NO_CREATION;
  const Object& object = *target.object;
  const KX_MIB_REG_T& reg = object.columns[target.column].reg;
  if (reg.access == KX_ACCESS_READ_ONLY) return KX_SNMP_NOT_WRITABLE;
  bool isStatus = object.isTable && target.column == object.statusPos;
  bool emptyRemoves = isStatus && object.statusStyle == StatusStyle::kStringStatus;
  int refusal = CheckValue(reg, value, emptyRemoves);
  if (refusal != KX_SNMP_NO_ERROR) return refusal;
  if (isStatus && !StatusRequestKnown(object.statusStyle, value.integer)) {
    return KX_SNMP_WRONG_VALUE;
  }
  return target.wellFormed ? KX_SNMP_NO_ERROR : KX_SNMP_NO_CREATION;
}

bool SupportedType(int32_t type) {
  switch (type) {
    case KX_ASN_INTEGER:
    case KX_ASN_OCTET_STRING:
    case KX_ASN_OBJECT_ID:
    case KX_ASN_IPADDRESS:
    case KX_ASN_COUNTER:
    case KX_ASN_UNSIGNED:
    case KX_ASN_TIMETICKS:
      return true;
    default:
      return false;
  }
}

char ScanLetter(int32_t type) {
  switch (type) {
    case KX_ASN_INTEGER:
      return 'i';
    case KX_ASN_OCTET_STRING:
      return 's';
    case KX_ASN_OBJECT_ID:
      return 'o';
    case KX_ASN_IPADDRESS:
      return 'a';
    case KX_ASN_TIMETICKS:
      return 't';
    default:
      return 'u';  // Unsigned32 and Counter
  }
}

// The cell a new row or a reset scalar starts with. Empty text is the type's zero value
// (0.0.0.0 for an IpAddress, which must always hold four octets).
bool DefaultCell(const ColumnDef& def, Cell* cell) {
  if (def.defaultText.empty()) {
    static const unsigned char kZeroAddress[4] = {0, 0, 0, 0};
    return def.type != KX_ASN_IPADDRESS || cell->SetBytes(kZeroAddress, 4);
  }
  KX_ASN_VALUE_T value;
  KXAsnValueInit(&value);
  bool ok = KXAsnValueScan(ScanLetter(def.type), def.defaultText.c_str(), &value) != 0;
  ok = ok &&
       (value.type == def.type || (def.type == KX_ASN_COUNTER && value.type == KX_ASN_UNSIGNED));
  ok = ok && (def.type != KX_ASN_IPADDRESS || value.octets.length == 4);
  ok = ok && CellFromValue(def.type, value, cell);
  KXAsnValueFree(&value);
  return ok;
}

std::string OidText(IdSpan oid) {
  std::string text;
  for (size_t i = 0; i < oid.count; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(oid[i]);
  }
  return text;
}

// Whether every cell of the row holds a value.
bool RowComplete(const Object& table, const Cell* row) {
  if (!table.hasRequired) return true;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (row[i].unset()) return false;
  }
  return true;
}

// A column whose default its own registration refuses has no value until it is set. Status
// columns are written by the row rules, and read-only columns can never be set, so both keep
// their default whatever it is.
void MarkRequiredColumns(Object* object) {
  for (size_t i = 0; i < object->columns.size(); ++i) {
    const KX_MIB_REG_T& reg = object->columns[i].reg;
    if (reg.access == KX_ACCESS_READ_ONLY || static_cast<int>(i) == object->statusPos) continue;
    KX_ASN_VALUE_T value;
    KXAsnValueInit(&value);
    bool refused = CellToValue(reg.type, object->defaults[i], &value) &&
                   CheckValue(reg, value, false) != KX_SNMP_NO_ERROR;
    KXAsnValueFree(&value);
    if (refused) {
      object->defaults[i] = Cell::Unset();
      object->hasRequired = true;
    }
  }
}

bool Refuse(std::string* error, const std::string& what, const std::string& why) {
  if (error != nullptr) *error = what + ": " + why;
  return false;
}

}  // namespace

struct MemoryMib::Impl {
  std::map<Oid, std::unique_ptr<Object>, IdLess> objects;
  // Shared so that a hook that replaces itself while running stays alive until it returns.
  std::shared_ptr<const std::function<void(const KX_VARBIND_T&)>> hook;
  std::unique_ptr<Journal> journal;  // the open transaction, or null
  // The object the last name was found under, or null. Registrations never overlap and are
  // never removed, so an object whose prefix begins a name is the one it lies under.
  mutable Object* lastObject = nullptr;

  // Before a row or a group's scalars change: remembers them in the open transaction.
  void Touch(Object& table, IdSpan index);
  void TouchScalars(Object& group);
  void HoldHookCall(const KX_VARBIND_T& vb);

  Object* Covering(IdSpan name) const;
  Target Resolve(IdSpan name) const;
  bool SeekTable(const Object& object, size_t column, RowStore::const_iterator row,
                 Position* pos) const;
  bool SeekScalar(const Object& object, size_t column, Position* pos) const;
  bool FirstIn(const Object& object, Position* pos) const;
  bool NextIn(const Object& object, IdSpan rest, Position* pos) const;
  bool Next(IdSpan name, Position* pos) const;

  int ApplySet(const KX_VARBIND_T& vb);
  int ApplyStatus(Object& table, IdSpan index, Cell cell);
  bool ParentRowExists(const Object& table, IdSpan index) const;
  Cell* CreateRow(Object& table, IdSpan index, const Cell* status);
  void MarkReady(Object& table, Cell* row);
  void RemoveRow(Object& table, RowStore::const_iterator row);
  void RemoveRowsUnder(Object& table, IdSpan prefix);

  bool BuildColumns(const std::vector<ColumnDef>& defs, const std::string& what, Object* object,
                    std::string* error) const;
  bool CheckFree(IdSpan prefix, const std::string& what, std::string* error) const;
};

Object* MemoryMib::Impl::Covering(IdSpan name) const {
  if (lastObject != nullptr && name.StartsWith(lastObject->prefix)) return lastObject;
  auto it = objects.upper_bound(name);
  if (it == objects.begin()) return nullptr;
  --it;
  if (!name.StartsWith(it->first)) return nullptr;
  lastObject = it->second.get();
  return lastObject;
}

MemoryMib::~MemoryMib() = default;
MemoryMib::MemoryMib() : impl_(new Impl) {}

Target MemoryMib::Impl::Resolve(IdSpan name) const {
  Target target;
  target.object = Covering(name);
  if (target.object == nullptr) return target;
  const Object& object = *target.object;
  size_t at = object.prefix.size();
  if (name.count <= at) return target;
  target.column = object.FindColumn(name[at]);
  target.index = name.From(at + 1);
  if (!object.isTable) {
    target.wellFormed = target.index.count == 1 && target.index[0] == 0;
    return target;
  }
  target.wellFormed = target.index.count == object.indexDepth;
  for (size_t i = 0; target.wellFormed && i < target.index.count; ++i) {
    target.wellFormed = target.index[i] >= object.indexMin && target.index[i] <= object.indexMax;
  }
  return target;
}

int MemoryMib::Get(KX_VARBIND_T* vb) {
  if (vb == nullptr) return 0;
  Target target = impl_->Resolve(NameOf(vb->name));
  if (target.column < 0 || !target.wellFormed) {
    KXVarBindFreeValue(vb);
    return 0;
  }
  const Object& object = *target.object;
  const KX_MIB_REG_T& reg = object.columns[target.column].reg;
  const Cell* cell = nullptr;
  if (!object.isTable) {
    cell = &object.scalars[target.column];
  } else {
    const Cell* row = object.rows.Find(target.index);
    if (row != nullptr) cell = &row[target.column];
  }
  if (cell == nullptr || cell->unset()) {
    KXVarBindSetType(vb, KX_ASN_NO_SUCH_INSTANCE);
    return 1;
  }
  return CellToValue(reg.type, *cell, &vb->value);
}

// The first instance that holds a value at or after (column, row) in get-next order: by
// column, then by row; unset cells are skipped.
bool MemoryMib::Impl::SeekTable(const Object& object, size_t column, RowStore::const_iterator row,
                                Position* pos) const {
  for (; column < object.columns.size(); ++column, row = object.rows.begin()) {
    for (; row != object.rows.end(); ++row) {
      if (!row->second[column].unset()) {
        object.rows.Remember(row);
        *pos = Position{&object, column, row->first.span(), row->second};
        return true;
      }
    }
  }
  return false;
}

bool MemoryMib::Impl::SeekScalar(const Object& object, size_t column, Position* pos) const {
  for (; column < object.columns.size(); ++column) {
    if (!object.scalars[column].unset()) {
      *pos = Position{&object, column, IdSpan(kScalarIndex, 1), nullptr};
      return true;
    }
  }
  return false;
}

bool MemoryMib::Impl::FirstIn(const Object& object, Position* pos) const {
  if (object.isTable) return SeekTable(object, 0, object.rows.begin(), pos);
  return SeekScalar(object, 0, pos);
}

// `rest` is the part of the name after the object's prefix.
bool MemoryMib::Impl::NextIn(const Object& object, IdSpan rest, Position* pos) const {
  if (rest.count == 0) return FirstIn(object, pos);
  size_t column = object.LowerColumn(rest[0]);
  bool sameColumn = column < object.columns.size() && object.columns[column].number == rest[0];
  if (object.isTable) {
    if (object.rows.empty()) return false;
    if (sameColumn) return SeekTable(object, column, object.rows.UpperBound(rest.From(1)), pos);
    return SeekTable(object, column, object.rows.begin(), pos);
  }
  IdSpan scalarIndex(kScalarIndex, 1);
  if (sameColumn && CompareIds(scalarIndex, rest.From(1)) <= 0) ++column;
  return SeekScalar(object, column, pos);
}

bool MemoryMib::Impl::Next(IdSpan name, Position* pos) const {
  // A walk stays in one object for most of its steps: try the last one found before the map.
  Object* under = Covering(name);
  if (under != nullptr && NextIn(*under, name.From(under->prefix.size()), pos)) return true;
  for (auto it = objects.upper_bound(name); it != objects.end(); ++it) {
    if (FirstIn(*it->second, pos)) {
      lastObject = it->second.get();
      return true;
    }
  }
  return false;
}

int MemoryMib::GetNext(KX_VARBIND_T* vb) {
  if (vb == nullptr) return 0;
  Position pos;
  if (!impl_->Next(NameOf(vb->name), &pos)) {
    KXVarBindSetType(vb, KX_ASN_END_OF_MIB_VIEW);
    return 1;
  }
  const Object& object = *pos.object;
  const Column& column = object.columns[pos.column];
  size_t at = object.prefix.size();
  size_t count = at + 1 + pos.index.count;
  // A walk passes names of one length: the binding's buffer then already fits.
  if (count > UINT32_MAX ||
      (count != vb->name.count && !KXObjidRealloc(&vb->name, static_cast<uint32_t>(count)))) {
    KXVarBindFreeValue(vb);
    return 0;
  }
  std::copy(object.prefix.begin(), object.prefix.end(), vb->name.ids);
  vb->name.ids[at] = column.number;
  std::copy(pos.index.ids, pos.index.ids + pos.index.count, vb->name.ids + at + 1);
  const Cell& cell = pos.row != nullptr ? pos.row[pos.column] : object.scalars[pos.column];
  return CellToValue(column.reg.type, cell, &vb->value);
}

bool MemoryMib::Impl::ParentRowExists(const Object& table, IdSpan index) const {
  if (table.parent == nullptr) return true;
  return table.parent->rows.Find(IdSpan(index.ids, index.count - 1)) != nullptr;
}

// Adds the absent row `index` with its defaults (and the status cell, if given); returns its
// cells.
Cell* MemoryMib::Impl::CreateRow(Object& table, IdSpan index, const Cell* status) {
  Touch(table, index);
  Cell* row = table.rows.Insert(index, table.defaults.data());
  if (status != nullptr && table.statusPos >= 0) row[table.statusPos] = *status;
  return row;
}

// A RowStatus row that was waiting for values (notReady) becomes notInService once it has them.
void MemoryMib::Impl::MarkReady(Object& table, Cell* row) {
  if (table.statusStyle != StatusStyle::kRowStatus) return;
  Cell& status = row[table.statusPos];
  if (status.integer() == kNotReady && RowComplete(table, row)) status.set_integer(kNotInService);
}

void MemoryMib::Impl::RemoveRowsUnder(Object& table, IdSpan prefix) {
  // The children's removals and Touch's lookups change only other tables and this table's
  // cursor, never this tree, so `row` stays valid until its own erase.
  auto row = table.rows.LowerBound(prefix);
  while (row != table.rows.end() && row->first.span().StartsWith(prefix)) {
    for (Object* child : table.children) RemoveRowsUnder(*child, row->first.span());
    Touch(table, row->first.span());
    row = table.rows.Erase(row);
  }
}

void MemoryMib::Impl::RemoveRow(Object& table, RowStore::const_iterator row) {
  for (Object* child : table.children) RemoveRowsUnder(*child, row->first.span());
  Touch(table, row->first.span());
  table.rows.Erase(row);
}

// Runs a status request on a table row; `cell` holds the value, already checked against the
// registration and, for integer styles, known as a request.
int MemoryMib::Impl::ApplyStatus(Object& table, IdSpan index, Cell cell) {
  // Touch and the removal of child rows change no iterator of this tree; `row` stays valid.
  auto row = table.rows.LowerBound(index);
  bool exists = row != table.rows.end() && CompareIds(row->first.span(), index) == 0;
  int32_t request = cell.integer();
  bool creates = false;
  bool removes = false;
  switch (table.statusStyle) {
    case StatusStyle::kRowStatus:
      creates = request == kCreateAndGo || request == kCreateAndWait;
      removes = request == kDestroy;
      // A new row lacks the values of its required columns: it cannot go active at once, and
      // waits as notReady until they are set.
      if (request == kCreateAndGo && table.hasRequired && !exists) {
        return KX_SNMP_INCONSISTENT_VALUE;
      }
      if (creates) {
        cell.set_integer(request == kCreateAndGo ? kActive
                         : table.hasRequired     ? kNotReady
                                                 : kNotInService);
      }
      break;
    case StatusStyle::kEntryStatus:
      creates = request == kCreateRequest;
      removes = request == kInvalid;
      if (creates) cell.set_integer(kUnderCreation);
      break;
    case StatusStyle::kStringStatus:
      creates = cell.BytesEqual(kNewText, kNewTextLength);
      removes = cell.size() == 0;
      break;
    case StatusStyle::kNone:
      break;
  }
  if (removes) {
    if (exists) RemoveRow(table, row);
    return KX_SNMP_NO_ERROR;
  }
  if (creates) {
    if (exists) return KX_SNMP_INCONSISTENT_VALUE;
    if (!ParentRowExists(table, index)) return KX_SNMP_NO_CREATION;
    CreateRow(table, index, &cell);
    return KX_SNMP_NO_ERROR;
  }
  if (!exists) return KX_SNMP_INCONSISTENT_VALUE;
  // active and notInService (RowStatus) and valid (EntryStatus) need every value; a RowStatus
  // row that lacks one stays notReady.
  bool needsValues = (table.statusStyle == StatusStyle::kRowStatus &&
                      (request == kActive || request == kNotInService)) ||
                     (table.statusStyle == StatusStyle::kEntryStatus && request == kValid);
  if (needsValues && !RowComplete(table, row->second)) return KX_SNMP_INCONSISTENT_VALUE;
  Touch(table, index);
  row->second[table.statusPos] = std::move(cell);
  return KX_SNMP_NO_ERROR;
}

// The checks follow the order in which an SNMP agent refuses a set: an unknown object, a
// read-only object, then the value against the registration, then the instance's shape, then
// whether the row exists or can come into being.
int MemoryMib::Impl::ApplySet(const KX_VARBIND_T& vb) {
  Target target = Resolve(NameOf(vb.name));
  int refusal = CheckSetTarget(target, vb.value);
  if (refusal != KX_SNMP_NO_ERROR) return refusal;
  Object& object = *target.object;
  const KX_MIB_REG_T& reg = object.columns[target.column].reg;
  bool isStatus = object.isTable && target.column == object.statusPos;

  Cell cell;
  if (!CellFromValue(reg.type, vb.value, &cell)) return kUnprocessable;
  if (!object.isTable) {
    TouchScalars(object);
    object.scalars[target.column] = std::move(cell);
    return KX_SNMP_NO_ERROR;
  }
  if (isStatus) return ApplyStatus(object, target.index, std::move(cell));

  Cell* row = object.rows.Find(target.index);
  if (row == nullptr) {
    if (!object.createOnFirstSet) {
      // A status table's row can be created, just not by this column.
      return object.statusStyle == StatusStyle::kNone ? KX_SNMP_NO_CREATION
                                                      : KX_SNMP_INCONSISTENT_NAME;
    }
    if (!ParentRowExists(object, target.index)) return KX_SNMP_NO_CREATION;
    Cell created;
    if (object.statusPos >= 0) {
      // An implicitly created row of a status table starts as createAndWait would leave it
      // (notReady becomes notInService below once this value completes the row).
      if (object.statusStyle == StatusStyle::kRowStatus) {
        created.set_integer(object.hasRequired ? kNotReady : kNotInService);
      }
      if (object.statusStyle == StatusStyle::kEntryStatus) created.set_integer(kUnderCreation);
      if (object.statusStyle == StatusStyle::kStringStatus) {
        if (!created.SetBytes(kNewText, kNewTextLength)) return kUnprocessable;
      }
    }
    row = CreateRow(object, target.index, object.statusPos >= 0 ? &created : nullptr);
  }
  Touch(object, target.index);
  row[target.column] = std::move(cell);
  MarkReady(object, row);
  return KX_SNMP_NO_ERROR;
}

int MemoryMib::Set(KX_VARBIND_T* vb, int* errorStatus) {
  if (vb == nullptr || errorStatus == nullptr) return 0;
  if (vb->name.count > 0 && vb->name.ids == nullptr) return 0;
  int status = impl_->ApplySet(*vb);
  if (status == kUnprocessable) return 0;
  *errorStatus = status;
  if (status == KX_SNMP_NO_ERROR && impl_->hook && impl_->journal) {
    impl_->HoldHookCall(*vb);
  } else if (status == KX_SNMP_NO_ERROR && impl_->hook) {
    auto hook = impl_->hook;  // the hook may replace itself; keep this one alive
    (*hook)(*vb);
  }
  return 1;
}

const KX_MIB_REG_T* MemoryMib::GetReg(const uint32_t* ids, uint32_t count) {
  if (ids == nullptr && count > 0) return nullptr;
  Target target = impl_->Resolve(IdSpan(ids, count));
  if (target.column < 0) return nullptr;
  return &target.object->columns[target.column].reg;
}

bool MemoryMib::Impl::BuildColumns(const std::vector<ColumnDef>& defs, const std::string& what,
                                   Object* object, std::string* error) const {
  if (defs.empty()) return Refuse(error, what, "no columns");
  std::vector<const ColumnDef*> sorted;
  for (const ColumnDef& def : defs) sorted.push_back(&def);
  std::sort(sorted.begin(), sorted.end(),
            [](const ColumnDef* a, const ColumnDef* b) { return a->column < b->column; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    const ColumnDef& def = *sorted[i];
    std::string column = "column " + std::to_string(def.column);
    if (i > 0 && sorted[i - 1]->column == def.column) {
      return Refuse(error, what, "duplicate " + column);
    }
    if (!SupportedType(def.type)) {
      return Refuse(error, what, column + " has unsupported type " + std::to_string(def.type));
    }
    if (def.access < KX_ACCESS_READ_ONLY || def.access > KX_ACCESS_READ_CREATE) {
      return Refuse(error, what, column + " has unknown access " + std::to_string(def.access));
    }
    Cell initial;
    if (!DefaultCell(def, &initial)) {
      return Refuse(error, what,
                    column + " default '" + def.defaultText + "' does not scan for its type");
    }
    object->columns.push_back(Column{def.column, {def.type, def.lower, def.upper, def.access}});
    object->defaults.push_back(std::move(initial));
  }
  return true;
}

bool MemoryMib::Impl::CheckFree(IdSpan prefix, const std::string& what, std::string* error) const {
  if (prefix.count == 0) return Refuse(error, what, "empty object identifier");
  auto it = objects.lower_bound(prefix);
  if (it != objects.end() && IdSpan(it->first).StartsWith(prefix)) {
    bool same = it->first.size() == prefix.count;
    return Refuse(
        error, what,
        same ? "already registered" : "overlaps the registration of " + OidText(it->first));
  }
  if (it != objects.begin() && prefix.StartsWith(std::prev(it)->first)) {
    return Refuse(error, what, "overlaps the registration of " + OidText(std::prev(it)->first));
  }
  return true;
}

bool MemoryMib::AddTable(const TableDef& def, std::string* error) {
  std::string what = "table " + OidText(def.entry);
  if (!impl_->CheckFree(def.entry, what, error)) return false;
  if (def.indexDepth == 0) return Refuse(error, what, "index depth 0");
  if (def.indexMin > def.indexMax) return Refuse(error, what, "index range is empty");
  auto object = std::make_unique<Object>();
  object->prefix = def.entry;
  object->isTable = true;
  object->indexDepth = def.indexDepth;
  object->indexMin = def.indexMin;
  object->indexMax = def.indexMax;
  object->statusStyle = def.statusStyle;
  object->createOnFirstSet = def.createOnFirstSet;
  if (!impl_->BuildColumns(def.columns, what, object.get(), error)) return false;

  if (def.statusStyle != StatusStyle::kNone) {
    std::string status = "status column " + std::to_string(def.statusColumn);
    object->statusPos = object->FindColumn(def.statusColumn);
    if (object->statusPos < 0) return Refuse(error, what, status + " is not among the columns");
    const KX_MIB_REG_T& reg = object->columns[object->statusPos].reg;
    int32_t wanted =
        def.statusStyle == StatusStyle::kStringStatus ? KX_ASN_OCTET_STRING : KX_ASN_INTEGER;
    if (reg.type != wanted)
      return Refuse(error, what, status + " has the wrong type for its style");
    if (reg.access == KX_ACCESS_READ_ONLY) return Refuse(error, what, status + " is read-only");
  } else if (def.statusColumn != 0) {
    return Refuse(error, what, "status column given without a status style");
  }
  MarkRequiredColumns(object.get());
  object->rows.SetWidth(object->columns.size());

  if (!def.parentEntry.empty()) {
    auto parent = impl_->objects.find(IdSpan(def.parentEntry));
    if (parent == impl_->objects.end() || !parent->second->isTable) {
      return Refuse(error, what, "parent table " + OidText(def.parentEntry) + " is unknown");
    }
    if (parent->second->indexDepth + 1 != def.indexDepth) {
      return Refuse(error, what,
                    "index depth " + std::to_string(def.indexDepth) + " is not parent's " +
                        std::to_string(parent->second->indexDepth) + " + 1");
    }
    object->parent = parent->second.get();
    object->parent->children.push_back(object.get());
  }
  impl_->objects.emplace(def.entry, std::move(object));
  return true;
}

bool MemoryMib::AddScalarGroup(const ScalarGroupDef& def, std::string* error) {
  std::string what = "scalar group " + OidText(def.group);
  if (!impl_->CheckFree(def.group, what, error)) return false;
  auto object = std::make_unique<Object>();
  object->prefix = def.group;
  if (!impl_->BuildColumns(def.scalars, what, object.get(), error)) return false;
  MarkRequiredColumns(object.get());
  object->scalars = object->defaults;
  impl_->objects.emplace(def.group, std::move(object));
  return true;
}

void MemoryMib::Clear() {
  for (auto& entry : impl_->objects) {
    Object& object = *entry.second;
    object.rows.Clear();
    if (!object.isTable) object.scalars = object.defaults;
  }
}

void MemoryMib::SetSetHook(std::function<void(const KX_VARBIND_T&)> hook) {
  if (hook) {
    impl_->hook = std::make_shared<const std::function<void(const KX_VARBIND_T&)>>(std::move(hook));
  } else {
    impl_->hook.reset();
  }
}

}  // namespace kxrt

// ---- Transactions ----
// A journal keeps the first image of each row and scalar group a transaction touches; later
// changes of the same row need nothing more, so a request costs one row copy per row it names
// (and per row a removal takes with it), never a copy of a table.

namespace kxrt {

void MemoryMib::Impl::Touch(Object& table, IdSpan index) {
  if (!journal) return;
  ImageMap& images = journal->rows[&table];
  if (images.find(index) != images.end()) return;
  RowImage before;
  const Cell* row = table.rows.Find(index);
  if (row != nullptr) {
    size_t width = table.columns.size();
    before.reset(new Cell[width]);
    for (size_t i = 0; i < width; ++i) before[i] = row[i];
  }
  images.emplace(IndexKey(index), std::move(before));
}

void MemoryMib::Impl::TouchScalars(Object& group) {
  if (!journal) return;
  journal->scalars.emplace(&group, group.scalars);  // keeps the first image only
}

void MemoryMib::Impl::HoldHookCall(const KX_VARBIND_T& vb) {
  KX_VARBIND_T copy;
  KXVarBindInit(&copy);
  if (KXVarBindCopy(&copy, &vb) == 0) {
    KXVarBindFree(&copy);
    throw std::bad_alloc();
  }
  journal->heldHookCalls.push_back(copy);
}

bool MemoryMib::BeginTransaction() {
  if (impl_->journal) return false;
  impl_->journal = std::make_unique<Journal>();
  return true;
}

bool MemoryMib::InTransaction() const {
  return impl_->journal != nullptr;
}

void MemoryMib::CommitTransaction() {
  std::unique_ptr<Journal> journal = std::move(impl_->journal);
  if (!journal) return;
  // The changes are final now; the hook may run console lines that set the MIB again.
  for (const KX_VARBIND_T& vb : journal->heldHookCalls) {
    if (!impl_->hook) break;
    auto hook = impl_->hook;
    (*hook)(vb);
  }
}

void MemoryMib::RollbackTransaction() {
  std::unique_ptr<Journal> journal = std::move(impl_->journal);
  if (!journal) return;
  for (auto& table : journal->rows) {
    RowStore& rows = table.first->rows;
    size_t width = rows.width();
    for (auto& image : table.second) {
      IdSpan index = image.first.span();
      auto now = rows.LowerBound(index);
      bool exists = now != rows.end() && CompareIds(now->first.span(), index) == 0;
      if (!image.second) {
        if (exists) rows.Erase(now);
      } else if (exists) {
        for (size_t i = 0; i < width; ++i) now->second[i] = std::move(image.second[i]);
      } else {
        rows.Insert(index, image.second.get());
      }
    }
  }
  for (auto& group : journal->scalars) group.first->scalars = std::move(group.second);
}

// The checks of ApplySet that need nothing but the registration, in the same order.
int MemoryMib::CheckSet(const KX_VARBIND_T& vb) {
  if (vb.name.count > 0 && vb.name.ids == nullptr) return KX_SNMP_GEN_ERR;
  return CheckSetTarget(impl_->Resolve(NameOf(vb.name)), vb.value);
}

}  // namespace kxrt
