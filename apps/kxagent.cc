// kxagent: the host agent program. See `kxagent --help` and README.md.
//
// Everything runs on one thread: the --exec lines and scripts first, then one event loop that
// serves the console on standard input and, when it is on, SNMP (snmp/). The runtime, the MIB
// and the configurator library take no locks, so nothing may touch them from anywhere else.

#include <readline/history.h>
#include <readline/readline.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access_tables.h"
#include "agent.h"
#include "autosave.h"
#include "completion.h"
#include "config_history.h"
#include "event_loop.h"
#include "kx_version.h"
#include "kxrt/console.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "management_objects.h"
#include "mib_module.h"
#include "notifications.h"
#include "prompt_interrupt.h"
#include "readline_completion.h"
#include "service.h"
#include "snmp_agent.h"
#include "snmp_settings.h"
#include "subtrees.h"
#include "table_help.h"

namespace {

std::vector<std::string> CandidatesFromConsole(const std::string& line) {
  return kxagent::CompleteLastWord(line, kxrt::Console::Instance());
}

std::vector<std::string> DescribedCandidates(const std::string& line) {
  return kxagent::DescribeCandidates(line, kxrt::Console::Instance());
}

// The console on standard input, served by the event loop: with line editing, history and
// completion through readline's callback interface on a terminal, line by line otherwise. It
// stops the loop at the end of input or after "quit".
class StdinConsole {
 public:
  StdinConsole(kxagent::EventLoop& loop, kxagent::Agent& agent) : loop_(loop), agent_(agent) {}
  ~StdinConsole() { Finish(); }
  StdinConsole(const StdinConsole&) = delete;
  StdinConsole& operator=(const StdinConsole&) = delete;

  void Start() {
    if (isatty(STDIN_FILENO)) {
      terminal_ = true;
      active_ = this;
      kxcli::InstallLineCompletion("kxagent", CandidatesFromConsole, DescribedCandidates);
      prompt_ = Prompt();
      rl_callback_handler_install(prompt_.c_str(), OnReadlineLine);
      loop_.WatchReadable(STDIN_FILENO, [] { rl_callback_read_char(); });
      interrupts_ = std::make_unique<kxcli::PromptInterrupts>();
      if (interrupts_->fd() >= 0) {
        loop_.WatchReadable(interrupts_->fd(), [this] {
          if (interrupts_->Take()) kxcli::AbandonCallbackLine();
        });
      }
    } else {
      loop_.WatchReadable(STDIN_FILENO, [this] { ReadPiped(); });
    }
  }

  // Piped lines that could not be run.
  int failures() const { return failures_; }

  // Runs save with the line being typed out of the way, and shows the prompt for what then
  // holds: the save's messages must not land inside the line.
  bool SaveAround(const std::function<bool()>& save) {
    if (!terminal_ || finished_) return save();
    rl_clear_visible_line();
    bool saved = save();
    UpdatePrompt();
    rl_forced_update_display();
    return saved;
  }

 private:
  // "kxagent*> " while the running configuration differs from ConfigFile.
  std::string Prompt() const { return agent_.changes().dirty() ? "kxagent*> " : "kxagent> "; }
  void UpdatePrompt() {
    if (!agent_.changes().dirty()) warned_ = false;  // a new change deserves a new warning
    prompt_ = Prompt();
    rl_set_prompt(prompt_.c_str());
  }

  // Whether quit or the end of input may end the agent now. With unsaved changes and no
  // AutoSave to keep them, the first attempt only warns: a typed quit must not silently drop
  // what was configured. The next attempt leaves.
  bool MayLeave() {
    if (!agent_.changes().dirty() || agent_.autoSave() || warned_) return true;
    warned_ = true;
    std::printf("%s Type config save to keep them, or quit again to leave without them.\n",
                agent_.changes().Describe().c_str());
    std::fflush(stdout);
    return false;
  }

