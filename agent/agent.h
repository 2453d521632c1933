// The agent: settings, definitions, the MIB, the configurators and the host commands, set up in
// the order they depend on each other, and the running of console lines.

#ifndef KXAGENT_AGENT_H_
#define KXAGENT_AGENT_H_

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "change_events.h"
#include "change_tracker.h"
#include "configurator_set.h"
#include "confirmed_change.h"
#include "definitions.h"
#include "host_commands.h"
#include "kxrt/mib.h"
#include "options.h"
#include "startup_replay.h"

namespace kxagent {

class Agent {
 public:
  Agent();
  // Destroys the configurators and gives the process its built-in MIB back.
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Loads the settings and the definitions, registers the tables in a MIB of its own that it
  // makes current, creates the configurators and the host commands, and replays ConfigFile
  // (unless options.noConfig; see ReplayConfiguration for a file that does not replay in full).
  // Command output goes to out. Returns false with one line in *error when anything before the
  // replay fails; no configurator exists then. Call once.
  bool Start(const Options& options, FILE* out, std::string* error);

  // Runs one console line; false when it could not be run or an error was logged while it ran
  // (a value the library refused, for one).
  bool RunLine(const std::string& line);
  // Runs a script file as "config execute" does; false when it could not be read or one of its
  // lines failed.
  bool RunScript(const std::string& path);

  // True once "quit" ran.
  bool quit() const { return quit_; }
  const AgentSettings& settings() const { return settings_; }
  // The table definitions in force (after Start).
  const Definitions& definitions() const { return defs_; }
  // The configurators the agent's own lines use (the start-up replay, the terminal console)
  // and a save writes from (after Start).
  ConfiguratorSet& configurators() { return *configurators_; }
  // A quit that is taken back (the first quit over unsaved changes at a terminal).
  void CancelQuit() { quit_ = false; }

  // Whether the running configuration differs from ConfigFile (after Start).
  const ChangeTracker& changes() const { return changes_; }
  // AutoSave is in force: it is set on (or unset, for the service) and there is a ConfigFile.
  bool autoSave() const { return context_.autoSave; }
  // "config save" to ConfigFile; false (logged) when it failed.
  bool SaveConfigFile() { return kxagent::SaveConfigFile(context_); }
  // The same with a comment for the history; false with the reason in *error (not logged).
  bool SaveConfigFile(const std::string& comment, std::string* error) {
    return kxagent::SaveConfigFile(context_, comment, error);
  }
  // "config rollback N": version N of ConfigFile's history made the running configuration,
  // all or nothing; *message says what was done or why nothing was.
  bool RollbackToVersion(int version, std::string* message) {
    return kxagent::RollbackToVersion(context_, version, message);
  }
  // When the agent started (seconds since 1970).
  std::time_t startTime() const { return startTime_; }

  // The pending "config confirm-within", if any. It is an event-loop source: the loop that
  // runs the agent adds it, and its deadline then rolls back to the checkpoint.
  ConfirmedChange& confirmation() { return confirm_; }
  // While a change awaits confirmation nothing saves it (AutoSave waits, a save at stop is
  // left out: the file holds the checkpoint).
  bool confirmationPending() const { return confirm_.pending(); }
  // The notifications of changes and saves (after Start); quiet until given a sender.
  ChangeEvents& changeEvents() { return *events_; }

 private:
  AgentSettings settings_;
  Definitions defs_;
  kxrt::MemoryMib mib_;
  std::unique_ptr<ConfiguratorSet> configurators_;
  ReplayOutcome replay_;  // of ConfigFile at start; read by "config save"
  ChangeTracker changes_;
  std::unique_ptr<ChangeEvents> events_;
  HostContext context_;
  bool quit_ = false;
  std::time_t startTime_ = std::time(nullptr);
  // The deadline of an unconfirmed change passed: rolls back to the checkpoint; false when the
  // MIB is busy with another transaction (the loop calls again shortly).
  bool ExpireConfirmation();
  ConfirmedChange confirm_{[this] { return ExpireConfirmation(); }};
};

}  // namespace kxagent

#endif  // KXAGENT_AGENT_H_
