// SNMP access control end to end: views, source limits and the agent's own access tables, as
// the stock net-snmp tools and snmptrapd see them against a kxagent started by the test on a
// free loopback port.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "process_util.h"
#include "snmp_test_agent.h"

namespace {

using kxtest::ReadFile;
using kxtest::RunningAgent;
using kxtest::Shell;
using kxtest::WaitFor;
using kxtest::WriteFile;
using Result = kxtest::Outcome;

const std::string kVpn = "1.3.6.1.4.1.99999.2.1.1";
const std::string kContact = "1.3.6.1.4.1.99999.4.1.0";
const std::string kCommunities = "1.3.6.1.4.1.99999.3.1.1";   // RowStatus in column 7
const std::string kBadCommunityNames = "1.3.6.1.2.1.11.4.0";  // snmpInBadCommunityNames
const char kNoSuchObject[] = "No Such Object available on this agent at this OID";

class AccessE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_access_");
    ASSERT_NE(dir_, "");
    ASSERT_TRUE(kxtest::KeepNetSnmpToolsIn(dir_ + "/tools"));
  }
  void TearDown() override {
    agent_.reset();
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void StartAgent(const std::string& settings) {
    WriteFile(Path("agent.ini"), "[agent]\nLogLevel = 3\n" + settings);
    agent_.reset();
    agent_ = std::make_unique<RunningAgent>(
        dir_, std::vector<std::string>{"--settings", "agent.ini", "--snmp", "udp:127.0.0.1:0"});
    endpoint_ = agent_->Endpoint();
    ASSERT_FALSE(endpoint_.empty()) << agent_->Out() << agent_->Err();
  }

  // A v2c tool with a community; "-t 1 -r 0": a request that gets no answer fails at once.
  Result V2(const std::string& tool, const std::string& community, const std::string& args) {
    return Shell(tool + " -v2c -c " + community + " -On -t 1 -r 0 " + endpoint_ + " " + args);
  }
  Result V3(const std::string& tool, const std::string& credentials, const std::string& args) {
    return Shell(tool + " -v3 -l authPriv " + credentials + " -On -t 1 -r 0 " + endpoint_ + " " +
                 args);
  }
  // The value part of one get's "OID = VALUE" line, or the tool's output as it is.
  std::string Value(const Result& r, const std::string& oid) {
    std::string prefix = "." + oid + " = ";
    if (r.out.compare(0, prefix.size(), prefix) != 0) return r.out + r.err;
    std::string value = r.out.substr(prefix.size());
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  long Counter(const std::string& community, const std::string& oid) {
    std::string value = Value(V2("snmpget", community, oid), oid);
    return value.rfind("Counter32: ", 0) == 0 ? std::stol(value.substr(11)) : -1;
  }

  std::string dir_;
  std::unique_ptr<RunningAgent> agent_;
  std::string endpoint_;
};

// A mask of fe:c0 lets the eighth sub-identifier be anything: 1.3.6.1.4.1.99999.*.1.0.
const char kViews[] =
    "SnmpViews = noVpn sysOnly masked\n"
    "SnmpView.noVpn = +1.3.6.1 -1.3.6.1.4.1.99999.2\n"
    "SnmpView.sysOnly = +1.3.6.1.4.1.99999.4\n"
    "SnmpView.masked = +1.3.6.1.4.1.99999.9.1.0/fe:c0\n";

// A view hides a subtree from reads (get: noSuchObject, walks step over it) and a write view
// refuses sets outside it, for communities and v3 users alike; the answers are net-snmp's own.
TEST_F(AccessE2eTest, ViewsHideSubtreesAndRefuseWritesOutsideThem) {
  StartAgent(std::string(kViews) +
             "SnmpReadCommunity = kx-read\n"
             "SnmpReadCommunityView = noVpn\n"
             "SnmpWriteCommunity = kx-write\n"
             "SnmpWriteCommunityView = all sysOnly\n"
             "SnmpUsers = ops\n"
             "SnmpUser.ops = rw SHA-256 ops-auth-pw ops-priv-pw\n"
             "SnmpUserView.ops = noVpn sysOnly\n");
  ASSERT_TRUE(agent_->Run("vpn name=office mtu=1400 createpersistent"));
  const std::string mtu = kVpn + ".3.1";
  ASSERT_TRUE(WaitFor([&] {
    return Value(V2("snmpget", "kx-write", mtu), mtu) == "INTEGER: 1400";
  })) << agent_->Err();
  EXPECT_EQ(Value(V2("snmpget", "kx-read", mtu), mtu), kNoSuchObject);
  Result walk = V2("snmpwalk", "kx-read", "1.3.6.1.4.1.99999");
  EXPECT_EQ(walk.status, 0) << walk.err;
  EXPECT_EQ(walk.out.find(".1.3.6.1.4.1.99999.2."), std::string::npos) << walk.out;
  EXPECT_NE(walk.out.find("." + kContact + " = "), std::string::npos) << walk.out;
  EXPECT_NE(V2("snmpwalk", "kx-write", "1.3.6.1.4.1.99999").out.find("." + mtu + " = "),
            std::string::npos);

  const std::string ops = "-u ops -a SHA-256 -A ops-auth-pw -x AES -X ops-priv-pw";
  EXPECT_EQ(V3("snmpset", ops, kContact + " s by-ops").status, 0);
  EXPECT_EQ(Value(V3("snmpget", ops, mtu), mtu), kNoSuchObject);
  struct Refusal {
    std::string what;
    Result result;
    std::string answer;
  } refusals[] = {
      {"v2c outside the write view", V2("snmpset", "kx-write", mtu + " i 1500"), "noAccess"},
      {"v3 outside the write view", V3("snmpset", ops, mtu + " i 1500"), "noAccess"},
      {"v2c read-only", V2("snmpset", "kx-read", kContact + " s x"), "noAccess"},
      {"v1 outside the write view",
       Shell("snmpset -v1 -c kx-write -On -t 1 -r 0 " + endpoint_ + " " + mtu + " i 1500"),
       "(noSuchName)"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_NE(r.result.status, 0) << r.what;
    EXPECT_NE(r.result.out.find("Reason: " + r.answer), std::string::npos)
        << r.what << "\n"
        << r.result.out << r.result.err;
  }
  EXPECT_EQ(Value(V2("snmpget", "kx-write", mtu), mtu), "INTEGER: 1400");
  EXPECT_EQ(Value(V2("snmpget", "kx-write", kContact), kContact), "STRING: \"by-ops\"");

  // A row's community reads through a masked view of the settings.
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-mask readview=masked createpersistent"));
  ASSERT_TRUE(WaitFor([&] {
    return Value(V2("snmpget", "kx-mask", kContact), kContact) == "STRING: \"by-ops\"";
  })) << agent_->Err();
  const std::string location = "1.3.6.1.4.1.99999.4.2.0";
  EXPECT_EQ(Value(V2("snmpget", "kx-mask", location), location), kNoSuchObject);
}

// A community limited to other networks gets no answer from 127.0.0.1 and counts as a bad
// community name, whether the limit comes from the settings or from a row.
TEST_F(AccessE2eTest, ACommunityFromElsewhereGetsNoAnswerAndCountsAsBad) {
  StartAgent(
      "SnmpReadCommunity = kx-read\n"
      "SnmpWriteCommunity = kx-write\n"
      "SnmpWriteCommunitySources = 192.0.2.0/24 2001:db8::/32\n");
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-far source=198.51.100.0/24 createpersistent"));
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-near source=127.0.0.0/8 createpersistent"));
  ASSERT_TRUE(WaitFor([&] { return V2("snmpget", "kx-near", kContact).status == 0; }))
      << agent_->Err();
  // The counter moves as for a community that does not exist (net-snmp counts such a request
  // twice: as the community is looked up and as the message is checked).
  const long start = Counter("kx-read", kBadCommunityNames);
  ASSERT_GE(start, 0);
  EXPECT_NE(V2("snmpget", "not-a-community", kContact).status, 0);
  const long unknown = Counter("kx-read", kBadCommunityNames) - start;
  EXPECT_GT(unknown, 0);
  for (const char* community : {"kx-write", "kx-far"}) {
    const long before = Counter("kx-read", kBadCommunityNames);
    Result r = V2("snmpget", community, kContact);
    EXPECT_NE(r.status, 0) << community;
    EXPECT_NE((r.out + r.err).find("Timeout"), std::string::npos) << community << r.out << r.err;
    EXPECT_EQ(Counter("kx-read", kBadCommunityNames) - before, unknown) << community;
  }
}

// Sources of both families: a community limited to ::1 answers over IPv6 only, one limited to
// 127.0.0.1 (and an IPv6 network elsewhere) over IPv4 only.
TEST_F(AccessE2eTest, SourceLimitsTellIpv4FromIpv6) {
  if (Shell("test -e /proc/net/if_inet6").status != 0) GTEST_SKIP() << "no IPv6 here";
  WriteFile(Path("agent.ini"),
            "[agent]\nSnmpReadCommunity = kx-read\nSnmpReadCommunitySources = ::1/128\n"
            "SnmpWriteCommunity = kx-write\n"
            "SnmpWriteCommunitySources = 2001:db8::/32 127.0.0.1\n");
  agent_ = std::make_unique<RunningAgent>(
      dir_, std::vector<std::string>{"--settings", "agent.ini", "--snmp", "udp:127.0.0.1:0",
                                     "--snmp", "udp6:[::1]:0"});
  endpoint_ = agent_->Endpoint();
  ASSERT_FALSE(endpoint_.empty()) << agent_->Err();
  std::string v6;
  ASSERT_TRUE(WaitFor([&] {
    const std::string out = agent_->Out();
    size_t at = out.find("SNMP listening on udp6:");
    if (at == std::string::npos) return false;
    at += strlen("SNMP listening on ");
    v6 = out.substr(at, out.find('\n', at) - at);
    return true;
  })) << agent_->Out()
      << agent_->Err();
  const std::string v4 = endpoint_;
  const std::string services = "1.3.6.1.2.1.1.7.0";  // sysServices
  struct Case {
    std::string community, endpoint;
    bool answered;
  } cases[] = {
      {"kx-read", v6, true},
      {"kx-read", v4, false},
      {"kx-write", v4, true},
      {"kx-write", v6, false},
  };
  for (const Case& c : cases) {
    endpoint_ = c.endpoint;
    Result r = V2("snmpget", c.community, services);
    EXPECT_EQ(Value(r, services) == "INTEGER: 72", c.answered)
        << c.community << " over " << c.endpoint << ": " << r.out << r.err;
  }
}

// A community made at the console works at once, is saved enciphered, and works again after a
// restart from the saved file and after the file is replayed while the agent serves (views are
// saved before the communities that name them); one made over SNMP (createAndGo) works at once.
TEST_F(AccessE2eTest, ACommunityMadeAtTheConsoleWorksAtOnceAndAfterARestart) {
  const std::string settings = "SnmpReadCommunity = kx-read\nSnmpWriteCommunity = kx-write\n";
  StartAgent(settings);
  EXPECT_NE(V2("snmpget", "kx-new", kContact).status, 0);
  ASSERT_TRUE(agent_->Run("snmpview view=sys subtree=1.3.6.1.4.1.99999.4 createpersistent"));
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-new access=write writeview=sys createpersistent"));
  ASSERT_TRUE(WaitFor([&] { return V2("snmpset", "kx-new", kContact + " s by-new").status == 0; }))
      << agent_->Err();
  Result made = V2("snmpset", "kx-write",
                   kCommunities + ".7.5 i 4 " + kCommunities + ".1.5 s kx-snmp " + kCommunities +
                       ".6.5 s console");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(V2("snmpget", "kx-snmp", kContact).status, 0);
  // The community reads back empty over SNMP: a reader must not learn the write communities.
  EXPECT_EQ(Value(V2("snmpget", "kx-read", kCommunities + ".1.5"), kCommunities + ".1.5"), "\"\"");

  ASSERT_TRUE(agent_->Run("config save"));
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(Path("kxagent.cfg")).find("snmpcommunity create") != std::string::npos;
  })) << agent_->Err();
  const std::string saved = ReadFile(Path("kxagent.cfg"));
  EXPECT_NE(saved.find("snmpcommunity name@="), std::string::npos) << saved;
  EXPECT_EQ(saved.find("kx-new"), std::string::npos) << saved;
  EXPECT_EQ(agent_->Stop(), 0) << agent_->Err();

  StartAgent(settings);
  Result get = V2("snmpget", "kx-new", kContact);
  EXPECT_EQ(Value(get, kContact), "STRING: \"by-new\"");
  EXPECT_EQ(V2("snmpget", "kx-snmp", kContact).status, 0);
  EXPECT_NE(V2("snmpset", "kx-new", kVpn + ".3.1 i 1500").status, 0);  // outside its write view

  ASSERT_TRUE(agent_->Run("config clear console"));
  ASSERT_TRUE(WaitFor([&] { return V2("snmpget", "kx-new", kContact).status != 0; }));
  const size_t errors = agent_->Err().size();
  ASSERT_TRUE(agent_->Run("config execute kxagent.cfg"));
  EXPECT_TRUE(WaitFor([&] { return V2("snmpset", "kx-new", kContact + " s again").status == 0; }))
      << agent_->Err();
  EXPECT_EQ(agent_->Err().find("kxagent.cfg:", errors), std::string::npos) << agent_->Err();
}