  static void OnReadlineLine(char* line) {
    StdinConsole* self = active_;
    if (self == nullptr) return;
    if (line == nullptr) {
      std::putchar('\n');
      if (self->MayLeave()) {
        self->Finish();
      } else {
        self->UpdatePrompt();
      }
      return;
    }
    if (line[0] != '\0') add_history(line);
    self->agent_.RunLine(line);
    std::free(line);
    if (self->agent_.quit()) {
      if (self->MayLeave()) {
        self->Finish();
        return;
      }
      self->agent_.CancelQuit();
    }
    self->UpdatePrompt();
  }

  void ReadPiped() {
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; !agent_.quit() && (end = pending_.find('\n', start)) != std::string::npos;
           start = end + 1) {
        if (!agent_.RunLine(pending_.substr(start, end - start))) ++failures_;
      }
      pending_.erase(0, start);
      if (agent_.quit()) Finish();
      return;
    }
    // End of input (or an error reading it): a last line without a line feed still runs.
    if (!pending_.empty() && !agent_.quit() && !agent_.RunLine(pending_)) ++failures_;
    pending_.clear();
    Finish();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    loop_.Unwatch(STDIN_FILENO);
    if (terminal_) {
      rl_callback_handler_remove();
      active_ = nullptr;
      if (interrupts_ && interrupts_->fd() >= 0) loop_.Unwatch(interrupts_->fd());
      interrupts_.reset();
    }
    loop_.Stop();
  }

  static StdinConsole* active_;  // readline's callback takes no context
  kxagent::EventLoop& loop_;
  kxagent::Agent& agent_;
  bool terminal_ = false;
  bool finished_ = false;
  bool warned_ = false;  // of unsaved changes, by a quit or end of input
  std::string prompt_;   // readline keeps the pointer
  std::string pending_;  // piped input after the last complete line
  // Ctrl-C at the prompt abandons the line being typed instead of ending the agent.
  std::unique_ptr<kxcli::PromptInterrupts> interrupts_;
  int failures_ = 0;
};

// The confirmation's deadline on the terminal's loop: its rollback runs with the line being
// typed out of the way, as AutoSave's saves do.
class ConfirmationAtPrompt : public kxagent::EventLoop::Source {
 public:
  ConfirmationAtPrompt(kxagent::ConfirmedChange& inner, StdinConsole& console)
      : inner_(inner), console_(console) {}
  void Prepare(std::vector<pollfd>* fds, int* timeoutMs) override {
    inner_.Prepare(fds, timeoutMs);
  }
  void Dispatch(const pollfd* fds, size_t count) override {
    if (!inner_.Due()) return;
    console_.SaveAround([&] {
      inner_.Dispatch(fds, count);
      return true;
    });
  }

 private:
  kxagent::ConfirmedChange& inner_;
  StdinConsole& console_;
};

StdinConsole* StdinConsole::active_ = nullptr;

