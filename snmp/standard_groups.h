// The standard groups that SNMP managers look for first (SNMPv2-MIB's system and snmp groups,
// sysORTable, snmpSetSerialNo, SNMP-FRAMEWORK-MIB's snmpEngine, the SNMP-MPD-MIB and
// SNMP-USER-BASED-SM-MIB statistics), served by net-snmp's own implementations of them.

#ifndef KXSNMP_STANDARD_GROUPS_H_
#define KXSNMP_STANDARD_GROUPS_H_

#include <string>
#include <vector>

#include "kxrt/mib.h"
#include "mib_bridge.h"
#include "snmp_settings.h"

namespace kxsnmp {

// The node that the agent's own tables hang under: the longest common prefix of their nodes
// (a table's node is its entry's parent), strictly above each. It stands for the agent in
// sysObjectID and in sysORTable, as the MIB module's identity does. Empty for no subtrees.
kxrt::Oid AgentNode(const std::vector<Subtree>& subtrees);

// The configuration lines of net-snmp's system group for the agent: sysDescr with the agent's
// name and version, sysObjectID, and sysContact, sysName, sysLocation from settings where
// given (net-snmp's defaults where not). Handed to net-snmp before it reads its configuration.
std::vector<std::string> SystemGroupLines(const SnmpSettings& settings, const kxrt::Oid& agent);

// Registers the groups' handlers. A master agent serves them all; a subagent serves none of
// them (the master answers for its own engine) and only enters the agent's module into the
// master's sysORTable. Call after init_agent and before init_snmp.
void InitStandardGroups(bool subagent);

// Enters the agent's module into sysORTable. Call once the agent serves requests.
void RegisterAgentModule(const kxrt::Oid& agent);

}  // namespace kxsnmp

#endif  // KXSNMP_STANDARD_GROUPS_H_