// A v3 user made at the console works with the stock tools at once; its pass phrases show
// only enciphered in config show and in the saved file.
TEST_F(AccessE2eTest, AV3UserMadeAtTheConsoleWorksAndKeepsItsPassPhrasesEnciphered) {
  StartAgent("SnmpWriteCommunity = kx-write\n");
  ASSERT_TRUE(
      agent_->Run("snmpuser name=alice access=write auth=SHA-256 authpass=alice-auth-pw priv=AES "
                  "privpass=alice-priv-pw createpersistent"));
  const std::string alice = "-u alice -a SHA-256 -A alice-auth-pw -x AES -X alice-priv-pw";
  ASSERT_TRUE(WaitFor([&] { return V3("snmpset", alice, kContact + " s by-alice").status == 0; }))
      << agent_->Err();
  EXPECT_NE(V3("snmpget", "-u alice -a SHA-256 -A wrong-auth-pw -x AES -X alice-priv-pw", kContact)
                .status,
            0);
  ASSERT_TRUE(agent_->Run("config show", "snmpuser create"));
  ASSERT_TRUE(agent_->Run("config save"));
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFile(Path("kxagent.cfg")).find("snmpuser create") != std::string::npos; }));
  for (const std::string& text : {agent_->Out(), ReadFile(Path("kxagent.cfg"))}) {
    EXPECT_NE(text.find("snmpuser authpass@="), std::string::npos) << text;
    EXPECT_NE(text.find("snmpuser privpass@="), std::string::npos) << text;
    EXPECT_EQ(text.find("alice-auth-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice-priv-pw"), std::string::npos) << text;
  }
  EXPECT_EQ(agent_->Err().find("alice-priv-pw"), std::string::npos);
}

