// The pieces of the MIB module generator (mib_module.h), shared by its files; not part of the
// agent's interface:
//   mib_module.cc          the entry points, the module's and the descriptors' names
//   mib_module_layout.cc   where every object goes and what it is called
//   mib_module_columns.cc  each column's syntax, access, default and description
//   mib_module_text.cc     the module's text
//   mib_module_management.cc  the configuration management objects of the agent's own subtree
//   mib_module_notifications.cc  the agent's own notifications, their objects and groups

#ifndef KXAGENT_MIB_MODULE_INTERNAL_H_
#define KXAGENT_MIB_MODULE_INTERNAL_H_

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "definitions.h"

namespace kxagent {
// An inline namespace: inside kxagent these read as the generator's own names, as they did in
// its one file, while their linker names cannot meet another file's of the same name.
inline namespace mib_module_internal {

using Oid = std::vector<uint32_t>;

// The roots of SNMPv2-SMI under which a module can be hung.
struct Root {
  const char* name;
  Oid oid;
};

// The dotted text of an identifier (mib_module_layout.cc).
std::string OidText(const Oid& oid);
// A DESCRIPTION clause of text, wrapped (mib_module_text.cc).
std::string DescriptionClause(const std::string& text);
// s with its first letter upper-cased (mib_module.cc).
std::string Upper(std::string s);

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
  Generator(const Definitions& defs, const std::string& moduleName);
  bool Run(std::string* text, std::string* error);
  // The agent's own subtree (after the tables' subtrees under the module identity); false
  // with *error when the tables cannot be laid out.
  bool AgentObjects(Oid* node, std::string* error);

 private:
  // mib_module_layout.cc
  bool Layout(std::string* error);
  void NameEverything();
  const TableInfo* Parent(const TableInfo& t) const;
  void AddIndexObject(TableInfo* t);

  // mib_module_columns.cc
  ColumnInfo Describe(const TableDefinition& table, const ColumnDefinition& c,
                      const std::vector<std::string>& properties);
  static std::string Range(int64_t lo, int64_t hi);
  static bool IsPlainText(const std::string& s);
  static std::string IpDefault(const std::string& quad);
  static std::vector<std::pair<std::string, int>> ShownEnums(const ColumnDefinition& c);
  static std::string NamedNumbers(const ColumnDefinition& c);
  static std::string EnumDefault(const ColumnDefinition& c);
  std::string Use(const std::string& symbol);
  std::string Local(const std::string& tc);

  // mib_module_management.cc
  void NameManagement();
  void EmitManagement(std::ostringstream& o);
  // Writes the management objects' OBJECT-GROUP as group number n; returns its name.
  std::string EmitManagementGroup(uint32_t n, std::ostringstream& o);

  // mib_module_text.cc
  void Emit(std::string* text);
  static std::string TableText(const TableDefinition& t);
  void EmitObject(const ColumnInfo& c, const std::string& parent, std::ostringstream& o);
  std::string Parent(const Oid& node) const;
  std::string NodeName(const Oid& node) const;
  void EmitNodesAbove(const Oid& node, std::set<Oid>* declared, std::ostringstream& o);
  static std::string Path(const Oid& above, const Oid& node);
  static std::string Join(const std::vector<std::string>& items);
  static std::string TextualConvention(const std::string& name);

  // mib_module_notifications.cc
  void NameNotifications();
  void EmitNotifications(std::ostringstream& o);
  void EmitNotificationGroups(uint32_t first, std::vector<std::string>* groupNames,
                              std::ostringstream& o);
  const Definitions& defs_;
  std::string moduleName_;
  std::string prefix_;
  NameSet names_;
  std::vector<TableInfo> tables_;
  const Root* root_ = nullptr;
  Oid moduleOid_;
  uint32_t conformanceNumber_ = 0;
  uint32_t agentObjectsNumber_ = 0;      // the agent's own subtree, before the conformance node
  std::string agentObjects_;             // its descriptor
  std::vector<std::string> management_;  // the management objects' descriptors, in order
  std::map<Oid, std::string> nodeNames_;
  std::vector<std::pair<Oid, std::string>> rootNodes_;
  std::string moduleIdentity_, conformance_, groups_, compliances_, compliance_;
  // The agent's own notifications (mib_module_notifications.cc).
  std::string notificationObjects_, notifications_;
  std::vector<std::string> notificationObjectNames_;  // by NotificationObject number - 1
  std::vector<std::string> notificationNames_;        // by ChangeNotice::Type - 1
  std::string notificationObjectsGroup_, notificationsGroup_;
  std::set<std::string> imports_;
  std::set<std::string> locals_;
};

}  // namespace mib_module_internal
}  // namespace kxagent

#endif  // KXAGENT_MIB_MODULE_INTERNAL_H_
