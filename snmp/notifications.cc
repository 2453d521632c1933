/*
 * Turns a ChangeNotice into an SNMPv2 notification and sends it with send_v2trap. Send builds the
 * binding list in a Bindings object: sysUpTime.0, then snmpTrapOID.0, then the objects for the
 * notice's type, each named agentObjects.kNotificationObjectsNumber.object.0. NotificationSender
 * gives a sender that holds its own copy of agentObjects and checks g_running on every call.
 * StopNotifications clears that flag, so senders made earlier send nothing more.
 */
#include "notifications.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "agent_notifications.h"

namespace kxsnmp {
namespace {

using kxagent::ChangeNotice;
using kxagent::NotificationObject;

// False once net-snmp is shut down: its trap sessions are gone.
bool g_running = false;

// These two bindings open every notification, in this order, ahead of the notice's own objects.
const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// A DisplayString: printable ASCII, at most 255 octets. Other bytes (a file name's UTF-8) show
// as '?', so that a manager's tools print the text as text.
std::string DisplayText(const std::string& text) {
  // Cut first, then cleaned: text of 300 octets keeps its first kNotificationTextMax, and shorter
  // text is kept whole.
  std::string out = text.substr(0, kxagent::kNotificationTextMax);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) c = '?';
  }
  return out;
}

// Owns the net-snmp binding list and frees it once in the destructor; copying is deleted so two
// copies never free the same list.
class Bindings {
 public:
  explicit Bindings(const std::vector<uint32_t>& agentObjects) : objects_(agentObjects) {
    objects_.push_back(kxagent::kNotificationObjectsNumber);
  }
  ~Bindings() { snmp_free_varbind(vars_); }
  Bindings(const Bindings&) = delete;
  Bindings& operator=(const Bindings&) = delete;

  void Add(const oid* name, size_t length, u_char type, const void* value, size_t size) {
    snmp_varlist_add_variable(&vars_, name, length, type, value, size);
  }
  // The object's instance 0.
  void Object(NotificationObject object, u_char type, const void* value, size_t size) {
    // The name is agentObjects, then kNotificationObjectsNumber, then the object's number, then
    // instance 0.
    std::vector<oid> name(objects_.begin(), objects_.end());
    name.push_back(static_cast<oid>(object));
    name.push_back(0);
    Add(name.data(), name.size(), type, value, size);
  }
  void Text(NotificationObject object, const std::string& text) {
    std::string shown = DisplayText(text);
    Object(object, ASN_OCTET_STR, shown.data(), shown.size());
  }
  void Unsigned(NotificationObject object, uint64_t count) {
    // Values above 32 bits are capped: 5000000000 is sent as 4294967295.
    u_long value = static_cast<u_long>(std::min<uint64_t>(count, 0xffffffffu));
    Object(object, ASN_UNSIGNED, &value, sizeof value);
  }
  void Integer(NotificationObject object, long value) {
    Object(object, ASN_INTEGER, &value, sizeof value);
  }
  void Identifier(NotificationObject object, const std::vector<uint32_t>& value) {
    // The uint32_t parts are widened to net-snmp's oid type; the size passed is in bytes, not
    // parts.
    std::vector<oid> ids(value.begin(), value.end());
    Object(object, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid));
  }
  netsnmp_variable_list* vars() { return vars_; }

 private:
  std::vector<uint32_t> objects_;
  netsnmp_variable_list* vars_ = nullptr;
};

void Send(const std::vector<uint32_t>& agentObjects, const ChangeNotice& notice) {
  Bindings b(agentObjects);
  long uptime = static_cast<long>(netsnmp_get_agent_uptime());
  b.Add(kSysUpTime, OID_LENGTH(kSysUpTime), ASN_TIMETICKS, &uptime, sizeof uptime);
  // {moduleIdentity 0 TYPE}: the module identity is the node above the agent's objects.
  std::vector<oid> trap(agentObjects.begin(), agentObjects.end() - 1);
  trap.push_back(0);
  trap.push_back(static_cast<oid>(notice.type));
  b.Add(kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID, trap.data(),
        trap.size() * sizeof(oid));
  switch (notice.type) {
    case ChangeNotice::Type::kRowChange:
      b.Text(NotificationObject::kTableName, notice.table);
      b.Identifier(NotificationObject::kTableOid, notice.entry);
      b.Text(NotificationObject::kRowIndex, notice.index);
      b.Integer(NotificationObject::kKind, static_cast<long>(notice.kind));
      b.Text(NotificationObject::kActor, notice.actor);
      break;
    case ChangeNotice::Type::kSummary:
      b.Text(NotificationObject::kActor, notice.actor);
      b.Unsigned(NotificationObject::kRowsCreated, notice.created);
      b.Unsigned(NotificationObject::kRowsChanged, notice.changed);
      b.Unsigned(NotificationObject::kRowsRemoved, notice.removed);
      b.Text(NotificationObject::kSummary, notice.text);
      break;
    case ChangeNotice::Type::kSaved:
      b.Text(NotificationObject::kSaveFile, notice.file);
      b.Text(NotificationObject::kActor, notice.actor);
      break;
    case ChangeNotice::Type::kSaveFailed:
      b.Text(NotificationObject::kSaveFile, notice.file);
      b.Text(NotificationObject::kActor, notice.actor);
      b.Text(NotificationObject::kSaveReason, notice.reason);
      break;
  }
  // The list is freed when b goes out of scope, after this call returns.
  send_v2trap(b.vars());
}

}  // namespace

kxagent::ChangeEvents::Sender NotificationSender(const std::vector<uint32_t>& agentObjects) {
  // An empty agentObjects gives a null sender instead of one whose Send would have no node above
  // the agent's objects.
  if (agentObjects.empty()) return nullptr;
  g_running = true;
  // agentObjects is captured by value, so the sender does not depend on the caller's vector
  // staying alive.
  return [agentObjects](const ChangeNotice& notice) {
    if (g_running) Send(agentObjects, notice);
  };
}

void StopNotifications() {
  // Every sender reads this flag on each call, so a notice after shutdown is dropped and not sent.
  g_running = false;
}

}  // namespace kxsnmp
