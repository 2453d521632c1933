// Runs the built kxagent with SNMP on a free loopback port and drives it with the stock
// net-snmp tools (snmpget, snmpgetnext, snmpwalk, snmpbulkwalk, snmpset), as a manager would:
// numeric OIDs, no MIB files. The AgentX test starts its own snmpd as master on a private
// socket and port; nothing here touches a system snmpd.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "process_util.h"
#include "snmp_test_agent.h"

namespace {

const std::string kUser = "1.3.6.1.4.1.99999.1.1";    // EntryStatus in column 5
const std::string kVpn = "1.3.6.1.4.1.99999.2.1.1";   // RowStatus in column 6, owner 5
const std::string kPeer = "1.3.6.1.4.1.99999.2.2.1";  // child of kVpn
const std::string kSystem = "1.3.6.1.4.1.99999.4";    // scalars
const std::string kContact = kSystem + ".1.0";

const char kSettings[] =
    "[agent]\n"
    "SnmpReadCommunity = kx-read\n"
    "SnmpWriteCommunity = kx-write\n"
    "SnmpUsers = admin viewer\n"
    "SnmpUser.admin = rw SHA-256 admin-auth-pw admin-priv-pw\n"
    "SnmpUser.viewer = ro SHA viewer-auth-pw viewer-priv-pw\n"
    "SnmpAgentXPing = 1\n"
    "LogLevel = 4\n";

using kxtest::ReadFile;
using kxtest::Shell;
using kxtest::WaitFor;
using kxtest::WriteFile;
// The output (standard output and error together) and exit status of a shell command.
using Result = kxtest::Outcome;
using kxtest::RunningAgent;

class SnmpE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_snmp_");
    ASSERT_NE(dir_, "");
    // The tools keep their v3 state in the test folder.
    ASSERT_TRUE(kxtest::KeepNetSnmpToolsIn(dir_ + "/tools"));
    WriteFile(Path("agent.ini"), kSettings);
  }
  void TearDown() override {
    agent_.reset();
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts kxagent with SNMP on a free port; extra args follow.
  void StartAgent(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--settings", "agent.ini", "--snmp", "udp:127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    agent_ = std::make_unique<RunningAgent>(dir_, args);
    endpoint_ = agent_->Endpoint();
    ASSERT_FALSE(endpoint_.empty()) << agent_->Out() << agent_->Err();
  }

  // A net-snmp tool against the agent with v2c and a community ("" : the write one).
  Result Tool(const std::string& tool, const std::string& args,
              const std::string& community = "kx-write") {
    return Shell(tool + " -v2c -c " + community + " -On -t 2 -r 1 " + endpoint_ + " " + args);
  }
  Result V3(const std::string& tool, const std::string& credentials, const std::string& args) {
    return Shell(tool + " -v3 -l authPriv " + credentials + " -On -t 2 -r 1 " + endpoint_ + " " +
                 args);
  }
  // The value part of "OID = TYPE: VALUE" for one get.
  std::string Get(const std::string& oid) {
    Result r = Tool("snmpget", oid, "kx-read");
    std::string prefix = "." + oid + " = ";
    if (r.out.compare(0, prefix.size(), prefix) != 0) return r.out;
    std::string value = r.out.substr(prefix.size());
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  std::string dir_;
  std::unique_ptr<RunningAgent> agent_;
  std::string endpoint_;
};

// The groups a manager looks for first are there, from net-snmp's own implementations: what
// snmpstatus shows, the system group with the agent's name, version, enterprise node and the
// settings' texts, sysORTable with the agent's module, the snmp group's counters, snmpEngine and
// the v3 statistics.
TEST_F(SnmpE2eTest, TheStandardGroupsAnswerAsAManagerExpects) {
  WriteFile(Path("agent.ini"), std::string(kSettings) +
                                   "SysContact = ops@example.org\n"
                                   "SysLocation = rack 3, row B\n"
                                   "SysName = edge-1\n");
  StartAgent();
  Result status = Tool("snmpstatus", "", "kx-read");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("=>[kxagent 0.1.0 configuration agent on "), std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find(" Up: "), std::string::npos) << status.out;

  Result walk = Tool("snmpwalk", "1.3.6.1.2.1.1", "kx-read");
  ASSERT_EQ(walk.status, 0) << walk.err;
  for (const char* line :
       {".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.99999\n",
        ".1.3.6.1.2.1.1.4.0 = STRING: \"ops@example.org\"\n",
        ".1.3.6.1.2.1.1.5.0 = STRING: \"edge-1\"\n",
        ".1.3.6.1.2.1.1.6.0 = STRING: \"rack 3, row B\"\n", ".1.3.6.1.2.1.1.7.0 = INTEGER: 72\n",
        ".1.3.6.1.2.1.1.3.0 = Timeticks: ", " = OID: .1.3.6.1.4.1.99999\n",
        " = STRING: \"The configuration tables of kxagent\"\n"}) {
    EXPECT_NE(walk.out.find(line), std::string::npos) << line << "\n" << walk.out;
  }
  // snmpInPkts counts this very request; snmpSetSerialNo, snmpEngineBoots, an MPD and a USM
  // counter answer with their types.
  for (const char* oid : {"1.3.6.1.2.1.11.1.0", "1.3.6.1.6.3.1.1.6.1.0", "1.3.6.1.6.3.10.2.1.3.0",
                          "1.3.6.1.6.3.11.2.1.1.0", "1.3.6.1.6.3.15.1.1.3.0"}) {
    const std::string value = Get(oid);
    EXPECT_TRUE(value.rfind("Counter32: ", 0) == 0 || value.rfind("INTEGER: ", 0) == 0)
        << oid << " = " << value;
  }
  EXPECT_EQ(Get("1.3.6.1.6.3.10.2.1.2.0"), "INTEGER: 1");  // snmpEngineBoots: the first start here
}

