#include "standard_groups.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/sysORTable.h>
// clang-format on

#include <algorithm>

// net-snmp's MIB modules (libnetsnmpmibs); Debian installs no headers for them.
extern "C" {
void init_system_mib(void);
void init_sysORTable(void);
void init_snmp_mib(void);
void init_setSerialNo(void);
void init_snmpEngine(void);
void init_snmpMPDStats(void);
void init_usmStats(void);
}

namespace kxsnmp {
namespace {

std::string Dotted(const kxrt::Oid& oid) {
  std::string text;
  for (uint32_t id : oid) text += "." + std::to_string(id);
  return text;
}

// A setting's text as one value of a configuration line: net-snmp takes the rest of the line,
// so only line breaks must go.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

}  // namespace

kxrt::Oid AgentNode(const std::vector<Subtree>& subtrees) {
  std::vector<kxrt::Oid> nodes;
  for (const Subtree& s : subtrees) {
    kxrt::Oid node = s.prefix;
    // A table's subtree is its entry; the table's node is one above it.
    if (!s.scalarGroup && !node.empty()) node.pop_back();
    nodes.push_back(node);
  }
  if (nodes.empty()) return {};
  kxrt::Oid common = nodes[0];
  for (const kxrt::Oid& node : nodes) {
    size_t n = 0;
    while (n < common.size() && n < node.size() && common[n] == node[n]) ++n;
    common.resize(n);
  }
  for (const kxrt::Oid& node : nodes) {
    if (!node.empty() && common.size() >= node.size()) common.resize(node.size() - 1);
  }
  return common;
}

std::vector<std::string> SystemGroupLines(const SnmpSettings& settings, const kxrt::Oid& agent) {
  std::vector<std::string> lines;
  lines.push_back("sysdescr " + OneLine(settings.sysDescr));
  if (!agent.empty()) lines.push_back("sysobjectid " + Dotted(agent));
  if (!settings.sysContact.empty()) lines.push_back("syscontact " + OneLine(settings.sysContact));
  if (!settings.sysName.empty()) lines.push_back("sysname " + OneLine(settings.sysName));
  if (!settings.sysLocation.empty()) {
    lines.push_back("syslocation " + OneLine(settings.sysLocation));
  }
  // Applications (7) and end-to-end (4): what an agent that is a host's service offers.
  lines.push_back("sysservices 72");
  return lines;
}

void InitStandardGroups(bool subagent) {
  if (subagent) return;
  init_system_mib();
  init_sysORTable();
  init_snmp_mib();
  init_setSerialNo();
  init_snmpEngine();
  init_snmpMPDStats();
  init_usmStats();
}

void RegisterAgentModule(const kxrt::Oid& agent) {
  if (agent.empty()) return;
  // sysORTable keeps the pointer; net-snmp allows one agent per process, and so does this.
  static std::vector<oid> registered;
  registered.assign(agent.begin(), agent.end());
  REGISTER_SYSOR_TABLE(registered.data(), registered.size(), "The configuration tables of kxagent");
}

}  // namespace kxsnmp
