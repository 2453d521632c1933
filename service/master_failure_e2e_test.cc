// The service as an AgentX subagent of Debian's snmpd while snmpd is killed (SIGKILL) in the
// middle of a flood of sets, and restarted, with console sessions (kxsh) changing rows at the
// same time. A set left open by the dying master must take no console change along, and what
// every writer was told was done must be in the MIB and in the saved configuration. snmpd runs
// in the foreground on a free loopback port with a private configuration, state folder and
// AgentX socket in the test's folder; every wait is bounded.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process_util.h"

namespace kxservice {
namespace {

using kxtest::Outcome;
using kxtest::ReadFile;
using kxtest::Shell;
using kxtest::WaitFor;
using kxtest::WriteFile;

const std::string kHostName = "1.3.6.1.4.1.99999.5.1.1.";     // host hostname, then the index
const std::string kHostAddress = "1.3.6.1.4.1.99999.5.1.2.";  // host address, then the index
const std::string kContact = "1.3.6.1.4.1.99999.4.1.0";
const std::string kLocation = "1.3.6.1.4.1.99999.4.2.0";

class MasterFailureE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    if (Shell("command -v snmpd").status != 0) GTEST_SKIP() << "snmpd is not installed";
    dir_ = kxtest::MakeTempDir("kxservice_master_");
    ASSERT_NE(dir_, "");
    kxtest::KeepNetSnmpToolsIn(Path("tools"));
    port_ = kxtest::FreeUdpPort();
    WriteFile(Path("snmpd.conf"), "rwcommunity master-write 127.0.0.1\n");
  }
  void TearDown() override {
    for (pid_t* pid : {&service_, &snmpd_}) {
      if (*pid > 0) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
      }
    }
    if (!dir_.empty()) {
      EXPECT_TRUE(kxtest::RemoveTree(dir_));
    }
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string ServiceLog() const { return ReadFile(Path("service.err")); }

  // snmpd in the foreground as the AgentX master, answering managers on port_ only.
  void StartMaster() {
    static int runs = 0;
    std::string log = Path("snmpd" + std::to_string(++runs) + ".log");
    snmpd_ = kxtest::Spawn(
        {"snmpd", "-f", "-Lo", "-C", "-c", Path("snmpd.conf"), "-I", "-smux", "--master=agentx",
         "-x", Path("agentx.sock"), "udp:127.0.0.1:" + std::to_string(port_)},
        dir_, log, log, -1, {{"SNMP_PERSISTENT_DIR", Path("snmpd-state")}, {"MIBS", ""}});
    ASSERT_TRUE(WaitFor([&] { return kxtest::Exists(Path("agentx.sock")); })) << ReadFile(log);
  }
  void KillMaster() {
    kill(snmpd_, SIGKILL);
    waitpid(snmpd_, nullptr, 0);
    snmpd_ = -1;
  }

  void StartService() {
    WriteFile(Path("agent.ini"),
              "[agent]\nConsoleOwner=admin\nConfigFile=" + Path("saved.cfg") +
                  "\nKeyFile=" + Path("agent.key") + "\nConsoleSocket=" + Path("console.sock") +
                  "\nSnmpAgentX=" + Path("agentx.sock") + "\nSnmpAgentXPing=1\nSnmpSetTimeout=3\n");
    unlink(Path("service.err").c_str());  // this start's log only
    service_ = kxtest::Spawn({KXAGENT_BINARY, "--service", "--settings", "agent.ini"}, dir_,
                             Path("service.out"), Path("service.err"));
    ASSERT_TRUE(WaitFor([&] {
      return ServiceLog().find("serving the console") != std::string::npos;
    })) << ServiceLog();
  }
  // SIGTERM, and the exit status.
  int StopService() {
    kill(service_, SIGTERM);
    Outcome o = kxtest::Wait(service_);
    service_ = -1;
    return o.status;
  }
  // Waits until a get through the master reaches the subagent.
  bool SubagentServes() {
    return WaitFor(
        [&] {
          Outcome o = SnmpTool("snmpget", kContact);
          return o.status == 0 && o.out.find("No Such") == std::string::npos;
        },
        20);
  }