// Every receiver of the settings hears coldStart when the agent starts serving and
// authenticationFailure for a request with a bad community: a v2c trap, a v2c inform and a v3
// authPriv inform, as snmptrapd receives and decodes them.
TEST_F(SnmpE2eTest, NotificationsReachEveryReceiver) {
  if (Shell("command -v snmptrapd").status != 0) GTEST_SKIP() << "snmptrapd is not installed";
  const std::string receiver = "udp:127.0.0.1:" + std::to_string(kxtest::FreeUdpPort());
  std::string error;
  const pid_t trapdPid =
      kxtest::StartSnmptrapd(dir_,
                             "disableAuthorization yes\n"
                             "createUser admin SHA-256 admin-auth-pw AES admin-priv-pw\n",
                             "-On -M /dev/null", receiver, &error);
  ASSERT_GT(trapdPid, 0) << error;

  WriteFile(Path("agent.ini"), std::string(kSettings) + "SnmpTrapSinks = " + receiver +
                                   " kx-trap\n"
                                   "SnmpInformSinks = " +
                                   receiver + " kx-inform, " + receiver +
                                   " user=admin\n"
                                   "SnmpAuthenticationTraps = on\n");
  StartAgent();
  const char* kReceivers[] = {"TRAP2, SNMP v2c, community kx-trap\t",
                              "INFORM, SNMP v2c, community kx-inform\t",
                              "INFORM, SNMP v3, user admin, context \t"};
  // Each receiver's line with the given snmpTrapOID.
  auto heard = [&](const std::string& trapOid) {
    const std::string log = ReadFile(Path("trapd.log"));
    for (const char* who : kReceivers) {
      bool found = false;
      for (size_t at = log.find(who); at != std::string::npos; at = log.find(who, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        found |= line.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: " + trapOid) != std::string::npos;
      }
      if (!found) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitFor([&] { return heard(".1.3.6.1.6.3.1.1.5.1"); }))  // coldStart
      << ReadFile(Path("trapd.log"));
  EXPECT_NE(ReadFile(Path("trapd.log")).find(".1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.99999"),
            std::string::npos);  // snmpTrapEnterprise: the agent
  EXPECT_NE(Tool("snmpget", kContact, "not-a-community").status, 0);
  EXPECT_TRUE(WaitFor([&] { return heard(".1.3.6.1.6.3.1.1.5.5"); }))  // authenticationFailure
      << ReadFile(Path("trapd.log"));
  // No secret of the settings reaches the agent's log.
  EXPECT_EQ(agent_->Err().find("kx-inform"), std::string::npos);
  // It writes its state into the test folder as it stops: the folder is removed only after.
  kill(trapdPid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return kill(trapdPid, 0) != 0; }));
}

