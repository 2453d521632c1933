// scale_bench: table families described as data, their MIB, configurators and values.

#include "scale_bench_tables.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kxrt/cipher.h"
#include "scale_bench.h"

inline namespace scale_bench {

namespace {

// The order here is the order of FamilyNames after "all", and the column order of the "all"
// family, whose columns AddKinds numbers in this sequence.
constexpr Kind kAllKinds[] = {Kind::kText,    Kind::kInt,   Kind::kEnum,     Kind::kHex,
                              Kind::kDecimal, Kind::kIp,    Kind::kUnsigned, Kind::kTicks,
                              Kind::kOid,     Kind::kCipher};

// Enumeration value v+1 is named kEnumNames[v]; ValueOf gives enum columns s % 4 + 1, so their
// values are always 1..4 and always have a name.
const char* const kEnumNames[] = {"up", "down", "testing", "dormant"};

// Base property name of a column of each kind; AddKinds appends the copy number from the second
// copy on.
const char* ColumnBase(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "descr";
    case Kind::kInt:
      return "offset";
    case Kind::kEnum:
      return "state";
    case Kind::kHex:
      return "mac";
    case Kind::kDecimal:
      return "addr";
    case Kind::kIp:
      return "ip";
    case Kind::kUnsigned:
      return "speed";
    case Kind::kTicks:
      return "uptime";
    case Kind::kOid:
      return "ident";
    case Kind::kCipher:
      return "secret";
  }
  return "col";
}

// Numbers the new columns consecutively from *column and leaves *column one past the last.
// Example: kinds {kInt, kHex}, copies 2, *column 2 gives offset=2, mac=3, offset2=4, mac2=5, and
// *column ends at 6.
void AddKinds(TableShape* t, const std::vector<Kind>& kinds, int copies, uint32_t* column) {
  for (int c = 0; c < copies; ++c) {
    for (Kind kind : kinds) {
      std::string name = ColumnBase(kind);
      if (c > 0) name += std::to_string(c + 1);
      t->cols.push_back(ColShape{(*column)++, name, kind});
    }
  }
}

// Only enciphered columns pass a nonzero lower bound (see AddTables).
kxrt::ColumnDef Column(uint32_t n, int32_t type, int32_t lower = 0) {
  kxrt::ColumnDef c;
  c.column = n;
  c.type = type;
  c.lower = lower;
  return c;
}

// Dotted text of an OID, e.g. {1,3,6} gives "1.3.6"; an empty OID gives an empty string.
std::string OidText(const kxrt::Oid& oid) {
  std::string text;
  for (uint32_t id : oid) text += (text.empty() ? "" : ".") + std::to_string(id);
  return text;
}

// The configurator of one table of the family (and, through recursion, of its children).
void MakeConfigurators(const TableShape& t, korvax::IConfigurator* parent,
                       std::vector<std::unique_ptr<korvax::IConfigurator>>* out) {
  const std::string oid = OidText(t.entry);
  // A top-level table gets a RowStatus configurator with its status and owner columns; a child is
  // created against its parent's configurator.
  korvax::IConfigurator* c =
      parent == nullptr
          ? korvax::IConfigurator::Create(
                t.name.c_str(), "bench table", oid.c_str(), korvax::IConfigurator::eRowStatus,
                static_cast<int>(t.statusColumn), static_cast<int>(t.ownerColumn))
          : korvax::IConfigurator::Create(t.name.c_str(), "bench table", oid.c_str(), *parent);
  // `out` takes ownership in creation order, parent before its descendants; FamilyBench's
  // destructor relies on this to remove children first.
  out->emplace_back(c);
  for (const ColShape& col : t.cols) {
    const int n = static_cast<int>(col.column);
    switch (col.kind) {
      case Kind::kInt:
      case Kind::kEnum:
        c->AddIntCol(n, col.name.c_str(), "a column");
        break;
      case Kind::kUnsigned:
      case Kind::kTicks:
        c->AddUnsCol(n, col.name.c_str(), "a column");
        break;
      default:
        c->AddStrCol(n, col.name.c_str(), "a column");
        break;
    }
    // The string format is set after the column is added.
    if (col.kind == Kind::kHex) c->SetStrFmt(n, korvax::IConfigurator::eFmtHex);
    if (col.kind == Kind::kDecimal) c->SetStrFmt(n, korvax::IConfigurator::eFmtDecimal);
    if (col.kind == Kind::kEnum) {
      for (int v = 0; v < 4; ++v) c->AddEnum(n, v + 1, kEnumNames[v]);
    }
  }
  // The child is made only after this configurator is registered.
  c->Register();
  if (t.child != nullptr) {
    const size_t child = out->size();
    // The recursion emplaces the child's configurator first, at index `child`, and any
    // grandchildren after it, so (*out)[child] is the direct child.
    MakeConfigurators(*t.child, c, out);
    c->AddChild(*(*out)[child], static_cast<int>(t.sizeColumn));
  }
}

// Builds one TableDef per table and recurses down the family; a top-level call passes an empty
// parentEntry.
void AddTables(const TableShape& t, const kxrt::Oid& parentEntry, kxrt::MemoryMib& mib) {
  kxrt::TableDef def;
  def.entry = t.entry;
  for (const ColShape& col : t.cols)
    def.columns.push_back(Column(col.column, AsnType(col.kind),
                                 col.kind == Kind::kCipher ? KX_ENCIPHERED_LOWER_BOUND : 0));
  if (t.statusColumn != 0) {
    def.columns.push_back(Column(t.statusColumn, KX_ASN_INTEGER));
    def.statusColumn = t.statusColumn;
    def.statusStyle = kxrt::StatusStyle::kRowStatus;
  }
  if (t.ownerColumn != 0) def.columns.push_back(Column(t.ownerColumn, KX_ASN_OCTET_STRING));
  if (t.sizeColumn != 0) def.columns.push_back(Column(t.sizeColumn, KX_ASN_INTEGER));
  // Status, owner and size columns are appended after the data columns; sorting puts all of them
  // in column number order. For svc: 2,3,4,5 then 7,6,8 become 2..8.
  std::sort(def.columns.begin(), def.columns.end(),
            [](const kxrt::ColumnDef& a, const kxrt::ColumnDef& b) { return a.column < b.column; });
  def.indexDepth = t.depth;
  // Only child tables get createOnFirstSet and a parent entry.
  if (!parentEntry.empty()) {
    def.createOnFirstSet = true;
    def.parentEntry = parentEntry;
  }
  std::string error;
  if (!mib.AddTable(def, &error)) Fail(error);
  if (t.child != nullptr) AddTables(*t.child, t.entry, mib);
}

// Owns one varbind reused for every direct set; `sets` counts the sets that succeeded.
struct Binding {
  Binding() { KXVarBindInit(&vb); }
  ~Binding() { KXVarBindFree(&vb); }
  void Set(const kxrt::Oid& entry, uint32_t column, const uint32_t* index, uint32_t depth) {
    // Name is entry, column, then `depth` index ids. Example: a 9-id entry at depth 2 gives 12
    // ids.
    const uint32_t count = static_cast<uint32_t>(entry.size() + 1 + depth);
    // Reallocates only when the length changes, so runs of sets at one depth reuse the name.
    if (vb.name.count != count && !KXObjidRealloc(&vb.name, count)) Fail("out of memory");
    uint32_t k = 0;
    for (uint32_t id : entry) vb.name.ids[k++] = id;
    vb.name.ids[k++] = column;
    for (uint32_t d = 0; d < depth; ++d) vb.name.ids[k++] = index[d];
    int status = 0;
    // A set counts only when the call returns 1 and the status is 0; anything else stops the
    // bench.
    if (KXMibSet(&vb, &status) != 1 || status != 0) Fail("a direct set was refused");
    ++sets;
  }
  void SetInt(const kxrt::Oid& entry, uint32_t column, const uint32_t* index, uint32_t depth,
              int value) {
    KXVarBindSetType(&vb, KX_ASN_INTEGER);
    vb.value.integer = value;
    Set(entry, column, index, depth);
  }
  KX_VARBIND_T vb;
  long sets = 0;
};

// Sets every data column from ValueOf, then the child count, then recurses into childRows child
// rows, writing the child's index id at index[depth].
void FillRows(const TableShape& t, uint32_t* index, uint32_t depth, Binding& b) {
  for (const ColShape& col : t.cols) {
    ValueOf(col, index, depth, &b.vb.value);
    b.Set(t.entry, col.column, index, depth);
  }
  if (t.sizeColumn != 0)
    b.SetInt(t.entry, t.sizeColumn, index, depth, static_cast<int>(t.childRows));
  // The depth cap keeps index[depth] inside the caller's 8-entry index array.
  if (t.child == nullptr || depth >= 7) return;
  for (uint32_t j = 1; j <= t.childRows; ++j) {
    index[depth] = j;
    FillRows(*t.child, index, depth + 1, b);
  }
}

}  // namespace

