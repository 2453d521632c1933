// The in-memory MIB: set and its checks, the row-status rules, creating and removing rows.

#include <utility>

#include "kxrt/mib.h"
#include "memory_mib_internal.h"

namespace kxrt {
#pragma GCC visibility push(hidden)
inline namespace memory_mib_internal {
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
}  // namespace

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

namespace {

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

// Whether every cell of the row holds a value.
bool RowComplete(const Object& table, const Cell* row) {
  if (!table.hasRequired) return true;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (row[i].unset()) return false;
  }
  return true;
}
}  // namespace
}  // namespace memory_mib_internal
#pragma GCC visibility pop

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

void MemoryMib::SetSetHook(std::function<void(const KX_VARBIND_T&)> hook) {
  if (hook) {
    impl_->hook = std::make_shared<const std::function<void(const KX_VARBIND_T&)>>(std::move(hook));
  } else {
    impl_->hook.reset();
  }
}

// The checks of ApplySet that need nothing but the registration, in the same order.
int MemoryMib::CheckSet(const KX_VARBIND_T& vb) {
  if (vb.name.count > 0 && vb.name.ids == nullptr) return KX_SNMP_GEN_ERR;
  return CheckSetTarget(impl_->Resolve(NameOf(vb.name)), vb.value);
}

}  // namespace kxrt