TEST_F(SnmpE2eTest, ARowMadeAtTheConsoleReadsBackWithEveryTool) {
  StartAgent();
  ASSERT_TRUE(agent_->Run("vpn create name=tun1 mtu=1400 owner=ops", "")) << agent_->Err();
  ASSERT_TRUE(agent_->Run("system contact=\"Ann Lee\"", ""));
  ASSERT_TRUE(WaitFor([&] { return Get(kVpn + ".1.1") == "STRING: \"tun1\""; }))
      << Get(kVpn + ".1.1") << agent_->Err();
  EXPECT_EQ(Get(kVpn + ".3.1"), "INTEGER: 1400");
  EXPECT_EQ(Get(kVpn + ".5.1"), "STRING: \"ops\"");
  EXPECT_EQ(Get(kVpn + ".6.1"), "INTEGER: 1");  // active
  EXPECT_EQ(Get(kContact), "STRING: \"Ann Lee\"");
  EXPECT_EQ(Get(kVpn + ".1.2"), "No Such Instance currently exists at this OID");
  EXPECT_EQ(Get(kVpn + ".9.1"), "No Such Object available on this agent at this OID");

  Result next = Tool("snmpgetnext", kVpn + ".1", "kx-read");
  EXPECT_EQ(next.out, "." + kVpn + ".1.1 = STRING: \"tun1\"\n");
  // The walk of the table: every column of the one row, in column order, and nothing else.
  Result walk = Tool("snmpwalk", kVpn, "kx-read");
  EXPECT_EQ(walk.out, "." + kVpn + ".1.1 = STRING: \"tun1\"\n." + kVpn + ".2.1 = \"\"\n." + kVpn +
                          ".3.1 = INTEGER: 1400\n." + kVpn + ".4.1 = INTEGER: 0\n." + kVpn +
                          ".5.1 = STRING: \"ops\"\n." + kVpn + ".6.1 = INTEGER: 1\n");
  // A walk across the whole enterprise subtree steps from table to table; GETBULK agrees.
  Result all = Tool("snmpwalk", "1.3.6.1.4.1.99999", "kx-read");
  Result bulk = Tool("snmpbulkwalk", "-Cr5 1.3.6.1.4.1.99999", "kx-read");
  EXPECT_EQ(all.status, 0) << all.out;
  EXPECT_NE(all.out.find("." + kContact + " = STRING: \"Ann Lee\""), std::string::npos) << all.out;
  EXPECT_EQ(bulk.out, all.out);
}

TEST_F(SnmpE2eTest, ARowMadeWithOneSetIsSavedReplayedAndReadsBackTheSame) {
  StartAgent();
  // createAndGo with its columns, status first as managers send it; another row without owner.
  Result set = Tool("snmpset", kVpn + ".6.5 i 4 " + kVpn + ".1.5 s east " + kVpn + ".3.5 i 2000 " +
                                   kVpn + ".5.5 s nms");
  ASSERT_EQ(set.status, 0) << set.out << agent_->Err();
  set = Tool("snmpset", kVpn + ".1.6 s west " + kVpn + ".6.6 i 4");
  ASSERT_EQ(set.status, 0) << set.out;
  Result before = Tool("snmpwalk", kVpn, "kx-read");
  EXPECT_NE(before.out.find("." + kVpn + ".6.5 = INTEGER: 1"), std::string::npos) << before.out;

  // A child row in the same request as its parent row, the child's binding first.
  // The tunnel's peer count (column 4) is the configurators' bookkeeping, which a replay
  // recomputes: a manager that adds peers keeps it up to date itself.
  set = Tool("snmpset", kPeer + ".3.6.1 u 7 " + kPeer + ".1.6.1 a 127.0.0.9 " + kVpn + ".4.6 i 1");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(Get(kPeer + ".1.6.1"), "IpAddress: 127.0.0.9");
  set = Tool("snmpset", kPeer + ".3.7.2 u 8 " + kVpn + ".6.7 i 4 " + kVpn + ".1.7 s north " + kVpn +
                            ".4.7 i 1");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(Get(kPeer + ".3.7.2"), "Gauge32: 8");
  before = Tool("snmpwalk", "1.3.6.1.4.1.99999.2", "kx-read");

  ASSERT_TRUE(agent_->Run("config show", "vpn")) << agent_->Out();
  std::string shown = agent_->Out();
  EXPECT_NE(shown.find("east"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2000"), std::string::npos) << shown;
  EXPECT_NE(shown.find("nms"), std::string::npos) << shown;
  EXPECT_NE(shown.find("west"), std::string::npos) << shown;
  ASSERT_TRUE(agent_->Run("config save"));
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(Path("kxagent.cfg")).find("west") != std::string::npos;
  })) << agent_->Err();
  EXPECT_EQ(agent_->Stop(), 0) << agent_->Err();

  StartAgent();  // replays kxagent.cfg
  Result after = Tool("snmpwalk", "1.3.6.1.4.1.99999.2", "kx-read");
  EXPECT_EQ(after.out, before.out);
}

