// Replay and "config show" through a kxsh session against the same lines run in-process.
//
// For each size N the bench writes N rows of the built-in vpn table as a saved configuration
// writes them, then:
//   in-process  a child process starts the agent's code (kxagent::Agent, no saved file) and runs
//               "config execute FILE" and then "config show" (its output to /dev/null) on its
//               console;
//   kxsh        kxagent --service serves a socket in a temporary folder; `kxsh --exec "config
//               execute FILE"` and then `kxsh --exec "config show"` (its output to /dev/null)
//               run against it, each a session of its own.
// Printed for each: the wall time, and the peak resident size that the command added to the
// process that ran it (the bench's child, or the service: its peak is reset through
// /proc/PID/clear_refs before the command and read as VmHWM after it, less VmRSS before it),
// with the service's CPU time (/proc/PID/schedstat). Before any time counts, the text that
// kxsh shows must be the in-process text byte for byte (enciphered values aside: each agent
// has a key of its own), with N rows.
//
//   kxsh_bench [--quick] [--rows N]... [--reps K] [--agent PATH] [--kxsh PATH]
//
// --rows defaults to 10,000 and 100,000; every figure is the median of --reps runs (default 3),
// each with a fresh child and a fresh service. --quick runs 1,000 rows once (CI: it judges no
// time).
// Exit status 0, 1 on a failed run, 2 on a usage error.

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "agent.h"
#include "kxrt/console.h"
#include "options.h"
#include "process_util.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Config {
  std::vector<uint32_t> sizes;
  std::string agent = KXAGENT_BINARY;
  std::string kxsh = KXSH_BINARY;
  int reps = 3;
  bool quick = false;
};

// What one command cost.
struct Cost {
  double seconds = 0;
  long peakKb = 0;         // the peak resident size over the size before the command
  double cpuSeconds = -1;  // the process's CPU time (the service's only)
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kxsh_bench: %s\n", what.c_str());
  std::exit(1);
}

// A field of /proc/PID/status in kB, or -1.
long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Resets the peak resident size (VmHWM) of pid to its present size.
void ResetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  if (!out.flush()) Fail("cannot reset the peak of process " + std::to_string(pid));
}

// The CPU time pid has had, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  if (!(in >> ns)) Fail("cannot read the CPU time of process " + std::to_string(pid));
  return ns / 1e9;
}

// The rows as a saved configuration writes them.
void WriteRows(const std::string& path, uint32_t n) {
  std::ofstream out(path);
  for (uint32_t i = 1; i <= n; ++i) {
    out << "vpn reset\nvpn name=tunnel" << i << "\nvpn mtu=" << 1400 + i % 100
        << "\nvpn create index=" << i << " owner=bench\n";
  }
  if (!out.flush()) Fail("cannot write " + path);
}

// A shown text with every enciphered value replaced, and its number of vpn rows.
std::string Comparable(const std::string& text, size_t* rows) {
  static const std::regex cipher("@=[^ \n]*");
  *rows = 0;
  for (size_t at = text.find("vpn create index="); at != std::string::npos;
       at = text.find("vpn create index=", at + 1)) {
    ++*rows;
  }
  return std::regex_replace(text, cipher, "@=X");
}

// Runs `what` with pid's peak reset before it; its wall time and the peak it added.
template <typename Work>
Cost Measured(pid_t pid, Work what) {
  const long before = StatusKb(pid, "VmRSS");
  ResetPeak(pid);
  Cost cost;
  const auto start = Clock::now();
  what();
  cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cost.peakKb = StatusKb(pid, "VmHWM") - before;
  return cost;
}

// The in-process side, in a child of its own (an agent sets up process-wide state once): the
// replay's and the show's costs, and the shown text in `shown`.
void InProcess(const std::string& dir, const std::string& file, Cost* replay, Cost* show,
               const std::string& shown) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* devNull = std::fopen("/dev/null", "w");
    kxagent::Options options;
    options.noConfig = true;
    kxagent::Agent agent;
    std::string reason;
    Cost costs[2];
    if (devNull == nullptr || chdir(dir.c_str()) != 0 || !agent.Start(options, devNull, &reason))
      _exit(3);
    kxrt::Console& console = kxrt::Console::Instance();
    const pid_t self = getpid();
    bool ok = true;
    costs[0] = Measured(self, [&] { ok = console.Execute("config execute " + file) && ok; });
    costs[1] = Measured(self, [&] { ok = console.Execute("config show") && ok; });
    // The text, for the comparison: the same stream reopened on a file.
    ok = std::freopen(shown.c_str(), "w", devNull) != nullptr && console.Execute("config show") &&
         std::fclose(devNull) == 0 && ok;
    const bool sent = write(fds[1], costs, sizeof costs) == static_cast<ssize_t>(sizeof costs);
    _exit(ok && sent ? 0 : 4);
  }
  close(fds[1]);
  Cost costs[2];
  const ssize_t got = read(fds[0], costs, sizeof costs);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof costs) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("the in-process run failed (status " + std::to_string(status) + ")");
  *replay = costs[0];
  *show = costs[1];
}

