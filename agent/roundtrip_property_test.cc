// Round trip as a property: for random table definitions (every kind and status style,
// children, grandchildren and lists of children, every type and format, enciphered columns,
// enumerations with shared and input-only values, bounds, aliases, columns kept out of saves)
// and random live rows (strings over all 256 byte values, owners with blanks, quotes and '%',
// inactive and temporary rows, values at their bounds): fill the MIB through the console, add
// child and grandchild rows straight in the MIB with only some of their columns (as a manager
// makes them, leaving columns without a valid zero value unset), save, clear, replay the save,
// and the MIB and the second save must equal the first byte for byte.
//
// KX_PROPERTY_SEEDS=N runs seeds 1..N (default 3000; millions for a long run); KX_PROPERTY_SEED=N
// runs seed N alone, which is how a failing seed, printed with the failure, is replayed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "configurator_set.h"
#include "definitions.h"
#include "kxrt/cipher.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "kxrt/words.h"
#include "mib_tables.h"
#include "saved_config.h"

namespace kxagent {
namespace {

using Json = nlohmann::ordered_json;

// splitmix64: the same numbers for a seed on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number in lo..hi, both included.
  int64_t In(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Percent(int p) { return In(0, 99) < p; }

 private:
  uint64_t state_;
};

constexpr char kRoot[] = "1.3.6.1.4.1.7777";

struct Col {
  uint32_t number = 0;
  int32_t type = KX_ASN_INTEGER;
  bool hasRange = false;
  int64_t lo = 0, hi = 0;
  bool enciphered = false;
  int format = 0;  // 0 text, 1 hex, 2 decimal (octets only)
  std::string property;
  std::vector<std::string> aliases;
  std::vector<std::pair<std::string, int>> enums;
  bool write = true;
  bool zeroValid = true;  // whether a new row's value (default or zero) is valid for the column
  Json defaultValue;      // null: none
};

struct Table {
  std::string command;
  std::string kind;  // status, child, scalars, indexed
  std::string oid;
  int style = 1;  // 0 EntryStatus, 1 RowStatus, 2 StringStatus
  uint32_t statusColumn = 0, ownerColumn = 0, childSizeColumn = 0;
  int64_t indexMax = 0;  // 0: the whole range
  int parent = -1;
  std::vector<int> children;
  std::vector<Col> cols;  // property columns
};

// Whether the MIB leaves a column without a valid default unset in a new row (reads as
// noSuchInstance) rather than holding its zero value. Rows may leave such columns unset only
// when it does, and only while they are inactive.
bool MibLeavesColumnsUnset() {
  kxrt::MemoryMib mib;
  kxrt::TableDef def;
  def.entry = {1, 3, 6, 1, 4, 1, 7777, 999, 1};
  kxrt::ColumnDef text;
  text.column = 1;
  text.type = KX_ASN_OCTET_STRING;
  text.lower = 1;
  text.upper = 4;
  kxrt::ColumnDef status;
  status.column = 2;
  def.columns = {text, status};
  def.statusColumn = 2;
  def.statusStyle = kxrt::StatusStyle::kRowStatus;
  std::string error;
  if (!mib.AddTable(def, &error)) return false;
  KX_VARBIND_T vb;
  KXVarBindInit(&vb);
  KXObjidSetStr(&vb.name, "1.3.6.1.4.1.7777.999.1.2.1");
  KXVarBindSetType(&vb, KX_ASN_INTEGER);
  vb.value.integer = 5;
  int errorStatus = 0;
  mib.Set(&vb, &errorStatus);
  KXVarBindFree(&vb);
  KXVarBindInit(&vb);
  KXObjidSetStr(&vb.name, "1.3.6.1.4.1.7777.999.1.1.1");
  const bool unset = mib.Get(&vb) == 1 && vb.value.type == KX_ASN_NO_SUCH_INSTANCE;
  KXVarBindFree(&vb);
  return unset;
}

class Generator {
 public:
  Generator(uint64_t seed, bool unsetModel) : rng_(seed), unsetModel_(unsetModel) {}