// One bad binding after a good one: the manager sees the status and the bad binding's name
// (its index), and the good binding changed nothing.
TEST_F(SnmpE2eTest, EachRefusalComesBackWithItsIndexAndChangesNothing) {
  StartAgent();
  ASSERT_EQ(Tool("snmpset", kVpn + ".6.1 i 4 " + kVpn + ".1.1 s tun1").status, 0);
  ASSERT_EQ(Tool("snmpset", kContact + " s before").status, 0);
  struct Case {
    std::string binding;
    std::string reason;
  } cases[] = {
      {kSystem + ".7.0 u 5", "notWritable"},
      {kSystem + ".2.0 i 5", "wrongType"},
      {kSystem + ".2.0 s " + std::string(256, 'x'), "wrongLength"},
      {kVpn + ".3.1 i 100", "wrongValue"},           // mtu is 576..9000
      {kVpn + ".6.1 i 3", "wrongValue"},             // notReady is no request
      {kUser + ".5.2000 i 2", "noCreation"},         // index range 1..1000
      {kSystem + ".2.1 s x", "noCreation"},          // a scalar is .0
      {kVpn + ".6.1 i 4", "inconsistentValue"},      // the row exists
      {kVpn + ".1.9 s nobody", "inconsistentName"},  // a column of an absent row
      {kVpn + ".6.9 i 1", "inconsistentValue"},      // activating an absent row
  };
  for (const Case& c : cases) {
    std::string bad = c.binding.substr(0, c.binding.find(' '));
    Result r = Tool("snmpset", kContact + " s changed " + c.binding);
    EXPECT_NE(r.status, 0) << c.binding;
    EXPECT_NE(r.out.find("Reason: " + c.reason), std::string::npos) << c.binding << "\n" << r.out;
    EXPECT_NE(r.out.find("Failed object: ." + bad + "\n"), std::string::npos) << c.binding << "\n"
                                                                              << r.out;
    EXPECT_EQ(Get(kContact), "STRING: \"before\"") << c.binding;
  }
  // A row created in the same request as a failing binding is gone again.
  Result r = Tool("snmpset", kVpn + ".6.2 i 4 " + kVpn + ".1.2 s two " + kVpn + ".3.2 i 1");
  EXPECT_NE(r.out.find("Reason: wrongValue"), std::string::npos) << r.out;
  EXPECT_EQ(Get(kVpn + ".6.2"), "No Such Instance currently exists at this OID");
  // ... also when the failing binding belongs to another subtree.
  r = Tool("snmpset", kVpn + ".6.3 i 4 " + kVpn + ".1.3 s three " + kSystem + ".2.0 i 1");
  EXPECT_NE(r.out.find("Reason: wrongType"), std::string::npos) << r.out;
  EXPECT_EQ(Get(kVpn + ".6.3"), "No Such Instance currently exists at this OID");
  EXPECT_EQ(Get(kVpn + ".1.1"), "STRING: \"tun1\"");
}

