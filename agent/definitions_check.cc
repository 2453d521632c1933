// Checks of table definitions that look at more than one field: a table's columns against each
// other and the tables against each other.

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "definitions.h"
#include "definitions_internal.h"
#include "korvax/kx_host.h"
#include "kxrt/mib.h"

namespace kxagent {
namespace {

const char* TypeName(int32_t type) {
  switch (type) {
    case KX_ASN_INTEGER:
      return "integer";
    case KX_ASN_UNSIGNED:
      return "unsigned";
    case KX_ASN_TIMETICKS:
      return "timeticks";
    case KX_ASN_OCTET_STRING:
      return "octets";
    case KX_ASN_OBJECT_ID:
      return "oid";
    case KX_ASN_IPADDRESS:
      return "ipaddress";
  }
  return "?";
}

std::string ColumnPath(const std::string& tablePath, size_t i) {
  return tablePath + ".columns[" + std::to_string(i) + "]";
}

// The first difference in the MIB attributes of two declarations of one column, or null.
const char* MibDifference(const ColumnDefinition& a, const ColumnDefinition& b) {
  if (a.access != b.access) return "access";
  if (a.hasRange != b.hasRange || a.lower != b.lower || a.upper != b.upper) return "range or size";
  if (a.enciphered != b.enciphered) return "enciphered";
  if (a.defaultText != b.defaultText) return "default";
  return nullptr;
}

// Index of the first declaration of column number in t, or -1.
int FindColumn(const TableDefinition& t, uint32_t number) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (t.columns[i].number == number) return static_cast<int>(i);
  }
  return -1;
}

// A column that the configurator writes by itself (status, owner, child count): it must exist
// and be writable, and a property on it would fight with what the configurator writes.
const ColumnDefinition& RequireControlColumn(const TableDefinition& t, const std::string& path,
                                             uint32_t number, const std::string& what) {
  int i = FindColumn(t, number);
  if (i < 0) {
    throw DefinitionError(
        path, "the " + what + " " + std::to_string(number) + " is not a column of the table");
  }
  const ColumnDefinition& col = t.columns[i];
  if (col.access == KX_ACCESS_READ_ONLY) {
    throw DefinitionError(path, "the " + what + " " + std::to_string(number) + " is read-only");
  }
  for (const ColumnDefinition& other : t.columns) {
    if (other.number == number && !other.property.empty()) {
      throw DefinitionError(path, "the " + what + " " + std::to_string(number) +
                                      " cannot also be a property (\"" + other.property + "\")");
    }
  }
  return col;
}

// Why a new row of the table has no value in col until the column is set, or "" when it has
// one. This is the MIB's rule for a column that is neither read-only nor the status column: a
// cell starts with the column's default (the type's zero value without one), unless the
// column's own range or size refuses that default; then the cell stays unset, reads as
// noSuchInstance and is skipped by get-next.
std::string WhyUnsetInNewRow(const ColumnDefinition& col) {
  if (col.access == KX_ACCESS_READ_ONLY) return "";
  switch (col.type) {
    case KX_ASN_INTEGER:
    case KX_ASN_UNSIGNED:
    case KX_ASN_TIMETICKS: {
      // The loader checked that a given default lies in the range; without one it is 0.
      int64_t value = col.defaultText.empty() ? 0 : std::stoll(col.defaultText);
      if (!col.hasRange || (value >= col.lower && value <= col.upper)) return "";
      return (col.defaultText.empty() ? "it has no default, and 0"
                                      : "its default " + col.defaultText) +
             " is outside its range " + std::to_string(col.lower) + ".." +
             std::to_string(col.upper);
    }
    case KX_ASN_OCTET_STRING: {
      size_t length = col.defaultText.size();
      std::string what = col.defaultText.empty()
                             ? std::string("it has no default, and the empty text")
                             : "its default of " + std::to_string(length) + " bytes";
      if (col.enciphered) {
        // The size's upper bound still applies; the lower one gives way to the enciphered mark.
        size_t longest = kxrt::kMaxEncipheredLength;
        if (col.hasRange && col.upper > 0) longest = std::min(longest, size_t(col.upper));
        if (length <= longest) return "";
        return what + " is longer than the " + std::to_string(longest) + " bytes it takes";
      }
      if (!col.hasRange || (length >= size_t(col.lower) && length <= size_t(col.upper))) return "";
      return what + " is outside its size " + std::to_string(col.lower) + ".." +
             std::to_string(col.upper);
    }
    default:
      return "";  // an IP address defaults to 0.0.0.0 and an OID to its text; both always fit
  }
}

