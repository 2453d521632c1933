// The agent's own console commands, beside the configurators' commands: saving, showing and
// clearing the configuration, result values, MIB access and quit. Command output goes to the
// given stream; failures are logged as one line and make the command fail.

#ifndef KXAGENT_HOST_COMMANDS_H_
#define KXAGENT_HOST_COMMANDS_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "change_tracker.h"
#include "confirmed_change.h"
#include "definitions.h"
#include "korvax/configurator.h"
#include "korvax/kx_host.h"
#include "kxrt/console.h"
#include "startup_replay.h"

namespace kxagent {

struct HostContext {
  // The configurators a save writes (ConfiguratorSet::TopLevel); must outlive the commands.
  std::vector<korvax::IConfigurator*> topLevel;
  std::string configFile;  // what a plain "config save" writes; empty: nothing
  std::string keyFile;     // the cipher key, made when first needed
  bool hasEncipheredColumns = false;
  FileSystem* fs = nullptr;  // where saves go; RealFileSystem() unless testing
  FILE* out = stdout;
  bool* quit = nullptr;  // set by "quit"
  // The start-up replay of configFile, or null; a save over a file that did not replay in full
  // says so, once, and is refused when no copy of that file could be kept.
  ReplayOutcome* replay = nullptr;
  // Marked saved by a successful save to configFile; read by "config status". May be null.
  ChangeTracker* changes = nullptr;
  bool autoSave = false;  // for "config status"
  // How many versions a save to configFile keeps beside it (0: none); see config_history.h.
  int configHistory = 20;
  // The tables, for the rollback commands (the rows of a saved text); may be null without them.
  const Definitions* defs = nullptr;
  // The pending confirmation, if any: saves are refused while one is. May be null.
  ConfirmedChange* confirm = nullptr;
  // Told how every "config save" ended: the file it wrote (or meant to), and for a failure the
  // reason it logged. May be empty.
  std::function<void(const std::string& file, bool saved, const std::string& reason)> onSave;
};

// A key for the enciphered columns when the tables have any: loaded from, or made in,
// context.keyFile. False with the reason in *error.
bool EnsureCipherKey(const HostContext& context, std::string* error);

// "config save" without a file: saves to context.configFile, logging why when it cannot.
bool SaveConfigFile(const HostContext& context);
// The same with a comment for the history, not logging but giving the one-line reason in
// *error (for SNMP managers, whose set reports it).
bool SaveConfigFile(const HostContext& context, const std::string& comment, std::string* error);

// Adds "config save", "config show", "config status", "config diff", "config history",
// "config clear", "value" and "quit".
void AddHostCommands(kxrt::Console& console, const HostContext& context);

// Adds "config rollback", "config execute" (with --atomic; the plain form runs a script as
// before), "config confirm-within" and "config confirm"; context.defs and context.confirm must
// be set.
void AddRollbackCommands(kxrt::Console& console, const HostContext& context);

// Makes version N of context.configFile's history the running configuration, all or nothing
// (as "config rollback N"). *message: what was done, or the one line saying why nothing was.
bool RollbackToVersion(const HostContext& context, int version, std::string* message);

// Adds "delete TABLE index=N", which removes a row of a status table of defs and its child
// rows; defs must outlive the command.
void AddDeleteCommand(kxrt::Console& console, const Definitions& defs, FILE* out);

// Removes the row index of the status table (and, in the MIB, its child rows) through its status
// column, as "delete" and an SNMP manager do. False with the MIB's error status in
// *errorStatus (noError when the request could not be made).
bool RemoveStatusRow(const TableDefinition& table, uint32_t index, int* errorStatus);

// Adds "mib get", "mib next", "mib walk" and "mib set", which print "OID = TYPE: VALUE" lines.
void AddMibCommands(kxrt::Console& console, FILE* out);

// The words that follow a two-word host command's first word, for completion:
// {"config", {"clear", "confirm", "confirm-within", "diff", "execute", "history", "rollback",
//              "save", "show", "status"}}, {"mib", {...}}.
const std::vector<std::pair<std::string, std::vector<std::string>>>& HostSubcommands();

// "name(number)" for an SNMP error status, as the library reports them.
std::string ErrorStatusName(int status);

// One binding as "OID = TYPE: VALUE" (or "OID = noSuchObject" and the like).
std::string FormatBinding(const KX_VARBIND_T& binding);

// Logs one error line.
void LogError(const std::string& text);

}  // namespace kxagent

#endif  // KXAGENT_HOST_COMMANDS_H_