  // Random definitions, as the agent reads them.
  std::string Definitions() {
    const int top = static_cast<int>(rng_.In(1, 4));
    for (int i = 0; i < top; ++i) {
      const int64_t k = rng_.In(0, 9);
      const int t = AddTable(k < 6 ? "status" : k < 8 ? "indexed" : "scalars", -1);
      if (tables_[t].kind != "status") continue;
      const int children = static_cast<int>(rng_.In(0, 2));
      for (int c = 0; c < children; ++c) {
        const int child = AddTable("child", t);
        if (rng_.Percent(40)) AddTable("child", child);
        if (rng_.Percent(20)) AddTable("child", child);  // a list of grandchildren
      }
    }
    Json root;
    root["tables"] = Json::array();
    for (Table& t : tables_) root["tables"].push_back(ToJson(t));
    return root.dump();
  }

  // Console lines that fill the tables with rows.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < tables_.size(); ++i) {
      const Table& t = tables_[i];
      if (t.kind == "scalars") {
        std::string line = t.command;
        for (const Col& c : t.cols) {
          if (rng_.Percent(70)) line += " " + Assignment(c);
        }
        if (line != t.command) lines.push_back(line);
      } else if (t.kind == "indexed") {
        const int rows = static_cast<int>(rng_.In(0, 3));
        std::set<int64_t> used;
        for (int r = 0; r < rows; ++r) {
          std::string line = t.command;
          const int64_t index = rng_.In(1, t.indexMax != 0 ? t.indexMax : 3000);
          if (!used.insert(index).second) continue;
          line += " index=" + std::to_string(index);
          // Every column is set: a row is found through its first property's column.
          for (const Col& c : t.cols) line += " " + Assignment(c);
          lines.push_back(line);
        }
      } else if (t.kind == "status") {
        StatusRows(static_cast<int>(i), &lines);
      }
    }
    return lines;
  }

  const std::vector<Table>& tables() const { return tables_; }

 private:
  int AddTable(const std::string& kind, int parent) {
    Table t;
    const int n = static_cast<int>(tables_.size());
    t.kind = kind;
    t.parent = parent;
    t.command = (kind == "child"     ? "c"
                 : kind == "scalars" ? "s"
                 : kind == "indexed" ? "x"
                                     : "t") +
                std::to_string(n);
    t.oid = std::string(kRoot) + "." + std::to_string(n + 1) + (kind == "scalars" ? "" : ".1");
    const int properties = static_cast<int>(rng_.In(1, 5));
    uint32_t number = 1;
    for (int p = 0; p < properties; ++p) t.cols.push_back(RandomColumn(kind, number++, p));
    if (kind == "status") {
      t.style = static_cast<int>(rng_.In(0, 2));
      t.statusColumn = number++;
      if (rng_.Percent(80)) t.ownerColumn = number++;
      if (rng_.Percent(50)) t.indexMax = rng_.In(5, 60);
    }
    tables_.push_back(t);
    if (parent >= 0) {
      tables_[parent].children.push_back(n);
      if (tables_[parent].childSizeColumn == 0 && rng_.Percent(50)) {
        // The child-size column comes after every other column of the parent.
        uint32_t last = 0;
        for (const Col& c : tables_[parent].cols) last = std::max(last, c.number);
        last = std::max({last, tables_[parent].statusColumn, tables_[parent].ownerColumn});
        tables_[parent].childSizeColumn = last + 1;
      }
    }
    return n;
  }