// Text, hex, decimal and cipher kinds all fall through to OCTET STRING; only the console format
// tells hex and decimal apart.
int32_t AsnType(Kind kind) {
  switch (kind) {
    case Kind::kInt:
    case Kind::kEnum:
      return KX_ASN_INTEGER;
    case Kind::kIp:
      return KX_ASN_IPADDRESS;
    case Kind::kUnsigned:
      return KX_ASN_UNSIGNED;
    case Kind::kTicks:
      return KX_ASN_TIMETICKS;
    case Kind::kOid:
      return KX_ASN_OBJECT_ID;
    default:
      return KX_ASN_OCTET_STRING;
  }
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "text";
    case Kind::kInt:
      return "int";
    case Kind::kEnum:
      return "enum";
    case Kind::kHex:
      return "hex";
    case Kind::kDecimal:
      return "decimal";
    case Kind::kIp:
      return "ip";
    case Kind::kUnsigned:
      return "unsigned";
    case Kind::kTicks:
      return "ticks";
    case Kind::kOid:
      return "oid";
    case Kind::kCipher:
      return "cipher";
  }
  return "?";
}

// Picks the column whose name sorts first. Example: svc's name, descr, level, mode gives descr,
// column 3; port's port, label gives label, column 2. cols must not be empty, since front() is
// read.
uint32_t TableShape::WalkColumn() const {
  const ColShape* first = &cols.front();
  for (const ColShape& col : cols)
    if (col.name < first->name) first = &col;
  return first->column;
}

