// The configuration management objects as a manager uses them: a real kxagent --snmp on a
// loopback port, driven by the stock snmpset, snmpget and snmpwalk. A save with a comment set in
// the same request, the outcome and the saved status afterwards, the history table, a rollback
// refused while no rollback is provided, and the requests that must change nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

using kxtest::ReadFile;
using kxtest::Shell;
using kxtest::WaitFor;
using kxtest::WriteFile;
using Result = kxtest::Outcome;

// Under the agent's own subtree (enterprises.99999.6 for the built-in tables) .2.
const std::string kMgmt = "1.3.6.1.4.1.99999.6.2";
const std::string kComment = kMgmt + ".1.0", kSave = kMgmt + ".2.0", kRollback = kMgmt + ".3.0",
                  kResult = kMgmt + ".4.0", kMessage = kMgmt + ".5.0", kSaved = kMgmt + ".6.0",
                  kLastChange = kMgmt + ".7.0", kHistory = kMgmt + ".8.1";
const std::string kUserLevel1 = "1.3.6.1.4.1.99999.1.1.3.1";

class ManagementE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir_ = kxtest::MakeTempDir("kxsnmp_mgmt_");
    ASSERT_NE(dir_, "");
    ASSERT_TRUE(kxtest::KeepNetSnmpToolsIn(dir_ + "/tools"));
    WriteFile(Path("agent.ini"), "[agent]\nConfigFile = " + Path("saved.cfg") +
                                     "\nKeyFile = " + Path("agent.key") +
                                     "\nConfigHistory = 3\nAutoSave = off\n"
                                     "SnmpReadCommunity = kx-read\nSnmpWriteCommunity = kx-write\n"
                                     "SnmpUsers = admin\n"
                                     "SnmpUser.admin = rw SHA-256 admin-auth-pw admin-priv-pw\n");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_ = kxtest::Spawn({KXAGENT_BINARY, "--settings", "agent.ini", "--snmp", "udp:127.0.0.1:0"},
                         dir_, Path("out"), Path("err"), fds[0]);
    close(fds[0]);
    input_ = fds[1];
    WaitFor([&] { return !kxtest::SnmpEndpointIn(ReadFile(Path("out"))).empty(); });
    endpoint_ = kxtest::SnmpEndpointIn(ReadFile(Path("out")));
    ASSERT_FALSE(endpoint_.empty()) << ReadFile(Path("err"));
  }
  void TearDown() override {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A console line of the agent, waiting for what it prints.
  void Console(const std::string& line, const std::string& expect) {
    size_t before = ReadFile(Path("out")).size();
    std::string text = line + "\n";
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(WaitFor([&] {
      return ReadFile(Path("out")).find(expect, before) != std::string::npos;
    })) << ReadFile(Path("out"))
        << ReadFile(Path("err"));
  }

  Result V2(const std::string& tool, const std::string& args) {
    const char* community = tool == "snmpset" ? "kx-write" : "kx-read";
    return Shell(tool + " -v2c -c " + community + " -On -t 3 -r 0 " + endpoint_ + " " + args);
  }
  Result V3(const std::string& tool, const std::string& args) {
    return Shell(tool +
                 " -v3 -l authPriv -u admin -a SHA-256 -A admin-auth-pw -x AES -X admin-priv-pw"
                 " -On -t 3 -r 0 " +
                 endpoint_ + " " + args);
  }
  // "TYPE: VALUE" of one instance.
  std::string Get(const std::string& oid) {
    Result r = V2("snmpget", oid);
    std::string prefix = "." + oid + " = ";
    if (r.out.compare(0, prefix.size(), prefix) != 0) return r.out;
    std::string value = r.out.substr(prefix.size());
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  std::string dir_, endpoint_;
  pid_t pid_ = -1;
  int input_ = -1;
};

TEST_F(ManagementE2eTest, ManagersSaveReadTheHistoryAndAreToldWhatFailed) {
  Console("user name=ann level=admin owner=ops create", "");
  Console("value", "1\n");
  EXPECT_EQ(Get(kSaved), "INTEGER: 2");   // unsaved
  EXPECT_EQ(Get(kResult), "INTEGER: 1");  // no action yet
  std::string changed = Get(kLastChange);
  EXPECT_EQ(changed.rfind("Hex-STRING: ", 0), 0u) << changed;
  // A DateAndTime of 11 octets: "Hex-STRING: " and 11 hexadecimal pairs.
  std::istringstream octets(changed.substr(12));
  std::vector<std::string> pairs{std::istream_iterator<std::string>(octets), {}};
  EXPECT_EQ(pairs.size(), 11u) << changed;

  // The save and its comment in one request, answered once the file is written.
  Result set = V3("snmpset", kComment + " s \"from the NMS\" " + kSave + " i 2");
  ASSERT_EQ(set.status, 0) << set.out << set.out;
  EXPECT_NE(ReadFile(Path("saved.cfg")).find("user name=ann"), std::string::npos);
  EXPECT_EQ(Get(kResult), "INTEGER: 2");
  EXPECT_EQ(Get(kMessage), "STRING: \"saved " + Path("saved.cfg") + "\"");
  EXPECT_EQ(Get(kSaved), "INTEGER: 1");
  EXPECT_EQ(Get(kComment), "\"\"");  // used up by the save
  EXPECT_EQ(Get(kSave), "INTEGER: 1");

  Console("vpn name=t1 owner=ops create", "");
  Console("value", "1\n");
  set = V2("snmpset", kSave + " i 2");
  ASSERT_EQ(set.status, 0) << set.out << set.out;
  Result walk = V2("snmpwalk", kHistory);
  ASSERT_EQ(walk.status, 0) << walk.err;
  EXPECT_NE(walk.out.find("." + kHistory + ".3.1 = STRING: \"SNMP user admin\"\n"),
            std::string::npos)
      << walk.out;
  EXPECT_NE(walk.out.find("." + kHistory + ".4.1 = STRING: \"from the NMS\"\n"), std::string::npos)
      << walk.out;
  EXPECT_NE(walk.out.find("." + kHistory + ".2.1 = Hex-STRING: "), std::string::npos) << walk.out;
  EXPECT_EQ(walk.out.find("." + kHistory + ".3.2"), std::string::npos) << walk.out;  // current

  // Back to version 1 (the save before the tunnel), answered once done; then a version that
  // is not kept is refused and says why.
  set = V2("snmpset", kRollback + " u 1");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(Get(kResult), "INTEGER: 2");
  EXPECT_EQ(Get(kMessage), "STRING: \"Rolled back to " + Path("saved.cfg") +
                               ".~1~: 0 rows made, 0 changed, 1 removed.\"");
  Console("mib get 1.3.6.1.4.1.99999.2.1.1.1.1", "1.3.6.1.4.1.99999.2.1.1.1.1 = noSuchInstance\n");
  set = V2("snmpset", kRollback + " u 99");
  EXPECT_NE(set.status, 0);
  EXPECT_NE(set.out.find("commitFailed"), std::string::npos) << set.out;
  EXPECT_EQ(Get(kResult), "INTEGER: 3");
  EXPECT_NE(Get(kMessage).find("Cannot roll back to version 99: there is no version 99"),
            std::string::npos);

  // Requests refused before anything changes.
  struct Refused {
    std::string args, reason;
  };
  const std::vector<Refused> refused = {
      {kSave + " i 3", "wrongValue"},
      {kSaved + " i 1", "notWritable"},
      {kRollback + " u 0", "wrongValue"},
      {kComment + " s " + std::string(256, 'x'), "wrongLength"},
      {kSave + " i 2 " + kUserLevel1 + " i 1", "inconsistentValue"},
      {kSave + " i 2 " + kRollback + " u 1", "inconsistentValue"},
  };
  const std::string saved = ReadFile(Path("saved.cfg"));
  for (const Refused& r : refused) {
    set = V2("snmpset", r.args);
    EXPECT_NE(set.status, 0) << r.args;
    EXPECT_NE(set.out.find(r.reason), std::string::npos) << r.args << ": " << set.out;
  }
  EXPECT_EQ(Get(kUserLevel1), "INTEGER: 3");  // the level set beside a save was not applied
  EXPECT_EQ(ReadFile(Path("saved.cfg")), saved);

  // A save that cannot be made: commitFailed, and the reason to read.
  ASSERT_EQ(rename(Path("saved.cfg").c_str(), Path("moved.cfg").c_str()), 0);
  ASSERT_EQ(mkdir(Path("saved.cfg").c_str(), 0755), 0);
  set = V2("snmpset", kSave + " i 2");
  EXPECT_NE(set.out.find("commitFailed"), std::string::npos) << set.out;
  EXPECT_EQ(Get(kResult), "INTEGER: 3");
  EXPECT_NE(Get(kMessage).find("Cannot save " + Path("saved.cfg")), std::string::npos)
      << Get(kMessage);
}

// What the agent serves is where its generated module declares it.
TEST_F(ManagementE2eTest, TheModuleDeclaresTheServedObjects) {
  Result module = Shell(std::string(KXAGENT_BINARY) + " --mib-module");
  ASSERT_EQ(module.status, 0);
  for (const char* line : {"kxagentAgentObjects OBJECT IDENTIFIER ::= { kxagentMIB 6 }",
                           "kxagentCfgMgmt OBJECT IDENTIFIER ::= { kxagentAgentObjects 2 }",
                           "::= { kxagentCfgMgmt 2 }", "::= { kxagentCfgMgmt 8 }"}) {
    EXPECT_NE(module.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(V2("snmpget", kSave).status, 0);
}

}  // namespace