  Col RandomColumn(const std::string& kind, uint32_t number, int p) {
    Col c;
    c.number = number;
    c.property = "p" + std::to_string(p);
    static const int32_t kTypes[] = {KX_ASN_INTEGER,      KX_ASN_UNSIGNED,  KX_ASN_TIMETICKS,
                                     KX_ASN_OCTET_STRING, KX_ASN_OBJECT_ID, KX_ASN_IPADDRESS};
    c.type = kTypes[rng_.In(0, 5)];
    if (rng_.Percent(15)) c.type = KX_ASN_OCTET_STRING;
    if (c.type == KX_ASN_INTEGER) {
      if (rng_.Percent(60)) {
        c.hasRange = true;
        if (rng_.Percent(15)) {
          c.lo = std::numeric_limits<int32_t>::min();
          c.hi = std::numeric_limits<int32_t>::max();
        } else {
          c.lo = rng_.In(-50, 20);
          c.hi = c.lo + rng_.In(0, 100);
        }
      }
      // A negative number names the positive value (input only), so only values from 0 up
      // can have names.
      if (rng_.Percent(50) && (!c.hasRange || c.hi >= 0)) {
        const int64_t lo = c.hasRange ? std::max(c.lo, int64_t{0}) : 0, hi = c.hasRange ? c.hi : 20;
        const int names = static_cast<int>(rng_.In(1, 4));
        for (int e = 0; e < names; ++e) {
          int64_t v = rng_.In(lo, std::min(hi, lo + 10));
          // Some share a value with the name before; some are input-only names.
          if (e > 0 && rng_.Percent(25))
            v = c.enums.back().second < 0 ? -c.enums.back().second : c.enums.back().second;
          if (v > 0 && rng_.Percent(25)) v = -v;
          c.enums.emplace_back("e" + std::to_string(e) + "n", static_cast<int>(v));
        }
      }
      c.zeroValid = !c.hasRange || (c.lo <= 0 && 0 <= c.hi);
      if (rng_.Percent(30)) {
        const int64_t v = c.hasRange ? rng_.In(c.lo, c.hi) : rng_.In(-100, 100);
        c.defaultValue = v;
        c.zeroValid = true;
      }
    } else if (c.type == KX_ASN_UNSIGNED || c.type == KX_ASN_TIMETICKS) {
      if (rng_.Percent(50)) {
        c.hasRange = true;
        c.lo = rng_.In(0, 3);
        c.hi = rng_.Percent(20) ? std::numeric_limits<int32_t>::max() : c.lo + rng_.In(0, 1000);
      }
      c.zeroValid = c.lo == 0;
      if (rng_.Percent(30)) {
        c.defaultValue = c.hasRange ? rng_.In(c.lo, c.hi) : rng_.In(0, 100000);
        c.zeroValid = true;
      }
    } else if (c.type == KX_ASN_OCTET_STRING) {
      c.enciphered = rng_.Percent(20);
      if (!c.enciphered) c.format = static_cast<int>(rng_.In(0, 2));
      if (rng_.Percent(50)) {
        c.hasRange = true;
        c.lo = c.enciphered ? 0 : rng_.In(0, 4);
        c.hi = c.lo + rng_.In(0, 40);
      }
      c.zeroValid = c.lo == 0;
      if (!c.enciphered && c.format == 0 && rng_.Percent(30)) {
        const int64_t length = c.hasRange ? rng_.In(c.lo, c.hi) : rng_.In(0, 8);
        c.defaultValue = std::string(static_cast<size_t>(length), 'd');
        c.zeroValid = true;
      }
    }
    if (rng_.Percent(25)) c.aliases.push_back("q" + std::to_string(p) + "alias");
    if (rng_.Percent(10)) c.aliases.push_back("z" + std::to_string(p) + "alias");
    // A row of a child or indexed table comes back only through its written columns, so the
    // first column, which every such row is given, is always written. A column that must be set
    // before its row can become active is always written too, or no saved row would come back.
    if (p > 0 && rng_.Percent(10) && c.zeroValid) c.write = false;
    // A scalar always has a value, so its start-up value must be one it accepts; so must the
    // column that saving walks to find the rows of a child table (the first property name, p0)
    // or of an indexed table (its row column, the first column here).
    const bool walked = (kind == "child" || kind == "indexed") && p == 0;
    if ((kind == "scalars" || walked) && !c.zeroValid) {
      if (c.type == KX_ASN_OCTET_STRING) {
        c.defaultValue = std::string(static_cast<size_t>(c.lo), 'd');
        c.format = 0;
      } else {
        c.defaultValue = c.lo;
      }
      c.zeroValid = true;
    }
    return c;
  }

