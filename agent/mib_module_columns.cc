// The MIB module generator: each column's syntax, access, default and description.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "korvax/kx_host.h"
#include "mib_module.h"
#include "mib_module_internal.h"

namespace kxagent {
inline namespace mib_module_internal {

namespace {

// A help line as a sentence: capital first letter, final full stop.
std::string Sentence(std::string text) {
  // An empty help stays empty, so Describe can fall back to its own text. "shows peers" becomes
  // "Shows peers.".
  if (text.empty()) return text;
  text = Upper(text);
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

// Syntax, access, default and description of one column; its name relative to the table.
ColumnInfo Generator::Describe(const TableDefinition& table, const ColumnDefinition& c,
                               const std::vector<std::string>& properties) {
  ColumnInfo col;
  col.def = &c;
  col.number = c.number;
  // Status and owner roles apply only to status tables, while a child-size column counts in any
  // kind of table.
  bool isStatus = table.kind == TableKind::kStatus && c.number == table.statusColumn;
  bool isOwner = table.kind == TableKind::kStatus && c.number == table.ownerColumn;
  bool isChildSize = c.number == table.childSizeColumn;
  std::string text = Sentence(c.help);
  if (!properties.empty()) {
    // The last property names the column. The name is relative: NameEverything prefixes the
    // table's base, so "peer-address" in table "vpn" gives "vpnPeerAddress".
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
    // Every property of this number is listed, then the aliases of every definition with the same
    // number, for example "Console property: addr, address.".
    for (const std::string& p : properties) names += (names.empty() ? "" : ", ") + p;
    for (const ColumnDefinition& other : table.columns) {
      if (other.number != c.number) continue;
      for (const std::string& a : other.aliases) names += ", " + a;
    }
    text += " Console property: " + names + ".";
  }
  // Any access other than read-only or read-write becomes read-create.
  col.access = c.access == KX_ACCESS_READ_ONLY    ? "read-only"
               : c.access == KX_ACCESS_READ_WRITE ? "read-write"
                                                  : "read-create";
  // Equal bounds give "5", otherwise the form is "1..100".
  std::string range = c.hasRange ? Range(c.lower, c.upper) : "";
  switch (c.type) {
    case KX_ASN_INTEGER: {
      // An integer status of any other style falls through to the enumeration or Integer32 cases.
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
        text += " The agent accepts " + std::to_string(c.lower) + " to " + std::to_string(c.upper) +
                ".";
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
      // Checked in order: status style, enciphered, hex, decimal, then DisplayString, whose
      // SNMPv2-TC limit is 255 octets. Only DisplayString columns get a quoted default.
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
      // The SIZE refinement goes into the syntax only, for example "DisplayString (SIZE (0..32))";
      // the SEQUENCE keeps the bare type.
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

std::string Generator::Range(int64_t lo, int64_t hi) {
  return lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi);
}

bool Generator::IsPlainText(const std::string& s) {
  for (char c : s) {
    // A quote, control character, DEL or high byte would not fit between the double quotes of the
    // DEFVAL, so such a default is left out.
    if (c == '"' || c < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}

std::string Generator::IpDefault(const std::string& quad) {
  unsigned a, b, c, d;
  if (std::sscanf(quad.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return "";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", a & 0xff, b & 0xff, c & 0xff, d & 0xff);
  return std::string("'") + hex + "'H";
}

// The shown names of an enumeration: a negative number only adds an input name for its
// positive value, so it stays out; a value named twice keeps its first name.
std::vector<std::pair<std::string, int>> Generator::ShownEnums(const ColumnDefinition& c) {
  std::vector<std::pair<std::string, int>> shown;
  std::set<int> values;
  std::set<std::string> labels;
  for (const auto& e : c.enums) {
    // Given up=1, on=1, down=2 and neg=-2, the shown names are up(1) and down(2).
    if (e.second < 0 || !values.insert(e.second).second) continue;
    std::string label = SmiDescriptor(e.first);
    // Labels that meet after SmiDescriptor get numbered: "a-b" and "aB" give "aB" and "aB2".
    for (int n = 2; !labels.insert(label).second; ++n)
      label = SmiDescriptor(e.first) + std::to_string(n);
    shown.emplace_back(label, e.second);
  }
  // Values are unique by now, so the sort fixes an ascending order.
  std::sort(shown.begin(), shown.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return shown;
}

std::string Generator::NamedNumbers(const ColumnDefinition& c) {
  std::string out;
  for (const auto& e : ShownEnums(c)) {
    out += (out.empty() ? "" : ", ") + e.first + "(" + std::to_string(e.second) + ")";
  }
  return out;
}

std::string Generator::EnumDefault(const ColumnDefinition& c) {
  if (c.defaultText.empty()) return "";
  for (const auto& e : ShownEnums(c)) {
    // The default must match the decimal text exactly, so "1" matches but "01" leaves no DEFVAL.
    if (std::to_string(e.second) == c.defaultText) return e.first;
  }
  return "";
}

// Names imported from the SMIv2 modules, and conventions defined in this module.
std::string Generator::Use(const std::string& symbol) {
  // Recording each symbol as it is used lets the IMPORTS list only the symbols the module needs.
  imports_.insert(symbol);
  return symbol;
}

std::string Generator::Local(const std::string& tc) {
  locals_.insert(tc);
  // Every local convention needs TEXTUAL-CONVENTION imported, and locals_ records which
  // conventions the module must define.
  imports_.insert("TEXTUAL-CONVENTION");
  return tc;
}

}  // namespace mib_module_internal
}  // namespace kxagent
