// The running service against peers that fail or misbehave: an AgentX master that vanishes or
// goes quiet in the middle of a set, console clients that never read or never leave, floods of
// refused connections, saves killed halfway. Real kxagent and kxsh processes, a scripted AgentX
// master and raw sockets; every wait is bounded.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agentx_master.h"
#include "process_util.h"

namespace kxservice {
namespace {

using kxtest::AgentxMaster;
using kxtest::Outcome;
using kxtest::ReadFile;
using kxtest::WaitFor;
using kxtest::WriteFile;

const std::vector<uint32_t> kSystem = {1, 3, 6, 1, 4, 1, 99999, 4};

std::vector<uint32_t> SystemScalar(uint32_t column) {
  std::vector<uint32_t> name = kSystem;
  name.push_back(column);
  name.push_back(0);
  return name;
}

class RobustnessE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir_ = kxtest::MakeTempDir("kxservice_robust_");
    ASSERT_NE(dir_, "");
    socket_ = Path("console.sock");
    // The agent's net-snmp keeps what it makes here, not in the machine's /var/lib/snmp.
    ASSERT_TRUE(kxtest::KeepNetSnmpToolsIn(Path("snmp")));
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts the service with the settings' [agent] lines plus extra; waits until it serves
  // unless asked not to (a subagent opens its session with its master during the start).
  pid_t StartService(const std::string& extra, const std::vector<std::string>& args = {},
                     bool wait = true) {
    WriteFile(Path("agent.ini"), "[agent]\nConsoleOwner=admin\nConfigFile=" + Path("saved.cfg") +
                                     "\nKeyFile=" + Path("agent.key") +
                                     "\nConsoleSocket=" + socket_ + "\n" + extra);
    std::vector<std::string> argv = {KXAGENT_BINARY, "--service", "--settings", "agent.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = kxtest::Spawn(argv, dir_, Path("service.out"), Path("service.err"));
    running_.push_back(pid);
    if (wait) WaitServing();
    return pid;
  }
  void WaitServing() {
    EXPECT_TRUE(WaitFor([&] {
      return ServiceLog().find("serving the console") != std::string::npos;
    })) << ServiceLog();
  }
  std::string ServiceLog() const { return ReadFile(Path("service.err")); }

  // kxsh started in the background with its output in NAME.out and NAME.err.
  pid_t StartKxsh(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {KXSH_BINARY, "--socket", socket_});
    return kxtest::Spawn(args, dir_, Path(name + ".out"), Path(name + ".err"));
  }
  Outcome Kxsh(std::vector<std::string> args) {
    args.insert(args.begin(), {KXSH_BINARY, "--socket", socket_});
    return kxtest::RunProgram(args, dir_, Path("kxsh.out"), Path("kxsh.err"));
  }
  std::string Show() { return Kxsh({"--exec", "config show"}).out; }

