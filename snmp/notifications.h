// The agent's own notifications on the wire: a ChangeNotice as an SNMPv2 notification
// (sysUpTime.0, snmpTrapOID.0 = {moduleIdentity 0 TYPE}, then the notification's objects with
// instance 0), sent with net-snmp's send_v2trap to every receiver of the settings (the same
// trap sessions that hear coldStart) or, for a subagent, through its AgentX master.

#ifndef KXSNMP_NOTIFICATIONS_H_
#define KXSNMP_NOTIFICATIONS_H_

#include <cstdint>
#include <vector>

#include "change_events.h"

namespace kxsnmp {

// A sender for ChangeEvents that sends under agentObjects (AgentObjectsNode of the
// definitions; the module identity is the node above it). Call only while the SnmpAgent runs.
kxagent::ChangeEvents::Sender NotificationSender(const std::vector<uint32_t>& agentObjects);

// Called as net-snmp shuts down: senders made before send nothing from now on.
void StopNotifications();

}  // namespace kxsnmp

#endif  // KXSNMP_NOTIFICATIONS_H_
