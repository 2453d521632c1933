// Table roles: a definitions key ("role": "snmp-communities", ...) that marks a table as one the
// agent itself acts on, whatever its OID or command name. Each role fixes the property names,
// types and enumeration values its table must have, so that a user's own definitions file can
// hold such a table; the definitions check refuses a marked table that lacks one.

#ifndef KXAGENT_TABLE_ROLES_H_
#define KXAGENT_TABLE_ROLES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "definitions.h"

namespace kxagent {

// A column a role needs: found by its property name.
struct RoleColumn {
  const char* property;
  int32_t type;                                    // KX_ASN_*
  bool enciphered;                                 // must be kept enciphered (a secret)
  std::vector<std::pair<const char*, int>> enums;  // names that must map to these values
};

struct TableRole {
  const char* name;  // the value of "role"
  std::vector<RoleColumn> columns;
};

// Every role there is.
const std::vector<TableRole>& TableRoles();
// The role of that name, or null.
const TableRole* FindTableRole(const std::string& name);

// Throws a DefinitionError (at path.role or a column's path) when table does not fit its role:
// it must be a status table with RowStatus and have each of the role's columns.
void CheckTableRole(const TableDefinition& table, const std::string& path);

// The column number of property in table, 0 when none.
uint32_t ColumnOfProperty(const TableDefinition& table, const std::string& property);

}  // namespace kxagent

#endif  // KXAGENT_TABLE_ROLES_H_
