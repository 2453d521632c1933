#include "service.h"

#include <signal.h>
#include <stdio.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "agent.h"
#include "agent_console.h"
#include "autosave.h"
#include "console_server.h"
#include "kxrt/log.h"
#include "kxrt/mib.h"
#include "kxrt/settings.h"

namespace kxservice {
namespace {

void Say(const std::string& text) {
  fprintf(stderr, "kxagent: %s\n", text.c_str());
  fflush(stderr);
}

// The signals that stop the service (and SIGHUP, which reloads its settings) arrive through a
// descriptor on the loop, so they are handled between two lines like any other work instead of
// inside an interrupted one.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    sigprocmask(SIG_BLOCK, &set_, &previous_);
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~StopSignals() {
    if (fd_ >= 0) close(fd_);
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  int fd() const { return fd_; }
  // The signal that arrived, 0 if none.
  int Take() {
    signalfd_siginfo info;
    if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
  }

 private:
  sigset_t set_, previous_;
  int fd_ = -1;
};

// Reads the settings file again and applies the log level and what reloadSources takes. All
// or nothing: a file that cannot be read or used leaves the settings in force, and says why.
void ReloadSettings(const kxagent::Options& options, const ReloadSources& reloadSources) {
  kxrt::Settings& current = kxrt::CurrentSettings();
  const kxrt::Settings previous = current;
  current = kxrt::Settings();  // a key removed from the file goes back to its default
  kxagent::AgentSettings settings;
  std::string error;
  if (!kxagent::LoadAgentSettings(options.settingsFile, &settings, &error) ||
      (reloadSources && !reloadSources(&error))) {
    current = previous;
    Say("SIGHUP: the settings in force stay: " + error);
    return;
  }
  kxrt::SetLogLevel(settings.logLevel);
  Say("SIGHUP: read the settings again" + (options.settingsFile.empty()
                                               ? std::string(" (no settings file)")
                                               : " from " + options.settingsFile));
}

}  // namespace

int RunService(const kxagent::Options& options, const AddSources& addSources,
               const ReloadSources& reloadSources) {
  if (!options.inputs.empty()) {
    fprintf(stderr, "kxagent: --service runs no --exec lines or scripts; send them with kxsh\n");
    return 2;
  }
  // Block the stop signals first: one that arrives during start-up then waits on the
  // descriptor and stops the service as soon as the loop runs.
  StopSignals signals;
  if (signals.fd() < 0) {
    Say("cannot create the signal descriptor");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply is an error on its socket, not a death

  // The socket is taken before the saved configuration is replayed: a second agent on the same
  // socket stops here without touching anything.
  kxagent::AgentSettings settings;
  std::string error;
  if (!kxagent::LoadAgentSettings(options.settingsFile, &settings, &error)) {
    Say(error);
    return 1;
  }
  std::string socketPath = options.socketPath.empty() ? settings.consoleSocket : options.socketPath;

  AgentConsole console(settings.consoleOwner);
  ConsoleServer server([&console] { return console.NewSession(); });
  server.set_idle_timeout(std::chrono::seconds(settings.consoleIdleSeconds));
  server.set_max_sessions_per_user(static_cast<size_t>(settings.consoleSessionsPerUser));
  server.set_send_timeout(std::chrono::seconds(settings.consoleSendSeconds));
  if (!server.Listen(socketPath, settings.consoleGroup, &error)) {
    Say(error);
    return 1;
  }

  kxagent::Agent agent;
  if (!agent.Start(options, console.out(), &error)) {
    Say(error);
    return 1;
  }
  console.AddSessionCommands();
  console.UseTables(&agent.definitions(), &agent.configurators());
  // A set that an AgentX master left between its phases holds the MIB in a transaction: a line
  // run then would join it and be undone with it, and a save would write its values.
  server.set_line_gate([] { return !kxrt::CurrentMib().InTransaction(); });

  kxagent::EventLoop loop;
  Sources sources;  // after the agent: destroyed before it, also when the start-up fails
  loop.AddSource(&server);
  kxagent::AutoSaver autoSaver(agent.changes(), [&agent] { return agent.SaveConfigFile(); });
  autoSaver.HoldWhile([&agent] { return agent.confirmationPending(); });
  if (agent.autoSave()) loop.AddSource(&autoSaver);
  loop.AddSource(&agent.confirmation());
  int stopSignal = 0;
  loop.WatchReadable(signals.fd(), [&] {
    int signo = signals.Take();
    if (signo == 0) return;
    if (signo == SIGHUP) {
      ReloadSettings(options, reloadSources);
      return;
    }
    stopSignal = signo;
    loop.Stop();
  });
  if (addSources && !addSources(loop, agent, &sources, &error)) {
    Say(error);
    return 1;
  }

  Say("serving the console on " + socketPath);
  sd_notifyf(0, "READY=1\nSTATUS=Serving the console on %s\nMAINPID=%lu", socketPath.c_str(),
             static_cast<unsigned long>(getpid()));
  loop.Run();
  bool failed = !loop.stopped();  // Run also returns when poll fails
  sd_notify(0, "STOPPING=1");
  if (stopSignal != 0) Say(stopSignal == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT");
  loop.RemoveSource(&server);
  loop.RemoveSource(&agent.confirmation());
  server.Close();
  // SNMP goes before the agent: net-snmp's shutdown may still end a transaction in the MIB.
  for (std::unique_ptr<kxagent::EventLoop::Source>& source : sources) {
    loop.RemoveSource(source.get());
    source.reset();
  }
  // What managers and sessions set last is not lost to a stop between two autosaves.
  bool saveFailed = false;
  if (agent.autoSave()) {
    loop.RemoveSource(&autoSaver);
    saveFailed = !autoSaver.SaveIfChanged();
    if (saveFailed) Say("the changes since the last save could not be saved");
    if (agent.confirmationPending() && agent.changes().dirty()) {
      Say("the unconfirmed change is not saved; the saved configuration is its checkpoint");
    }
  }
  if (failed) {
    Say("the event loop failed; stopping");
    return 1;
  }
  return saveFailed ? 1 : 0;
}

}  // namespace kxservice