  Json ToJson(const Table& t) const {
    Json j;
    j["command"] = t.command;
    j["kind"] = t.kind;
    j["oid"] = t.oid;
    if (t.kind == "status") {
      static const char* const kStyles[] = {"EntryStatus", "RowStatus", "StringStatus"};
      j["status"] = {{"column", t.statusColumn}, {"style", kStyles[t.style]}};
      if (t.ownerColumn != 0) j["owner_column"] = t.ownerColumn;
      if (t.indexMax != 0) j["index_range"] = {1, t.indexMax};
    }
    if (t.kind == "indexed") {
      j["row_column"] = t.cols[0].number;
      if (t.indexMax != 0) j["index_range"] = {1, t.indexMax};
    }
    if (t.kind == "child") j["parent"] = tables_[t.parent].command;
    if (t.childSizeColumn != 0) j["child_size_column"] = t.childSizeColumn;
    Json cols = Json::array();
    for (const Col& c : t.cols) {
      Json col;
      col["number"] = c.number;
      static const std::map<int32_t, const char*> kTypeNames = {
          {KX_ASN_INTEGER, "integer"},     {KX_ASN_UNSIGNED, "unsigned"},
          {KX_ASN_TIMETICKS, "timeticks"}, {KX_ASN_OCTET_STRING, "octets"},
          {KX_ASN_OBJECT_ID, "oid"},       {KX_ASN_IPADDRESS, "ipaddress"}};
      col["type"] = kTypeNames.at(c.type);
      if (t.kind == "scalars") col["access"] = "read-write";
      if (c.hasRange) col[c.type == KX_ASN_OCTET_STRING ? "size" : "range"] = {c.lo, c.hi};
      if (c.enciphered) col["enciphered"] = true;
      if (!c.defaultValue.is_null()) col["default"] = c.defaultValue;
      col["property"] = c.property;
      if (!c.enums.empty()) {
        Json enums = Json::object();
        for (const auto& [name, value] : c.enums) enums[name] = value;
        col["enums"] = enums;
      }
      if (!c.aliases.empty()) col["aliases"] = c.aliases;
      if (c.format == 1) col["format"] = "hex";
      if (c.format == 2) col["format"] = "decimal";
      if (!c.write) col["write"] = false;
      cols.push_back(col);
    }
    if (t.statusColumn != 0) cols.push_back({{"number", t.statusColumn}, {"type", Control(t)}});
    if (t.ownerColumn != 0) {
      cols.push_back({{"number", t.ownerColumn}, {"type", "octets"}, {"size", {0, 127}}});
    }
    if (t.childSizeColumn != 0)
      cols.push_back({{"number", t.childSizeColumn}, {"type", "integer"}});
    j["columns"] = cols;
    return j;
  }

  static const char* Control(const Table& t) { return t.style == 2 ? "octets" : "integer"; }

  // Rows of a status table, with the stored rows of its children before each.
  void StatusRows(int ti, std::vector<std::string>* lines) {
    const Table& t = tables_[ti];
    const int rows = static_cast<int>(rng_.In(0, 4));
    for (int r = 0; r < rows; ++r) {
      for (int child : t.children) ChildRows(child, lines);
      const int64_t kind = rng_.In(0, 9);
      const bool inactive = kind < 3 && t.style != 2;
      std::string line = t.command;
      for (const Col& c : t.cols) {
        const bool needed = !c.zeroValid && !(inactive && unsetModel_ && rng_.Percent(50));
        if (needed || rng_.Percent(60)) line += " " + Assignment(c);
      }
      // An explicit index, or the first free one, which the create will take.
      std::set<int64_t>& used = usedIndexes_[ti];
      const int64_t index = rng_.In(1, t.indexMax != 0 ? t.indexMax : 200);
      if (rng_.Percent(40) && used.insert(index).second) {
        line += " index=" + std::to_string(index);
      } else {
        int64_t free = 1;
        while (used.count(free) != 0) ++free;
        used.insert(free);
      }
      const char* verb = inactive ? "createAndWait" : rng_.Percent(50) ? "create" : "createAndGo";
      if (t.ownerColumn != 0) {
        if (kind == 3) {
          verb = "createpersistent";  // the console's own owner
        } else if (kind == 4) {
          // A temporary row: an owner ending in "~", given by the console or typed.
          if (rng_.Percent(50)) line += " owner=" + kxrt::QuoteWord(Owner() + "~");
        } else if (kind == 5) {
          line += " owner=" + kxrt::QuoteWord("!qvz!temporary" + Owner());
        } else {
          line += " owner=" + kxrt::QuoteWord(Owner());
        }
      }
      lines->push_back(line + " " + verb);
      lines->push_back(t.command + " reset");
    }
  }

