#include "agent.h"

#include <unistd.h>

#include "actor.h"
#include "atomic_file.h"
#include "completion.h"
#include "config_history.h"
#include "file_util.h"
#include "host_commands.h"
#include "kxrt/cipher.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "mib_tables.h"
#include "rollback.h"
#include "startup_replay.h"
#include "table_help.h"

namespace kxagent {
namespace {

bool HasEncipheredColumns(const Definitions& defs) {
  for (const TableDefinition& t : defs.tables) {
    for (const ColumnDefinition& c : t.columns) {
      if (c.enciphered) return true;
    }
  }
  return false;
}

}  // namespace

Agent::Agent() = default;

Agent::~Agent() {
  mib_.SetSetHook(nullptr);
  if (CurrentChangeEvents() == events_.get()) SetCurrentChangeEvents(nullptr);
  configurators_.reset();
  kxrt::SetCurrentMib(nullptr);
}

bool Agent::Start(const Options& options, FILE* out, std::string* error) {
  if (!LoadAgentSettings(options.settingsFile, &settings_, error)) return false;
  kxrt::SetLogLevel(settings_.logLevel);
  kxrt::Console& console = kxrt::Console::Instance();
  console.SetBaseOwner(settings_.consoleOwner);

  if (options.definitionsFile.empty()) {
    if (!ParseDefinitions(BuiltinDefinitionsText(), "built-in definitions", &defs_, error)) {
      return false;
    }
  } else if (!LoadDefinitionsFile(options.definitionsFile, &defs_, error)) {
    return false;
  }

  // A key file that exists but cannot be used would make every enciphered value unreadable;
  // better to stop now than to replay and later save a configuration without them.
  if (PathExists(settings_.keyFile)) {
    std::string reason;
    if (!kxrt::LoadCipherKeyFile(settings_.keyFile, false, &reason)) {
      *error = settings_.keyFile + ": " + reason;
      return false;
    }
  }

  std::string source =
      options.definitionsFile.empty() ? "built-in definitions" : options.definitionsFile;
  std::string reason;
  if (!RegisterTables(defs_, &mib_, &reason)) {
    *error = source + ": cannot register " + reason;
    return false;
  }
  kxrt::SetCurrentMib(&mib_);

  HostContext& context = context_;
  context.configFile = settings_.configFile;
  context.configHistory = settings_.configHistory;
  context.keyFile = settings_.keyFile;
  context.hasEncipheredColumns = HasEncipheredColumns(defs_);
  context.fs = &RealFileSystem();
  context.out = out;
  context.quit = &quit_;
  configurators_ = std::make_unique<ConfiguratorSet>(defs_);
  context.topLevel = configurators_->TopLevel();

  context.replay = &replay_;
  context.changes = &changes_;
  events_ = std::make_unique<ChangeEvents>(defs_);
  SetCurrentChangeEvents(events_.get());
  context.onSave = [events = events_.get()](const std::string& file, bool saved,
                                            const std::string& reason) {
    events->OnSave(file, saved, reason);
  };
  context.autoSave = settings_.AutoSaveOn(options.service) && !settings_.configFile.empty();
  context.defs = &defs_;
  context.confirm = &confirm_;
  if (settings_.AutoSaveOn(options.service) && settings_.configFile.empty()) {
    kxrt::Log(1, "AutoSave is on but ConfigFile is empty: nothing is saved automatically.\n");
  }
  AddHostCommands(console, context);
  SetVersionNumberSource([configFile = settings_.configFile] {
    std::vector<int> numbers;
    ConfigHistory history;
    std::string ignored;
    if (!configFile.empty() && ReadConfigHistory(configFile, &history, &ignored)) {
      for (const SavedVersion& v : history.versions) numbers.push_back(v.number);
    }
    return numbers;
  });
  AddRollbackCommands(console, context);
  AddMibCommands(console, out);
  AddDeleteCommand(console, defs_, out);
  AddTableHelp(console);

  // Saves killed halfway leave their temporary files behind; nobody else removes them.
  if (!settings_.configFile.empty()) {
    for (const std::string& name : RemoveStaleTemporaries(RealFileSystem(), settings_.configFile)) {
      kxrt::Log(2, "removed " + name + ", left behind by an interrupted save\n");
    }
  }
  if (!options.noConfig && !settings_.configFile.empty() && PathExists(settings_.configFile)) {
    ActorScope scope({Actor::Kind::kReplay, settings_.configFile});
    ReplayConfiguration(RealFileSystem(), settings_.configFile, settings_.keyFile, &replay_);
  }
  // From here on, every accepted set (console, kxsh, SNMP commit; a set inside an SNMP
  // transaction reaches the hook only when committed) makes the running configuration differ
  // from the file. The replay before is what the file holds, so it leaves the mark clear.
  // The same sets are the changes that notifications announce (when they are on).
  mib_.SetSetHook([this](const KX_VARBIND_T& vb) {
    changes_.MarkChanged();
    events_->OnSet(vb);
  });
  return true;
}

namespace {

// The agent's own console: its lines are the terminal user's (a session of the service names
// itself instead).
Actor TerminalActor() {
  return {Actor::Kind::kTerminal, UserName(getuid())};
}

}  // namespace

bool Agent::ExpireConfirmation() {
  if (kxrt::CurrentMib().InTransaction()) return false;  // an SNMP set between its phases
  ActorScope timer({Actor::Kind::kTimer, ""});
  RollbackCounts counts;
  std::string error;
  if (!RollbackToText(defs_, context_.topLevel, confirm_.checkpoint(),
                      "the checkpoint of " + confirm_.CheckpointText(), &counts, &error)) {
    // Saves stay refused: the unconfirmed change must not become the saved one unasked.
    kxrt::Log(0, "Confirmation not given in time, and " + error +
                     " The change stays unconfirmed: config confirm keeps it.\n");
    confirm_.MarkExpired();
    return true;
  }
  const std::string what = "Confirmation not given in time: rolled back to the checkpoint of " +
                           confirm_.CheckpointText() + " (" + std::to_string(counts.made) +
                           " made, " + std::to_string(counts.changed) + " changed, " +
                           std::to_string(counts.removed) + " removed).";
  confirm_.Finish();
  kxrt::Log(1, what + "\n");
  events_->NotifyConfigurationChange(what);
  return true;
}

bool Agent::RunLine(const std::string& line) {
  ActorScope scope(TerminalActor());
  return kxrt::Console::Instance().RunLine(line);
}

bool Agent::RunScript(const std::string& path) {
  ActorScope scope(TerminalActor());
  return kxrt::Console::Instance().RunScript(path);
}

}  // namespace kxagent
