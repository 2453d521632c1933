// The in-memory MIB: registering tables and scalar groups, and Clear.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxrt/mib.h"
#include "memory_mib_internal.h"

namespace kxrt {
namespace {

// Accepts the seven ASN types a column may have; BuildColumns refuses a column of any other type,
// so the per-type code here deals only with these.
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

// Gives the letter KXAsnValueScan takes for each supported type. Unsigned32 and Counter share 'u',
// which is why DefaultCell lets a Counter column accept a scanned Unsigned value.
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
  // For every type but IpAddress the short-circuit returns true and leaves the cell as its caller
  // constructed it; only an IpAddress needs four zero octets stored explicitly.
  if (def.defaultText.empty()) {
    static const unsigned char kZeroAddress[4] = {0, 0, 0, 0};
    return def.type != KX_ASN_IPADDRESS || cell->SetBytes(kZeroAddress, 4);
  }
  // The scanned value owns memory, so each check below only clears ok, and the single
  // KXAsnValueFree runs on success and failure alike.
  KX_ASN_VALUE_T value;
  KXAsnValueInit(&value);
  bool ok = KXAsnValueScan(ScanLetter(def.type), def.defaultText.c_str(), &value) != 0;
  // E.g. "17" for a Counter column scans with 'u' and is kept through the Counter/Unsigned
  // exception, while "ten" for an INTEGER column already fails the scan.
  ok = ok &&
       (value.type == def.type || (def.type == KX_ASN_COUNTER && value.type == KX_ASN_UNSIGNED));
  // A text that scans to anything other than four octets cannot become an IpAddress default.
  ok = ok && (def.type != KX_ASN_IPADDRESS || value.octets.length == 4);
  ok = ok && CellFromValue(def.type, value, cell);
  KXAsnValueFree(&value);
  return ok;
}

// Dotted decimal for error messages: {1, 3, 6} becomes "1.3.6", and an empty identifier gives an
// empty string.
std::string OidText(IdSpan oid) {
  std::string text;
  for (size_t i = 0; i < oid.count; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(oid[i]);
  }
  return text;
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
    // A default counts as refused only when it converts and CheckValue rejects it. E.g. an empty
    // default on a string column sized 1..32 fails the length range, while a default that cannot
    // be converted is left as it is.
    bool refused = CellToValue(reg.type, object->defaults[i], &value) &&
                   CheckValue(reg, value, false) != KX_SNMP_NO_ERROR;
    KXAsnValueFree(&value);
    if (refused) {
      object->defaults[i] = Cell::Unset();
      // hasRequired lets RowComplete skip its scan for tables without such columns, and makes
      // ApplyStatus refuse createAndGo on a new row.
      object->hasRequired = true;
    }
  }
}

// Writes "what: why" when an error string is given and returns false either way, so callers can
// return its result directly.
bool Refuse(std::string* error, const std::string& what, const std::string& why) {
  if (error != nullptr) *error = what + ": " + why;
  return false;
}
}  // namespace

// Sorts pointers to the definitions, leaving defs untouched, so columns and defaults are appended
// in ascending column order as two parallel vectors whose position i describes the same column. On
// refusal the object is left partly filled, and AddTable and AddScalarGroup then drop it.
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
    // After sorting, a duplicate sits next to its twin, so comparing neighbours finds every
    // repeat; two columns numbered 1 give "duplicate column 1".
    if (i > 0 && sorted[i - 1]->column == def.column) {
      return Refuse(error, what, "duplicate " + column);
    }
    if (!SupportedType(def.type)) {
      return Refuse(error, what, column + " has unsupported type " + std::to_string(def.type));
    }
    // The range test relies on the access constants running from READ_ONLY to READ_CREATE.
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

// Every refusal comes before the object is linked to a parent or stored, so a refused table leaves
// nothing behind; the overlap check runs first of all.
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
    // Integer styles need an INTEGER status column and the string style needs an OCTET STRING one;
    // a read-only status column could never receive a request.
    const KX_MIB_REG_T& reg = object->columns[object->statusPos].reg;
    int32_t wanted =
        def.statusStyle == StatusStyle::kStringStatus ? KX_ASN_OCTET_STRING : KX_ASN_INTEGER;
    if (reg.type != wanted)
      return Refuse(error, what, status + " has the wrong type for its style");
    if (reg.access == KX_ACCESS_READ_ONLY) return Refuse(error, what, status + " is read-only");
  } else if (def.statusColumn != 0) {
    return Refuse(error, what, "status column given without a status style");
  }
  // Runs after statusPos is known, because MarkRequiredColumns skips the status column. Done
  // earlier, a string status column whose range excludes its empty default would be unset and make
  // every row incomplete.
  MarkRequiredColumns(object.get());
  object->rows.SetWidth(object->columns.size());

  // The parent must already be a registered table with exactly one fewer index sub-identifier. So
  // child row 3.1 belongs to parent row 3, which ParentRowExists finds by dropping the last
  // sub-identifier.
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
    // Both links are raw pointers to objects owned by unique_ptr. Moving the unique_ptr into the
    // map below does not move the Object, so the links stay valid, and the children list lets the
    // removal of a parent row reach child rows.
    object->parent = parent->second.get();
    object->parent->children.push_back(object.get());
  }
  impl_->objects.emplace(def.entry, std::move(object));
  return true;
}

// Runs the same overlap and column checks as a table, without index, status or parent. scalars is
// copied from defaults after MarkRequiredColumns, so a scalar with a refused default starts unset.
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

// Empties every table and restores each scalar group to its defaults, unset ones included.
// Registrations stay, so sets work again at once.
void MemoryMib::Clear() {
  for (auto& entry : impl_->objects) {
    Object& object = *entry.second;
    object.rows.Clear();
    if (!object.isTable) object.scalars = object.defaults;
  }
}

}  // namespace kxrt
