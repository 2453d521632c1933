// Who makes an SNMP set, as the actor that history and notifications name: the SNMPv3 user, or
// the protocol and the manager's address for SNMPv1/v2c. A community is a secret and never
// names the actor.

#ifndef KXSNMP_SET_ACTOR_H_
#define KXSNMP_SET_ACTOR_H_

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include "actor.h"

namespace kxsnmp {

// Kind::kSnmp, named "user admin" (SNMPv3), "v2c from 127.0.0.1", "v1 from ::1", or "via the
// AgentX master" for a subagent (the master keeps the manager to itself).
kxagent::Actor SetActor(const netsnmp_agent_request_info& reqinfo);

}  // namespace kxsnmp

#endif  // KXSNMP_SET_ACTOR_H_