// The service's side: kxagent --service on a socket in dir, each command a kxsh session.
void ThroughKxsh(const Config& config, const std::string& dir, const std::string& file,
                 Cost* replay, Cost* show, const std::string& shown) {
  const std::string socket = dir + "/console.sock", err = dir + "/service.err";
  std::ofstream(dir + "/agent.ini")
      << "[agent]\nConfigFile=" << dir << "/saved.cfg\nKeyFile=" << dir
      << "/agent.key\nConsoleSocket=" << socket << "\n";
  // The child truncates the file only after the fork: an earlier run's lines must not pass for
  // this one's.
  unlink(err.c_str());
  const pid_t service =
      kxtest::Spawn({config.agent, "--service", "--no-config", "--settings", "agent.ini"}, dir,
                    dir + "/service.out", err);
  if (!kxtest::WaitFor(
          [&] { return kxtest::ReadFile(err).find("serving the console") != std::string::npos; })) {
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    Fail("the service did not start: " + kxtest::ReadFile(err));
  }
  auto kxsh = [&](const std::string& line, const std::string& out) {
    kxtest::Outcome o = kxtest::RunProgram({config.kxsh, "--socket", socket, "--exec", line}, dir,
                                           out, dir + "/kxsh.err");
    if (o.status != 0) {
      kill(service, SIGKILL);
      waitpid(service, nullptr, 0);
      Fail("kxsh --exec '" + line + "' failed: " + o.err +
           "; the service said: " + kxtest::ReadFile(err));
    }
  };
  auto timed = [&](const std::string& line, const std::string& out) {
    const double cpu = CpuSeconds(service);
    Cost cost = Measured(service, [&] { kxsh(line, out); });
    cost.cpuSeconds = CpuSeconds(service) - cpu;
    return cost;
  };
  *replay = timed("config execute " + file, "/dev/null");
  *show = timed("config show", "/dev/null");
  kxsh("config show", shown);
  kill(service, SIGTERM);
  kxtest::Wait(service);
}

// The median of each figure of the runs, taken on its own.
Cost Median(std::vector<Cost> runs) {
  auto median = [&runs](auto field) {
    std::vector<double> v;
    for (const Cost& c : runs) v.push_back(static_cast<double>(c.*field));
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
  };
  Cost cost;
  cost.seconds = median(&Cost::seconds);
  cost.peakKb = static_cast<long>(median(&Cost::peakKb));
  cost.cpuSeconds = median(&Cost::cpuSeconds);
  return cost;
}

void PrintRow(uint32_t n, const char* what, const Cost& local, const Cost& remote) {
  std::printf("| %7u | %-6s | %8.1f | %7.1f | %8.1f | %7.1f | %8.1f | %5.2f |\n", n, what,
              1e3 * local.seconds, local.peakKb / 1024.0, 1e3 * remote.seconds,
              remote.peakKb / 1024.0, 1e3 * remote.cpuSeconds, remote.seconds / local.seconds);
  std::fflush(stdout);
}

bool ParseArgs(int argc, char** argv, Config* config) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      config->sizes.push_back(1000);
      config->quick = true;
    } else if (arg == "--rows" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || n == 0 || n > 10000000) return false;
      config->sizes.push_back(static_cast<uint32_t>(n));
    } else if (arg == "--reps" && i + 1 < argc) {
      config->reps = std::atoi(argv[++i]);
      if (config->reps < 1 || config->reps > 99) return false;
    } else if (arg == "--agent" && i + 1 < argc) {
      config->agent = argv[++i];
    } else if (arg == "--kxsh" && i + 1 < argc) {
      config->kxsh = argv[++i];
    } else {
      return false;
    }
  }
  if (config->sizes.empty()) config->sizes = {10000, 100000};
  if (config->quick) config->reps = 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  if (!ParseArgs(argc, argv, &config)) {
    std::fprintf(
        stderr,
        "usage: kxsh_bench [--quick] [--rows N]... [--reps K] [--agent PATH] [--kxsh PATH]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string dir = kxtest::MakeTempDir("kxsh_bench_");
  if (dir.empty()) Fail("cannot make a temporary folder");
  std::printf(
      "| rows | command | in-process ms | in-process peak MB | kxsh ms | service peak MB | "
      "service CPU ms | kxsh / in-process |\n|---|---|---|---|---|---|---|---|\n");
  for (uint32_t n : config.sizes) {
    const std::string runDir = dir + "/" + std::to_string(n);
    if (mkdir(runDir.c_str(), 0700) != 0) Fail("cannot make " + runDir);
    const std::string file = runDir + "/rows.cfg";
    WriteRows(file, n);
    // [0] the in-process replay, [1] its show, [2] the replay through kxsh, [3] its show.
    std::vector<Cost> runs[4];
    for (int rep = 0; rep < config.reps; ++rep) {
      Cost c[4];
      const std::string localText = runDir + "/local.txt", remoteText = runDir + "/kxsh.txt";
      InProcess(runDir, file, &c[0], &c[1], localText);
      ThroughKxsh(config, runDir, file, &c[2], &c[3], remoteText);
      size_t localRows = 0, remoteRows = 0;
      const std::string local = Comparable(kxtest::ReadFile(localText), &localRows);
      const std::string remote = Comparable(kxtest::ReadFile(remoteText), &remoteRows);
      if (localRows != n || remoteRows != n || local != remote)
        Fail("the shown texts differ or miss rows (" + std::to_string(localRows) + " and " +
             std::to_string(remoteRows) + " of " + std::to_string(n) + "): " + localText + ", " +
             remoteText);
      for (int k = 0; k < 4; ++k) runs[k].push_back(c[k]);
    }
    PrintRow(n, "replay", Median(runs[0]), Median(runs[2]));
    PrintRow(n, "show", Median(runs[1]), Median(runs[3]));
    if (!kxtest::RemoveTree(runDir)) Fail("cannot remove " + runDir);
  }
  if (!kxtest::RemoveTree(dir)) Fail("cannot remove " + dir);
  return 0;
}