bool IsPrefix(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() > b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Saving finds a table's rows by walking one column. A row whose cell in that column is unset is
// skipped by the walk, so it would be left out of every saved configuration and lost at the
// next start without a word; rows that are not complete exist in every table with rows (a
// RowStatus row created and waiting, an EntryStatus row under creation, any StringStatus row, a
// row created by the first set of another column). So that column must always hold a value.
// A status table is walked through its status column and an indexed table through its row
// column; a child table through the column of its first property name in byte order, aliases
// included (the names as configurator_set.cc declares them).
void CheckWalkedColumn(const TableDefinition& t, const std::string& path) {
  if (t.kind == TableKind::kStatus) return;  // a status cell is never unset
  size_t declaration = 0;
  std::string through;
  if (t.kind == TableKind::kIndexed) {
    int found = FindColumn(t, t.rowColumn);
    if (found < 0) return;  // refused as such elsewhere
    declaration = static_cast<size_t>(found);
    through = "its row column";
  } else {
    const std::string* first = nullptr;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnDefinition& col = t.columns[i];
      if (col.property.empty()) continue;
      auto consider = [&](const std::string& name) {
        if (first == nullptr || name < *first) {
          first = &name;
          declaration = i;
        }
      };
      consider(col.property);
      for (const std::string& alias : col.aliases) consider(alias);
    }
    if (first == nullptr) return;
    through = Quote(*first) + " is the table's first property name in byte order";
  }
  const ColumnDefinition& walked = t.columns[declaration];
  // Every declaration of a column number carries the same MIB attributes.
  std::string why = WhyUnsetInNewRow(walked);
  if (why.empty()) return;
  throw DefinitionError(
      ColumnPath(path, declaration),
      "saving finds the rows of " + Quote(t.command) + " through column " +
          std::to_string(walked.number) + " (" + through +
          "), but a row has no value there until the column is set (" + why +
          "), so a row not yet complete would be left out of saved configurations; give "
          "the column a default that fits" +
          (t.kind == TableKind::kIndexed ? std::string() : ", or name another column first"));
}

// A column that a RowStatus or EntryStatus row needs before it can become active, but that
// saving leaves out, would make every saved active row fail to come back.
void CheckRequiredColumnsAreWritten(const TableDefinition& t, const std::string& path) {
  if (t.kind != TableKind::kStatus || t.statusStyle == StatusStyle::kStringStatus) return;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const ColumnDefinition& col = t.columns[i];
    if (col.property.empty() || col.write || col.number == t.statusColumn) continue;
    std::string why = WhyUnsetInNewRow(col);
    if (why.empty()) continue;
    throw DefinitionError(ColumnPath(path, i),
                          "a row of " + Quote(t.command) + " cannot become active until column " +
                              std::to_string(col.number) + " is set (" + why +
                              "), but \"write\": false leaves it out of saved configurations, "
                              "so no saved row would come back; write it, or give it a default "
                              "that fits");
  }
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string OneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

bool ParseOid(const std::string& text, std::vector<uint32_t>* ids) {
  std::vector<uint32_t> result;
  size_t i = 0;
  if (text.empty()) return false;
  while (true) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + static_cast<uint64_t>(text[i] - '0');
      if (n > 0xffffffffULL) return false;
      ++i;
    }
    result.push_back(static_cast<uint32_t>(n));
    if (i == text.size()) break;
    if (text[i] != '.') return false;
    ++i;
  }
  *ids = std::move(result);
  return true;
}