// A sink row is a receiver like one of the settings: it hears authenticationFailure at once
// and, saved, the coldStart of the next start, as a v2c trap or as a v3 inform from a user of
// the users table. The reload the row causes keeps the settings'
// own receiver and system texts (net-snmp frees what every line set, so all are given again).
TEST_F(AccessE2eTest, ASinkRowReachesItsReceiverAtOnceAndAfterARestart) {
  if (Shell("command -v snmptrapd").status != 0) GTEST_SKIP() << "snmptrapd is not installed";
  const std::string receiver = "udp:127.0.0.1:" + std::to_string(kxtest::FreeUdpPort());
  std::string error;
  const pid_t trapdPid =
      kxtest::StartSnmptrapd(dir_,
                             "disableAuthorization yes\n"
                             "createUser alice SHA-512 alice-auth-pw AES-256 alice-priv-pw\n",
                             "-On -M /dev/null", receiver, &error);
  ASSERT_GT(trapdPid, 0) << error;
  auto heard = [&](const std::string& trapOid,
                   const std::string& who = "TRAP2, SNMP v2c, community kx-trap\t") {
    const std::string log = ReadFile(Path("trapd.log"));
    for (size_t at = log.find(who); at != std::string::npos; at = log.find(who, at + 1)) {
      if (log.substr(at, log.find('\n', at) - at).find("4.1.0 = OID: " + trapOid) !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  };

  const std::string settings =
      "SnmpWriteCommunity = kx-write\nSnmpAuthenticationTraps = on\nSysContact = ops desk\n"
      "SnmpTrapSinks = " +
      receiver + " kx-settings\n";
  StartAgent(settings);
  ASSERT_TRUE(agent_->Run("snmpsink address=" + receiver + " community=kx-trap createpersistent"));
  ASSERT_TRUE(
      agent_->Run("snmpuser name=alice auth=SHA-512 authpass=alice-auth-pw priv=AES-256 "
                  "privpass=alice-priv-pw createpersistent"));
  // A command keeps the values it was given until reset: without it, this row would get the
  // community of the one before as well, and be refused for having both.
  ASSERT_TRUE(agent_->Run("snmpsink reset"));
  ASSERT_TRUE(
      agent_->Run("snmpsink address=" + receiver + " type=inform user=alice createpersistent"));
  ASSERT_TRUE(agent_->Run("config save"));
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFile(Path("kxagent.cfg")).find("snmpsink create") != std::string::npos; }));
  EXPECT_NE(V2("snmpget", "not-a-community", kContact).status, 0);
  EXPECT_TRUE(WaitFor([&] { return heard(".1.3.6.1.6.3.1.1.5.5"); }))  // authenticationFailure
      << ReadFile(Path("trapd.log")) << agent_->Err();
  EXPECT_FALSE(heard(".1.3.6.1.6.3.1.1.5.1"));  // the row came after this start
  EXPECT_TRUE(WaitFor([&] { return heard(".1.3.6.1.6.3.1.1.5.5", "community kx-settings\t"); }))
      << ReadFile(Path("trapd.log"));
  EXPECT_EQ(Value(V2("snmpget", "kx-write", "1.3.6.1.2.1.1.4.0"), "1.3.6.1.2.1.1.4.0"),
            "STRING: \"ops desk\"");
  EXPECT_EQ(agent_->Stop(), 0);

  StartAgent(settings);
  EXPECT_TRUE(WaitFor([&] { return heard(".1.3.6.1.6.3.1.1.5.1"); }))  // coldStart
      << ReadFile(Path("trapd.log")) << agent_->Err();
  EXPECT_TRUE(WaitFor([&] {
    return heard(".1.3.6.1.6.3.1.1.5.1", "INFORM, SNMP v3, user alice, context \t");
  })) << ReadFile(Path("trapd.log"));
  kill(trapdPid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return kill(trapdPid, 0) != 0; }));
}

