// kxagent's command line and the [agent] section of its settings file.

#ifndef KXAGENT_OPTIONS_H_
#define KXAGENT_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

namespace kxagent {

// One source of console lines named on the command line.
struct Input {
  bool isScript = false;  // a script file, else one line from --exec
  std::string text;       // the file name or the line
  bool operator==(const Input& other) const {
    return isScript == other.isScript && text == other.text;
  }
};

struct Options {
  std::string settingsFile;                // empty: no settings file, every setting at its default
  std::string definitionsFile;             // empty: the built-in example
  std::vector<Input> inputs;               // --exec lines and script files, in command-line order
  bool noConfig = false;                   // do not replay ConfigFile at start-up
  std::vector<std::string> snmpEndpoints;  // --snmp: serve SNMP as a master agent on these
  std::string agentxSocket;                // --agentx: serve SNMP as a subagent of this master
  bool mibModule = false;                  // print the definitions' SMIv2 MIB module and exit
  bool help = false;
  bool version = false;    // --version: print the program's version and exit
  bool service = false;    // --service: serve the console socket instead of a terminal
  std::string socketPath;  // --socket: overrides [agent] ConsoleSocket
};

// Reads the arguments after the program name. False with one line in *error for an unknown
// option or an option without its value.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The --help text.
const char* UsageText();

struct AgentSettings {
  std::string configFile = "kxagent.cfg";  // "" (ConfigFile=) means: none
  std::string keyFile = "kxagent.key";
  std::string consoleOwner = "console";
  int logLevel = 3;
  // The service's console socket and the group allowed to use it ("": the agent's own group).
  std::string consoleSocket = "/run/kxagent/console.sock";
  std::string consoleGroup;
  // A console session that sends nothing for this long is closed (0: never).
  int consoleIdleSeconds = 900;
  // The most console sessions one user other than root may hold at once.
  int consoleSessionsPerUser = 8;
  // A console session whose peer takes none of its waiting output for this long is dropped.
  int consoleSendSeconds = 30;
  // AutoSave: save the configuration a few seconds after changes settle and when stopping.
  // Unset: on for the service, off for the terminal console (see AutoSaveOn).
  std::optional<bool> autoSave;
  // How many versions of ConfigFile a save keeps beside it (0: none).
  int configHistory = 20;
  bool AutoSaveOn(bool service) const { return autoSave.value_or(service); }
};

// Loads the settings file (when path is not empty) into kxrt::CurrentSettings(), fills in the
// defaults of absent keys there too (the configurators and the cipher read them from there), and
// checks the values. False with one line in *error ("FILE: reason").
bool LoadAgentSettings(const std::string& path, AgentSettings* settings, std::string* error);

}  // namespace kxagent

#endif  // KXAGENT_OPTIONS_H_