// "all" first, then one name per kind in kAllKinds order.
std::vector<std::string> FamilyNames() {
  std::vector<std::string> names = {"all"};
  for (Kind kind : kAllKinds) names.push_back(KindName(kind));
  return names;
}

// "all" takes each kind once; a single kind name takes that kind in two copies. An unknown name
// fails.
std::unique_ptr<TableShape> MakeFamily(const std::string& family) {
  std::vector<Kind> kinds;
  int copies = 1;
  if (family == "all") {
    kinds.assign(std::begin(kAllKinds), std::end(kAllKinds));
  } else {
    for (Kind kind : kAllKinds)
      if (family == KindName(kind)) kinds.push_back(kind);
    if (kinds.empty()) Fail("no table family " + family);
    copies = 2;
  }
  // dev (1.3.6.1.4.1.4242.50.1): a name, the kinds, status 30, owner 31, child count 32;
  // link (…51.1) under it, two rows a device: a label and the kinds;
  // hop (…52.1) under each link, one row: the kinds.
  auto dev = std::make_unique<TableShape>();
  dev->name = "dev";
  dev->entry = {1, 3, 6, 1, 4, 1, 4242, 50, 1};
  // Column 1 is the name, so the kinds start at 2.
  uint32_t column = 2;
  dev->cols.push_back(ColShape{1, "name", Kind::kText});
  AddKinds(dev.get(), kinds, copies, &column);
  dev->statusColumn = 30;
  dev->ownerColumn = 31;
  dev->sizeColumn = 32;
  dev->childRows = 2;
  auto link = std::make_unique<TableShape>();
  link->name = "link";
  link->entry = {1, 3, 6, 1, 4, 1, 4242, 51, 1};
  link->depth = 2;
  column = 2;
  link->cols.push_back(ColShape{1, "label", Kind::kText});
  AddKinds(link.get(), kinds, 1, &column);
  link->childRows = 1;
  auto hop = std::make_unique<TableShape>();
  hop->name = "hop";
  hop->entry = {1, 3, 6, 1, 4, 1, 4242, 52, 1};
  hop->depth = 3;
  // The grandchild has no label column, so its kinds start at 1.
  column = 1;
  AddKinds(hop.get(), kinds, 1, &column);
  link->child = std::move(hop);
  dev->child = std::move(link);
  return dev;
}

