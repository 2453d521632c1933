// The SMIv2 MIB module that describes the tables of a set of definitions to SNMP managers
// (`kxagent --mib-module`). docs/snmp-managers.md describes the layout and the naming rules.

#ifndef KXAGENT_MIB_MODULE_H_
#define KXAGENT_MIB_MODULE_H_

#include <cstdio>
#include <string>

#include "definitions.h"
#include "kxrt/mib.h"
#include "options.h"

namespace kxagent {

// The module name for definitions read from source: "KXAGENT-MIB" for the built-in example
// (empty source), else the file's base name without its extension, upper-cased, each run of
// other characters than letters and digits turned into one '-', "-MIB" appended unless it ends
// so already, and "KX-" put in front unless it starts with a letter: "vpn_tables.json" gives
// "VPN-TABLES-MIB".
std::string MibModuleName(const std::string& source);

// A valid SMIv2 descriptor from a command, property or enumeration name (a letter, then letters,
// digits, '_', '-', '.'): the separators split words, the later words start upper-case, and the
// leading run of capitals of the first word is lowered ("vpn-peer.x" gives "vpnPeerX",
// "VPNTunnel" gives "vpnTunnel"). Characters outside the rule are dropped; a result that does not
// start with a letter gets "x" in front.
std::string SmiDescriptor(const std::string& name);

// Writes the module for defs into *text. False with one line in *error when the tables cannot
// be laid out as SMIv2 requires: a table entry whose OID does not end in .1, a table node that
// is also another table's or scalar group's node or lies inside one, or tables that share no
// node below a well-known root (such as enterprises) to hang the module identity on.
bool GenerateMibModule(const Definitions& defs, const std::string& moduleName, std::string* text,
                       std::string* error);

// The agent's own subtree in the module of defs: under the module identity, at the number after
// the last table subtree (the conformance node follows it). Under it: .1 the notification
// objects, .2 the configuration management objects. Empty when defs cannot be laid out as a
// module (GenerateMibModule says why).
kxrt::Oid AgentObjectsNode(const Definitions& defs);

// `kxagent --mib-module`: loads the definitions that options name (the built-in example
// without one), writes their module to out and returns the exit status: 0, or 1 with one line
// on err.
int PrintMibModule(const Options& options, FILE* out, FILE* err);

}  // namespace kxagent

#endif  // KXAGENT_MIB_MODULE_H_