  void ChildRows(int ci, std::vector<std::string>* lines) {
    const Table& t = tables_[ci];
    const int rows = static_cast<int>(rng_.In(0, 3));
    std::set<int64_t> used;
    for (int r = 0; r < rows; ++r) {
      for (int grandchild : t.children) ChildRows(grandchild, lines);
      std::string line = t.command;
      // Values given on an earlier store stay in force; each entry still sets the columns
      // that a new row cannot leave at its zero value.
      for (const Col& c : t.cols) {
        if (&c == &t.cols[0] || !c.zeroValid || rng_.Percent(50)) line += " " + Assignment(c);
      }
      // Entries without an index are numbered from 1; explicit ones stay clear of those.
      if (rng_.Percent(40)) {
        const int64_t index = rng_.In(100, 150);
        if (used.insert(index).second) line += " index=" + std::to_string(index);
      }
      lines->push_back(line + " store");
    }
  }

  // A blank, a quote, a '%', any byte but NUL; never DEL first, never a temporary mark.
  std::string Owner() {
    std::string owner;
    const int64_t length = rng_.In(0, 12);
    for (int64_t i = 0; i < length; ++i) {
      const int64_t k = rng_.In(0, 9);
      char ch = k == 0 ? ' ' : k == 1 ? '"' : k == 2 ? '%' : static_cast<char>(rng_.In(1, 255));
      if (i == 0 && ch == '\x7f') ch = 'o';
      owner += ch;
    }
    while (!owner.empty() && owner.back() == '~') owner.back() = 'o';
    if (owner.rfind("!qvz!temporary", 0) == 0) owner[0] = 'o';
    return owner;
  }

  // "name=value" for a random valid value of c, under its property name or an alias.
  std::string Assignment(const Col& c) {
    std::string name = c.property;
    if (!c.aliases.empty() && rng_.Percent(30)) {
      name = c.aliases[static_cast<size_t>(rng_.In(0, static_cast<int64_t>(c.aliases.size()) - 1))];
    }
    if (!c.enums.empty() && rng_.Percent(40)) {
      const auto& e =
          c.enums[static_cast<size_t>(rng_.In(0, static_cast<int64_t>(c.enums.size()) - 1))];
      return name + "=" + e.first;
    }
    KX_ASN_VALUE_T v;
    KXAsnValueInit(&v);
    const int mode = RandomValue(c, &v);
    std::vector<char> buffer(4096);
    const int n = KXAsnValueSprintX(&v, buffer.data(), buffer.size(), mode);
    KXAsnValueFree(&v);
    EXPECT_GE(n, 0);
    return name + "=" + std::string(buffer.data(), n < 0 ? 0 : static_cast<size_t>(n));
  }

