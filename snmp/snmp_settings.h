// The SNMP front's settings: from the [agent] section of the settings file and from kxagent's
// --snmp and --agentx options. See docs/snmp.md for the keys.

#ifndef KXSNMP_SNMP_SETTINGS_H_
#define KXSNMP_SNMP_SETTINGS_H_

#include <string>
#include <vector>

#include "kxrt/settings.h"

namespace kxsnmp {

// One subtree of a view: included or excluded, with an optional mask (a bit per
// sub-identifier, first bit first, as snmpd's view lines take it; a 0 bit lets that
// sub-identifier be anything).
struct SnmpViewEntry {
  bool included = true;
  std::string subtree;  // dotted numbers, without a leading dot
  std::string mask;     // "" or bytes in hexadecimal joined by ':' ("ff:c0")
};

// A named view (SnmpView.NAME, or the rows of the views table with that name).
struct SnmpView {
  std::string name;
  std::vector<SnmpViewEntry> entries;
};

// An SNMPv3 user: authPriv only, with AES privacy.
struct SnmpUser {
  std::string name;
  bool write = false;             // read-write, else read-only
  std::string readView = "all";   // SnmpUserView.NAME, or the row's views
  std::string writeView = "all";  // counts only with write
  std::string auth;               // "SHA", "SHA-224", "SHA-256", "SHA-384" or "SHA-512"
  std::string priv = "AES";       // "AES" (128 bits), "AES-192" or "AES-256"
  std::string authPassphrase;     // secrets: never logged
  std::string privPassphrase;
};

// Where notifications go: a receiver's transport address, and how to send to it.
struct SnmpSink {
  bool inform = false;    // an inform (acknowledged, retried), else a trap
  std::string address;    // net-snmp transport address: udp:HOST:PORT, HOST:PORT, udp6:[::1]:162
  std::string community;  // SNMPv2c; a secret
  std::string user;       // SNMPv3 authPriv with this user of SnmpUsers, instead of a community
};

struct SnmpSettings {
  std::vector<std::string> endpoints;  // the master agent's transports (udp:HOST:PORT, udp6:...)
  std::string agentxSocket;            // else: an AgentX subagent of the master at this socket
  std::string readCommunity;           // SNMPv1/v2c, read-only; empty: none
  std::string writeCommunity;          // SNMPv1/v2c, read-write; empty: none
  std::vector<SnmpUser> users;
  // Views (SnmpView.NAME) and what the two communities of the settings see and where they are
  // accepted from (SnmpReadCommunityView, SnmpWriteCommunityView, SnmpReadCommunitySources,
  // SnmpWriteCommunitySources). Sources are canonical prefixes; empty: any address.
  std::vector<SnmpView> views;
  std::string readCommunityView = "all";
  std::string writeCommunityReadView = "all";
  std::string writeCommunityWriteView = "all";
  std::vector<std::string> readCommunitySources;
  std::vector<std::string> writeCommunitySources;
  // Notification receivers (SnmpTrapSinks, SnmpInformSinks) and whether a request with a bad
  // community or user sends authenticationFailure (SnmpAuthenticationTraps; net-snmp's
  // snmpEnableAuthenTraps, which managers may set).
  std::vector<SnmpSink> sinks;
  bool authenticationTraps = false;
  std::string stateFile;      // the v3 engine ID and boots counter
  int agentxPingSeconds = 5;  // how often a subagent checks on (and reconnects to) its master
  // The longest a set may stay between its phases (an AgentX master's test and cleanup) before
  // the agent rolls it back: console lines wait for it.
  int setTimeoutSeconds = 10;
  // The system group's texts: sysDescr (the agent's name and version), and the optional
  // SysContact, SysName and SysLocation settings (empty: net-snmp's defaults).
  std::string sysDescr;
  std::string sysContact;
  std::string sysName;
  std::string sysLocation;

  bool enabled() const { return !endpoints.empty() || !agentxSocket.empty(); }
};

// Reads the SNMP keys of [agent] from settings (where names the file in messages); endpoints
// and agentxSocket given on the command line replace the settings' own. configFile places the
// default state file beside the configuration. False with one line in *error ("WHERE: reason")
// that never shows a secret.
bool LoadSnmpSettings(const kxrt::Settings& settings, const std::string& where,
                      const std::vector<std::string>& endpointOptions,
                      const std::string& agentxOption, const std::string& configFile,
                      SnmpSettings* out, std::string* error);

}  // namespace kxsnmp

#endif  // KXSNMP_SNMP_SETTINGS_H_