// Columns kept enciphered (passwords, keys) are write-only over SNMP: every read gives an empty
// string whoever asks, the row still walks, and a set by a writer is stored.
TEST_F(SnmpE2eTest, EncipheredColumnsReadEmptyButSetsAreStored) {
  StartAgent();
  ASSERT_TRUE(agent_->Run("user name=alice password=s3cret createpersistent"));
  ASSERT_TRUE(agent_->Run("vpn create name=tun1 secret=k3y owner=ops"));
  ASSERT_TRUE(WaitFor([&] { return Get(kVpn + ".1.1") == "STRING: \"tun1\""; })) << agent_->Err();
  const std::string admin = "-u admin -a SHA-256 -A admin-auth-pw -x AES -X admin-priv-pw";
  for (const char* community : {"kx-read", "kx-write"}) {
    SCOPED_TRACE(community);
    for (const std::string& oid : {kUser + ".2.1", kVpn + ".2.1"}) {
      Result get = Tool("snmpget", oid, community);
      EXPECT_EQ(get.out, "." + oid + " = \"\"\n");
    }
    Result next = Tool("snmpgetnext", kUser + ".1.1", community);
    EXPECT_EQ(next.out, "." + kUser + ".2.1 = \"\"\n");
    Result walk = Tool("snmpwalk", "1.3.6.1.4.1.99999", community);
    Result bulk = Tool("snmpbulkwalk", "-Cr5 1.3.6.1.4.1.99999", community);
    EXPECT_EQ(walk.status, 0) << walk.out;
    EXPECT_NE(walk.out.find("." + kUser + ".1.1 = STRING: \"alice\"\n." + kUser + ".2.1 = \"\"\n." +
                            kUser + ".3.1 = INTEGER: 1\n"),
              std::string::npos)
        << walk.out;
    EXPECT_EQ(bulk.out, walk.out);
    for (const char* secret : {"s3cret", "k3y"}) {
      EXPECT_EQ(walk.out.find(secret), std::string::npos) << secret << "\n" << walk.out;
    }
  }
  EXPECT_EQ(V3("snmpget", admin, kUser + ".2.1").out, "." + kUser + ".2.1 = \"\"\n");

  // A writer's set is stored: the console shows the clear value (mib get) and the enciphered
  // line (config show), which a restart replays.
  Result set = Tool("snmpset", kUser + ".2.1 s n3wpass");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(set.out, "." + kUser + ".2.1 = STRING: \"n3wpass\"\n") << "the manager's own value";
  EXPECT_EQ(Get(kUser + ".2.1"), "\"\"");
  EXPECT_NE(Tool("snmpset", kUser + ".2.1 s stolen", "kx-read").status, 0);
  ASSERT_TRUE(agent_->Run("mib get " + kUser + ".2.1", kUser + ".2.1 = STRING: n3wpass"))
      << agent_->Out();
  size_t shown = agent_->Out().size();
  ASSERT_TRUE(agent_->Run("config show", "user password@=")) << agent_->Out();
  EXPECT_EQ(agent_->Out().find("n3wpass", shown), std::string::npos) << agent_->Out();
  ASSERT_TRUE(agent_->Run("config save"));
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(Path("kxagent.cfg")).find("user password@=") != std::string::npos;
  })) << agent_->Err();
  EXPECT_EQ(ReadFile(Path("kxagent.cfg")).find("n3wpass"), std::string::npos);
  EXPECT_EQ(agent_->Stop(), 0) << agent_->Err();

  StartAgent();  // replays kxagent.cfg
  EXPECT_EQ(Get(kUser + ".2.1"), "\"\"");
  EXPECT_TRUE(agent_->Run("mib get " + kUser + ".2.1", kUser + ".2.1 = STRING: n3wpass"))
      << agent_->Out() << agent_->Err();
}

TEST_F(SnmpE2eTest, AccessFollowsCommunitiesAndV3Users) {
  StartAgent();
  const std::string admin = "-u admin -a SHA-256 -A admin-auth-pw -x AES -X admin-priv-pw";
  const std::string viewer = "-u viewer -a SHA -A viewer-auth-pw -x AES -X viewer-priv-pw";
  Result r = V3("snmpset", admin, kContact + " s v3");
  EXPECT_EQ(r.status, 0) << r.out;
  r = V3("snmpget", viewer, kContact);
  EXPECT_EQ(r.out, "." + kContact + " = STRING: \"v3\"\n");

  struct Refusal {
    std::string command;
    std::string expect;
  } refusals[] = {
      {"snmpset -v3 -l authPriv " + viewer, "noAccess"},  // read-only user writing
      {"snmpset -v2c -c kx-read", "noAccess"},            // read-only community writing
      {"snmpget -v3 -l authPriv -u admin -a SHA-256 -A wrong-auth-pw -x AES -X admin-priv-pw",
       "Authentication failure"},
      {"snmpget -v3 -l authPriv -u nobody -a SHA-256 -A admin-auth-pw -x AES -X admin-priv-pw",
       "Unknown user name"},
      {"snmpget -v2c -c not-a-community", "Timeout"},  // dropped: no answer at all
  };
  for (const Refusal& refusal : refusals) {
    bool isSet = refusal.command.compare(0, 7, "snmpset") == 0;
    Result out = Shell(refusal.command + " -On -t 1 -r 0 " + endpoint_ + " " + kContact +
                       (isSet ? " s refused" : ""));
    EXPECT_NE(out.status, 0) << refusal.command;
    EXPECT_NE(out.out.find(refusal.expect), std::string::npos) << refusal.command << "\n"
                                                               << out.out;
  }
  EXPECT_EQ(Get(kContact), "STRING: \"v3\"");
  // No secret reaches the log, even with everything logged.
  std::string err = agent_->Err();
  for (const char* secret : {"admin-auth-pw", "admin-priv-pw", "kx-write", "kx-read"}) {
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }
}