// A change that would leave no way to write to the agent over SNMP is refused, at the console
// (one line naming why; the row stays) and over SNMP (the set fails; nothing changes); a row
// whose values cannot take effect is refused the same way.
TEST_F(AccessE2eTest, NoChangeLocksManagersOutAndBadRowsAreRefused) {
  StartAgent("SnmpReadCommunity = kx-read\n");
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-rw access=write createpersistent"));
  const std::string status = kCommunities + ".7.1";
  ASSERT_TRUE(WaitFor([&] { return V2("snmpget", "kx-rw", status).status == 0; }));

  ASSERT_TRUE(agent_->Run("delete snmpcommunity index=1"));
  EXPECT_TRUE(WaitFor([&] {
    return agent_->Err().find(
               "snmpcommunity index=1: refused: it would leave no community or "
               "SNMPv3 user that may write to the agent\n") != std::string::npos;
  })) << agent_->Err();
  struct Set {
    std::string what, args;
  } sets[] = {
      {"destroy", status + " i 6"},
      {"read-only", kCommunities + ".2.1 i 1"},
  };
  for (const Set& set : sets) {
    Result r = V2("snmpset", "kx-rw", set.args);
    EXPECT_NE(r.status, 0) << set.what;
    EXPECT_NE(r.out.find("Reason: inconsistentValue"), std::string::npos) << set.what << r.out;
  }
  EXPECT_EQ(Value(V2("snmpget", "kx-rw", kCommunities + ".2.1"), kCommunities + ".2.1"),
            "INTEGER: 2");
  EXPECT_EQ(V2("snmpset", "kx-rw", kContact + " s still-writable").status, 0);

  struct BadRow {
    std::string line, message;
  } bad[] = {
      {"snmpcommunity name=x1 source=192.0.2.1/24 createpersistent",
       "'192.0.2.1/24' has bits set after its first 24"},
      {"snmpcommunity name=x2 source=somewhere createpersistent",
       "'somewhere' is no IPv4 or IPv6 prefix"},
      {"snmpcommunity name=\"x 3\" createpersistent", "the community must be one word"},
      {"snmpcommunity name=x4 readview=nosuch createpersistent", "unknown view 'nosuch'"},
      {"snmpview view=all subtree=1.3.6.1 createpersistent", "the view name must be"},
      {"snmpuser name=bob authpass=\"a b c d e f\" privpass=bob-priv-pw createpersistent",
       "pass phrases must be one word"},
      {"snmpsink address=udp:127.0.0.1:162 user=nobody createpersistent", "unknown user 'nobody'"},
  };
  for (const BadRow& row : bad) {
    size_t before = agent_->Err().size();
    ASSERT_TRUE(agent_->Run(row.line));
    EXPECT_TRUE(WaitFor([&] {
      return agent_->Err().find(row.message, before) != std::string::npos;
    })) << row.line
        << "\n"
        << agent_->Err().substr(before);
  }
  // The refused rows were removed again; the one community is still there.
  ASSERT_TRUE(agent_->Run("mib walk " + kCommunities + ".7", kCommunities + ".7.1 = INTEGER: 1"));
  EXPECT_EQ(agent_->Out().find(kCommunities + ".7.2"), std::string::npos) << agent_->Out();
}

