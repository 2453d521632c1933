// The agent's own SNMP access tables: the status tables of the definitions marked with the
// roles snmp-communities, snmp-users, snmp-views and snmp-sinks (agent/table_roles.h). Their
// active rows add to the access the settings give (access_lines.h).

#ifndef KXSNMP_ACCESS_TABLES_H_
#define KXSNMP_ACCESS_TABLES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "access_lines.h"
#include "definitions.h"
#include "kxrt/mib.h"

namespace kxsnmp {

// A row that cannot take effect: which (the table's command and the row's index) and why.
struct AccessRowProblem {
  std::string command;
  uint32_t index = 0;
  std::string reason;  // never holds a secret
};

class AccessTables {
 public:
  // Finds the tables by their roles; definitions without them give an empty set.
  explicit AccessTables(const kxagent::Definitions& defs);

  bool empty() const { return tables_.empty(); }
  // Whether name lies in one of the tables.
  bool Holds(const KX_OBJID_T& name) const;
  // The command and row index name lies in; false when it lies in none of the tables.
  bool RowOf(const KX_OBJID_T& name, std::string* command, uint32_t* index) const;

  // Adds the active rows of mib to model (which holds the settings' part already, whose views
  // and users rows may name). A row that cannot take effect (a bad prefix, an unknown view, a
  // user named twice...) is left out and described in *problems.
  void Read(kxrt::Mib& mib, AccessModel* model, std::vector<AccessRowProblem>* problems) const;

 private:
  struct Table {
    std::string command;
    kxrt::Oid entry;
    uint32_t statusColumn = 0;
    std::map<std::string, uint32_t> columns;  // property -> column number
  };
  std::map<std::string, Table> tables_;  // by role

  void ReadViews(kxrt::Mib& mib, const Table& t, AccessModel* model,
                 std::vector<AccessRowProblem>* problems) const;
  void ReadUsers(kxrt::Mib& mib, const Table& t, AccessModel* model,
                 std::vector<AccessRowProblem>* problems) const;
  void ReadCommunities(kxrt::Mib& mib, const Table& t, AccessModel* model,
                       std::vector<AccessRowProblem>* problems) const;
  void ReadSinks(kxrt::Mib& mib, const Table& t, AccessModel* model,
                 std::vector<AccessRowProblem>* problems) const;
};

// The secrets of model (communities, pass phrases), for masking in the log.
std::vector<std::string> SecretsOf(const AccessModel& model);

}  // namespace kxsnmp

#endif  // KXSNMP_ACCESS_TABLES_H_
