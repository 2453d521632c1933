// The configuration management objects of the agent's own subtree (AgentObjectsNode(defs).2, as
// the generated MIB module declares them in agent/mib_module_management.cc), served to SNMP
// managers: a settable save with a comment set in the same request, a settable rollback to a
// version, the outcome of the last of those, whether the running configuration is saved, when
// it last changed, and the history of saves as a table indexed by version number.
//
// A set that saves or rolls back is carried out in the commit phase, so it is answered only once
// the action is done (noError) or refused (commitFailed); either way its outcome and message
// stay readable. Such a set must come alone: a request that also sets other objects is refused
// (inconsistentValue) before anything changes, so a save never writes values that a later
// phase of the same request could still roll back.

#ifndef KXSNMP_MANAGEMENT_OBJECTS_H_
#define KXSNMP_MANAGEMENT_OBJECTS_H_

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "config_history.h"
#include "kxrt/mib.h"

namespace kxsnmp {

struct ManagementHooks {
  // Saves the running configuration to ConfigFile with the comment; false with the reason.
  std::function<bool(const std::string& comment, std::string* message)> save;
  // Makes version N the running configuration; false with the reason. Unset: every rollback is
  // refused ("rollback is not available").
  std::function<bool(int version, std::string* message)> rollback;
  // The history of ConfigFile (versions oldest first).
  std::function<kxagent::ConfigHistory()> history;
  // Whether ConfigFile holds the running configuration.
  std::function<bool()> saved;
  // When the running configuration last changed (seconds since 1970).
  std::function<std::time_t()> lastChange;
};

// Registers the objects under node (the agent's subtree .2) with net-snmp; call after the SNMP
// agent started, once. False with one line in *error.
bool RegisterManagementObjects(const kxrt::Oid& node, ManagementHooks hooks, std::string* error);

// Replaces the rollback hook (for the code that provides rollbacks, once it is there).
void SetRollbackHook(std::function<bool(int version, std::string* message)> rollback);

// The 11 octets of a DateAndTime (RFC 2579) for a time, in UTC.
std::string DateAndTime(std::time_t time);

}  // namespace kxsnmp

#endif  // KXSNMP_MANAGEMENT_OBJECTS_H_
