/*
 * Lists the table roles the agent knows and checks a table definition against the role it names.
 * TableRoles builds the list once as a function-local static; FindTableRole searches it by name,
 * and CheckTableRole uses that result to compare each column the role needs with the table's
 * columns by property name, type, encipherment and enumeration pairs. CheckTableRole throws
 * DefinitionError at the first mismatch, so it reports one problem per check. ColumnOfProperty
 * maps a property name to its column number.
 */
#include "table_roles.h"

#include "definitions_internal.h"
#include "korvax/kx_host.h"

namespace kxagent {

// Built on the first call and kept until exit, so pointers that FindTableRole hands out stay
// valid.
const std::vector<TableRole>& TableRoles() {
  // Enumeration values are fixed: the SNMP front reads them as numbers.
  static const std::vector<TableRole> roles = {
      {"snmp-communities",
       {{"name", KX_ASN_OCTET_STRING, true, {}},
        {"access", KX_ASN_INTEGER, false, {{"read", 1}, {"write", 2}}},
        {"readview", KX_ASN_OCTET_STRING, false, {}},
        {"writeview", KX_ASN_OCTET_STRING, false, {}},
        {"source", KX_ASN_OCTET_STRING, false, {}}}},
      {"snmp-users",
       {{"name", KX_ASN_OCTET_STRING, false, {}},
        {"access", KX_ASN_INTEGER, false, {{"read", 1}, {"write", 2}}},
        {"readview", KX_ASN_OCTET_STRING, false, {}},
        {"writeview", KX_ASN_OCTET_STRING, false, {}},
        {"auth",
         KX_ASN_INTEGER,
         false,
         {{"SHA", 1}, {"SHA-224", 2}, {"SHA-256", 3}, {"SHA-384", 4}, {"SHA-512", 5}}},
        {"authpass", KX_ASN_OCTET_STRING, true, {}},
        {"priv", KX_ASN_INTEGER, false, {{"AES", 1}, {"AES-192", 2}, {"AES-256", 3}}},
        {"privpass", KX_ASN_OCTET_STRING, true, {}}}},
      {"snmp-views",
       {{"view", KX_ASN_OCTET_STRING, false, {}},
        {"subtree", KX_ASN_OBJECT_ID, false, {}},
        {"type", KX_ASN_INTEGER, false, {{"included", 1}, {"excluded", 2}}},
        {"mask", KX_ASN_OCTET_STRING, false, {}}}},
      {"snmp-sinks",
       {{"address", KX_ASN_OCTET_STRING, false, {}},
        {"type", KX_ASN_INTEGER, false, {{"trap", 1}, {"inform", 2}}},
        {"community", KX_ASN_OCTET_STRING, true, {}},
        {"user", KX_ASN_OCTET_STRING, false, {}}}},
  };
  return roles;
}

const TableRole* FindTableRole(const std::string& name) {
  // A linear search in list order: with two roles of one name, the first would win.
  for (const TableRole& role : TableRoles()) {
    if (name == role.name) return &role;
  }
  return nullptr;
}

uint32_t ColumnOfProperty(const TableDefinition& table, const std::string& property) {
  for (const ColumnDefinition& c : table.columns) {
    // The first column with that property wins; 0 is returned when none has it.
    if (c.property == property) return c.number;
  }
  return 0;
}

void CheckTableRole(const TableDefinition& table, const std::string& path) {
  const TableRole* role = FindTableRole(table.role);
  if (role == nullptr) {
    std::string names;
    // Joins the role names with ", " for the message, e.g. "snmp-communities, snmp-users,
    // snmp-views, snmp-sinks".
    for (const TableRole& r : TableRoles())
      names += std::string(names.empty() ? "" : ", ") + r.name;
    throw DefinitionError(path + ".role",
                          "unknown role " + Quote(table.role) + " (expected " + names + ")");
  }
  // Checked after the role lookup, so an unknown role is reported before a wrong table kind.
  if (table.kind != TableKind::kStatus || table.statusStyle != StatusStyle::kRowStatus) {
    throw DefinitionError(path + ".role", "a table with the role " + Quote(table.role) +
                                              " must be a status table with RowStatus");
  }
  for (const RoleColumn& need : role->columns) {
    const ColumnDefinition* found = nullptr;
    for (const ColumnDefinition& c : table.columns) {
      // No break: if two columns share the property, the last one is the one checked.
      if (c.property == need.property) found = &c;
    }
    std::string what =
        "the role " + Quote(table.role) + " needs the property " + Quote(need.property);
    if (found == nullptr) throw DefinitionError(path + ".columns", what);
    if (found->type != need.type) {
      throw DefinitionError(path + ".columns", what + " of another type");
    }
    // Only a secret column must be enciphered; a table may encipher columns the role leaves plain.
    if (need.enciphered && !found->enciphered) {
      throw DefinitionError(path + ".columns", what + " enciphered (it holds a secret)");
    }
    // Each required name must map to exactly that value, while the table may add names of its own:
    // for access, read=1 with write=3 fails on write.
    for (const auto& [name, value] : need.enums) {
      bool has = false;
      for (const auto& e : found->enums) has |= e.first == name && e.second == value;
      if (!has) {
        throw DefinitionError(path + ".columns", what + " with the enumeration name " +
                                                     Quote(name) + " = " + std::to_string(value));
      }
    }
  }
}

}  // namespace kxagent
