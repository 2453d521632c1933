// "delete TABLE index=N": removes one row of a status table through its status column, as an
// SNMP manager would, so the MIB removes the row's child rows with it and the set hook marks
// the configuration changed.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host_commands.h"
#include "owned_binding.h"

namespace kxagent {
namespace {

using Words = std::vector<std::string>;

bool SetIds(const std::vector<uint32_t>& ids, KX_VARBIND_T* vb) {
  if (KXObjidRealloc(&vb->name, static_cast<uint32_t>(ids.size())) == 0) return false;
  std::copy(ids.begin(), ids.end(), vb->name.ids);
  return true;
}

bool IsInstanceValue(int32_t type) {
  return type != KX_ASN_NULL && type != KX_ASN_NO_SUCH_OBJECT && type != KX_ASN_NO_SUCH_INSTANCE &&
         type != KX_ASN_END_OF_MIB_VIEW;
}

// The rows of a table whose index begins with prefix: every instance under the entry is
// entry.COLUMN.INDEX, and a row counts once however many of its columns hold values.
size_t CountRows(const std::vector<uint32_t>& entry, uint32_t prefix) {
  std::set<std::vector<uint32_t>> rows;
  Binding vb;
  if (!SetIds(entry, vb.get())) return 0;
  while (KXMibGetNext(vb.get()) == 1 && IsInstanceValue(vb.get()->value.type)) {
    const KX_OBJID_T& name = vb.get()->name;
    const size_t at = entry.size();  // the column; the index follows it
    if (name.count <= at + 1 ||
        KXObjidCompareN(entry.data(), static_cast<uint32_t>(at), name.ids, name.count) != 0) {
      break;
    }
    if (name.ids[at + 1] == prefix) rows.insert({name.ids + at + 1, name.ids + name.count});
  }
  return rows.size();
}

// Rows of every table below table (children, theirs, ...) that belong to row index.
size_t CountDescendants(const Definitions& defs, const TableDefinition& table, uint32_t index) {
  size_t count = 0;
  for (const std::string& name : table.children) {
    const TableDefinition* child = defs.Find(name);
    if (child == nullptr) continue;
    count += CountRows(child->oid, index) + CountDescendants(defs, *child, index);
  }
  return count;
}

std::string StatusTables(const Definitions& defs) {
  std::string names;
  for (const TableDefinition& t : defs.tables) {
    if (t.kind != TableKind::kStatus) continue;
    names += (names.empty() ? "" : ", ") + t.command;
  }
  return names;
}

// The index of "index=N"; false when word is not that form or N is outside the table's range.
bool ParseIndex(const std::string& word, const TableDefinition& table, uint32_t* index) {
  const std::string key = "index=";
  if (word.compare(0, key.size(), key) != 0) return false;
  const std::string digits = word.substr(key.size());
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long n = std::stoull(digits);
  if (n < table.indexMin || n > table.indexMax) return false;
  *index = static_cast<uint32_t>(n);
  return true;
}

bool Delete(const Definitions& defs, FILE* out, const Words& words) {
  if (words.size() != 2) {
    LogError("Usage: delete <table> index=<n>");
    return false;
  }
  const TableDefinition* table = defs.Find(words[0]);
  if (table == nullptr || table->kind != TableKind::kStatus) {
    LogError("Cannot delete from \"" + words[0] + "\": only rows of a status table (" +
             StatusTables(defs) + ") can be deleted.");
    return false;
  }
  uint32_t index = 0;
  if (!ParseIndex(words[1], *table, &index)) {
    LogError("Cannot delete from " + table->command + ": \"" + words[1] +
             "\" is not index=<n> with <n> from " + std::to_string(table->indexMin) + " to " +
             std::to_string(table->indexMax) + ".");
    return false;
  }
  const std::string row = table->command + " index=" + std::to_string(index);
  std::vector<uint32_t> status = table->oid;
  status.push_back(table->statusColumn);
  status.push_back(index);

  Binding current;
  if (!SetIds(status, current.get()) || KXMibGet(current.get()) != 1 ||
      !IsInstanceValue(current.get()->value.type)) {
    LogError("Cannot delete " + row + ": there is no such row.");
    return false;
  }
  const size_t children = CountDescendants(defs, *table, index);

  int error = KX_SNMP_NO_ERROR;
  if (!RemoveStatusRow(*table, index, &error)) {
    LogError("Cannot delete " + row + ": the MIB refused the removal (" + ErrorStatusName(error) +
             ").");
    return false;
  }
  std::string text = "Removed " + row;
  if (children > 0) {
    text += " and its " + std::to_string(children) + (children == 1 ? " child row" : " child rows");
  }
  text += ".\n";
  fwrite(text.data(), 1, text.size(), out);
  fflush(out);
  return true;
}

}  // namespace

bool RemoveStatusRow(const TableDefinition& table, uint32_t index, int* errorStatus) {
  std::vector<uint32_t> status = table.oid;
  status.push_back(table.statusColumn);
  status.push_back(index);
  // The removal request of each status style: RowStatus destroy(6), EntryStatus invalid(4),
  // and the empty text for a string status.
  Binding remove;
  bool scanned =
      SetIds(status, remove.get()) &&
      (table.statusStyle == StatusStyle::kStringStatus
           ? KXAsnValueScan('s', "", &remove.get()->value) != 0
           : KXAsnValueScan('i', table.statusStyle == StatusStyle::kEntryStatus ? "4" : "6",
                            &remove.get()->value) != 0);
  *errorStatus = KX_SNMP_NO_ERROR;
  return scanned && KXMibSet(remove.get(), errorStatus) == 1 && *errorStatus == KX_SNMP_NO_ERROR;
}

void AddDeleteCommand(kxrt::Console& console, const Definitions& defs, FILE* out) {
  console.AddBuiltin("delete", "console", "delete <table> index=<n>",
                     "Removes one row of a status table with its child rows.",
                     [&defs, out](const Words& words) { return Delete(defs, out, words); });
}

}  // namespace kxagent