  std::string dir_, socket_;
  std::vector<pid_t> running_;
};

bool StillRunning(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == 0;
}

// A master that closes its session between a set's test and cleanup leaves nothing behind: the
// half-done set is rolled back when the session ends, console lines wait for it instead of
// joining it, the save holds only committed values, and the next set of the master (after it
// reconnects) takes no console change along.
TEST_F(RobustnessE2eTest, ASetLeftOpenByAVanishedMasterTakesNoConsoleChangeAlong) {
  AgentxMaster master(Path("agentx.sock"));
  ASSERT_TRUE(master.listening());
  StartService("SnmpAgentX=" + Path("agentx.sock") + "\nSnmpAgentXPing=1\nSnmpSetTimeout=60\n", {},
               false);
  ASSERT_TRUE(master.AcceptSubagent()) << ServiceLog();
  WaitServing();
  ASSERT_EQ(master.TestSet(1, {{SystemScalar(2), "half-done"}}), 0) << ServiceLog();

  pid_t early = StartKxsh("early", {"--exec", "user name=early createpersistent"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(StillRunning(early)) << "a console line ran inside the open set";
  master.Drop();
  Outcome o = kxtest::Wait(early);
  EXPECT_EQ(o.status, 0) << ReadFile(Path("early.err"));

  EXPECT_EQ(Kxsh({"--exec", "user name=late createpersistent", "--exec", "config save"}).status, 0);
  std::string saved = ReadFile(Path("saved.cfg"));
  EXPECT_NE(saved.find("name=early"), std::string::npos) << saved;
  EXPECT_NE(saved.find("name=late"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("half-done"), std::string::npos) << saved;
  EXPECT_NE(ServiceLog().find("rolled back the set of transaction 1: the session to the AgentX "
                              "master ended"),
            std::string::npos)
      << ServiceLog();

  // The subagent reconnects (pings every second); an unrelated set leaves the rows alone.
  ASSERT_TRUE(master.AcceptSubagent()) << ServiceLog();
  EXPECT_EQ(master.TestSet(2, {{SystemScalar(1), "ops-desk"}}), 0);
  EXPECT_EQ(master.CommitSet(2), 0);
  EXPECT_EQ(master.CleanupSet(2), 0);
  std::string show = Show();
  EXPECT_NE(show.find("name=early"), std::string::npos) << show;
  EXPECT_NE(show.find("name=late"), std::string::npos) << show;
  EXPECT_NE(show.find("ops-desk"), std::string::npos) << show;
  EXPECT_EQ(show.find("half-done"), std::string::npos) << show;
}

// A master that stays connected but never ends its set: after SnmpSetTimeout the set is rolled
// back, the waiting console line runs, and a late commit of the set is refused, not reported
// as done.
TEST_F(RobustnessE2eTest, ASetLeftOpenByAQuietMasterIsRolledBackAfterTheTimeout) {
  AgentxMaster master(Path("agentx.sock"));
  ASSERT_TRUE(master.listening());
  StartService("SnmpAgentX=" + Path("agentx.sock") + "\nSnmpAgentXPing=60\nSnmpSetTimeout=1\n", {},
               false);
  ASSERT_TRUE(master.AcceptSubagent()) << ServiceLog();
  WaitServing();
  ASSERT_EQ(master.TestSet(5, {{SystemScalar(2), "never-committed"}}), 0);
  auto start = std::chrono::steady_clock::now();
  Outcome o = Kxsh({"--exec", "user name=waited createpersistent", "--exec", "config save"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(master.CommitSet(5), 0);
  std::string saved = ReadFile(Path("saved.cfg"));
  EXPECT_NE(saved.find("name=waited"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("never-committed"), std::string::npos) << saved;
  EXPECT_NE(ServiceLog().find("its master did not end it within 1 s"), std::string::npos)
      << ServiceLog();
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Connects to the console socket count times as an unprivileged user (uid 65534), hanging up
// at once each time; returns how many connections were made.
int FloodAsNobody(const std::string& socketPath, int count) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    int made = 0;
    for (int i = 0; i < count; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++made;
      close(fd);
    }
    _exit(made == count ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count : -1;
}

// 2,000 refused connections cost two lines, the second a count, not 2,000 lines.
TEST_F(RobustnessE2eTest, RepeatedRefusalsAreLoggedAsACount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  StartService("");
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);  // only the credential check stands in the way
  ASSERT_EQ(FloodAsNobody(socket_, 2000), 2000);
  const std::string summary = "refused 1999 more console connections in 5 s";
  EXPECT_TRUE(WaitFor([&] { return ServiceLog().find(summary) != std::string::npos; }, 15))
      << ServiceLog().substr(0, 2000);
  std::string log = ServiceLog();
  EXPECT_EQ(CountOf(log, "refused a console connection"), 1u) << log.substr(0, 2000);
  EXPECT_EQ(CountOf(log, "refused "), 2u);
  EXPECT_NE(log.find("uid 65534 is neither root nor a member of the console group"),
            std::string::npos);
  // The service still serves its own.
  EXPECT_EQ(Kxsh({"--exec", "value"}).status, 0);
}

// What an unprivileged user (uid 65534) meets when it opens count sessions and holds them
// for holdMs without sending anything: per connection 'H' (greeted), 'R' (refused) or '?',
// then, after the hold, per greeted connection 'C' (closed by the service) or 'O' (open).
std::string KnockAsNobody(const std::string& socketPath, int count, int holdMs) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string seen;
    std::vector<int> greeted;
    for (int i = 0; i < count; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      char type = 0;
      pollfd p{fd, POLLIN, 0};
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          poll(&p, 1, 5000) != 1 || recv(fd, &type, 1, 0) != 1) {
        seen += '?';
      } else if (static_cast<unsigned char>(type) == 0x80) {
        seen += 'H';
        greeted.push_back(fd);
        continue;
      } else {
        seen += static_cast<unsigned char>(type) == 0x85 ? 'R' : '?';
      }
      close(fd);
    }
    usleep(static_cast<useconds_t>(holdMs) * 1000);
    for (int fd : greeted) {
      char rest[256];
      ssize_t n;
      while ((n = recv(fd, rest, sizeof rest, MSG_DONTWAIT)) > 0) {
      }
      seen += n == 0 ? 'C' : 'O';
      close(fd);
    }
    (void)!write(fds[1], seen.data(), seen.size());
    _exit(0);
  }
  close(fds[1]);
  std::string seen;
  char chunk[512];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) seen.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return seen;
}

// Idle sessions cannot lock anyone out: each user has a cap, sessions that send nothing are
// closed after ConsoleIdleTimeout, and root always finds the last slot free.
TEST_F(RobustnessE2eTest, IdleSessionsTimeOutEachUserHasACapAndRootKeepsASlot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  pid_t service =
      StartService("ConsoleGroup=65534\nConsoleSessionsPerUser=3\nConsoleIdleTimeout=2\n");
  // Three sessions, the fourth refused; held silent for 3.5 s, all three are closed.
  EXPECT_EQ(KnockAsNobody(socket_, 4, 3500), "HHHRCCC");
  std::string log = ServiceLog();
  EXPECT_NE(log.find("too many console sessions of uid 65534 (3)"), std::string::npos) << log;
  EXPECT_EQ(CountOf(log, "(uid 65534) was idle for 2 s; closing it"), 3u) << log;
  // A session that works is not idle: kxsh runs its lines.
  EXPECT_EQ(Kxsh({"--exec", "value"}).status, 0);
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  running_.clear();
  unlink(Path("service.err").c_str());  // the next start's log only

  // One user may take every slot but the last; root still gets in.
  StartService("ConsoleGroup=65534\nConsoleSessionsPerUser=64\n");
  pid_t holder = fork();
  if (holder == 0)
    _exit(KnockAsNobody(socket_, 64, 4000) == std::string(63, 'H') + "R" + std::string(63, 'O')
              ? 0
              : 1);
  EXPECT_TRUE(WaitFor(
      [&] { return ServiceLog().find("the last one is kept for root") != std::string::npos; }));
  Outcome root = Kxsh({"--exec", "value"});
  EXPECT_EQ(root.status, 0) << root.err;
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The pid of a process that has ended.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A save killed halfway leaves its temporary file (PATH.tmp.PID.N of a process that is gone):
// the service removes such files at start and before every save, and keeps everything else (a
// live process's file, other names, other targets' files).
TEST_F(RobustnessE2eTest, TemporaryFilesOfKilledSavesAreRemovedAtStartAndBeforeASave) {
  std::string dead = std::to_string(DeadPid());
  std::string live = std::to_string(getpid());
  WriteFile(Path("saved.cfg.tmp." + dead + ".0"), std::string(1 << 20, 'x'));
  WriteFile(Path("saved.cfg.tmp." + live + ".1"), "a save under way");
  WriteFile(Path("saved.cfg.tmp.notes.1"), "not a temporary of a save");
  WriteFile(Path("other.cfg.tmp." + dead + ".0"), "another file's");
  StartService("");
  EXPECT_FALSE(kxtest::Exists(Path("saved.cfg.tmp." + dead + ".0")));
  EXPECT_NE(ServiceLog().find("saved.cfg.tmp." + dead + ".0, left behind by an interrupted save"),
            std::string::npos)
      << ServiceLog();

  WriteFile(Path("saved.cfg.tmp." + dead + ".7"), "killed later");
  EXPECT_EQ(Kxsh({"--exec", "user name=a createpersistent", "--exec", "config save"}).status, 0);
  EXPECT_FALSE(kxtest::Exists(Path("saved.cfg.tmp." + dead + ".7")));
  EXPECT_NE(ReadFile(Path("saved.cfg")).find("name=a"), std::string::npos);
  for (const std::string& kept :
       {"saved.cfg.tmp." + live + ".1", std::string("saved.cfg.tmp.notes.1"),
        "other.cfg.tmp." + dead + ".0"}) {
    EXPECT_TRUE(kxtest::Exists(Path(kept))) << kept;
  }
}

}  // namespace
}  // namespace kxservice