bool IsDottedQuad(const std::string& text) {
  std::vector<uint32_t> parts;
  if (!ParseOid(text, &parts) || parts.size() != 4) return false;
  for (uint32_t p : parts) {
    if (p > 255) return false;
  }
  return true;
}

bool IsReservedCommandName(const std::string& name) {
  static const std::set<std::string> kReserved = {"help",  "config", "delete",
                                                  "value", "mib",    "quit"};
  return kReserved.count(name) != 0;
}

const TableDefinition* Definitions::Find(const std::string& command) const {
  for (const TableDefinition& t : tables) {
    if (t.command == command) return &t;
  }
  return nullptr;
}

void CheckTableColumns(const TableDefinition& t, const std::string& path) {
  std::map<std::string, std::string> names;  // property or alias -> where it was declared
  auto claim = [&](const std::string& name, const std::string& where) {
    auto inserted = names.emplace(name, where);
    if (!inserted.second) {
      throw DefinitionError(where, "the name " + Quote(name) + " is already used in the table by " +
                                       inserted.first->second);
    }
  };
  bool anyProperty = false;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const ColumnDefinition& col = t.columns[i];
    std::string at = ColumnPath(path, i);
    if (col.enciphered && col.hasRange && col.upper > int32_t{kxrt::kMaxEncipheredLength}) {
      throw DefinitionError(at + ".size",
                            "an enciphered column holds at most " +
                                std::to_string(kxrt::kMaxEncipheredLength) +
                                " bytes (a longer saved value could not be read back), not " +
                                std::to_string(col.upper));
    }
    int first = FindColumn(t, col.number);
    if (first != static_cast<int>(i)) {
      const ColumnDefinition& earlier = t.columns[first];
      std::string where = ColumnPath(path, first);
      if (earlier.type != col.type) {
        throw DefinitionError(at + ".type", "column " + std::to_string(col.number) +
                                                " is used twice with different types (" +
                                                TypeName(earlier.type) + " in " + where + ", " +
                                                TypeName(col.type) + " here)");
      }
      if (const char* diff = MibDifference(earlier, col)) {
        throw DefinitionError(at, "column " + std::to_string(col.number) + " is declared again (" +
                                      where + ") with a different " + diff);
      }
      if (col.property.empty()) {
        throw DefinitionError(at, "column " + std::to_string(col.number) + " is declared again (" +
                                      where + ") without a property to add");
      }
    }
    if (!col.property.empty()) {
      anyProperty = true;
      claim(col.property, at + ".property");
      for (size_t a = 0; a < col.aliases.size(); ++a) {
        claim(col.aliases[a], at + ".aliases[" + std::to_string(a) + "]");
      }
    }
  }
  if (!anyProperty) {
    // The configuration writer walks a table through its first property.
    throw DefinitionError(path + ".columns", "the table needs at least one column with a property");
  }

  if (t.kind == TableKind::kStatus) {
    const ColumnDefinition& status =
        RequireControlColumn(t, path + ".status.column", t.statusColumn, "status column");
    bool wantsText = t.statusStyle == StatusStyle::kStringStatus;
    int32_t wanted = wantsText ? KX_ASN_OCTET_STRING : KX_ASN_INTEGER;
    if (status.type != wanted) {
      throw DefinitionError(path + ".status.column", std::string("a ") +
                                                         (wantsText ? "StringStatus"
                                                                    : "RowStatus or "
                                                                      "EntryStatus") +
                                                         " column must be " + TypeName(wanted) +
                                                         ", not " + TypeName(status.type));
    }
    if (t.ownerColumn != 0) {
      if (t.ownerColumn == t.statusColumn) {
        throw DefinitionError(path + ".owner_column", "the owner column is the status column");
      }
      const ColumnDefinition& owner =
          RequireControlColumn(t, path + ".owner_column", t.ownerColumn, "owner column");
      if (owner.type != KX_ASN_OCTET_STRING || owner.enciphered) {
        throw DefinitionError(path + ".owner_column", "the owner column must be plain octets");
      }
      // A row made over SNMP without an owner keeps the column's default: unset, it is saved
      // with the empty owner, which the column's own size refuses when the line is replayed.
      std::string why = WhyUnsetInNewRow(owner);
      if (!why.empty()) {
        throw DefinitionError(path + ".owner_column",
                              "the owner column " + std::to_string(t.ownerColumn) +
                                  " has no value until it is set (" + why +
                                  "), so a row made without an owner would be saved with "
                                  "owner=\"\", which would not replay; give it a default "
                                  "that fits");
      }
    }
  }
  if (t.kind == TableKind::kIndexed && FindColumn(t, t.rowColumn) < 0) {
    throw DefinitionError(path + ".row_column", "the row column " + std::to_string(t.rowColumn) +
                                                    " is not a column of the table");
  }
  if (t.kind != TableKind::kScalars) CheckWalkedColumn(t, path);
  CheckRequiredColumnsAreWritten(t, path);
  if (t.childSizeColumn != 0) {
    std::string at = path + ".child_size_column";
    const ColumnDefinition& size =
        RequireControlColumn(t, at, t.childSizeColumn, "child size column");
    // The configurator writes the count as an INTEGER value.
    if (size.type != KX_ASN_INTEGER) {
      throw DefinitionError(
          at, "the child size column must be integer, not " + std::string(TypeName(size.type)));
    }
    if (t.childSizeColumn == t.statusColumn || t.childSizeColumn == t.ownerColumn) {
      throw DefinitionError(at, "the child size column is also the status or owner column");
    }
  }
}