// Column numbers match the direct floors: status 7, owner 6, child count 8, and one port row per
// svc row at index {i, 1}.
std::unique_ptr<TableShape> SvcFamily() {
  auto svc = std::make_unique<TableShape>();
  svc->name = "svc";
  svc->entry = kSvcEntry;
  svc->cols = {{2, "name", Kind::kText},
               {3, "descr", Kind::kText},
               {4, "level", Kind::kInt},
               {5, "mode", Kind::kInt}};
  svc->statusColumn = 7;
  svc->ownerColumn = 6;
  svc->sizeColumn = 8;
  svc->childRows = 1;
  auto port = std::make_unique<TableShape>();
  port->name = "port";
  port->entry = kPortEntry;
  port->depth = 2;
  port->cols = {{1, "port", Kind::kInt}, {2, "label", Kind::kText}};
  svc->child = std::move(port);
  return svc;
}

// Values are a pure function of column and index. Seed example: column 4, index {3} gives s =
// 4*31+3 = 127 and ids "3"; a kInt column gets 127 % 20001 - 10000 = -9873, an enum gets 127 % 4 +
// 1 = 4 (dormant).
void ValueOf(const ColShape& col, const uint32_t* index, uint32_t depth, KX_ASN_VALUE_T* value) {
  uint32_t s = col.column;
  for (uint32_t d = 0; d < depth; ++d) s = s * 31 + index[d];
  std::string ids;
  for (uint32_t d = 0; d < depth; ++d) ids += (d > 0 ? "." : "") + std::to_string(index[d]);
  // The old value is freed only when the type changes, so repeated sets of one type reuse the
  // storage.
  auto setOctets = [&](int32_t type, const void* data, size_t length) {
    if (value->type != type) {
      KXAsnValueFree(value);
      value->type = type;
    }
    if (!KXOctetStringSetN(&value->octets, data, length)) Fail("out of memory");
  };
  auto setInt = [&](int32_t type, int32_t number) {
    if (value->type != type) {
      KXAsnValueFree(value);
      value->type = type;
    }
    value->integer = number;
  };
  switch (col.kind) {
    case Kind::kText: {
      // A name is one bare word; other texts have blanks and a comma, so they are quoted.
      const std::string text = col.name == "name" || col.name == "label"
                                   ? col.name + "-" + ids
                                   : "front end " + ids + " of the north cluster, rack 12";
      setOctets(KX_ASN_OCTET_STRING, text.data(), text.size());
      break;
    }
    case Kind::kInt:
      setInt(KX_ASN_INTEGER, static_cast<int32_t>(s % 20001) - 10000);
      break;
    case Kind::kEnum:
      setInt(KX_ASN_INTEGER, static_cast<int32_t>(s % 4) + 1);
      break;
    case Kind::kHex: {
      // Two fixed leading bytes, then the four bytes of s, most significant first.
      const unsigned char mac[6] = {0x02,
                                    0x42,
                                    static_cast<unsigned char>(s >> 24),
                                    static_cast<unsigned char>(s >> 16),
                                    static_cast<unsigned char>(s >> 8),
                                    static_cast<unsigned char>(s)};
      setOctets(KX_ASN_OCTET_STRING, mac, sizeof mac);
      break;
    }
    case Kind::kDecimal:
    case Kind::kIp: {
      // A first byte of 10, then the low three bytes of s, both for the dotted-decimal string and
      // for the IpAddress.
      const unsigned char addr[4] = {10, static_cast<unsigned char>(s >> 16),
                                     static_cast<unsigned char>(s >> 8),
                                     static_cast<unsigned char>(s)};
      setOctets(col.kind == Kind::kIp ? KX_ASN_IPADDRESS : KX_ASN_OCTET_STRING, addr, sizeof addr);
      break;
    }
    case Kind::kUnsigned:
      // The product wraps in 32-bit unsigned arithmetic before the cast, which is how values above
      // 2^31 arise.
      setInt(KX_ASN_UNSIGNED, static_cast<int32_t>(s * 2654435761u));
      break;
    case Kind::kTicks:
      // At most 3999999 * 100 = 399999900, which fits in int32.
      setInt(KX_ASN_TIMETICKS, static_cast<int32_t>((s % 4000000u) * 100u));
      break;
    case Kind::kOid: {
      if (value->type != KX_ASN_OBJECT_ID) {
        KXAsnValueFree(value);
        value->type = KX_ASN_OBJECT_ID;
      }
      const uint32_t prefix[] = {1, 3, 6, 1, 4, 1, 4242, 9};
      // The value is the fixed 8-id prefix followed by the row's index ids.
      if (!KXObjidRealloc(&value->oid, 8 + depth)) Fail("out of memory");
      for (uint32_t k = 0; k < 8; ++k) value->oid.ids[k] = prefix[k];
      for (uint32_t d = 0; d < depth; ++d) value->oid.ids[8 + d] = index[d];
      break;
    }
    case Kind::kCipher: {
      // The plain text is set here; the table's column carries KX_ENCIPHERED_LOWER_BOUND from
      // AddTables.
      const std::string text = "secret-" + ids;
      setOctets(KX_ASN_OCTET_STRING, text.data(), text.size());
      break;
    }
  }
}