// Every authentication and privacy protocol of Debian's net-snmp beyond SHA and AES-128 works
// with the stock tools; a user with one protocol cannot pass as another.
TEST_F(SnmpE2eTest, StrongerV3ProtocolsWorkWithTheStockTools) {
  struct User {
    const char* name;
    const char* auth;
    const char* priv;
  } users[] = {{"u224", "SHA-224", "AES-192"},
               {"u384", "SHA-384", "AES-256"},
               {"u512", "SHA-512", "AES-256"},
               {"u256", "SHA-256", "AES-128"}};
  std::string settings = std::string(kSettings) + "SnmpUsers = admin viewer";
  for (const User& u : users) settings += std::string(" ") + u.name;
  settings += "\n";
  for (const User& u : users) {
    settings += std::string("SnmpUser.") + u.name + " = rw " + u.auth + " " + u.priv + " " +
                u.name + "-auth-pw " + u.name + "-priv-pw\n";
  }
  WriteFile(Path("agent.ini"), settings);
  StartAgent();
  for (const User& u : users) {
    const std::string priv = std::string(u.priv) == "AES-128" ? "AES" : u.priv;
    const std::string credentials = std::string("-u ") + u.name + " -a " + u.auth + " -A " +
                                    u.name + "-auth-pw -x " + priv + " -X " + u.name + "-priv-pw";
    Result set = V3("snmpset", credentials, kContact + " s " + u.name);
    EXPECT_EQ(set.status, 0) << u.name << ": " << set.out << set.err;
    EXPECT_EQ(V3("snmpget", credentials, kContact).out,
              "." + kContact + " = STRING: \"" + u.name + "\"\n");
    // The same pass phrases with SHA (or AES-128) instead: refused.
    Result wrong = V3("snmpget",
                      std::string("-u ") + u.name + " -a SHA -A " + u.name + "-auth-pw -x " + priv +
                          " -X " + u.name + "-priv-pw",
                      kContact);
    EXPECT_NE(wrong.status, 0) << u.name;
  }
}

// With SNMP on, --exec lines run first and the agent then serves until "quit" (or the end of
// standard input), still running console lines as they come.
TEST_F(SnmpE2eTest, InputsRunFirstThenTheAgentServesUntilQuit) {
  StartAgent({"--exec", "system contact=from-exec"});
  EXPECT_EQ(Get(kContact), "STRING: \"from-exec\"");
  ASSERT_TRUE(agent_->Run("system location=later"));
  EXPECT_TRUE(WaitFor([&] { return Get(kSystem + ".2.0") == "STRING: \"later\""; }));
  ASSERT_TRUE(agent_->Run("quit"));
  EXPECT_TRUE(WaitFor([&] { return agent_->Exited(); })) << "quit ends the agent";
  EXPECT_EQ(agent_->Stop(), 0) << agent_->Err();
}

TEST_F(SnmpE2eTest, TheEngineKeepsItsIdentityAcrossRestarts) {
  StartAgent();
  agent_->Stop();
  std::string first = ReadFile(Path("kxagent.cfg.snmp-engine"));
  StartAgent();
  // A manager that learnt the engine ID keeps using it.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(first, id, std::regex("EngineID ([0-9a-f]+)"))) << first;
  Result r =
      V3("snmpget",
         "-e 0x" + id[1].str() + " -u admin -a SHA-256 -A admin-auth-pw -x AES -X admin-priv-pw",
         kContact);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string second = ReadFile(Path("kxagent.cfg.snmp-engine"));
  EXPECT_NE(first.find("EngineBoots 1\n"), std::string::npos) << first;
  EXPECT_NE(second.find("EngineBoots 2\n"), std::string::npos) << second;
  EXPECT_NE(second.find("EngineID " + id[1].str() + "\n"), std::string::npos) << second;
}

