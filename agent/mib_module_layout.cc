// The MIB module generator: where every object goes and what it is called.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mib_module.h"
#include "mib_module_internal.h"

namespace kxagent {
inline namespace mib_module_internal {

namespace {

// The roots of SNMPv2-SMI under which a module can be hung.
const Root kRoots[] = {
    {"enterprises", {1, 3, 6, 1, 4, 1}}, {"transmission", {1, 3, 6, 1, 2, 1, 10}},
    {"mib-2", {1, 3, 6, 1, 2, 1}},       {"experimental", {1, 3, 6, 1, 3}},
    {"snmpModules", {1, 3, 6, 1, 6, 3}}, {"private", {1, 3, 6, 1, 4}},
    {"mgmt", {1, 3, 6, 1, 2}},           {"internet", {1, 3, 6, 1}},
};

bool IsPrefix(const Oid& prefix, const Oid& oid) {
  return prefix.size() <= oid.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

}  // namespace

std::string OidText(const Oid& oid) {
  std::string s;
  for (uint32_t id : oid) s += (s.empty() ? "" : ".") + std::to_string(id);
  return s;
}

// Where every object goes. SMIv2 wants each row directly under its table as {table 1}, the
// table node holding nothing else, and one module identity above all of them.
bool Generator::Layout(std::string* error) {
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
  // {moduleIdentity 0} holds the notifications: no table may be there.
  for (const TableInfo& t : tables_) {
    if (t.node[moduleOid_.size()] == 0) {
      *error = t.def->command + ": its node " + OidText(t.node) + " lies under " +
               OidText(moduleOid_) + ".0, which SMIv2 keeps for the module's notifications";
      return false;
    }
  }
  // The agent's own objects go after every subtree the tables use under the module identity,
  // conformance after them.
  uint32_t last = 0;
  for (const TableInfo& t : tables_) last = std::max(last, t.node[moduleOid_.size()]);
  agentObjectsNumber_ = last + 1;
  conformanceNumber_ = last + 2;
  return true;
}

// Descriptors in a fixed order (module, tables in file order, their columns by number,
// conformance), so that a clash is always resolved the same way.
void Generator::NameEverything() {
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
  NameManagement();
  NameNotifications();
  conformance_ = names_.Claim(prefix_ + "Conformance");
  groups_ = names_.Claim(prefix_ + "Groups");
  compliances_ = names_.Claim(prefix_ + "Compliances");
  for (TableInfo& t : tables_) t.groupName = names_.Claim(t.base + "Group");
  compliance_ = names_.Claim(prefix_ + "Compliance");
}

const TableInfo* Generator::Parent(const TableInfo& t) const {
  if (t.def->parent.empty()) return nullptr;
  for (const TableInfo& p : tables_) {
    if (p.def->command == t.def->parent) return &p;
  }
  return nullptr;
}

// The index object that the definitions leave implicit: not-accessible, so the agent never
// serves it, under a column number no column uses.
void Generator::AddIndexObject(TableInfo* t) {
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

}  // namespace mib_module_internal
}  // namespace kxagent
