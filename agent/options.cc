/*
 * Turns kxagent's arguments into Options and fills AgentSettings from the [agent] section of an
 * optional INI file. ParseOptions walks the arguments once. Plain words, and every word after
 * "--", become script inputs, and TakeValue handles the options that carry a value. The first
 * error ends the walk. LoadAgentSettings checks the file on a scratch Settings before loading it
 * into the shared kxrt::CurrentSettings(). It then copies the keys it finds into AgentSettings,
 * writes the defaults of absent text keys back, and checks the numeric and on/off keys against
 * their ranges.
 */
#include "options.h"

#include "command_line.h"
#include "kxrt/settings.h"
#include "settings_check.h"

namespace kxagent {
namespace {

constexpr const char* kSection = "agent";

// "--name VALUE" or "--name=VALUE": true when args[*i] is the option, with the value taken.
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
               std::string* value, std::string* error) {
  bool missing = false;
  // A false result means args[*i] is not this option, so the caller's chain of tests goes on to
  // the next name; i is passed by pointer so that a separate value word can be consumed.
  if (!kxcli::TakeOptionValue(args, i, name, value, &missing)) return false;
  // True is returned even without a value, so the caller's chain stops at this option, and the
  // caller's check of *error then ends the parse.
  if (missing) *error = "option " + name + " needs a value";
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  error->clear();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    // An empty word, a word not starting with '-', the lone "-" and anything after "--" are all
    // script names; for example, "--help" placed after "--" becomes the script {true, "--help"}.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options->inputs.push_back({true, arg});
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--no-config") {
      options->noConfig = true;
    } else if (arg == "--mib-module") {
      options->mibModule = true;
    } else if (arg == "--service") {
      options->service = true;
    } else if (TakeValue(args, &i, "--socket", &value, error)) {
      options->socketPath = value;
    } else if (TakeValue(args, &i, "--exec", &value, error)) {
      // --exec lines and scripts share one vector, so they keep their command-line order, e.g.
      // "--exec A s.txt --exec B" gives A, s.txt, B.
      options->inputs.push_back({false, value});
    } else if (TakeValue(args, &i, "--snmp", &value, error)) {
      if (error->empty()) options->snmpEndpoints.push_back(value);
    } else if (TakeValue(args, &i, "--agentx", &value, error)) {
      options->agentxSocket = value;
    } else if (TakeValue(args, &i, "--settings", &value, error)) {
      options->settingsFile = value;
    } else if (TakeValue(args, &i, "--definitions", &value, error)) {
      options->definitionsFile = value;
    } else {
      *error = "unknown option " + arg;
    }
    // This check runs after each argument, so the first error wins; Options may already hold what
    // the earlier arguments set.
    if (!error->empty()) return false;
  }
  return true;
}

const char* UsageText() {
  return "Usage: kxagent [OPTION]... [SCRIPT]...\n"
         "Runs the agent's console on the tables of a definitions file (the built-in example\n"
         "without one). Lines come from --exec and the scripts, in the order given, else from\n"
         "standard input (with line editing and completion when it is a terminal).\n"
         "With SNMP on, standard input is read after them too, and the agent serves until it\n"
         "ends or \"quit\" runs.\n"
         "\n"
         "  --settings FILE     read the [agent] settings from FILE (INI)\n"
         "  --definitions FILE  read the table definitions from FILE (JSON)\n"
         "  --exec LINE         run LINE; may be repeated\n"
         "  --no-config         do not replay the saved configuration at start-up\n"
         "  --snmp ENDPOINT     serve the MIB over SNMP on ENDPOINT (udp:127.0.0.1:1161,\n"
         "                      udp6:[::1]:1161; port 0 picks a free one); may be repeated\n"
         "  --agentx SOCKET     serve the MIB as an AgentX subagent of the snmpd at SOCKET\n"
         "  --mib-module        print the SMIv2 MIB module of the tables and exit\n"
         "  --service           run as a service: no terminal console; sessions connect to\n"
         "                      the console socket (kxsh); stops on SIGTERM or SIGINT\n"
         "  --socket PATH       the console socket of --service (default: [agent]\n"
         "                      ConsoleSocket, else /run/kxagent/console.sock)\n"
         "  --help              show this text\n"
         "  --version           show the version\n"
         "\n"
         "The exit status is 1 when a line could not be run (an unknown command, an unreadable\n"
         "file, a failing host command) or start-up failed, 2 for a bad command line.\n";
}