// Every check below is n log n in the number of tables: files with 100,000 tables exist, and
// comparing every pair took minutes. The messages name the same tables as a pairwise check in
// file order would: the first table that breaks a rule, and the earliest table it clashes with.
void CheckAcrossTables(Definitions* defs) {
  std::vector<TableDefinition>& tables = defs->tables;
  std::map<std::string, size_t> byCommand;
  auto tablePath = [](size_t i) { return "tables[" + std::to_string(i) + "]"; };

  // The OIDs of the tables read so far, in MIB order. They never overlap each other, so the
  // only one that can be a prefix of a new OID is its predecessor in this order, and the ones
  // that the new OID is a prefix of follow it directly.
  std::map<std::vector<uint32_t>, size_t> byOid;
  // The agent acts on one table of each role: a second would be silently ignored.
  std::map<std::string, size_t> byRole;
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!tables[i].role.empty() && !byRole.emplace(tables[i].role, i).second) {
      throw DefinitionError(tablePath(i) + ".role", "the role " + Quote(tables[i].role) +
                                                        " is already taken by " +
                                                        tablePath(byRole[tables[i].role]));
    }
    auto inserted = byCommand.emplace(tables[i].command, i);
    if (!inserted.second) {
      throw DefinitionError(tablePath(i) + ".command", "the command " + Quote(tables[i].command) +
                                                           " is already defined by " +
                                                           tablePath(inserted.first->second));
    }
    const std::vector<uint32_t>& oid = tables[i].oid;
    size_t clash = tables.size();
    auto after = byOid.lower_bound(oid);
    for (auto it = after; it != byOid.end() && IsPrefix(oid, it->first); ++it) {
      clash = std::min(clash, it->second);
    }
    if (after != byOid.begin() && IsPrefix(std::prev(after)->first, oid)) {
      clash = std::min(clash, std::prev(after)->second);
    }
    if (clash < tables.size()) {
      throw DefinitionError(tablePath(i) + ".oid",
                            "the OID " + tables[i].oidText + " overlaps the OID " +
                                tables[clash].oidText + " of " + tablePath(clash) + " (" +
                                tables[clash].command + ")");
    }
    byOid.emplace(oid, i);
  }

  // Parents: they must exist, be tables whose rows carry their children, and form no cycle.
  std::vector<size_t> parentOf(tables.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].kind != TableKind::kChild) continue;
    std::string at = tablePath(i) + ".parent";
    auto parent = byCommand.find(tables[i].parent);
    if (parent == byCommand.end()) {
      throw DefinitionError(at, "no table has the command " + Quote(tables[i].parent));
    }
    const TableDefinition& p = tables[parent->second];
    if (p.kind != TableKind::kStatus && p.kind != TableKind::kChild) {
      throw DefinitionError(at, "the parent " + Quote(p.command) +
                                    " must be a status or child table (only those replay their "
                                    "child rows under the right row)");
    }
    parentOf[i] = parent->second;
  }
  // The MIB applies a table's index range to every sub-identifier of its index, the parent's
  // included, so a narrower child range would leave some parent rows unable to have children.
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].kind != TableKind::kChild) continue;
    const TableDefinition& p = tables[parentOf[i]];
    if (tables[i].indexMin > p.indexMin || tables[i].indexMax < p.indexMax) {
      throw DefinitionError(tablePath(i) + ".index_range",
                            "the index range " + std::to_string(tables[i].indexMin) + ".." +
                                std::to_string(tables[i].indexMax) + " must include the parent's " +
                                std::to_string(p.indexMin) + ".." + std::to_string(p.indexMax) +
                                ", since it applies to the parent's part of the index too");
    }
  }
  // Each chain of parents is walked once: a walk stops at a table already known to lead to a
  // top-level table. A walk that meets a table of its own chain has found a cycle, and its
  // starting table is the first in file order whose parents form one.
  enum Mark : char { kUnseen, kOnChain, kRooted };
  std::vector<Mark> marks(tables.size(), kUnseen);
  for (size_t i = 0; i < tables.size(); ++i) {
    std::vector<size_t> chain;
    size_t k = i;
    while (marks[k] == kUnseen && tables[k].kind == TableKind::kChild) {
      marks[k] = kOnChain;
      chain.push_back(k);
      k = parentOf[k];
    }
    if (marks[k] == kOnChain) {
      throw DefinitionError(tablePath(i) + ".parent",
                            "the parents of " + Quote(tables[i].command) + " form a cycle");
    }
    marks[k] = kRooted;
    for (size_t c : chain) marks[c] = kRooted;
  }
  std::vector<bool> hasChild(tables.size(), false);
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].kind == TableKind::kChild) hasChild[parentOf[i]] = true;
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].childSizeColumn != 0 && !hasChild[i]) {
      throw DefinitionError(tablePath(i) + ".child_size_column",
                            "the table has no child table to count");
    }
  }

  // Parents first, so configurators can be created in order. The order is that of repeated
  // passes over the file that each take every table whose parent is already taken: a table is
  // taken in its parent's pass when it comes after its parent in the file, else in the next
  // one; within a pass, tables keep their file order.
  std::vector<size_t> pass(tables.size(), 0);
  for (size_t i = 0; i < tables.size(); ++i) {
    std::vector<size_t> chain;  // tables whose pass is still unknown, child before parent
    for (size_t k = i; pass[k] == 0; k = parentOf[k]) {
      if (tables[k].kind != TableKind::kChild) {
        pass[k] = 1;
        break;
      }
      chain.push_back(k);
    }
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
      size_t parent = parentOf[*c];
      pass[*c] = pass[parent] + (parent < *c ? 0 : 1);
    }
  }
  std::vector<size_t> order(tables.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return pass[a] != pass[b] ? pass[a] < pass[b] : a < b; });
  std::vector<size_t> positionOf(tables.size());
  std::vector<TableDefinition> ordered;
  ordered.reserve(tables.size());
  for (size_t i : order) {
    positionOf[i] = ordered.size();
    ordered.push_back(std::move(tables[i]));
  }
  // Depths and child lists, parents before their children.
  for (size_t at = 0; at < ordered.size(); ++at) {
    if (ordered[at].kind != TableKind::kChild) continue;
    TableDefinition& p = ordered[positionOf[parentOf[order[at]]]];
    ordered[at].indexDepth = p.indexDepth + 1;
    p.children.push_back(ordered[at].command);
  }
  tables = std::move(ordered);
}

}  // namespace kxagent