  // A random valid value of c into v (initialised); returns the SprintX mode the column's
  // property is printed in.
  int RandomValue(const Col& c, KX_ASN_VALUE_T* out) {
    KX_ASN_VALUE_T& v = *out;
    int mode = 1;
    switch (c.type) {
      case KX_ASN_INTEGER: {
        int64_t lo = c.hasRange ? c.lo : std::numeric_limits<int32_t>::min();
        int64_t hi = c.hasRange ? c.hi : std::numeric_limits<int32_t>::max();
        const int64_t k = rng_.In(0, 9);
        v.type = KX_ASN_INTEGER;
        v.integer = static_cast<int32_t>(
            k == 0   ? lo
            : k == 1 ? hi
                     : rng_.In(std::max(lo, int64_t{-1000}), std::min(hi, int64_t{1000})));
        break;
      }
      case KX_ASN_UNSIGNED:
      case KX_ASN_TIMETICKS: {
        int64_t lo = c.hasRange ? c.lo : 0;
        int64_t hi = c.hasRange ? c.hi : 4294967295LL;
        const int64_t k = rng_.In(0, 9);
        v.type = c.type;
        v.integer = static_cast<int32_t>(
            static_cast<uint32_t>(k == 0   ? lo
                                  : k == 1 ? hi
                                           : rng_.In(lo, std::min(hi, lo + 100000))));
        break;
      }
      case KX_ASN_OCTET_STRING: {
        const int64_t lo = c.hasRange ? c.lo : 0;
        const int64_t hi = c.hasRange ? c.hi : 40;
        const int64_t k = rng_.In(0, 9);
        const int64_t length = k == 0 ? lo : k == 1 ? hi : rng_.In(lo, hi);
        std::string bytes;
        const bool anyByte = rng_.Percent(50);
        for (int64_t i = 0; i < length; ++i) {
          bytes +=
              anyByte ? static_cast<char>(rng_.In(0, 255)) : static_cast<char>(rng_.In(32, 126));
        }
        v.type = KX_ASN_OCTET_STRING;
        KXOctetStringSetN(&v.octets, bytes.data(), bytes.size());
        mode = c.format == 1 ? 5 : c.format == 2 ? 7 : 1;
        break;
      }
      case KX_ASN_OBJECT_ID: {
        std::string text;
        const int64_t n = rng_.In(0, 6);
        for (int64_t i = 0; i < n; ++i) {
          if (i > 0) text += '.';
          text += std::to_string(rng_.Percent(10) ? 4294967295LL : rng_.In(0, 300));
        }
        KXAsnValueScan('o', text.c_str(), &v);
        break;
      }
      case KX_ASN_IPADDRESS: {
        std::string text;
        for (int i = 0; i < 4; ++i) text += (i > 0 ? "." : "") + std::to_string(rng_.In(0, 255));
        KXAsnValueScan('a', text.c_str(), &v);
        break;
      }
    }
    return mode;
  }

 public:
  // Rows made straight in the MIB, as a manager makes them: under existing parent rows, child
  // and grandchild rows that are given only some of their columns, so that the columns without
  // a valid zero value are left unset when not given.
  void DirectRows(kxrt::Mib& mib) {
    for (const Table& t : tables_) {
      if (t.kind != "child" || !rng_.Percent(60)) continue;
      const Table& parent = tables_[t.parent];
      // A direct row does not change its parent's count of child rows, which a replay writes.
      if (parent.childSizeColumn != 0) continue;
      const std::vector<Ids> parents = RowsOf(mib, parent);
      if (parents.empty()) continue;
      const int rows = static_cast<int>(rng_.In(1, 2));
      for (int r = 0; r < rows; ++r) {
        const Ids& under = parents[static_cast<size_t>(rng_.In(0, parents.size() - 1))];
        const std::string index = Dotted(under) + "." + std::to_string(200 + r);
        // The first column always: a child row is found through it.
        for (const Col& c : t.cols) {
          if (&c != &t.cols[0] && rng_.Percent(50)) continue;
          KX_VARBIND_T vb;
          KXVarBindInit(&vb);
          const std::string name = t.oid + "." + std::to_string(c.number) + "." + index;
          KXObjidSetStr(&vb.name, name.c_str());
          RandomValue(c, &vb.value);
          int errorStatus = 0;
          EXPECT_EQ(mib.Set(&vb, &errorStatus), 1) << name;
          EXPECT_EQ(errorStatus, 0) << name;
          KXVarBindFree(&vb);
        }
      }
    }
  }