// SIGTERM stops the agent between two lines, through a descriptor on the loop, so that the
// unsaved changes are saved (AutoSave) or named before it ends instead of vanishing unseen.
class TermSignal {
 public:
  TermSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigprocmask(SIG_BLOCK, &set_, &previous_);
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~TermSignal() {
    if (fd_ >= 0) close(fd_);
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  TermSignal(const TermSignal&) = delete;
  TermSignal& operator=(const TermSignal&) = delete;
  int fd() const { return fd_; }
  bool Take() {
    signalfd_siginfo info;
    return read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
  }

 private:
  sigset_t set_, previous_;
  int fd_ = -1;
};

// Runs the --exec lines and scripts in command-line order; returns how many failed.
int RunInputs(kxagent::Agent& agent, const std::vector<kxagent::Input>& inputs) {
  int failures = 0;
  for (const kxagent::Input& input : inputs) {
    if (agent.quit()) break;
    bool ran = input.isScript ? agent.RunScript(input.text) : agent.RunLine(input.text);
    if (!ran) ++failures;
  }
  return failures;
}

// The SNMP settings of the settings in force and the options. False with one line in *error.
bool SnmpSettingsInForce(const kxagent::Options& options, const kxagent::Agent& agent,
                         kxsnmp::SnmpSettings* snmpSettings, std::string* error) {
  return kxsnmp::LoadSnmpSettings(kxrt::CurrentSettings(),
                                  options.settingsFile.empty() ? "settings" : options.settingsFile,
                                  options.snmpEndpoints, options.agentxSocket,
                                  agent.settings().configFile, snmpSettings, error);
}

// Serves the configuration management objects of the agent's own subtree: saves with comments,
// rollbacks to a version, the saved status and the history.
bool RegisterManagement(kxagent::Agent& agent, std::string* error) {
  kxrt::Oid node = kxagent::AgentObjectsNode(agent.definitions());
  if (node.empty()) return true;  // no module layout: nothing of the agent's own to serve
  node.push_back(2);
  kxsnmp::ManagementHooks hooks;
  hooks.save = [&agent](const std::string& comment, std::string* message) {
    if (!agent.SaveConfigFile(comment, message)) return false;
    *message = "saved " + agent.settings().configFile;
    return true;
  };
  const std::string configFile = agent.settings().configFile;
  hooks.history = [configFile] {
    kxagent::ConfigHistory history;
    std::string ignored;
    if (!configFile.empty()) kxagent::ReadConfigHistory(configFile, &history, &ignored);
    return history;
  };
  hooks.rollback = [&agent](int version, std::string* message) {
    return agent.RollbackToVersion(version, message);
  };
  hooks.saved = [&agent] { return !agent.changes().dirty(); };
  hooks.lastChange = [&agent] {
    std::time_t changed = agent.changes().lastChangeWallTime();
    return changed != 0 ? changed : agent.startTime();
  };
  return kxsnmp::RegisterManagementObjects(node, std::move(hooks), error);
}

// Starts SNMP when the options or the settings ask for it and adds it to the loop; *snmp stays
// null otherwise. False with one line in *error.
bool StartSnmp(const kxagent::Options& options, kxagent::Agent& agent, kxagent::EventLoop& loop,
               std::unique_ptr<kxsnmp::SnmpAgent>* snmp, std::string* error) {
  kxsnmp::SnmpSettings snmpSettings;
  if (!SnmpSettingsInForce(options, agent, &snmpSettings, error)) return false;
  if (!snmpSettings.enabled()) return true;
  *snmp = std::make_unique<kxsnmp::SnmpAgent>();
  (*snmp)->SetAccessTables(std::make_unique<kxsnmp::AccessTables>(agent.definitions()));
  if (!(*snmp)->Start(snmpSettings, kxsnmp::SubtreesOf(agent.definitions()), stdout, error)) {
    return false;
  }
  loop.AddSource(snmp->get());
  if (!RegisterManagement(agent, error)) return false;
  // The agent's notifications of changes and saves go where coldStart goes (a subagent's
  // through its master).
  if (!snmpSettings.sinks.empty() || !snmpSettings.agentxSocket.empty()) {
    kxagent::ChangeEvents& events = agent.changeEvents();
    events.SetSender(kxsnmp::NotificationSender(kxagent::AgentObjectsNode(agent.definitions())));
    if (events.enabled()) {
      loop.AddSource(&events);
    } else {
      kxrt::Log(1,
                "snmp: no MIB module can describe these tables (see kxagent --mib-module), so "
                "no notifications of changes and saves are sent\n");
    }
  }
  // Console lines never join a set left open between an AgentX master's phases.
  loop.HoldReadersWhile([] { return kxrt::CurrentMib().InTransaction(); });
  return true;
}

// Reads the SNMP keys of the settings in force again and gives the running agent the access
// they set; the transports stay as they are. False with one line in *error.
bool ReloadSnmpAccess(const kxagent::Options& options, const kxagent::Agent& agent,
                      kxsnmp::SnmpAgent* snmp, std::string* error) {
  kxsnmp::SnmpSettings snmpSettings;
  if (!SnmpSettingsInForce(options, agent, &snmpSettings, error)) return false;
  snmp->ReloadAccess(snmpSettings);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kxagent::Options options;
  std::string error;
  if (!kxagent::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "kxagent: %s\nTry 'kxagent --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kxagent::UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kxagent (korvax) %s\n", kxcli::kVersion);
    return 0;
  }
  if (options.mibModule) return kxagent::PrintMibModule(options, stdout, stderr);
  if (options.service) {
    kxsnmp::SnmpAgent* snmpAgent = nullptr;  // owned by the service's sources
    const kxagent::Agent* startedAgent = nullptr;
    auto addSources = [&](kxagent::EventLoop& loop, kxagent::Agent& agent,
                          kxservice::Sources* sources, std::string* error) {
      std::unique_ptr<kxsnmp::SnmpAgent> snmp;
      bool started = StartSnmp(options, agent, loop, &snmp, error);
      snmpAgent = snmp.get();
      startedAgent = &agent;
      if (snmp) sources->push_back(std::move(snmp));
      return started;
    };
    return kxservice::RunService(options, addSources, [&](std::string* error) {
      return snmpAgent == nullptr || ReloadSnmpAccess(options, *startedAgent, snmpAgent, error);
    });
  }

