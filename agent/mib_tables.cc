/*
 * Turns parsed table definitions into the runtime MIB's descriptions and registers them. Each
 * definition becomes a kxrt::TableDef or, for the scalars kind, a kxrt::ScalarGroupDef, both built
 * by one column conversion. RegisterTables resolves parents through a map by command and stops at
 * the first registration the MIB refuses.
 */
#include "mib_tables.h"

#include <map>
#include <set>

namespace kxagent {
namespace {

// Any value not listed, like kNone, ends in kxrt::StatusStyle::kNone.
kxrt::StatusStyle ToMibStyle(StatusStyle style) {
  switch (style) {
    case StatusStyle::kEntryStatus:
      return kxrt::StatusStyle::kEntryStatus;
    case StatusStyle::kRowStatus:
      return kxrt::StatusStyle::kRowStatus;
    case StatusStyle::kStringStatus:
      return kxrt::StatusStyle::kStringStatus;
    case StatusStyle::kNone:
      break;
  }
  return kxrt::StatusStyle::kNone;
}

// One ColumnDef per column number: a number declared again only adds a property name.
std::vector<kxrt::ColumnDef> ToColumnDefs(const TableDefinition& table) {
  std::vector<kxrt::ColumnDef> defs;
  std::set<uint32_t> seen;
  for (const ColumnDefinition& col : table.columns) {
    // A repeated number keeps the first declaration's type, access, default and range; the later
    // ones are skipped here.
    if (!seen.insert(col.number).second) continue;
    kxrt::ColumnDef def;
    def.column = col.number;
    def.type = col.type;
    def.access = col.access;
    def.defaultText = col.defaultText;
    if (col.enciphered) {
      // The mark takes the lower bound's place; the upper bound still limits the length.
      def.lower = KX_ENCIPHERED_LOWER_BOUND;
      // Without a declared range the upper bound is 0.
      def.upper = col.hasRange ? col.upper : 0;
    } else if (col.hasRange) {
      def.lower = col.lower;
      def.upper = col.upper;
    }
    defs.push_back(def);
  }
  return defs;
}

}  // namespace

namespace {

kxrt::TableDef ToTableDefWithParent(const TableDefinition& table, const TableDefinition* parent) {
  kxrt::TableDef def;
  def.entry = table.oid;
  def.columns = ToColumnDefs(table);
  def.indexDepth = table.indexDepth;
  def.indexMin = table.indexMin;
  def.indexMax = table.indexMax;
  def.statusStyle = ToMibStyle(table.statusStyle);
  // Only kStatus tables pass their status column; every other kind passes 0.
  def.statusColumn = table.kind == TableKind::kStatus ? table.statusColumn : 0;
  def.createOnFirstSet = table.createOnFirstSet;
  if (parent != nullptr) def.parentEntry = parent->oid;
  return def;
}

}  // namespace

kxrt::TableDef ToTableDef(const TableDefinition& table, const Definitions& defs) {
  // An empty parent passes nullptr, so parentEntry keeps its default.
  return ToTableDefWithParent(table, table.parent.empty() ? nullptr : defs.Find(table.parent));
}

kxrt::ScalarGroupDef ToScalarGroupDef(const TableDefinition& table) {
  kxrt::ScalarGroupDef def;
  def.group = table.oid;
  def.scalars = ToColumnDefs(table);
  return def;
}

bool RegisterTables(const Definitions& defs, kxrt::MemoryMib* mib, std::string* error) {
  // Parents by command, so that registering n tables stays n log n (Definitions::Find walks
  // every table).
  std::map<std::string, const TableDefinition*> byCommand;
  // emplace keeps the first table when a command appears twice.
  for (const TableDefinition& table : defs.tables) byCommand.emplace(table.command, &table);
  for (const TableDefinition& table : defs.tables) {
    std::string reason;
    const TableDefinition* parent = nullptr;
    if (!table.parent.empty()) {
      auto found = byCommand.find(table.parent);
      // A parent that no table's command matches leaves parent null, so the table is registered
      // without parentEntry.
      if (found != byCommand.end()) parent = found->second;
    }
    bool ok = table.kind == TableKind::kScalars
                  ? mib->AddScalarGroup(ToScalarGroupDef(table), &reason)
                  : mib->AddTable(ToTableDefWithParent(table, parent), &reason);
    // Registration stops at the first refusal; tables added before it stay in mib. The error is
    // prefixed with the command, e.g. "a: " followed by the MIB's reason.
    if (!ok) {
      *error = table.command + ": " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace kxagent
