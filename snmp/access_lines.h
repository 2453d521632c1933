// SNMP access control as net-snmp's own VACM reads it: named views, communities limited to
// source networks, SNMPv3 users, each bound to a read view and a write view, and the
// notification receivers. The model comes from the settings and from the rows of the agent's
// access tables (access_tables.h); AccessLines turns it into the configuration lines net-snmp
// reads as if from snmpd.conf. Every value that reaches a line is checked here first: a blank,
// quote or control character could add a word or a line of its own.

#ifndef KXSNMP_ACCESS_LINES_H_
#define KXSNMP_ACCESS_LINES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "snmp_settings.h"

namespace kxsnmp {

// The view every community and user has unless told otherwise: the whole MIB. "none" is the
// write view of read-only access. Both names are reserved.
constexpr const char kAllView[] = "all";
constexpr const char kNoView[] = "none";

// A community (SNMPv1/v2c): its read view, its write view (kNoView: read-only) and the source
// networks it is accepted from (empty: any).
struct AccessCommunity {
  std::string name;  // a secret: never logged
  std::string readView = kAllView;
  std::string writeView = kNoView;
  std::vector<std::string> sources;  // canonical prefixes: "192.0.2.0/24", "::1/128"
};

// Everything the agent's access is made of.
struct AccessModel {
  std::vector<SnmpView> views;
  std::vector<AccessCommunity> communities;
  std::vector<SnmpUser> users;
  std::vector<SnmpSink> sinks;
  bool authenticationTraps = false;
};

// The model of the settings alone.
AccessModel ModelOfSettings(const SnmpSettings& settings);

// Whether some community or user of model may write: its write view is "all" or a view of the
// model with an included subtree that is not excluded again at the same node.
bool HasWritePath(const AccessModel& model);

// The lines for communities, views and users, after the engine ID line. They hold secrets.
std::vector<std::string> AccessLines(const AccessModel& model, const std::string& engineIdHex);

// One trap session per receiver and the authenticationFailure switch.
std::vector<std::string> NotificationLines(const AccessModel& model);

// ---- Checks shared by the settings and the tables; each gives a reason without the value when
// the value may be a secret. ----

// A view, user or community-less name: 1 to 32 letters, digits, '_', '-', '.'.
bool IsAccessName(const std::string& name);
// A view name that may be defined (an access name, not "all" or "none").
bool IsDefinableViewName(const std::string& name);
// One word net-snmp reads as it stands (no blank, quote, backslash or control character).
bool IsConfigWord(const std::string& text);
// "192.0.2.0/24", "10.0.0.1" (a host), "::1/128", "2001:db8::/32": *canonical gets the address
// with its length ("10.0.0.1/32"), *ipv6 the family. False with *reason.
bool ParseSourcePrefix(const std::string& text, std::string* canonical, bool* ipv6,
                       std::string* reason);
// One view entry of the settings: "+OID" (included) or "-OID" (excluded), optionally "/MASK"
// with the mask in hexadecimal ("ff", "ff:a0", "ffa0"). False with *reason.
bool ParseViewEntry(const std::string& text, SnmpViewEntry* entry, std::string* reason);
// Words separated by blanks or commas.
std::vector<std::string> SplitWords(const std::string& text);
// Dotted numbers, each below 2^32, at least two: a subtree.
bool IsDottedOid(const std::string& text);

}  // namespace kxsnmp

#endif  // KXSNMP_ACCESS_LINES_H_