 private:
  using Ids = std::vector<uint32_t>;
  static std::string Dotted(const Ids& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ".") + std::to_string(id);
    return text;
  }
  // The indexes of the rows of t, found through the column a save walks.
  static std::vector<Ids> RowsOf(kxrt::Mib& mib, const Table& t) {
    const uint32_t column = t.statusColumn != 0 ? t.statusColumn : t.cols[0].number;
    const std::string prefix = t.oid + "." + std::to_string(column);
    std::vector<Ids> rows;
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    KXObjidSetStr(&vb.name, prefix.c_str());
    const size_t prefixLength =
        static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '.')) + 1;
    while (mib.GetNext(&vb) == 1 && vb.value.type != KX_ASN_END_OF_MIB_VIEW) {
      const Ids name(vb.name.ids, vb.name.ids + vb.name.count);
      if (name.size() <= prefixLength ||
          Dotted(Ids(name.begin(), name.begin() + prefixLength)) != prefix)
        break;
      rows.emplace_back(name.begin() + prefixLength, name.end());
    }
    KXVarBindFree(&vb);
    return rows;
  }

  Rng rng_;
  bool unsetModel_;
  std::vector<Table> tables_;
  std::map<int, std::set<int64_t>> usedIndexes_;
};

// Every instance under the generated tables with its value, except the columns kept out of
// saves (they come back at their defaults).
std::vector<std::string> Snapshot(kxrt::Mib& mib, const std::vector<Table>& tables) {
  std::set<std::string> skipped;
  for (const Table& t : tables) {
    for (const Col& c : t.cols) {
      if (!c.write) skipped.insert(t.oid + "." + std::to_string(c.number) + ".");
    }
  }
  std::vector<std::string> out;
  KX_VARBIND_T vb;
  KXVarBindInit(&vb);
  KXObjidSetStr(&vb.name, kRoot);
  const std::string root = std::string(kRoot) + ".";
  while (mib.GetNext(&vb) == 1 && vb.value.type != KX_ASN_END_OF_MIB_VIEW) {
    std::string name;
    for (uint32_t i = 0; i < vb.name.count; ++i)
      name += (i ? "." : "") + std::to_string(vb.name.ids[i]);
    if (name.rfind(root, 0) != 0) break;
    bool skip = false;
    for (const std::string& prefix : skipped) skip |= name.rfind(prefix, 0) == 0;
    if (skip) continue;
    std::vector<char> buffer(8192);
    KXAsnValueSprintX(&vb.value, buffer.data(), buffer.size(), 5);  // octets as hex, exactly
    std::string text = buffer.data();
    if (vb.value.type != KX_ASN_OCTET_STRING) {
      KXAsnValueSprint(&vb.value, buffer.data(), buffer.size());
      text = buffer.data();
    }
    out.push_back(name + "=" + std::to_string(vb.value.type) + ":" + text);
  }
  KXVarBindFree(&vb);
  return out;
}

// Removes the temporary rows (owner ending in "~" or beginning with the temporary mark), which a
// save leaves out, so that the MIB can be compared with its replay.
void RemoveTemporaryRows(kxrt::Mib& mib, const std::vector<Table>& tables) {
  for (const Table& t : tables) {
    if (t.kind != "status" || t.ownerColumn == 0) continue;
    std::vector<std::string> temporary;
    KX_VARBIND_T vb;
    KXVarBindInit(&vb);
    const std::string column = t.oid + "." + std::to_string(t.ownerColumn);
    KXObjidSetStr(&vb.name, column.c_str());
    while (mib.GetNext(&vb) == 1 && vb.value.type == KX_ASN_OCTET_STRING) {
      std::string name;
      for (uint32_t i = 0; i < vb.name.count; ++i)
        name += (i ? "." : "") + std::to_string(vb.name.ids[i]);
      if (name.rfind(column + ".", 0) != 0) break;
      const std::string owner(reinterpret_cast<const char*>(vb.value.octets.data),
                              vb.value.octets.length);
      if ((!owner.empty() && owner.back() == '~') || owner.rfind("!qvz!temporary", 0) == 0) {
        temporary.push_back(name.substr(column.size() + 1));
      }
    }
    KXVarBindFree(&vb);
    for (const std::string& index : temporary) {
      KXVarBindInit(&vb);
      const std::string status = t.oid + "." + std::to_string(t.statusColumn) + "." + index;
      KXObjidSetStr(&vb.name, status.c_str());
      if (t.style == 2) {
        KXVarBindSetType(&vb, KX_ASN_OCTET_STRING);
      } else {
        KXVarBindSetType(&vb, KX_ASN_INTEGER);
        vb.value.integer = t.style == 0 ? 4 : 6;
      }
      int errorStatus = 0;
      EXPECT_EQ(mib.Set(&vb, &errorStatus), 1);
      EXPECT_EQ(errorStatus, 0);
      KXVarBindFree(&vb);
    }
  }
}

