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
#include <cstdint>

#include "kxrt/mib.h"
#include "memory_mib_internal.h"

namespace kxrt {
namespace {

const uint32_t kScalarIndex[1] = {0};

}  // namespace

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

const KX_MIB_REG_T* MemoryMib::Impl::RecentReg(IdSpan name) const {
  // Registrations never overlap, so an object whose prefix begins the name is the one it lies
  // under, and the sub-identifier after that prefix names the column, as Resolve finds them.
  // The prefix is compared from its end: tables registered side by side differ there.
  for (const RecentColumn& recent : recentColumns) {
    if (recent.object == nullptr) continue;
    const Oid& prefix = recent.object->prefix;
    const size_t at = prefix.size();
    const Column& column = recent.object->columns[recent.column];
    if (name.count <= at || name[at] != column.number) continue;
    size_t same = at;
    while (same > 0 && name[same - 1] == prefix[same - 1]) --same;
    if (same == 0) return &column.reg;
  }
  return nullptr;
}

void MemoryMib::Impl::RememberColumn(const Object& object, size_t column) const {
  recentColumns[nextRecentColumn] = RecentColumn{&object, column};
  nextRecentColumn = (nextRecentColumn + 1) % kRecentColumns;
}

const KX_MIB_REG_T* MemoryMib::GetReg(const uint32_t* ids, uint32_t count) {
  if (ids == nullptr && count > 0) return nullptr;
  const IdSpan name(ids, count);
  if (const KX_MIB_REG_T* known = impl_->RecentReg(name)) return known;
  Target target = impl_->Resolve(name);
  if (target.column < 0) return nullptr;
  impl_->RememberColumn(*target.object, static_cast<size_t>(target.column));
  return &target.object->columns[target.column].reg;
}

}  // namespace kxrt
