// The MIB module generator: the agent's own notifications of configuration changes and saves,
// the objects they carry and their conformance groups (agent_notifications.h has the numbers).

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "agent_notifications.h"
#include "mib_module_internal.h"

namespace kxagent {
inline namespace mib_module_internal {

namespace {

// name is appended to prefix_ when claimed; syntax and description are handed unchanged to
// EmitObject.
struct ObjectText {
  NotificationObject number;
  const char* name;  // after the module's prefix
  const char* syntax;
  const char* description;
};

// Kept in NotificationObject order: the n-th entry must carry number n, because notifications look
// up an object's name at position number minus one of notificationObjectNames_, which is built in
// this array's order.
const ObjectText kObjects[] = {
    {NotificationObject::kTableName, "ChangeTableName", "DisplayString (SIZE (0..255))",
     "The console command of the table whose row changed."},
    {NotificationObject::kTableOid, "ChangeTableOid", "OBJECT IDENTIFIER",
     "The entry of the table whose row changed (of a group of scalars: the group)."},
    {NotificationObject::kRowIndex, "ChangeRowIndex", "DisplayString (SIZE (0..255))",
     "The index of the row that changed, as dotted numbers: a child row's index begins with "
     "its parent's ('1.3'). Empty for a group of scalars."},
    {NotificationObject::kKind, "ChangeKind", "INTEGER { created(1), changed(2), removed(3) }",
     "What happened to the row: its status column created it, removed it, or anything else "
     "was set (also a row made by the first set of a column)."},
    {NotificationObject::kActor, "ChangeActor", "DisplayString (SIZE (0..255))",
     "Who made the change or the save: 'terminal USER', 'session USER', 'SNMP user NAME', "
     "'SNMP v2c from ADDRESS', 'replay of FILE', 'autosave', 'timer'. Never a secret."},
    {NotificationObject::kRowsCreated, "ChangeRowsCreated", "Unsigned32",
     "The rows that the summarized changes created."},
    {NotificationObject::kRowsChanged, "ChangeRowsChanged", "Unsigned32",
     "The rows that the summarized changes changed."},
    {NotificationObject::kRowsRemoved, "ChangeRowsRemoved", "Unsigned32",
     "The rows that the summarized changes removed."},
    {NotificationObject::kSummary, "ChangeSummary", "DisplayString (SIZE (0..255))",
     "The summary as text: 'N rows created, M changed, K removed by ACTOR', after what the "
     "agent did by itself when it made the changes on its own."},
    {NotificationObject::kSaveFile, "SaveFile", "DisplayString (SIZE (0..255))",
     "The file that a save wrote or meant to write."},
    {NotificationObject::kSaveReason, "SaveReason", "DisplayString (SIZE (0..255))",
     "Why the save failed, as the agent logged it."},
};

// objects lists the OBJECTS clause of the notification in order, by NotificationObject.
struct NotificationText {
  const char* name;
  std::vector<NotificationObject> objects;
  const char* description;
};

// In the order of ChangeNotice::Type, from 1.
const NotificationText kNotifications[] = {
    {"ConfigRowChange",
     {NotificationObject::kTableName, NotificationObject::kTableOid, NotificationObject::kRowIndex,
      NotificationObject::kKind, NotificationObject::kActor},
     "A row of a table was created, changed or removed. Sent when a console line, an SNMP set "
     "or a replay that changed only a few rows has ended, one per row."},
    {"ConfigChangeSummary",
     {NotificationObject::kActor, NotificationObject::kRowsCreated,
      NotificationObject::kRowsChanged, NotificationObject::kRowsRemoved,
      NotificationObject::kSummary},
     "Many rows changed: sent once when the console line, SNMP set or replay that changed them "
     "has ended, instead of one notification per row; also for the changes that exceeded the "
     "agent's rate of notifications, and when the agent changed its configuration by itself."},
    {"ConfigSaved",
     {NotificationObject::kSaveFile, NotificationObject::kActor},
     "The configuration was saved to a file."},
    {"ConfigSaveFailed",
     {NotificationObject::kSaveFile, NotificationObject::kActor, NotificationObject::kSaveReason},
     "A save of the configuration failed; the file on disk is as it was."},
};

}  // namespace

// Claims every descriptor of the notifications part in a fixed order; the i-th entries of
// notificationObjectNames_ and notificationNames_ line up with kObjects[i] and kNotifications[i],
// which EmitNotifications and EmitNotificationGroups index by.
void Generator::NameNotifications() {
  // DisplayString and Unsigned32 appear in the syntaxes of kObjects.
  imports_.insert("DisplayString");
  imports_.insert("Unsigned32");
  notifications_ = names_.Claim(prefix_ + "Notifications");
  notificationObjects_ = names_.Claim(prefix_ + "NotifyObjects");
  for (const ObjectText& object : kObjects) {
    notificationObjectNames_.push_back(names_.Claim(prefix_ + object.name));
  }
  for (const NotificationText& notification : kNotifications) {
    notificationNames_.push_back(names_.Claim(prefix_ + notification.name));
  }
  notificationObjectsGroup_ = names_.Claim(prefix_ + "NotifyObjectsGroup");
  notificationsGroup_ = names_.Claim(prefix_ + "NotificationsGroup");
}

// Notifications sit under {moduleIdentity 0}, so each one's OID is moduleIdentity.0.n. The objects
// they carry sit under agentObjects_, which NameManagement sets. In the built-in module this gives
// .1.3.6.1.4.1.99999.0.1 for kxagentConfigRowChange and .1.3.6.1.4.1.99999.6.1.5 for
// kxagentChangeActor.
void Generator::EmitNotifications(std::ostringstream& o) {
  o << notifications_ << " OBJECT IDENTIFIER ::= { " << moduleIdentity_ << " 0 }\n"
    << notificationObjects_ << " OBJECT IDENTIFIER ::= { " << agentObjects_ << " "
    << kNotificationObjectsNumber << " }\n\n";
  // Each carried object is described as a column with access accessible-for-notify, so EmitObject
  // writes it like any other OBJECT-TYPE, numbered by its NotificationObject value.
  for (size_t i = 0; i < std::size(kObjects); ++i) {
    ColumnInfo object;
    object.number = static_cast<uint32_t>(kObjects[i].number);
    object.name = notificationObjectNames_[i];
    object.syntax = kObjects[i].syntax;
    object.access = "accessible-for-notify";
    object.description = kObjects[i].description;
    EmitObject(object, notificationObjects_, o);
  }
  // Notification i gets sub-identifier i + 1, matching ChangeNotice::Type from 1; the fourth,
  // ConfigSaveFailed, becomes {notifications 4}.
  for (size_t i = 0; i < std::size(kNotifications); ++i) {
    std::vector<std::string> objects;
    for (NotificationObject object : kNotifications[i].objects) {
      // The object's number minus one picks its claimed name; e.g. kSaveReason, number 11, reads
      // notificationObjectNames_[10].
      objects.push_back(notificationObjectNames_[static_cast<size_t>(object) - 1]);
    }
    o << notificationNames_[i] << " NOTIFICATION-TYPE\n"
      << "    OBJECTS     { " << Join(objects) << " }\n"
      << "    STATUS      current\n"
      << DescriptionClause(kNotifications[i].description) << "    ::= { " << notifications_ << " "
      << i + 1 << " }\n\n";
  }
}

// Uses two consecutive group numbers: the objects group at first and the notification group at
// first + 1. Both names are appended to groupNames, in that order, for the caller to list.
void Generator::EmitNotificationGroups(uint32_t first, std::vector<std::string>* groupNames,
                                       std::ostringstream& o) {
  o << notificationObjectsGroup_ << " OBJECT-GROUP\n"
    << "    OBJECTS     { " << Join(notificationObjectNames_) << " }\n"
    << "    STATUS      current\n"
    << "    DESCRIPTION\n"
    << "        \"The objects that the agent's notifications carry.\"\n"
    << "    ::= { " << groups_ << " " << first << " }\n\n";
  o << notificationsGroup_ << " NOTIFICATION-GROUP\n"
    << "    NOTIFICATIONS { " << Join(notificationNames_) << " }\n"
    << "    STATUS      current\n"
    << "    DESCRIPTION\n"
    << "        \"The notifications of configuration changes and saves.\"\n"
    << "    ::= { " << groups_ << " " << first + 1 << " }\n\n";
  groupNames->push_back(notificationObjectsGroup_);
  groupNames->push_back(notificationsGroup_);
}

}  // namespace mib_module_internal
}  // namespace kxagent