bool LoadAgentSettings(const std::string& path, AgentSettings* settings, std::string* error) {
  kxrt::Settings& current = kxrt::CurrentSettings();
  // Checked first: inih's own errors come before those of the keys' names and values.
  kxrt::Settings parsed;
  // current is loaded only after the scratch parse and CheckSettingsFile both pass. With an empty
  // path nothing is read, and every key keeps its default.
  if (!path.empty() && (!parsed.LoadFile(path, error) || !CheckSettingsFile(path, error) ||
                        !current.LoadFile(path, error))) {
    return false;
  }
  // This prefixes every message, e.g. "agent.ini: [agent] KeyFile must not be empty", or
  // "settings: ..." when no file was given.
  std::string where = path.empty() ? "settings" : path;

  // A key present in current overrides the default in *value. An absent key gets that default
  // written into current, so a file without KeyFile leaves current holding "kxagent.key".
  auto text = [&](const char* key, std::string* value) {
    if (auto given = current.Get(kSection, key)) {
      *value = *given;
    } else {
      current.Set(kSection, key, *value);
    }
  };
  text("ConfigFile", &settings->configFile);
  text("KeyFile", &settings->keyFile);
  text("ConsoleOwner", &settings->consoleOwner);
  text("ConsoleSocket", &settings->consoleSocket);
  text("ConsoleGroup", &settings->consoleGroup);
  // This runs after the copy, so "ConsoleOwner=" in the file fails here, while an absent key keeps
  // "console".
  if (settings->consoleOwner.empty()) {
    *error = where + ": [agent] ConsoleOwner must not be empty";
    return false;
  }
  if (settings->keyFile.empty()) {
    *error = where + ": [agent] KeyFile must not be empty";
    return false;
  }
  // The numeric keys are never written back into current. An absent LogLevel keeps 3, and
  // "LogLevel=5" or a non-number is rejected.
  if (current.Get(kSection, "LogLevel")) {
    auto level = current.GetFlag(kSection, "LogLevel");
    if (!level || *level < 0 || *level > 4) {
      *error = where + ": [agent] LogLevel must be a number from 0 (errors) to 4 (debug), not '" +
               *current.Get(kSection, "LogLevel") + "'";
      return false;
    }
    settings->logLevel = *level;
  }
  // An absent key returns true and leaves the default. A present key must parse and lie within
  // [min, max] inclusive, e.g. ConsoleSessionsPerUser=0 fails against min 1.
  auto number = [&](const char* key, int min, int max, int* value) {
    if (!current.Get(kSection, key)) return true;
    auto given = current.GetFlag(kSection, key);
    if (!given || *given < min || *given > max) {
      *error = where + ": [agent] " + key + " must be a number from " + std::to_string(min) +
               " to " + std::to_string(max) + ", not '" + *current.Get(kSection, key) + "'";
      return false;
    }
    *value = *given;
    return true;
  };
  // Short-circuit order: the first key out of range sets *error, and the keys after it are not
  // checked.
  if (!number("ConsoleIdleTimeout", 0, 86400, &settings->consoleIdleSeconds) ||
      !number("ConsoleSessionsPerUser", 1, 64, &settings->consoleSessionsPerUser) ||
      !number("ConsoleSendTimeout", 1, 3600, &settings->consoleSendSeconds) ||
      !number("ConfigHistory", 0, 1000, &settings->configHistory)) {
    return false;
  }
  // Only a present key fills the optional. When it is absent, autoSave stays empty and AutoSaveOn
  // falls back to the service flag.
  if (current.Get(kSection, "AutoSave")) {
    auto flag = current.GetFlag(kSection, "AutoSave");
    if (!flag) {
      *error = where + ": [agent] AutoSave must be on or off, not '" +
               *current.Get(kSection, "AutoSave") + "'";
      return false;
    }
    settings->autoSave = *flag != 0;
  }
  // ConfigRemoveOnFail is only validated here; its value is not copied into AgentSettings.
  if (current.Get(kSection, "ConfigRemoveOnFail") &&
      !current.GetFlag(kSection, "ConfigRemoveOnFail")) {
    *error = where + ": [agent] ConfigRemoveOnFail must be 1/0, true/false, yes/no or on/off, " +
             "not '" + *current.Get(kSection, "ConfigRemoveOnFail") + "'";
    return false;
  }
  return true;
}

}  // namespace kxagent