// An AgentX subagent keeps and saves the rows, but its master decides who may do what: the
// rows change nothing, one notice says so, and nothing is refused for fear of a lock-out.
TEST_F(AccessE2eTest, ASubagentKeepsTheRowsButLeavesAccessToItsMaster) {
  WriteFile(Path("agent.ini"), "[agent]\nLogLevel = 3\nSnmpAgentXPing = 1\n");
  agent_ = std::make_unique<RunningAgent>(
      dir_, std::vector<std::string>{"--settings", "agent.ini", "--agentx", Path("no-master")});
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-one access=write createpersistent"));
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-two access=write createpersistent"));
  ASSERT_TRUE(agent_->Run("delete snmpcommunity index=1", "Removed snmpcommunity index=1."))
      << agent_->Out() << agent_->Err();
  ASSERT_TRUE(agent_->Run("config save"));
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(Path("kxagent.cfg")).find("snmpcommunity create index=2") != std::string::npos;
  })) << agent_->Err();
  const std::string notice =
      "snmp: the SNMP access tables are kept but change nothing in an AgentX subagent: its "
      "master's access control applies\n";
  const std::string err = agent_->Err();
  ASSERT_NE(err.find(notice), std::string::npos) << err;
  EXPECT_EQ(err.find(notice, err.find(notice) + 1), std::string::npos) << "once: " << err;
  EXPECT_EQ(agent_->Stop(), 0) << agent_->Err();
}

