// Where the agent's own notifications and their objects are in the generated MIB module, shared
// by the module's text (mib_module_notifications.cc) and the SNMP front that sends them:
// the notifications at {moduleIdentity 0 N} (N: ChangeNotice::Type), their objects at
// {agentObjects 1 N} (AgentObjectsNode, mib_module.h). The objects are accessible-for-notify:
// they appear in notifications only, with instance 0.

#ifndef KXAGENT_AGENT_NOTIFICATIONS_H_
#define KXAGENT_AGENT_NOTIFICATIONS_H_

#include <cstdint>

namespace kxagent {

// The node under AgentObjectsNode that holds the notifications' objects.
constexpr uint32_t kNotificationObjectsNumber = 1;

// The objects under it.
enum class NotificationObject : uint32_t {
  kTableName = 1,  // DisplayString: the table's console command
  kTableOid = 2,   // OBJECT IDENTIFIER: the table's entry (a scalar group's node)
  kRowIndex = 3,   // DisplayString: the row's index, dotted; empty for scalars
  kKind = 4,       // INTEGER { created(1), changed(2), removed(3) }
  kActor = 5,      // DisplayString: who made the change or the save
  kRowsCreated = 6,
  kRowsChanged = 7,
  kRowsRemoved = 8,  // Unsigned32 each
  kSummary = 9,      // DisplayString: the summary as text
  kSaveFile = 10,    // DisplayString
  kSaveReason = 11,  // DisplayString: why a save failed
};

// Texts in the notifications are DisplayStrings: at most this many octets.
constexpr size_t kNotificationTextMax = 255;

}  // namespace kxagent

#endif  // KXAGENT_AGENT_NOTIFICATIONS_H_
