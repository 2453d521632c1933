// The agent's own notifications as a manager receives them: the real kxagent sends to a real
// snmptrapd, which decodes them with the module that `kxagent --mib-module` prints, so every
// notification and object shows by name. Changes at the console and over SNMP, saves that work
// and fail, and a long script that must send one summary rather than one notification per row.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "actor.h"
#include "process_util.h"
#include "snmp_test_agent.h"

namespace {

using kxtest::ReadFile;
using kxtest::Shell;
using kxtest::WaitFor;
using kxtest::WriteFile;

const std::string kVpn = "1.3.6.1.4.1.99999.2.1.1";  // RowStatus in column 6, owner 5

const char kSettings[] =
    "[agent]\n"
    "SnmpReadCommunity = kx-read\n"
    "SnmpWriteCommunity = kx-write\n"
    "SnmpUsers = admin\n"
    "SnmpUser.admin = rw SHA-256 admin-auth-pw admin-priv-pw\n"
    "ConfigFile = agent.cfg\n";

class NotificationsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v snmptrapd").status != 0) GTEST_SKIP() << "snmptrapd is not installed";
    dir_ = kxtest::MakeTempDir("kxagent_notify_");
    ASSERT_NE(dir_, "");
    ASSERT_TRUE(kxtest::KeepNetSnmpToolsIn(dir_ + "/tools"));
    // The module the manager decodes with, beside the SMIv2 modules it imports.
    ASSERT_EQ(Shell("mkdir " + Path("mibs") + " && cp " + KX_SMI_DIR + "/* " + Path("mibs") +
                    " && " + KXAGENT_BINARY + " --mib-module > " + Path("mibs/KXAGENT-MIB"))
                  .status,
              0);
    receiver_ = "udp:127.0.0.1:" + std::to_string(kxtest::FreeUdpPort());
    std::string error;
    trapdPid_ =
        kxtest::StartSnmptrapd(dir_,
                               "disableAuthorization yes\n"
                               "createUser admin SHA-256 admin-auth-pw AES admin-priv-pw\n",
                               "-M +" + Path("mibs") + " -m KXAGENT-MIB", receiver_, &error);
    ASSERT_GT(trapdPid_, 0) << error;
  }

  void TearDown() override {
    StopAgent();
    if (trapdPid_ > 0) {
      // It writes its state into the test folder as it stops: the folder goes only after.
      kill(trapdPid_, SIGTERM);
      EXPECT_TRUE(WaitFor([&] { return kill(trapdPid_, 0) != 0; }));
    }
    if (!dir_.empty()) {
      ASSERT_TRUE(kxtest::RemoveTree(dir_));
    }
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts kxagent with these receiver lines in its settings, with SNMP on a free port or, with
  // agentx, as a subagent of the master at that socket.
  void StartAgent(const std::string& sinks, const std::string& agentx = "") {
    WriteFile(Path("agent.ini"), std::string(kSettings) + sinks);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> args = {KXAGENT_BINARY, "--settings", "agent.ini"};
    if (agentx.empty()) {
      args.insert(args.end(), {"--snmp", "udp:127.0.0.1:0"});
    } else {
      args.insert(args.end(), {"--agentx", agentx});
    }
    pid_ = kxtest::Spawn(args, dir_, Path(".out"), Path(".err"), fds[0]);
    close(fds[0]);
    input_ = fds[1];
    if (!agentx.empty()) return;
    ASSERT_TRUE(WaitFor([&] { return !kxtest::SnmpEndpointIn(ReadFile(Path(".out"))).empty(); }))
        << ReadFile(Path(".err"));
    endpoint_ = kxtest::SnmpEndpointIn(ReadFile(Path(".out")));
  }

  void Run(const std::string& line) { ASSERT_TRUE(kxtest::WriteAll(input_, line + "\n")); }

  void StopAgent() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) {
      int status = 0;
      if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = 0;
    }
  }

  // The receiver's lines (one per notification) whose text holds every one of parts.
  std::vector<std::string> Heard(const std::vector<std::string>& parts) {
    std::vector<std::string> lines;
    const std::string log = ReadFile(Path("trapd.log"));
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = log.substr(at, end - at);
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) lines.push_back(line);
    }
    return lines;
  }
  bool HeardWithin(const std::vector<std::string>& parts, size_t count = 1) {
    return WaitFor([&] { return Heard(parts).size() >= count; });
  }

  std::string dir_, receiver_, endpoint_;
  pid_t trapdPid_ = 0;
  pid_t pid_ = 0;
  int input_ = -1;
};