TEST_F(SnmpE2eTest, ASubagentAnswersThroughSnmpdAndReconnectsAfterItRestarts) {
  if (Shell("command -v snmpd").status != 0) GTEST_SKIP() << "snmpd is not installed";
  const std::string socketPath = Path("agentx.sock");
  const int port = kxtest::FreeUdpPort();
  WriteFile(Path("snmpd.conf"),
            "master agentx\nagentXSocket " + socketPath +
                "\nagentaddress udp:127.0.0.1:" + std::to_string(port) +
                "\nrocommunity master-read 127.0.0.1\nrwcommunity master-write 127.0.0.1\n");
  std::string snmpd = "SNMP_PERSISTENT_DIR=" + Path("snmpd-state") + " snmpd -C -c " +
                      Path("snmpd.conf") + " -I -smux -Lf " + Path("snmpd.log") + " -p " +
                      Path("snmpd.pid");
  auto startMaster = [&] { return Shell(snmpd).status == 0; };
  auto stopMaster = [&] {
    std::string pid = ReadFile(Path("snmpd.pid"));
    if (pid.empty()) return;
    kill(std::stoi(pid), SIGTERM);
    WaitFor([&] { return kill(std::stoi(pid), 0) != 0; });
  };
  ASSERT_TRUE(startMaster()) << ReadFile(Path("snmpd.log"));

  agent_ = std::make_unique<RunningAgent>(
      dir_, std::vector<std::string>{"--settings", "agent.ini", "--agentx", socketPath});
  ASSERT_TRUE(agent_->Run("vpn create name=via-master mtu=1600"));
  std::string through =
      "snmpget -v2c -c master-read -On -t 1 -r 0 127.0.0.1:" + std::to_string(port) + " " + kVpn +
      ".1.1 " + kVpn + ".3.1";
  const std::string expected =
      "." + kVpn + ".1.1 = STRING: \"via-master\"\n." + kVpn + ".3.1 = INTEGER: 1600\n";
  EXPECT_TRUE(WaitFor([&] { return Shell(through).out == expected; }))
      << Shell(through).out << agent_->Err() << ReadFile(Path("snmpd.log"));
  EXPECT_NE(agent_->Out().find("SNMP AgentX subagent of " + socketPath + "\n"), std::string::npos);
  // The master answers for its own engine; the agent's module enters the master's sysORTable.
  const std::string orTable =
      "snmpwalk -v2c -c master-read -On -t 1 -r 0 127.0.0.1:" + std::to_string(port) +
      " 1.3.6.1.2.1.1.9.1.3";
  EXPECT_TRUE(WaitFor([&] {
    return Shell(orTable).out.find("\"The configuration tables of kxagent\"") != std::string::npos;
  })) << Shell(orTable).out;
  // Walks and sets go through the master to the same handlers: a row made in one request, a
  // request with a bad binding refused with its index and without effect.
  const std::string master = " -On -t 2 -r 1 127.0.0.1:" + std::to_string(port) + " ";
  Result set =
      Shell("snmpset -v2c -c master-write" + master + kVpn + ".6.2 i 4 " + kVpn + ".1.2 s via-set");
  EXPECT_EQ(set.status, 0) << set.out;
  set =
      Shell("snmpset -v2c -c master-write" + master + kVpn + ".1.2 s changed " + kVpn + ".3.2 i 1");
  EXPECT_NE(set.out.find("Reason: wrongValue"), std::string::npos) << set.out;
  EXPECT_NE(set.out.find("Failed object: ." + kVpn + ".3.2\n"), std::string::npos) << set.out;
  Result walk = Shell("snmpwalk -v2c -c master-read" + master + kVpn + ".1");
  EXPECT_EQ(walk.out,
            "." + kVpn + ".1.1 = STRING: \"via-master\"\n." + kVpn + ".1.2 = STRING: \"via-set\"\n")
      << walk.out;

  stopMaster();
  ASSERT_TRUE(startMaster());
  // SnmpAgentXPing is 1 s: the subagent is back well within ten.
  EXPECT_TRUE(WaitFor([&] { return Shell(through).out == expected; }, 10))
      << Shell(through).out << agent_->Err();
  EXPECT_EQ(agent_->Stop(), 0) << agent_->Err();
  stopMaster();
}

// A v2c SetRequest of system contact's instance (1.3.6.1.4.1.99999.4.1.SUBID) to "pwned", with
// the version's and the last sub-identifier's bytes as they go on the wire.
std::string RawSetOfContact(const std::string& version, const std::string& subid) {
  auto tlv = [](char tag, const std::string& content) {
    return std::string(1, tag) + static_cast<char>(content.size()) + content;
  };
  std::string oid = std::string("\x2b\x06\x01\x04\x01\x86\x8d\x1f\x04\x01") + subid;
  std::string zero(1, '\0');
  std::string binding = tlv('\x30', tlv('\x06', oid) + tlv('\x04', "pwned"));
  std::string pdu = tlv(
      '\xa3', tlv('\x02', "\x07") + tlv('\x02', zero) + tlv('\x02', zero) + tlv('\x30', binding));
  return tlv('\x30', tlv('\x02', version) + tlv('\x04', "kx-write") + pdu);
}

