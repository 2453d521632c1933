// The host-contract tests' control functions for the runtime (libkxrt), through its test seams.

#include <memory>
#include <string>

#include "host_control.h"
#include "kxrt/cipher.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "kxrt/settings.h"

namespace korvax::hostctl {

namespace {

// The plain in-memory MIB. AddTable and ClearRows reach it directly, bypassing the fault wrapper.
std::unique_ptr<kxrt::MemoryMib> g_mib;
std::unique_ptr<kxrt::FaultyMib> g_faulty;  // wraps g_mib; the MIB the KX functions reach
// Collects what the runtime logs until TakeLog takes it.
std::unique_ptr<kxrt::LogCapture> g_log;

// The text goes through the host interface's own parser, so the ids match what the KX functions
// produce. The temporary record is freed before returning.
kxrt::Oid ParseOid(const std::string& text) {
  KX_OBJID_T oid;
  KXObjidInit(&oid);
  KXObjidSetStr(&oid, text.c_str());
  kxrt::Oid ids(oid.ids, oid.ids + oid.count);
  KXObjidFree(&oid);
  return ids;
}

std::vector<kxrt::ColumnDef> Columns(const std::vector<ColumnSpec>& specs, bool scalars) {
  std::vector<kxrt::ColumnDef> columns;
  for (const ColumnSpec& spec : specs) {
    kxrt::ColumnDef c;
    c.column = spec.column;
    c.type = spec.type;
    c.lower = spec.lower;
    c.upper = spec.upper;
    // The runtime's zero value of these types has no script text; give rows a printable one.
    if (spec.type == KX_ASN_IPADDRESS) c.defaultText = "0.0.0.0";
    if (spec.type == KX_ASN_OBJECT_ID) c.defaultText = "0.0";
    // A column whose default its own range refuses stays unset until set, and its row cannot
    // become active; the contract tests create rows without naming every column.
    const bool ranged = spec.lower != 0 || spec.upper != 0;
    // Only a range that excludes zero gets a default. count 1..100 defaults to "1", while level
    // 0..10 keeps zero, which its range accepts.
    if (spec.type == KX_ASN_INTEGER && ranged && (spec.lower > 0 || spec.upper < 0)) {
      c.defaultText = std::to_string(spec.lower);
    }
    // Scalar columns are read-write and table columns read-create, so only a set in a table can
    // make a row.
    c.access = !spec.writable ? KX_ACCESS_READ_ONLY
                              : (scalars ? KX_ACCESS_READ_WRITE : KX_ACCESS_READ_CREATE);
    columns.push_back(c);
  }
  return columns;
}

}  // namespace

const char* HostName() {
  return "kxrt";
}

// g_faulty must be made after g_mib, which it wraps. Installing it as the current MIB sends every
// KX MIB call through the fault injection. The 64 pops unwind owners a previous test may have left
// pushed, and the settings and cipher key go back to fixed values.
void Start() {
  g_mib = std::make_unique<kxrt::MemoryMib>();
  g_faulty = std::make_unique<kxrt::FaultyMib>(*g_mib);
  kxrt::SetCurrentMib(g_faulty.get());
  g_log = std::make_unique<kxrt::LogCapture>();
  kxrt::Console& console = kxrt::Console::Instance();
  for (int i = 0; i < 64; ++i) console.PopOwner();
  console.SetBaseOwner("");
  console.SetValue("?", "");
  kxrt::CurrentSettings() = kxrt::Settings();
  kxrt::SetCipherKey(std::string(32, 'k'));
}

// The current MIB is unset before the objects go, and the wrapper is destroyed before the MIB it
// refers to.
void Stop() {
  kxrt::SetCurrentMib(nullptr);
  g_faulty.reset();
  g_mib.reset();
  g_log.reset();
  kxrt::ClearCipherKey();
}

// The error text is dropped; callers see only whether the table was added.
bool AddTable(const TableSpec& table) {
  std::string error;
  if (table.scalars) {
    kxrt::ScalarGroupDef def;
    def.group = ParseOid(table.entry);
    def.scalars = Columns(table.columns, true);
    return g_mib->AddScalarGroup(def, &error);
  }
  kxrt::TableDef def;
  def.entry = ParseOid(table.entry);
  def.columns = Columns(table.columns, false);
  def.indexDepth = table.indexDepth;
  def.statusColumn = table.statusColumn;
  switch (table.style) {
    case StatusStyle::kNone:
      def.statusStyle = kxrt::StatusStyle::kNone;
      break;
    case StatusStyle::kRowStatus:
      def.statusStyle = kxrt::StatusStyle::kRowStatus;
      break;
    case StatusStyle::kEntryStatus:
      def.statusStyle = kxrt::StatusStyle::kEntryStatus;
      break;
    case StatusStyle::kStringStatus:
      def.statusStyle = kxrt::StatusStyle::kStringStatus;
      break;
  }
  def.createOnFirstSet = table.createOnFirstSet;
  if (!table.parentEntry.empty()) def.parentEntry = ParseOid(table.parentEntry);
  return g_mib->AddTable(def, &error);
}

void ClearRows() {
  g_mib->Clear();
}

bool Execute(const std::string& line) {
  return kxrt::Console::Instance().Execute(line);
}

std::string Value(const std::string& name) {
  return kxrt::Console::Instance().Value(name);
}

std::string TakeLog() {
  return g_log->Take();
}

// Counts only get-next calls made through g_faulty, which is the MIB the KX functions reach.
void FailGetNext(int n) {
  g_faulty->FailNth(kxrt::FaultyMib::Op::kGetNext, n, 0);
}

}  // namespace korvax::hostctl