std::string Render(const ConfiguratorSet& set) {
  std::string text, error;
  EXPECT_TRUE(RenderConfiguration(set.TopLevel(), &text, &error)) << error;
  return text;
}

// One seed: false (with the failure recorded) when the round trip broke.
bool RunSeed(uint64_t seed, bool unsetModel) {
  Generator gen(seed, unsetModel);
  const std::string json = gen.Definitions();
  const std::vector<std::string> lines = gen.Lines();
  std::string trace = "seed " + std::to_string(seed) +
                      " (KX_PROPERTY_SEED=" + std::to_string(seed) + ")\ndefinitions: " + json +
                      "\nlines:\n";
  for (const std::string& line : lines) trace += "  " + line + "\n";
  SCOPED_TRACE(trace);

  Definitions defs;
  std::string error;
  if (!ParseDefinitions(json, "generated", &defs, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  kxrt::Console::Instance().Reset();
  kxrt::MemoryMib mib;
  if (!RegisterTables(defs, &mib, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  kxrt::SetCurrentMib(&mib);
  bool ok = true;
  {
    ConfiguratorSet set(defs);
    kxrt::LogCapture log;
    for (const std::string& line : lines) kxrt::Console::Instance().Execute(line);
    gen.DirectRows(mib);
    ok &= log.Text().empty();
    EXPECT_EQ(log.Take(), "") << "the fill";
    const std::string first = Render(set);
    RemoveTemporaryRows(mib, gen.tables());
    const std::vector<std::string> before = Snapshot(mib, gen.tables());

    EXPECT_TRUE(korvax::IConfigurator::ClearConfig(""));
    mib.Clear();
    size_t start = 0;
    while (start < first.size()) {
      const size_t end = first.find('\n', start);
      kxrt::Console::Instance().Execute(first.substr(start, end - start));
      start = end + 1;
    }
    ok &= log.Text().empty();
    EXPECT_EQ(log.Take(), "") << "the replay of:\n" << first;
    const std::vector<std::string> after = Snapshot(mib, gen.tables());
    const std::string second = Render(set);
    ok &= before == after && first == second;
    EXPECT_EQ(before, after) << "the MIB after the replay of:\n" << first;
    EXPECT_EQ(first, second);
  }
  kxrt::SetCurrentMib(nullptr);
  kxrt::Console::Instance().Reset();
  return ok;
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  return text != nullptr && text[0] != '\0' ? strtoull(text, nullptr, 10) : fallback;
}

TEST(RoundTripPropertyTest, RandomTablesAndRowsComeBackByteForByte) {
  kxrt::SetCipherKey(std::string(32, 'k'));
  const bool unsetModel = MibLeavesColumnsUnset();
  uint64_t first = 1, last = EnvNumber("KX_PROPERTY_SEEDS", 3000);
  if (getenv("KX_PROPERTY_SEED") != nullptr) first = last = EnvNumber("KX_PROPERTY_SEED", 1);
  uint64_t failed = 0;
  for (uint64_t seed = first; seed <= last && failed < 3; ++seed) {
    if (!RunSeed(seed, unsetModel)) ++failed;
  }
  printf("round trip property: seeds %llu..%llu, %s; inactive rows %s unset columns\n",
         static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
         failed == 0 ? "all passed" : "failures above",
         unsetModel ? "leave" : "cannot leave (the MIB fills them)");
  kxrt::ClearCipherKey();
}

}  // namespace
}  // namespace kxagent
