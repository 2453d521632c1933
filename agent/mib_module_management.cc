// The MIB module generator: the configuration management objects under the agent's own
// subtree (.2 of it): saving with a comment, rolling back to a version, the outcome of the last
// of those actions, whether the running configuration is saved, and the history of saves. The
// SNMP front serves exactly these (snmp/management_objects.*).

#include <sstream>
#include <string>

#include "mib_module_internal.h"

namespace kxagent {
inline namespace mib_module_internal {

namespace {

// The objects, in the order of management_ (descriptor suffix after the prefix).
enum Object {
  kAgentObjects,
  kManagement,
  kSaveComment,
  kSave,
  kRollback,
  kResult,
  kMessage,
  kSaved,
  kLastChange,
  kHistoryTable,
  kHistoryEntry,
  kHistoryEntryType,
  kHistoryVersion,
  kHistoryTime,
  kHistoryActor,
  kHistoryComment,
  kGroup,
  kCount
};

// kHistoryEntry and kHistoryEntryType share the suffix CfgHistEntry; NameManagement tells them
// apart by passing the type's name through Upper before claiming it.
const char* const kSuffixes[kCount] = {
    "AgentObjects",   "CfgMgmt",      "CfgSaveComment", "CfgSave",       "CfgRollback",
    "CfgResult",      "CfgMessage",   "CfgSaved",       "CfgLastChange", "CfgHistTable",
    "CfgHistEntry",   "CfgHistEntry", "CfgHistVersion", "CfgHistTime",   "CfgHistActor",
    "CfgHistComment", "CfgMgmtGroup"};

// Builds one OBJECT-TYPE clause with STATUS current, ending in a blank line that separates it from
// the next definition; e.g. parent "xCfgMgmt" and number 2 end it in "::= { xCfgMgmt 2 }". The
// description goes between the double quotes as given, so callers indent continuation lines
// themselves with "\n        ".
std::string Scalar(const std::string& name, const std::string& syntax, const std::string& access,
                   const std::string& description, const std::string& parent, int number) {
  return name + " OBJECT-TYPE\n    SYNTAX      " + syntax + "\n    MAX-ACCESS  " + access +
         "\n    STATUS      current\n    DESCRIPTION\n        \"" + description + "\"\n    ::= { " +
         parent + " " + std::to_string(number) + " }\n\n";
}

}  // namespace

void Generator::NameManagement() {
  // Clearing first keeps the positions aligned with Object if naming runs again.
  management_.clear();
  for (int i = 0; i < kCount; ++i) {
    std::string name = prefix_ + kSuffixes[i];
    if (i == kHistoryEntryType) name = Upper(name);
    management_.push_back(names_.Claim(name));
  }
  // Kept apart because EmitNotifications places the notification objects under this same node.
  agentObjects_ = management_[kAgentObjects];
  // The syntaxes the scalars and history columns use that come from other modules are recorded in
  // imports_.
  for (const char* symbol : {"Unsigned32", "DisplayString", "DateAndTime"}) {
    imports_.insert(symbol);
  }
}

// Writes the agent-objects node under the module identity at agentObjectsNumber_ and the
// management node at {agentObjects 2}. Then come seven scalars numbered 1 to 7 and the history
// table at 8 with its entry, SEQUENCE type and four columns. With prefix mibModuleAll and number 6
// this gives "mibModuleAllAgentObjects OBJECT IDENTIFIER ::= { mibModuleAllMIB 6 }".
void Generator::EmitManagement(std::ostringstream& o) {
  const auto& n = management_;
  const std::string& m = n[kManagement];
  o << n[kAgentObjects] << " OBJECT IDENTIFIER ::= { " << moduleIdentity_ << " "
    << agentObjectsNumber_ << " }\n"
    << m << " OBJECT IDENTIFIER ::= { " << n[kAgentObjects] << " 2 }\n\n";
  // Descriptions name the other objects through n[...], so the text follows the claimed
  // descriptors rather than fixed spellings.
  o << Scalar(n[kSaveComment], "DisplayString (SIZE (0..255))", "read-write",
              "The comment that the next save keeps in the history. Set it in the same\n"
              "        request as " +
                  n[kSave] + "; a save clears it.",
              m, 1);
  o << Scalar(n[kSave], "INTEGER { idle(1), save(2) }", "read-write",
              "Setting save(2) saves the running configuration to the agent's\n"
              "        configuration file, keeping the file it replaces as a version. The set\n"
              "        is answered once the save is done, or refused with commitFailed;\n"
              "        " +
                  n[kResult] + " and " + n[kMessage] + " then tell why. Reads idle(1).",
              m, 2);
  o << Scalar(n[kRollback], "Unsigned32 (0..2147483647)", "read-write",
              "Setting a version number of " + n[kHistoryTable] +
                  " makes that\n"
                  "        version the running configuration. The set is answered once that is\n"
                  "        done, or refused with commitFailed. Reads the last version asked for,\n"
                  "        0 when none was.",
              m, 3);
  o << Scalar(n[kResult], "INTEGER { none(1), success(2), failure(3) }", "read-only",
              "The outcome of the last save or rollback set over SNMP.", m, 4);
  o << Scalar(n[kMessage], "DisplayString", "read-only",
              "What the last save or rollback set over SNMP said: its error, or\n"
              "        what it did.",
              m, 5);
  o << Scalar(n[kSaved], "INTEGER { saved(1), unsaved(2) }", "read-only",
              "Whether the configuration file holds the running configuration.", m, 6);
  o << Scalar(n[kLastChange], "DateAndTime", "read-only",
              "When the running configuration last changed (UTC); the agent's start\n"
              "        when it has not changed since.",
              m, 7);
  // The table and its entry are written by hand rather than with Scalar because they need SEQUENCE
  // OF syntax and, for the entry, an INDEX clause.
  o << n[kHistoryTable] << " OBJECT-TYPE\n"
    << "    SYNTAX      SEQUENCE OF " << n[kHistoryEntryType] << "\n"
    << "    MAX-ACCESS  not-accessible\n    STATUS      current\n    DESCRIPTION\n"
    << "        \"The versions of the configuration file that saves kept, by number.\n"
    << "        Numbers only grow; the oldest versions are removed first.\"\n"
    << "    ::= { " << m << " 8 }\n\n";
  o << n[kHistoryEntry] << " OBJECT-TYPE\n"
    << "    SYNTAX      " << n[kHistoryEntryType] << "\n"
    << "    MAX-ACCESS  not-accessible\n    STATUS      current\n    DESCRIPTION\n"
    << "        \"A version of the configuration file.\"\n"
    << "    INDEX       { " << n[kHistoryVersion] << " }\n"
    << "    ::= { " << n[kHistoryTable] << " 1 }\n\n";
  // The SEQUENCE lists the columns in column-number order with their base syntaxes, without the
  // ranges given in the column definitions.
  o << n[kHistoryEntryType] << " ::= SEQUENCE {\n"
    << "    " << n[kHistoryVersion] << " Unsigned32,\n"
    << "    " << n[kHistoryTime] << " DateAndTime,\n"
    << "    " << n[kHistoryActor] << " DisplayString,\n"
    << "    " << n[kHistoryComment] << " DisplayString\n}\n\n";
  const std::string& e = n[kHistoryEntry];
  // The version column is the index, hence not-accessible and left out of the group; its range
  // starts at 1, whereas the rollback scalar also allows 0 to read as none asked for.
  o << Scalar(n[kHistoryVersion], "Unsigned32 (1..2147483647)", "not-accessible",
              "The version's number.", e, 1);
  o << Scalar(n[kHistoryTime], "DateAndTime", "read-only", "When the version was saved (UTC).", e,
              2);
  o << Scalar(n[kHistoryActor], "DisplayString", "read-only",
              "Who saved it: a console session's or terminal's user, SNMP,\n"
              "        autosave; unknown when not recorded.",
              e, 3);
  o << Scalar(n[kHistoryComment], "DisplayString", "read-only", "The comment given with the save.",
              e, 4);
}

// Writes the OBJECT-GROUP at {groups_ number}, listing each accessible scalar and history column
// (every object but the index kHistoryVersion), and returns its name so the caller can list it.
std::string Generator::EmitManagementGroup(uint32_t number, std::ostringstream& o) {
  const auto& n = management_;
  o << n[kGroup] << " OBJECT-GROUP\n"
    << "    OBJECTS     { " << n[kSaveComment] << ", " << n[kSave] << ", " << n[kRollback]
    << ",\n                  " << n[kResult] << ", " << n[kMessage] << ", " << n[kSaved] << ", "
    << n[kLastChange] << ",\n                  " << n[kHistoryTime] << ", " << n[kHistoryActor]
    << ", " << n[kHistoryComment] << " }\n"
    << "    STATUS      current\n    DESCRIPTION\n"
    << "        \"Saving, rolling back and the history of the configuration file.\"\n"
    << "    ::= { " << groups_ << " " << number << " }\n\n";
  return n[kGroup];
}

}  // namespace mib_module_internal
}  // namespace kxagent