  Outcome SnmpTool(const std::string& tool, const std::string& args) {
    return Shell("timeout 20 " + tool + " -v2c -c master-write -On -t 1 -r 0 127.0.0.1:" +
                 std::to_string(port_) + " " + args);
  }
  // kxsh running lines, each an --exec; bounded.
  Outcome Kxsh(const std::vector<std::string>& lines) {
    std::string command =
        std::string("timeout 30 ") + KXSH_BINARY + " --socket " + Path("console.sock");
    for (const std::string& line : lines) command += " --exec '" + line + "'";
    return Shell(command);
  }
  // The value of "mib get NAME" in the running service ("" when it failed).
  std::string MibGet(const std::string& name) {
    Outcome o = Kxsh({"mib get " + name});
    std::string prefix = name + " = ";
    if (o.status != 0 || o.out.compare(0, prefix.size(), prefix) != 0) {
      return "<" + std::to_string(o.status) + ": " + o.out + ">";
    }
    std::string value = o.out.substr(prefix.size());
    value = value.substr(value.find(": ") + 2);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  std::string dir_;
  int port_ = 0;
  pid_t snmpd_ = -1;
  pid_t service_ = -1;
};

// snmpd is killed while managers flood it with sets and console sessions create rows: every
// console line still runs (none waits behind the dead master's set for long), no row is lost
// with a rolled-back set, and the save holds them all.
TEST_F(MasterFailureE2eTest, AMasterKilledDuringASetFloodLosesNoConsoleChange) {
  StartMaster();
  StartService();
  ASSERT_TRUE(SubagentServes()) << ServiceLog();

  std::atomic<bool> stop{false};
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> flood;
  for (int w = 0; w < 2; ++w) {
    flood.emplace_back([&, w] {
      for (int i = 0; !stop && i < 5000; ++i) {
        std::string value = "flood-" + std::to_string(w) + "-" + std::to_string(i);
        if (SnmpTool("snmpset", kLocation + " s " + value + " " + kContact + " s " + value)
                .status == 0) {
          ++acknowledged;
        }
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return acknowledged >= 5; }, 20)) << ServiceLog();
  const int kRows = 60;
  std::vector<int> failed;
  for (int n = 1; n <= kRows; ++n) {
    if (n == 15) KillMaster();
    if (n == 40) StartMaster();
    Outcome o = Kxsh({"user name=console" + std::to_string(n) + " createpersistent"});
    if (o.status != 0) failed.push_back(n);
    if (n == 15 || n == 40) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The subagent is back with the new master, and sets flow again.
  int before = acknowledged;
  EXPECT_TRUE(WaitFor([&] { return acknowledged > before + 5; }, 20)) << ServiceLog();
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_TRUE(failed.empty()) << "console lines failed: " << failed.size() << "\n" << ServiceLog();

  ASSERT_EQ(Kxsh({"config save"}).status, 0) << ServiceLog();
  std::string saved = ReadFile(Path("saved.cfg"));
  for (int n = 1; n <= kRows; ++n) {
    EXPECT_NE(saved.find("name=console" + std::to_string(n) + "\n"), std::string::npos) << n;
  }
  EXPECT_EQ(StopService(), 0) << ServiceLog();
}

// What one writer of one object was told: the value last acknowledged, and the values it sent
// later without an answer (a set whose master died may or may not have been committed).
struct Written {
  std::string acknowledged;
  std::vector<std::string> unanswered;
  void Record(const std::string& value, bool ok) {
    if (ok) {
      acknowledged = value;
      unanswered.clear();
    } else {
      unanswered.push_back(value);
    }
  }
  bool Allows(const std::string& value) const {
    if (value == acknowledged) return true;
    for (const std::string& v : unanswered) {
      if (v == value) return true;
    }
    return false;
  }
};

// A minute of console sessions and SNMP writers on the same rows (each object has one writer,
// so that its last value is known) while snmpd is killed and restarted four times; then a save
// and a restart of the service: every object holds what its writer was last told was done (or
// a later value whose answer the dying master never sent).
TEST_F(MasterFailureE2eTest, SoakConsoleAndSnmpWritersWhileTheMasterIsKilledAndRestarted) {
  // Four host rows: SNMP writes their names, the console their addresses; the system group's
  // location is SNMP's, its contact the console's.
  std::string rows;
  for (int k = 1; k <= 4; ++k) {
    rows += "host index=" + std::to_string(k) + "\nhost hostname=h" + std::to_string(k) +
            "\nhost address=10.0.0." + std::to_string(k) + "\n\n";
  }
  WriteFile(Path("saved.cfg"), rows + "system contact=c0\nsystem location=l0\n");
  StartMaster();
  StartService();
  ASSERT_TRUE(SubagentServes()) << ServiceLog();

  std::map<std::string, Written> written;  // by instance name
  for (int k = 1; k <= 4; ++k) {
    written[kHostName + std::to_string(k)].acknowledged = "h" + std::to_string(k);
    written[kHostAddress + std::to_string(k)].acknowledged = "10.0.0." + std::to_string(k);
  }
  written[kContact].acknowledged = "c0";
  written[kLocation].acknowledged = "l0";
  std::mutex mutex;
  std::atomic<bool> stop{false};
  std::atomic<int> snmpAcks{0}, consoleAcks{0};

  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    // SNMP writer w: the names of rows 2w+1 and 2w+2 in one set (writer 1: the location too).
    writers.emplace_back([&, w] {
      for (int i = 1; !stop && i < 100000; ++i) {
        std::string value = "s" + std::to_string(w) + "-" + std::to_string(i);
        std::vector<std::string> names = {kHostName + std::to_string(2 * w + 1),
                                          kHostName + std::to_string(2 * w + 2)};
        if (w == 1) names.push_back(kLocation);
        std::string args;
        for (const std::string& name : names) args += name + " s " + value + " ";
        bool ok = SnmpTool("snmpset", args).status == 0;
        snmpAcks += ok;
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& name : names) written[name].Record(value, ok);
      }
    });
    // Console writer w: the addresses of the same rows, one line each (writer 1: the contact).
    writers.emplace_back([&, w] {
      for (int i = 1; !stop && i < 100000; ++i) {
        std::string address = "10." + std::to_string(w + 1) + "." + std::to_string(i / 250) + "." +
                              std::to_string(i % 250 + 1);
        std::vector<std::string> lines, names;
        for (int k = 2 * w + 1; k <= 2 * w + 2; ++k) {
          lines.push_back("host index=" + std::to_string(k) + " address=" + address);
          names.push_back(kHostAddress + std::to_string(k));
        }
        std::string contact = "c" + std::to_string(w) + "-" + std::to_string(i);
        if (w == 1) lines.push_back("system contact=" + contact);
        bool ok = Kxsh(lines).status == 0;
        consoleAcks += ok;
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& name : names) written[name].Record(address, ok);
        if (w == 1) written[kContact].Record(contact, ok);
      }
    });
  }
  for (int cycle = 0; cycle < 4; ++cycle) {
    std::this_thread::sleep_for(std::chrono::seconds(8));
    KillMaster();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    StartMaster();
  }
  ASSERT_TRUE(SubagentServes()) << ServiceLog();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (std::thread& t : writers) t.join();
  EXPECT_GT(snmpAcks, 20);
  EXPECT_GT(consoleAcks, 20);

  ASSERT_EQ(Kxsh({"config save"}).status, 0) << ServiceLog();
  ASSERT_EQ(StopService(), 0) << ServiceLog();
  KillMaster();
  StartService();
  for (const auto& [name, w] : written) {
    std::string value = MibGet(name);
    EXPECT_TRUE(w.Allows(value)) << name << " is '" << value << "', acknowledged '"
                                 << w.acknowledged << "' and " << w.unanswered.size()
                                 << " unanswered after it";
  }
  EXPECT_EQ(StopService(), 0) << ServiceLog();
}

}  // namespace
}  // namespace kxservice