// Sends one datagram to a udp:127.0.0.1:PORT endpoint; the answer, "" after 1 s without one.
std::string Exchange(const std::string& endpoint, const std::string& datagram) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1))));
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  pollfd p{fd, POLLIN, 0};
  std::string answer;
  if (poll(&p, 1, 1000) == 1) {
    char buffer[2048];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

// net-snmp reads a sub-identifier of 2^64+N as N and a version of 2^32+1 as 1; the agent drops
// such requests before net-snmp parses them, so neither reaches system contact's .0.
TEST_F(SnmpE2eTest, RequestsNetSnmpWouldMisreadAreDropped) {
  StartAgent();
  const std::string v2c(1, '\x01'), zero(1, '\0');
  const std::string subid2to64("\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00", 10);
  const std::string version2to32plus1("\x01\x00\x00\x00\x01", 5);
  EXPECT_EQ(Exchange(endpoint_, RawSetOfContact(v2c, subid2to64)), "");
  EXPECT_EQ(Exchange(endpoint_, RawSetOfContact(version2to32plus1, zero)), "");
  EXPECT_EQ(Get(kContact), "\"\"");
  EXPECT_NE(agent_->Err().find("snmp: dropped a request with an object identifier with a "
                               "sub-identifier beyond 4294967295"),
            std::string::npos)
      << agent_->Err();
  // The same set, well formed, is answered and applied: the raw requests were not the fault.
  EXPECT_NE(Exchange(endpoint_, RawSetOfContact(v2c, zero)), "");
  EXPECT_EQ(Get(kContact), "STRING: \"pwned\"");
}

TEST_F(SnmpE2eTest, BadSnmpSettingsStopTheStartWithOneLine) {
  struct Case {
    std::string settings;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"[agent]\nSnmpUsers = bob\n", {"--snmp", "udp:127.0.0.1:0"}, "SnmpUser.bob is missing"},
      {"[agent]\nSnmpUsers = bob\nSnmpUser.bob = rw MD5 aaaaaaaa bbbbbbbb\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "authentication MD5 is refused: it is broken"},
      {"[agent]\nSnmpUsers = bob\nSnmpUser.bob = rw SHA-256 DES aaaaaaaa bbbbbbbb\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "privacy DES is refused: its 56-bit key is broken"},
      {"[agent]\nSnmpUsers = bob\nSnmpUser.bob = rw SHA-256 AES-512 aaaaaaaa bbbbbbbb\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "privacy must be AES, AES-192 or AES-256, not 'AES-512'"},
      {"[agent]\nSnmpUsers = bob\nSnmpUser.bob = rw SHA short bbbbbbbb\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "at least 8 characters"},
      {"[agent]\n", {"--snmp", "udp:127.0.0.1:0", "--agentx", "/x"}, "not both"},
      {"[agent]\nSysLocation = rack\a3\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "SysLocation must be at most 255 printable characters"},
      // The word after a blank would be a source address that net-snmp looks up in the DNS.
      {"[agent]\nSnmpWriteCommunity = bbbbbbbb evil.example\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "SnmpWriteCommunity must be one word without blanks"},
      {"[agent]\nSnmpReadCommunity = bbbbbbbb\"quoted\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "SnmpReadCommunity must be one word"},
      {"[agent]\nSnmpReadCommunity = a\\bbbbbbbb\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "SnmpReadCommunity must be one word"},
      {"[agent]\nSnmpUsers = bob\nSnmpUser.bob = rw SHA 'bbbbbbbb' bbbbbbbb\n",
       {"--snmp", "udp:127.0.0.1:0"},
       "pass phrases must be one word"},
      {"[agent]\n", {"--snmp", "bogus:nowhere"}, "cannot listen for SNMP on 'bogus:nowhere'"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("bad.ini"), c.settings);
    std::vector<std::string> args = {"--settings", "bad.ini"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunningAgent agent(dir_, args);
    EXPECT_EQ(agent.Stop(), 1) << c.message;
    EXPECT_NE(agent.Err().find(c.message), std::string::npos) << agent.Err();
    EXPECT_EQ(agent.Err().find("bbbbbbbb"), std::string::npos) << "a secret in " << agent.Err();
  }
}

}  // namespace