TEST_F(AccessE2eTest, BadAccessSettingsStopTheStartWithOneLine) {
  struct Case {
    std::string settings, message;
  } cases[] = {
      {"SnmpViews = v1\n", "[agent] SnmpView.v1 is missing"},
      {"SnmpViews = v1\nSnmpView.v1 = +1.3.6.x\n", "SnmpView.v1: '+1.3.6.x': '1.3.6.x' is no OID"},
      {"SnmpViews = v1\nSnmpView.v1 = 1.3.6.1\n", "SnmpView.v1: '1.3.6.1' must be +OID"},
      {"SnmpViews = v1\nSnmpView.v1 = +1.3.6.1/zz\n", "SnmpView.v1: '+1.3.6.1/zz': the mask"},
      {"SnmpViews = all\n", "SnmpViews: 'all' is no view name"},
      {"SnmpReadCommunity = r1234567\nSnmpReadCommunityView = nosuch\n",
       "SnmpReadCommunityView: unknown view 'nosuch'"},
      {"SnmpReadCommunityView = a b\n", "SnmpReadCommunityView must be one view name"},
      {"SnmpWriteCommunitySources = 192.0.2.0/33\n",
       "SnmpWriteCommunitySources: '192.0.2.0/33' is no IPv4 or IPv6 prefix"},
      {"SnmpReadCommunitySources = 192.0.2.1/24\n",
       "SnmpReadCommunitySources: '192.0.2.1/24' has bits set"},
      {"SnmpReadCommunitySources = evil.example\n",
       "SnmpReadCommunitySources: 'evil.example' is no IPv4 or IPv6 prefix"},
      {"SnmpUsers = bob\nSnmpUser.bob = rw SHA-256 aaaaaaaa bbbbbbbb\nSnmpUserView.bob = a b c\n",
       "SnmpUserView.bob must be READVIEW [WRITEVIEW]"},
      {"SnmpUsers = bob\nSnmpUser.bob = ro SHA-256 aaaaaaaa bbbbbbbb\nSnmpUserView.bob = all all\n",
       "SnmpUserView.bob must be one view name"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("bad.ini"), "[agent]\n" + c.settings);
    RunningAgent agent(dir_, {"--settings", "bad.ini", "--snmp", "udp:127.0.0.1:0"});
    EXPECT_EQ(agent.Stop(), 1) << c.settings;
    EXPECT_NE(agent.Err().find(c.message), std::string::npos) << c.settings << agent.Err();
    EXPECT_EQ(agent.Err().find("bbbbbbbb"), std::string::npos) << agent.Err();
  }
}

}  // namespace

