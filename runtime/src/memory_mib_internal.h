// The pieces of the in-memory MIB (kxrt::MemoryMib) shared by its files; not installed:
//   memory_mib.cc               lookups, get and get-next
//   memory_mib_set.cc           set and its checks, row status, creating and removing rows
//   memory_mib_registration.cc  registering tables and scalar groups, Clear
//   memory_mib_transaction.cc   transactions
//   row_store.h                 the rows of one table

#ifndef KXRT_MEMORY_MIB_INTERNAL_H_
#define KXRT_MEMORY_MIB_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvax/kx_host.h"
#include "kxrt/mib.h"
#include "mib_cell.h"
#include "mib_order.h"
#include "row_store.h"

namespace kxrt {
// An inline namespace: inside kxrt these read as the MIB's own names, as they did in its one
// file, while their linker names cannot meet another file's of the same name. Hidden, as they
// were there: libkxrt exports none of them, nor the B-tree made for them.
#pragma GCC visibility push(hidden)
inline namespace memory_mib_internal {

// A row's cells as the journal keeps them; null: the row did not exist.
using RowImage = std::unique_ptr<Cell[]>;
using ImageMap = std::map<IndexKey, RowImage, IdLess>;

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

inline IdSpan NameOf(const KX_OBJID_T& oid) {
  return IdSpan(oid.ids, oid.count);
}

// The refusal that the registration alone gives a value for a writable object, or noError
// (memory_mib_set.cc).
int CheckValue(const KX_MIB_REG_T& reg, const KX_ASN_VALUE_T& value, bool emptyRemoves);

}  // namespace memory_mib_internal
#pragma GCC visibility pop

// Hidden like the types it holds.
struct __attribute__((visibility("hidden"))) MemoryMib::Impl {
  std::map<Oid, std::unique_ptr<Object>, IdLess> objects;
  // Shared so that a hook that replaces itself while running stays alive until it returns.
  std::shared_ptr<const std::function<void(const KX_VARBIND_T&)>> hook;
  std::unique_ptr<Journal> journal;  // the open transaction, or null
  // The object the last name was found under, or null. Registrations never overlap and are
  // never removed, so an object whose prefix begins a name is the one it lies under.
  mutable Object* lastObject = nullptr;
  // The columns GetReg found last, checked before a search. A configurator asks for the range
  // of a column each time a line gives it a number, and its lines take turns between a parent
  // table and its child tables, so a few are kept: one would be evicted by every other table.
  // Sound for the reason lastObject is: objects and their column vectors outlive the MIB.
  struct RecentColumn {
    const Object* object = nullptr;
    size_t column = 0;  // position in object->columns
  };
  static constexpr size_t kRecentColumns = 4;
  mutable RecentColumn recentColumns[kRecentColumns];
  mutable size_t nextRecentColumn = 0;

  // Before a row or a group's scalars change: remembers them in the open transaction.
  void Touch(Object& table, IdSpan index);
  void TouchScalars(Object& group);
  void HoldHookCall(const KX_VARBIND_T& vb);

  Object* Covering(IdSpan name) const;
  Target Resolve(IdSpan name) const;
  // The registration of the column name lies in, from recentColumns; null when none of them
  // holds it (the name may still have one: Resolve tells).
  const KX_MIB_REG_T* RecentReg(IdSpan name) const;
  void RememberColumn(const Object& object, size_t column) const;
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

}  // namespace kxrt

#endif  // KXRT_MEMORY_MIB_INTERNAL_H_