// A row made at the console: one v2c trap that names the table, the row, what happened and who.
TEST_F(NotificationsE2eTest, ARowCreatedAtTheConsoleArrivesAsATrap) {
  StartAgent("SnmpTrapSinks = " + receiver_ + " kx-trap\n");
  Run("vpn create name=tun1 mtu=1400 owner=ops");
  const std::vector<std::string> row = {
      "TRAP2, SNMP v2c, community kx-trap\t",
      "snmpModules.1.1.4.1.0 = OID: KXAGENT-MIB::kxagentConfigRowChange\t",
      "KXAGENT-MIB::kxagentChangeTableName.0 = STRING: vpn\t",
      "KXAGENT-MIB::kxagentChangeTableOid.0 = OID: KXAGENT-MIB::vpnEntry\t",
      "KXAGENT-MIB::kxagentChangeRowIndex.0 = STRING: 1\t",
      "KXAGENT-MIB::kxagentChangeKind.0 = INTEGER: created(1)\t",
      "KXAGENT-MIB::kxagentChangeActor.0 = STRING: terminal " + kxagent::UserName(getuid())};
  EXPECT_TRUE(HeardWithin(row)) << ReadFile(Path("trapd.log"));
  // The next line is a notification of its own: a scalar group changed, without a row index.
  Run("system contact=ops@example.com");
  EXPECT_TRUE(HeardWithin({"kxagentChangeTableName.0 = STRING: system\t",
                           "kxagentChangeRowIndex.0 = STRING: \t", "INTEGER: changed(2)"}))
      << ReadFile(Path("trapd.log"));
  EXPECT_EQ(Heard({"kxagentConfigRowChange"}).size(), 2u) << ReadFile(Path("trapd.log"));
}

// Rows made with snmpset reach a v2c and a v3 authPriv receiver as informs that name the SNMP
// manager: the v3 user, or the protocol and address; never the community that wrote.
TEST_F(NotificationsE2eTest, ChangesOverSnmpNameTheManagerAndNoCommunity) {
  StartAgent("SnmpInformSinks = " + receiver_ + " kx-inform, " + receiver_ + " user=admin\n");
  kxtest::Outcome set = Shell("snmpset -v2c -c kx-write -On -t 2 -r 1 " + endpoint_ + " " + kVpn +
                              ".6.2 i 4 " + kVpn + ".1.2 s lab " + kVpn + ".5.2 s ops");
  ASSERT_EQ(set.status, 0) << set.out;
  for (const char* receiver :
       {"INFORM, SNMP v2c, community kx-inform\t", "INFORM, SNMP v3, user admin, context \t"}) {
    EXPECT_TRUE(HeardWithin({receiver, "kxagentChangeRowIndex.0 = STRING: 2", "INTEGER: created(1)",
                             "STRING: SNMP v2c from 127.0.0.1"}))
        << receiver << "\n"
        << ReadFile(Path("trapd.log"));
  }
  set = Shell(
      "snmpset -v3 -l authPriv -u admin -a SHA-256 -A admin-auth-pw -x AES -X "
      "admin-priv-pw -On -t 2 -r 1 " +
      endpoint_ + " " + kVpn + ".6.2 i 6");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_TRUE(HeardWithin({"INFORM, SNMP v3, user admin", "INTEGER: removed(3)",
                           "kxagentChangeActor.0 = STRING: SNMP user admin"}))
      << ReadFile(Path("trapd.log"));
  EXPECT_EQ(ReadFile(Path("trapd.log")).find("kx-write"), std::string::npos);
  StopAgent();
  EXPECT_EQ(ReadFile(Path(".err")).find("kx-write"), std::string::npos);
}

// A save that works and one that cannot (the folder is a file): one notification each, with the
// file, the actor and, for the failure, the reason.
TEST_F(NotificationsE2eTest, EverySaveIsAnnouncedWithItsOutcome) {
  StartAgent("SnmpTrapSinks = " + receiver_ + " kx-trap\n");
  WriteFile(Path("plain-file"), "");
  Run("config save");
  Run("config save plain-file/agent.cfg");
  const std::string actor =
      "kxagentChangeActor.0 = STRING: terminal " + kxagent::UserName(getuid());
  EXPECT_TRUE(HeardWithin(
      {"OID: KXAGENT-MIB::kxagentConfigSaved\t", "kxagentSaveFile.0 = STRING: agent.cfg\t", actor}))
      << ReadFile(Path("trapd.log"));
  EXPECT_TRUE(HeardWithin({"OID: KXAGENT-MIB::kxagentConfigSaveFailed\t",
                           "kxagentSaveFile.0 = STRING: plain-file/agent.cfg\t", actor,
                           "kxagentSaveReason.0 = STRING: Cannot save plain-file/agent.cfg: "}))
      << ReadFile(Path("trapd.log"));
  EXPECT_EQ(Heard({"kxagentConfigSave"}).size(), 2u);
}

