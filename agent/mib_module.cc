#include "mib_module.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "korvax/kx_host.h"

namespace kxagent {
namespace {

using Oid = std::vector<uint32_t>;

// When the generator's output last changed in a way managers see; the module's LAST-UPDATED.
// A fixed date keeps the output a function of the definitions alone.
constexpr const char* kRevision = "202612120000Z";

// The roots of SNMPv2-SMI under which a module can be hung.
struct Root {
  const char* name;
  Oid oid;
};
const Root kRoots[] = {
    {"enterprises", {1, 3, 6, 1, 4, 1}}, {"transmission", {1, 3, 6, 1, 2, 1, 10}},
    {"mib-2", {1, 3, 6, 1, 2, 1}},       {"experimental", {1, 3, 6, 1, 3}},
    {"snmpModules", {1, 3, 6, 1, 6, 3}}, {"private", {1, 3, 6, 1, 4}},
    {"mgmt", {1, 3, 6, 1, 2}},           {"internet", {1, 3, 6, 1}},
};

bool IsPrefix(const Oid& prefix, const Oid& oid) {
  return prefix.size() <= oid.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

std::string OidText(const Oid& oid) {
  std::string s;
  for (uint32_t id : oid) s += (s.empty() ? "" : ".") + std::to_string(id);
  return s;
}

std::string Upper(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Text inside "...": SMI strings cannot hold a double quote, and stay ASCII.
std::string QuotedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"') {
      out += '\'';
    } else if (u >= 0x80 || (u < 0x20 && c != '\n')) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A DESCRIPTION clause's text: quoted, wrapped at 72 columns under an 8-blank indent.
std::string Description(const std::string& text) {
  std::string quoted = QuotedText(text);
  std::string out = "    DESCRIPTION\n        ";
  size_t column = 8;
  std::istringstream words(quoted);
  std::string word;
  bool first = true;
  while (words >> word) {
    if (!first && column + 1 + word.size() > 72) {
      out += "\n        ";
      column = 8;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out + "\n";
}

// A help line as a sentence: capital first letter, final full stop.
std::string Sentence(std::string text) {
  if (text.empty()) return text;
  text = Upper(text);
  if (text.back() != '.') text += '.';
  return text;
}

// Descriptors handed out so far. SMIv2 wants them unique within a module regardless of case,
// except that a type may differ from a value in its first letter (vpnEntry and VpnEntry).
class NameSet {
 public:
  // name, or name with the first free number 2, 3... appended when it is taken.
  std::string Claim(const std::string& name) {
    std::string candidate = name;
    for (int n = 2; !taken_.insert(Lower(candidate)).second; ++n) {
      candidate = name + std::to_string(n);
    }
    if (candidate.size() > longest_.size()) longest_ = candidate;
    return candidate;
  }
  // The longest name handed out.
  const std::string& longest() const { return longest_; }

 private:
  static std::string Lower(std::string s) {
    for (size_t i = 1; i < s.size(); ++i) {
      s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    }
    return s;
  }
  std::set<std::string> taken_;
  std::string longest_;
};

struct ColumnInfo {
  const ColumnDefinition* def = nullptr;  // null for the index object the module adds
  uint32_t number = 0;
  std::string name;
  std::string syntax;   // in the OBJECT-TYPE
  std::string seqType;  // in the SEQUENCE: the syntax without refinement
  std::string access;   // MAX-ACCESS
  std::string defval;   // empty: none
  std::string description;
};

struct TableInfo {
  const TableDefinition* def = nullptr;
  std::string base;       // descriptor of the command
  std::string tableName;  // the table (or, for scalars, the group node)
  std::string entryName;
  std::string entryType;
  Oid node;  // table node (entry minus its last sub-identifier), or the scalar group
  std::vector<ColumnInfo> columns;  // by number; for tables the index object is among them
  std::string indexName;            // tables
  std::vector<std::string> indexObjects;
  std::string groupName;  // its OBJECT-GROUP
};

class Generator {
 public:
  Generator(const Definitions& defs, const std::string& moduleName)
      : defs_(defs), moduleName_(moduleName) {
    // "VPN-TABLES-MIB" gives "vpnTables": the module's words, lower-cased, as one descriptor.
    std::string stem = moduleName;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, "-MIB") == 0) {
      stem.resize(stem.size() - 4);
    }
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    prefix_ = SmiDescriptor(stem);
  }

  bool Run(std::string* text, std::string* error) {
    if (!Layout(error)) return false;
    NameEverything();
    if (names_.longest().size() > 64) {
      *error = "the name " + names_.longest() +
               " is longer than the 64 characters SMIv2 allows; shorten the command or property "
               "it comes from";
      return false;
    }
    Emit(text);
    return true;
  }

 private:
  // Where every object goes. SMIv2 wants each row directly under its table as {table 1}, the
  // table node holding nothing else, and one module identity above all of them.
  bool Layout(std::string* error) {
    std::vector<std::pair<Oid, const TableDefinition*>> nodes;
    for (const TableDefinition& t : defs_.tables) {
      TableInfo info;
      info.def = &t;
      if (t.kind == TableKind::kScalars) {
        info.node = t.oid;
      } else {
        if (t.oid.size() < 2 || t.oid.back() != 1) {
          *error = t.command + ": the entry OID " + t.oidText +
                   " must end in .1: SMIv2 puts a table's rows at {table 1}";
          return false;
        }
        info.node.assign(t.oid.begin(), t.oid.end() - 1);
      }
      for (const auto& other : nodes) {
        if (IsPrefix(other.first, info.node) || IsPrefix(info.node, other.first)) {
          *error = t.command + ": its " +
                   std::string(t.kind == TableKind::kScalars ? "group" : "table") + " node " +
                   OidText(info.node) + " and the node " + OidText(other.first) + " of " +
                   other.second->command + " lie inside one another; SMIv2 needs separate subtrees";
          return false;
        }
      }
      nodes.emplace_back(info.node, &t);
      tables_.push_back(std::move(info));
    }
    if (tables_.empty()) {
      *error = "no tables";
      return false;
    }
    // The module identity: the longest common prefix of all nodes, strictly above each.
    Oid common = tables_[0].node;
    for (const TableInfo& t : tables_) {
      size_t n = 0;
      while (n < common.size() && n < t.node.size() && common[n] == t.node[n]) ++n;
      common.resize(n);
    }
    for (const TableInfo& t : tables_) {
      if (common.size() >= t.node.size()) common.resize(t.node.size() - 1);
    }
    // The deepest root above it; the identity cannot be a root of SNMPv2-SMI itself.
    for (const Root& r : kRoots) {
      if (IsPrefix(r.oid, common) && (root_ == nullptr || r.oid.size() > root_->oid.size())) {
        root_ = &r;
      }
    }
    if (root_ == nullptr || root_->oid.size() == common.size()) {
      *error = "the tables share no OID node below enterprises, mib-2 or another SMIv2 root (" +
               OidText(common) + ") on which to hang the module identity";
      return false;
    }
    moduleOid_ = common;
    // Conformance goes after every subtree the tables use under the module identity.
    uint32_t last = 0;
    for (const TableInfo& t : tables_) last = std::max(last, t.node[moduleOid_.size()]);
    conformanceNumber_ = last + 1;
    return true;
  }

  // Descriptors in a fixed order (module, tables in file order, their columns by number,
  // conformance), so that a clash is always resolved the same way.
  void NameEverything() {
    moduleIdentity_ = names_.Claim(prefix_ + "MIB");
    // Nodes between the root and the module identity, when it does not hang right under it.
    for (size_t len = root_->oid.size() + 1; len < moduleOid_.size(); ++len) {
      Oid between(moduleOid_.begin(), moduleOid_.begin() + static_cast<long>(len));
      std::string name = names_.Claim(prefix_ + "Root" + Path(root_->oid, between));
      nodeNames_[between] = name;
      rootNodes_.emplace_back(between, name);
    }
    for (TableInfo& t : tables_) {
      const TableDefinition& def = *t.def;
      t.base = SmiDescriptor(def.command);
      bool scalars = def.kind == TableKind::kScalars;
      t.tableName = names_.Claim(t.base + (scalars ? "Objects" : "Table"));
      if (!scalars) {
        t.entryName = names_.Claim(t.base + "Entry");
        t.entryType = names_.Claim(Upper(t.base) + "Entry");
      }
      // One column per number; the last appearance carries the name that saves use.
      std::map<uint32_t, const ColumnDefinition*> byNumber;
      std::map<uint32_t, std::vector<std::string>> properties;
      for (const ColumnDefinition& c : def.columns) {
        byNumber[c.number] = &c;
        if (!c.property.empty()) properties[c.number].push_back(c.property);
      }
      for (const auto& entry : byNumber) {
        ColumnInfo col = Describe(def, *entry.second, properties[entry.first]);
        col.name = names_.Claim(t.base + Upper(col.name));
        t.columns.push_back(col);
      }
      if (!scalars) AddIndexObject(&t);
    }
    // Index objects: a child is indexed by its parent's, then its own.
    for (TableInfo& t : tables_) {
      if (t.def->kind == TableKind::kScalars) continue;
      for (const TableInfo* p = &t; p != nullptr; p = Parent(*p)) {
        t.indexObjects.insert(t.indexObjects.begin(), p->indexName);
      }
    }
    conformance_ = names_.Claim(prefix_ + "Conformance");
    groups_ = names_.Claim(prefix_ + "Groups");
    compliances_ = names_.Claim(prefix_ + "Compliances");
    for (TableInfo& t : tables_) t.groupName = names_.Claim(t.base + "Group");
    compliance_ = names_.Claim(prefix_ + "Compliance");
  }

  const TableInfo* Parent(const TableInfo& t) const {
    if (t.def->parent.empty()) return nullptr;
    for (const TableInfo& p : tables_) {
      if (p.def->command == t.def->parent) return &p;
    }
    return nullptr;
  }

  // The index object that the definitions leave implicit: not-accessible, so the agent never
  // serves it, under a column number no column uses.
  void AddIndexObject(TableInfo* t) {
    std::set<uint32_t> used;
    for (const ColumnInfo& c : t->columns) used.insert(c.number);
    uint32_t number = *used.rbegin() < 0x7fffffffu ? *used.rbegin() + 1 : 1;
    while (used.count(number)) ++number;
    ColumnInfo col;
    col.number = number;
    col.name = names_.Claim(t->base + "Index");
    col.seqType = "Integer32";
    col.syntax = "Integer32 (" + std::to_string(t->def->indexMin) + ".." +
                 std::to_string(t->def->indexMax) + ")";
    col.access = "not-accessible";
    col.description = "The index of a row of the " + t->def->command +
                      " table. It names rows in instance identifiers only; the agent does not "
                      "serve it.";
    t->indexName = col.name;
    t->columns.push_back(col);
    std::sort(t->columns.begin(), t->columns.end(),
              [](const ColumnInfo& a, const ColumnInfo& b) { return a.number < b.number; });
  }

  // Syntax, access, default and description of one column; its name relative to the table.
  ColumnInfo Describe(const TableDefinition& table, const ColumnDefinition& c,
                      const std::vector<std::string>& properties) {
    ColumnInfo col;
    col.def = &c;
    col.number = c.number;
    bool isStatus = table.kind == TableKind::kStatus && c.number == table.statusColumn;
    bool isOwner = table.kind == TableKind::kStatus && c.number == table.ownerColumn;
    bool isChildSize = c.number == table.childSizeColumn;
    std::string text = Sentence(c.help);
    if (!properties.empty()) {
      col.name = SmiDescriptor(properties.back());
    } else if (isStatus) {
      col.name = "Status";
    } else if (isOwner) {
      col.name = "Owner";
    } else if (isChildSize) {
      col.name = "ChildRows";
    } else {
      col.name = "Column" + std::to_string(c.number);
    }
    if (isStatus) {
      text = "The status of this row: writing it creates and removes rows.";
    } else if (isOwner) {
      text = "Who made this row. Rows whose owner ends in '~' are temporary and not saved.";
    } else if (isChildSize) {
      text = "The number of rows under this row in the tables indexed by it.";
    } else if (text.empty()) {
      text = "Column " + std::to_string(c.number) + " of the " + table.command + " table.";
    }
    if (!properties.empty()) {
      std::string names;
      for (const std::string& p : properties) names += (names.empty() ? "" : ", ") + p;
      for (const ColumnDefinition& other : table.columns) {
        if (other.number != c.number) continue;
        for (const std::string& a : other.aliases) names += ", " + a;
      }
      text += " Console property: " + names + ".";
    }
    col.access = c.access == KX_ACCESS_READ_ONLY    ? "read-only"
                 : c.access == KX_ACCESS_READ_WRITE ? "read-write"
                                                    : "read-create";
    std::string range = c.hasRange ? Range(c.lower, c.upper) : "";
    switch (c.type) {
      case KX_ASN_INTEGER: {
        if (isStatus && table.statusStyle == StatusStyle::kRowStatus) {
          col.syntax = col.seqType = Use("RowStatus");
        } else if (isStatus && table.statusStyle == StatusStyle::kEntryStatus) {
          col.syntax = col.seqType = Local("EntryStatus");
        } else if (std::string named = NamedNumbers(c); !named.empty()) {
          col.syntax = "INTEGER { " + named + " }";
          col.seqType = "INTEGER";
          col.defval = EnumDefault(c);
        } else {
          col.seqType = Use("Integer32");
          col.syntax = col.seqType + (range.empty() ? "" : " (" + range + ")");
          if (!c.defaultText.empty()) col.defval = c.defaultText;
        }
        break;
      }
      case KX_ASN_UNSIGNED:
        col.seqType = Use("Unsigned32");
        col.syntax = col.seqType + (range.empty() ? "" : " (" + range + ")");
        if (!c.defaultText.empty()) col.defval = c.defaultText;
        break;
      case KX_ASN_TIMETICKS:
        // TimeTicks admits no range in SMIv2: the agent's bounds go into the text.
        col.syntax = col.seqType = Use("TimeTicks");
        if (c.hasRange) {
          text += " The agent accepts " + std::to_string(c.lower) + " to " +
                  std::to_string(c.upper) + ".";
        }
        if (!c.defaultText.empty()) col.defval = c.defaultText;
        break;
      case KX_ASN_OCTET_STRING: {
        std::string size;
        if (c.enciphered) {
          // The MIB only bounds an enciphered value's length from above.
          if (c.hasRange && c.upper > 0) size = Range(0, c.upper);
          if (text.find("encipher") == std::string::npos) {
            text += " Saved configurations keep it enciphered.";
          }
        } else if (c.hasRange) {
          size = range;
        }
        if (isStatus && table.statusStyle == StatusStyle::kStringStatus) {
          col.seqType = Local("StringStatus");
        } else if (c.enciphered) {
          col.seqType = "OCTET STRING";
        } else if (c.format == StringFormat::kHex) {
          col.seqType = Local("HexString");
        } else if (c.format == StringFormat::kDecimal) {
          col.seqType = Local("DottedDecimal");
        } else if (c.hasRange && c.upper <= 255) {
          col.seqType = Use("DisplayString");
          if (!c.defaultText.empty() && IsPlainText(c.defaultText)) {
            col.defval = "\"" + c.defaultText + "\"";
          }
        } else {
          col.seqType = "OCTET STRING";
        }
        col.syntax = col.seqType + (size.empty() ? "" : " (SIZE (" + size + "))");
        break;
      }
      case KX_ASN_OBJECT_ID:
        col.syntax = col.seqType = "OBJECT IDENTIFIER";
        break;
      case KX_ASN_IPADDRESS:
        col.syntax = col.seqType = Use("IpAddress");
        if (!c.defaultText.empty()) col.defval = IpDefault(c.defaultText);
        break;
      default:
        col.syntax = col.seqType = "OCTET STRING";
        break;
    }
    col.description = text;
    return col;
  }

  static std::string Range(int64_t lo, int64_t hi) {
    return lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi);
  }

  static bool IsPlainText(const std::string& s) {
    for (char c : s) {
      if (c == '"' || c < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
    }
    return true;
  }

  static std::string IpDefault(const std::string& quad) {
    unsigned a, b, c, d;
    if (std::sscanf(quad.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return "";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", a & 0xff, b & 0xff, c & 0xff, d & 0xff);
    return std::string("'") + hex + "'H";
  }

  // The shown names of an enumeration: a negative number only adds an input name for its
  // positive value, so it stays out; a value named twice keeps its first name.
  static std::vector<std::pair<std::string, int>> ShownEnums(const ColumnDefinition& c) {
    std::vector<std::pair<std::string, int>> shown;
    std::set<int> values;
    std::set<std::string> labels;
    for (const auto& e : c.enums) {
      if (e.second < 0 || !values.insert(e.second).second) continue;
      std::string label = SmiDescriptor(e.first);
      for (int n = 2; !labels.insert(label).second; ++n)
        label = SmiDescriptor(e.first) + std::to_string(n);
      shown.emplace_back(label, e.second);
    }
    std::sort(shown.begin(), shown.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return shown;
  }

  static std::string NamedNumbers(const ColumnDefinition& c) {
    std::string out;
    for (const auto& e : ShownEnums(c)) {
      out += (out.empty() ? "" : ", ") + e.first + "(" + std::to_string(e.second) + ")";
    }
    return out;
  }

  static std::string EnumDefault(const ColumnDefinition& c) {
    if (c.defaultText.empty()) return "";
    for (const auto& e : ShownEnums(c)) {
      if (std::to_string(e.second) == c.defaultText) return e.first;
    }
    return "";
  }

  // Names imported from the SMIv2 modules, and conventions defined in this module.
  std::string Use(const std::string& symbol) {
    imports_.insert(symbol);
    return symbol;
  }
  std::string Local(const std::string& tc) {
    locals_.insert(tc);
    imports_.insert("TEXTUAL-CONVENTION");
    return tc;
  }

  void Emit(std::string* text) {
    std::ostringstream o;
    std::vector<std::string> smi = {"MODULE-IDENTITY", "OBJECT-TYPE"};
    for (const char* s : {"Integer32", "Unsigned32", "TimeTicks", "IpAddress"}) {
      if (imports_.count(s)) smi.push_back(s);
    }
    if (root_->oid.size() < moduleOid_.size()) smi.push_back(root_->name);
    std::vector<std::string> tc;
    for (const char* s : {"TEXTUAL-CONVENTION", "DisplayString", "RowStatus"}) {
      if (imports_.count(s)) tc.push_back(s);
    }
    o << moduleName_ << " DEFINITIONS ::= BEGIN\n\nIMPORTS\n";
    o << "    " << Join(smi) << "\n        FROM SNMPv2-SMI\n";
    if (!tc.empty()) o << "    " << Join(tc) << "\n        FROM SNMPv2-TC\n";
    o << "    MODULE-COMPLIANCE, OBJECT-GROUP\n        FROM SNMPv2-CONF;\n\n";

    o << moduleIdentity_ << " MODULE-IDENTITY\n"
      << "    LAST-UPDATED \"" << kRevision << "\"\n"
      << "    ORGANIZATION \"kxagent\"\n"
      << "    CONTACT-INFO \"The operator of this kxagent.\"\n"
      << "    DESCRIPTION\n"
      << "        \"The tables that kxagent serves, generated by 'kxagent --mib-module' from its\n"
      << "        table definitions. Each table is also a console command of the agent, named in\n"
      << "        the table's description.\"\n"
      << "    REVISION \"" << kRevision << "\"\n"
      << "    DESCRIPTION \"Generated from the table definitions.\"\n"
      << "    ::= " << Parent(moduleOid_) << "\n\n";
    for (const auto& node : rootNodes_) {
      o << node.second << " OBJECT IDENTIFIER ::= " << Parent(node.first) << "\n";
    }
    if (!rootNodes_.empty()) o << "\n";

    for (const char* name : {"EntryStatus", "StringStatus", "HexString", "DottedDecimal"}) {
      if (locals_.count(name)) o << TextualConvention(name) << "\n";
    }
    std::set<Oid> declared = {moduleOid_};
    for (const TableInfo& t : tables_) {
      EmitNodesAbove(t.node, &declared, o);
      if (t.def->kind == TableKind::kScalars) {
        o << t.tableName << " OBJECT IDENTIFIER ::= " << Parent(t.node) << "\n\n";
        for (const ColumnInfo& c : t.columns) EmitObject(c, t.tableName, o);
        continue;
      }
      o << t.tableName << " OBJECT-TYPE\n"
        << "    SYNTAX      SEQUENCE OF " << t.entryType << "\n"
        << "    MAX-ACCESS  not-accessible\n"
        << "    STATUS      current\n"
        << Description(TableText(*t.def)) << "    ::= " << Parent(t.node) << "\n\n";
      o << t.entryName << " OBJECT-TYPE\n"
        << "    SYNTAX      " << t.entryType << "\n"
        << "    MAX-ACCESS  not-accessible\n"
        << "    STATUS      current\n"
        << Description("A row of the " + t.def->command + " table.") << "    INDEX       { "
        << Join(t.indexObjects) << " }\n"
        << "    ::= { " << t.tableName << " 1 }\n\n";
      o << t.entryType << " ::= SEQUENCE {\n";
      for (size_t i = 0; i < t.columns.size(); ++i) {
        o << "    " << t.columns[i].name << " " << t.columns[i].seqType
          << (i + 1 < t.columns.size() ? ",\n" : "\n");
      }
      o << "}\n\n";
      for (const ColumnInfo& c : t.columns) EmitObject(c, t.entryName, o);
    }

    o << conformance_ << " OBJECT IDENTIFIER ::= { " << moduleIdentity_ << " " << conformanceNumber_
      << " }\n"
      << groups_ << " OBJECT IDENTIFIER ::= { " << conformance_ << " 1 }\n"
      << compliances_ << " OBJECT IDENTIFIER ::= { " << conformance_ << " 2 }\n\n";
    std::vector<std::string> groupNames;
    uint32_t n = 0;
    for (const TableInfo& t : tables_) {
      std::vector<std::string> objects;
      for (const ColumnInfo& c : t.columns) {
        if (c.access != "not-accessible") objects.push_back(c.name);
      }
      ++n;
      if (objects.empty()) continue;
      groupNames.push_back(t.groupName);
      o << t.groupName << " OBJECT-GROUP\n"
        << "    OBJECTS     { " << Join(objects) << " }\n"
        << "    STATUS      current\n"
        << Description("The objects of the " + t.def->command + " " +
                       (t.def->kind == TableKind::kScalars ? "scalars." : "table."))
        << "    ::= { " << groups_ << " " << n << " }\n\n";
    }
    o << compliance_ << " MODULE-COMPLIANCE\n"
      << "    STATUS      current\n"
      << "    DESCRIPTION\n"
      << "        \"An agent that serves these tables, as kxagent does.\"\n"
      << "    MODULE\n"
      << "        MANDATORY-GROUPS { " << Join(groupNames) << " }\n"
      << "    ::= { " << compliances_ << " 1 }\n\nEND\n";
    *text = o.str();
  }

  static std::string TableText(const TableDefinition& t) {
    std::string what =
        t.description.empty() ? "The " + t.command + " table." : Upper(t.description) + ".";
    return what + " Console command: " + t.command + ".";
  }

  void EmitObject(const ColumnInfo& c, const std::string& parent, std::ostringstream& o) {
    o << c.name << " OBJECT-TYPE\n"
      << "    SYNTAX      " << c.syntax << "\n"
      << "    MAX-ACCESS  " << c.access << "\n"
      << "    STATUS      current\n"
      << Description(c.description);
    if (!c.defval.empty()) o << "    DEFVAL      { " << c.defval << " }\n";
    o << "    ::= { " << parent << " " << c.number << " }\n\n";
  }

  // "{ parent n }" for a node whose parent has a descriptor in this module or the root.
  std::string Parent(const Oid& node) const {
    Oid up(node.begin(), node.end() - 1);
    return "{ " + NodeName(up) + " " + std::to_string(node.back()) + " }";
  }

  std::string NodeName(const Oid& node) const {
    if (node == moduleOid_) return moduleIdentity_;
    if (node == root_->oid) return root_->name;
    auto it = nodeNames_.find(node);
    return it == nodeNames_.end() ? OidText(node) : it->second;
  }

  // The nodes between the module identity and a table or group node.
  void EmitNodesAbove(const Oid& node, std::set<Oid>* declared, std::ostringstream& o) {
    bool any = false;
    for (size_t len = moduleOid_.size() + 1; len < node.size(); ++len) {
      Oid between(node.begin(), node.begin() + static_cast<long>(len));
      if (!declared->insert(between).second) continue;
      std::string name = names_.Claim(prefix_ + "Node" + Path(moduleOid_, between));
      nodeNames_[between] = name;
      o << name << " OBJECT IDENTIFIER ::= " << Parent(between) << "\n";
      any = true;
    }
    if (any) o << "\n";
  }

  // The sub-identifiers of node below above, joined by 'x': "2x5" for above.2.5.
  static std::string Path(const Oid& above, const Oid& node) {
    std::string s;
    for (size_t i = above.size(); i < node.size(); ++i) {
      s += (s.empty() ? "" : "x") + std::to_string(node[i]);
    }
    return s;
  }

  static std::string Join(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
  }

  static std::string TextualConvention(const std::string& name) {
    if (name == "EntryStatus") {
      // Not in SNMPv2-TC: RMON-MIB defines it in the same way for its own tables.
      return "EntryStatus ::= TEXTUAL-CONVENTION\n"
             "    STATUS      current\n"
             "    DESCRIPTION\n"
             "        \"The status of a row in the EntryStatus style: createRequest(2) creates\n"
             "        the row underCreation(3), valid(1) makes it valid, invalid(4) removes it.\"\n"
             "    SYNTAX      INTEGER { valid(1), createRequest(2), underCreation(3), invalid(4) "
             "}\n";
    }
    if (name == "StringStatus") {
      return "StringStatus ::= TEXTUAL-CONVENTION\n"
             "    DISPLAY-HINT \"255a\"\n"
             "    STATUS      current\n"
             "    DESCRIPTION\n"
             "        \"The status of a row as text: 'New' creates the row, the empty text\n"
             "        removes it, any other text is stored in an existing row.\"\n"
             "    SYNTAX      OCTET STRING\n";
    }
    if (name == "HexString") {
      return "HexString ::= TEXTUAL-CONVENTION\n"
             "    DISPLAY-HINT \"1x:\"\n"
             "    STATUS      current\n"
             "    DESCRIPTION\n"
             "        \"Octets shown in hexadecimal, as the console shows them: 0a:1b:ff.\"\n"
             "    SYNTAX      OCTET STRING\n";
    }
    return "DottedDecimal ::= TEXTUAL-CONVENTION\n"
           "    DISPLAY-HINT \"1d.\"\n"
           "    STATUS      current\n"
           "    DESCRIPTION\n"
           "        \"Octets shown as dotted decimal numbers, as the console shows them:\n"
           "        10.1.0.0.\"\n"
           "    SYNTAX      OCTET STRING\n";
  }

  const Definitions& defs_;
  std::string moduleName_;
  std::string prefix_;
  NameSet names_;
  std::vector<TableInfo> tables_;
  const Root* root_ = nullptr;
  Oid moduleOid_;
  uint32_t conformanceNumber_ = 0;
  std::map<Oid, std::string> nodeNames_;
  std::vector<std::pair<Oid, std::string>> rootNodes_;
  std::string moduleIdentity_, conformance_, groups_, compliances_, compliance_;
  std::set<std::string> imports_;
  std::set<std::string> locals_;
};

}  // namespace

std::string MibModuleName(const std::string& source) {
  if (source.empty()) return "KXAGENT-MIB";
  std::string base = source.substr(source.find_last_of('/') + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string name;
  for (char c : base) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "KX-" + name;
  if (name.back() == '-') name.pop_back();
  if (name.size() < 4 || name.compare(name.size() - 4, 4, "-MIB") != 0) name += "-MIB";
  return name;
}

std::string SmiDescriptor(const std::string& name) {
  std::vector<std::string> words(1);
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) && (c & 0x80) == 0) {
      words.back() += c;
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  std::string out;
  for (const std::string& w : words) {
    if (w.empty()) continue;
    if (out.empty()) {
      // Lower the leading capitals, keeping the last one when a lower-case letter follows it
      // ("VPNTunnel" -> "vpnTunnel").
      std::string first = w;
      size_t run = 0;
      while (run < first.size() && std::isupper(static_cast<unsigned char>(first[run]))) ++run;
      size_t lower =
          run > 1 && run < first.size() && std::islower(static_cast<unsigned char>(first[run]))
              ? run - 1
              : run;
      if (lower == 0) lower = 1;
      for (size_t i = 0; i < lower && i < first.size(); ++i) {
        first[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(first[i])));
      }
      out = first;
    } else {
      out += Upper(w);
    }
  }
  if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0]))) out = "x" + out;
  return out;
}

bool GenerateMibModule(const Definitions& defs, const std::string& moduleName, std::string* text,
                       std::string* error) {
  return Generator(defs, moduleName).Run(text, error);
}

int PrintMibModule(const Options& options, FILE* out, FILE* err) {
  Definitions defs;
  std::string error;
  const std::string& file = options.definitionsFile;
  bool loaded = file.empty() ? ParseDefinitions(BuiltinDefinitionsText(), "built-in definitions",
                                                &defs, &error)
                             : LoadDefinitionsFile(file, &defs, &error);
  if (!loaded) {
    std::fprintf(err, "kxagent: %s\n", error.c_str());
    return 1;
  }
  std::string text;
  if (!GenerateMibModule(defs, MibModuleName(file), &text, &error)) {
    std::fprintf(err, "kxagent: %s: no MIB module: %s\n",
                 file.empty() ? "built-in definitions" : file.c_str(), error.c_str());
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), out);
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace kxagent