FamilyBench::FamilyBench(const TableShape& s) : shape(s) {
  // The host's key for the enciphered columns (any 32 bytes; the runtime's own, not the
  // library's, state).
  kxrt::SetCipherKey(std::string(32, 'k'));
  // The MIB is made current before its tables are added and the configurators are created.
  kxrt::SetCurrentMib(&mib);
  AddTables(shape, {}, mib);
  MakeConfigurators(shape, nullptr, &configurators);
}

FamilyBench::~FamilyBench() {
  // Children first: a parent may still name its child while it goes.
  while (!configurators.empty()) configurators.pop_back();
  // The current MIB is cleared only after every configurator is gone.
  kxrt::SetCurrentMib(nullptr);
}

// Each row goes through createAndWait, owner, the columns and child rows, then active. Odd rows
// get owner cfgB and even rows cfgA, so for n=3 row 2 alone is cfgA's. `t` must have status and
// owner columns.
long FillFamily(const TableShape& t, uint32_t n) {
  Binding b;
  uint32_t index[8] = {};
  for (uint32_t i = 1; i <= n; ++i) {
    index[0] = i;
    b.SetInt(t.entry, t.statusColumn, index, 1, 5);  // createAndWait
    // SetInt left the binding typed INTEGER, so the type is switched before the owner's octets are
    // stored.
    KXVarBindSetType(&b.vb, KX_ASN_OCTET_STRING);
    const char* owner = i % 2 == 0 ? "cfgA" : "cfgB";
    if (!KXOctetStringSetN(&b.vb.value.octets, owner, 4)) Fail("out of memory");
    b.Set(t.entry, t.ownerColumn, index, 1);
    FillRows(t, index, 1, b);
    b.SetInt(t.entry, t.statusColumn, index, 1, 1);  // active
  }
  return b.sets;
}

}  // namespace scale_bench