// A change that was not confirmed in time is undone by the agent itself, which says so: one
// summary by the timer, carrying what it did.
TEST_F(NotificationsE2eTest, AnUnconfirmedChangeRolledBackByTheTimerIsAnnounced) {
  StartAgent("SnmpTrapSinks = " + receiver_ + " kx-trap\n");
  Run("config confirm-within 0.02");  // 1.2 s
  Run("vpn create name=risky owner=ops");
  EXPECT_TRUE(HeardWithin({"OID: KXAGENT-MIB::kxagentConfigChangeSummary\t",
                           "kxagentChangeActor.0 = STRING: timer\t",
                           "Confirmation not given in time: rolled back to the checkpoint of ",
                           "(0 made, 0 changed, 1 removed)"}))
      << ReadFile(Path("trapd.log"));
}

// A script of 2000 rows run with config execute: one summary when it ends, not a notification
// per row (nor a burst of them).
TEST_F(NotificationsE2eTest, AScriptOfManyRowsSendsOneSummary) {
  std::string script;
  // Each with its index: a create without one looks for the first free index, which makes the
  // script quadratic and slow in a sanitizer build.
  for (int i = 1; i <= 2000; ++i) {
    script += "vpn create index=" + std::to_string(i) + " name=t" + std::to_string(i) +
              " mtu=1400 owner=ops\n";
  }
  WriteFile(Path("rows.txt"), script);
  StartAgent("SnmpTrapSinks = " + receiver_ + " kx-trap\n");
  Run("config execute rows.txt");
  Run("system contact=ops@example.com");
  EXPECT_TRUE(HeardWithin({"OID: KXAGENT-MIB::kxagentConfigChangeSummary\t",
                           "kxagentChangeRowsCreated.0 = Gauge32: 2000\t",
                           "kxagentChangeRowsChanged.0 = Gauge32: 0\t",
                           "kxagentChangeSummary.0 = STRING: 2000 rows created, 0 changed, 0 "
                           "removed by terminal " +
                               kxagent::UserName(getuid())}))
      << ReadFile(Path("trapd.log"));
  // The line after it is a notification of its own, and the last one.
  EXPECT_TRUE(HeardWithin({"kxagentConfigRowChange", "INTEGER: changed(2)"}));
  StopAgent();
  EXPECT_EQ(Heard({"KXAGENT-MIB::kxagentConfig"}).size(), 2u) << ReadFile(Path("trapd.log"));
}

// A subagent sends through its AgentX master, which passes the notification on to the
// receivers of its own configuration.
TEST_F(NotificationsE2eTest, ASubagentNotifiesThroughItsMaster) {
  if (Shell("command -v snmpd").status != 0) GTEST_SKIP() << "snmpd is not installed";
  const std::string socketPath = Path("agentx.sock");
  WriteFile(Path("snmpd.conf"),
            "master agentx\nagentXSocket " + socketPath +
                "\nagentaddress udp:127.0.0.1:" + std::to_string(kxtest::FreeUdpPort()) +
                "\ntrap2sink " + receiver_ + " master-trap\n");
  ASSERT_EQ(
      Shell("SNMP_PERSISTENT_DIR=" + Path("snmpd-state") + " snmpd -C -c " + Path("snmpd.conf") +
            " -I -smux -Lf " + Path("snmpd.log") + " -p " + Path("snmpd.pid"))
          .status,
      0);
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(Path("snmpd.pid")).empty(); }));
  const pid_t snmpdPid = std::stoi(ReadFile(Path("snmpd.pid")));
  StartAgent("", socketPath);
  // The subagent connects in the background; its row reaches the master's receiver once it is
  // registered, so the line is repeated with a new row until one is heard.
  int row = 0;
  EXPECT_TRUE(WaitFor([&] {
    Run("vpn create name=m" + std::to_string(++row) + " mtu=1400 owner=ops");
    return WaitFor(
        [&] {
          return !Heard({"community master-trap", "kxagentConfigRowChange"}).empty();
        },
        1);
  })) << ReadFile(Path("trapd.log"))
      << ReadFile(Path("snmpd.log"));
  EXPECT_FALSE(Heard({"community master-trap", "INTEGER: created(1)",
                      "kxagentChangeActor.0 = STRING: terminal " + kxagent::UserName(getuid())})
                   .empty())
      << ReadFile(Path("trapd.log"));
  StopAgent();
  kill(snmpdPid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return kill(snmpdPid, 0) != 0; }));
}

}  // namespace