// A rollback removes a changed row and makes it again inside one transaction: the lock-out rule
// judges the result, not the moment in between, so the one read-write community can change by a
// rollback; a rollback whose result leaves no way to write is refused whole.
TEST_F(AccessE2eTest, RollbacksAreJudgedByTheirResult) {
  StartAgent("SnmpReadCommunity = kx-read\n");
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-rw access=write createpersistent"));
  ASSERT_TRUE(WaitFor([&] { return V2("snmpset", "kx-rw", kContact + " s a").status == 0; }));
  ASSERT_TRUE(agent_->Run("config save a.cfg"));
  // The same community, now limited to loopback: made again under the same index.
  ASSERT_TRUE(agent_->Run("snmpcommunity name=kx-tmp access=write createpersistent"));
  ASSERT_TRUE(agent_->Run("delete snmpcommunity index=1", "Removed snmpcommunity index=1."));
  ASSERT_TRUE(agent_->Run(
      "snmpcommunity name=kx-rw access=write source=127.0.0.0/8 index=1 createpersistent"));
  ASSERT_TRUE(agent_->Run("delete snmpcommunity index=2", "Removed snmpcommunity index=2."));

  ASSERT_TRUE(agent_->Run("config rollback a.cfg", "Rolled back to a.cfg: 0 rows made, 1 changed"))
      << agent_->Out() << agent_->Err();
  EXPECT_TRUE(WaitFor([&] { return V2("snmpset", "kx-rw", kContact + " s b").status == 0; }));

  // Without the community the agent could not be written to: refused, nothing changed.
  std::string text = ReadFile(Path("a.cfg")), kept;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 14, "snmpcommunity ") != 0) kept += text.substr(start, end - start);
    start = end;
  }
  WriteFile(Path("none.cfg"), kept);
  const std::string walk = kCommunities + ".7";
  ASSERT_TRUE(agent_->Run("mib walk " + walk, walk + ".1 = INTEGER: 1"));
  size_t before = agent_->Err().size();
  ASSERT_TRUE(agent_->Run("config rollback none.cfg"));
  EXPECT_TRUE(WaitFor([&] {
    return agent_->Err().find(
               "Cannot roll back to none.cfg: it would leave no community or "
               "SNMPv3 user that may write to the agent; nothing was changed.",
               before) != std::string::npos;
  })) << agent_->Err().substr(before);
  EXPECT_EQ(V2("snmpset", "kx-rw", kContact + " s c").status, 0);
}