  kxagent::Agent agent;
  if (!agent.Start(options, stdout, &error)) {
    std::fprintf(stderr, "kxagent: %s\n", error.c_str());
    return 1;
  }

  kxagent::EventLoop loop;
  std::unique_ptr<kxsnmp::SnmpAgent> snmp;
  if (!StartSnmp(options, agent, loop, &snmp, &error)) {
    std::fprintf(stderr, "kxagent: %s\n", error.c_str());
    return 1;
  }

  int failures = RunInputs(agent, options.inputs);
  // Without SNMP, --exec lines and scripts replace the console; with it, the console follows
  // them and the agent serves until standard input ends or "quit" runs.
  bool terminated = false;
  if ((options.inputs.empty() || snmp) && !agent.quit()) {
    TermSignal term;
    StdinConsole console(loop, agent);
    kxagent::AutoSaver autoSaver(agent.changes(), [&] {
      return console.SaveAround([&agent] { return agent.SaveConfigFile(); });
    });
    autoSaver.HoldWhile([&agent] { return agent.confirmationPending(); });
    if (agent.autoSave()) loop.AddSource(&autoSaver);
    // The rollback at a confirmation's deadline logs a line: the line being typed steps aside.
    ConfirmationAtPrompt confirmation(agent.confirmation(), console);
    loop.AddSource(&confirmation);
    if (term.fd() >= 0) {
      loop.WatchReadable(term.fd(), [&] {
        if (!term.Take()) return;
        terminated = true;
        loop.Stop();
      });
    }
    console.Start();
    loop.Run();
    if (term.fd() >= 0) loop.Unwatch(term.fd());
    if (agent.autoSave()) loop.RemoveSource(&autoSaver);
    loop.RemoveSource(&confirmation);
    failures += console.failures();
  }
  if (snmp) loop.RemoveSource(snmp.get());
  loop.RemoveSource(&agent.changeEvents());
  // Stopping keeps what AutoSave would have kept a moment later; without it, a stop by SIGTERM
  // over unsaved changes says what it drops.
  if (agent.confirmationPending() && agent.changes().dirty()) {
    // A restart must come back to the checkpoint, which the file holds.
    std::fprintf(stderr, "kxagent: the unconfirmed change is not saved\n");
  } else if (agent.autoSave() && agent.changes().dirty() && !agent.SaveConfigFile()) {
    std::fprintf(stderr, "kxagent: the changes since the last save could not be saved\n");
    failures++;
  } else if (terminated && agent.changes().dirty() && !agent.autoSave()) {
    std::fprintf(stderr, "kxagent: stopping on SIGTERM; %s They are lost (AutoSave is off).\n",
                 agent.changes().Describe().c_str());
  }
  // What is still gathered or held back by the rate goes out before SNMP stops.
  agent.changeEvents().Flush(kxagent::ChangeEvents::Clock::now(), true);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
