// The generated MIB module: names and syntax from the generator itself, then the module that
// the real kxagent prints, checked by the stock tools (smilint, snmptranslate) as managers use
// them. Debian ships no IETF modules, so agent/testdata/smi stands in for SNMPv2-SMI, -TC and
// -CONF.

#include "mib_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "definitions.h"
#include "process_util.h"

namespace kxagent {
namespace {

const std::string kSmiDir = std::string(KXAGENT_SOURCE_DIR) + "/testdata/smi";
const std::string kAllKinds = std::string(KXAGENT_SOURCE_DIR) + "/testdata/mib_module_all.json";

using kxtest::ReadFile;

Definitions Parse(const std::string& json) {
  Definitions defs;
  std::string error;
  EXPECT_TRUE(ParseDefinitions(json, "test", &defs, &error)) << error;
  return defs;
}

std::string Generate(const Definitions& defs, const std::string& name = "TEST-MIB") {
  std::string text, error;
  EXPECT_TRUE(GenerateMibModule(defs, name, &text, &error)) << error;
  return text;
}

// The definition of one descriptor: from "NAME OBJECT-TYPE" (or "NAME ::=") to the blank line.
std::string Block(const std::string& module, const std::string& name) {
  size_t at = module.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  size_t end = module.find("\n\n", at + 1);
  return module.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

TEST(MibModuleNamesTest, DescriptorsFromCommandAndPropertyNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"vpn", "vpn"},
      {"vpn-peer.x", "vpnPeerX"},
      {"user_name", "userName"},
      {"VPNTunnel", "vpnTunnel"},
      {"VPN", "vpn"},
      {"Top.Level", "topLevel"},
      {"a--b__c", "aBC"},
      {"ipv6Addr", "ipv6Addr"},
      {"x2-3y", "x23y"},
  };
  for (const auto& c : cases) EXPECT_EQ(SmiDescriptor(c.first), c.second) << c.first;
}

TEST(MibModuleNamesTest, ModuleNameFromTheDefinitionsFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "KXAGENT-MIB"},
      {"defs.json", "DEFS-MIB"},
      {"/etc/kx/vpn_tables.json", "VPN-TABLES-MIB"},
      {"site-MIB.json", "SITE-MIB"},
      {"2024 tables", "KX-2024-TABLES-MIB"},
      {"--.json", "KX-MIB"},
      {"a.b.c", "A-B-MIB"},
  };
  for (const auto& c : cases) EXPECT_EQ(MibModuleName(c.first), c.second) << c.first;
}

// Every kind, status style and type of the test definitions, as the module states it.
TEST(MibModuleSyntaxTest, ColumnsOfEveryKind) {
  std::string module = Generate(Parse(ReadFile(kAllKinds)), "MIB-MODULE-ALL-MIB");
  struct Case {
    const char* name;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"mibModuleAllMIB", {"::= { mibModuleAllRoot424242 7 }"}},
      {"mibModuleAllRoot424242", {"OBJECT IDENTIFIER ::= { enterprises 424242 }"}},
      {"acctUserEntry", {"INDEX       { acctUserIndex }", "::= { acctUserTable 1 }"}},
      {"acctUserUserName", {"SYNTAX      DisplayString (SIZE (1..32))", "\"The 'login' name."}},
      // An enciphered column is bounded only in length from above.
      {"acctUserPassword", {"SYNTAX      OCTET STRING (SIZE (0..64))", "enciphered"}},
      // Input-only (negative) names stay out; the values come in order.
      {"acctUserLevel",
       {"SYNTAX      INTEGER { zero(0), low(1), high(5) }", "DEFVAL      { low }"}},
      {"acctUserQuota", {"SYNTAX      Unsigned32 (10..4000000)", "DEFVAL      { 20 }"}},
      // TimeTicks takes no range in SMIv2: the bounds go to the text.
      {"acctUserIdle", {"SYNTAX      TimeTicks\n", "accepts 100 to 90000."}},
      // A number given twice is one column named after its last property.
      {"acctUserRemarks", {"OCTET STRING (SIZE (0..1000))", "notes,\n        remarks"}},
      {"acctUserView", {"SYNTAX      OBJECT IDENTIFIER"}},
      {"acctUserOwner", {"SYNTAX      DisplayString (SIZE (0..127))"}},
      {"acctUserStatus", {"SYNTAX      EntryStatus", "::= { acctUserEntry 9 }"}},
      // The property called "status" yields to the status column.
      {"acctUserStatus2", {"SYNTAX      Integer32\n", "::= { acctUserEntry 12 }"}},
      {"acctUserIndex",
       {"SYNTAX      Integer32 (1..500)", "MAX-ACCESS  not-accessible",
        "::= { acctUserEntry 13 }"}},
      {"vpnTunnelStatus", {"SYNTAX      RowStatus"}},
      {"vpnTunnelChildRows", {"SYNTAX      Integer32\n", "read-create"}},
      {"vpnTunnelGateway", {"SYNTAX      IpAddress", "DEFVAL      { 'C0A801FE'H }"}},
      {"tunnelPeerEntry", {"INDEX       { vpnTunnelIndex, tunnelPeerIndex }"}},
      {"tunnelPeerKey", {"SYNTAX      HexString (SIZE (0..8))"}},
      {"peerRouteEntry", {"INDEX       { vpnTunnelIndex, tunnelPeerIndex, peerRouteIndex }"}},
      {"peerRoutePrefix", {"SYNTAX      DottedDecimal (SIZE (4))"}},
      {"communityStatus", {"SYNTAX      StringStatus (SIZE (0..8))"}},
      {"communityName", {"SYNTAX      OCTET STRING\n"}},
      // Column 2147483647 is taken, so the index object takes the first free number.
      {"hostIndex", {"SYNTAX      Integer32 (1..65535)", "::= { hostEntry 1 }"}},
      {"settingsOffset", {"SYNTAX      Integer32 (-100..-1)", "DEFVAL      { -50 }"}},
      {"settingsColumn2", {"SYNTAX      Unsigned32\n", "MAX-ACCESS  read-only"}},
      {"settingsMode", {"INTEGER { off(0), on(1) }", "DEFVAL      { on }"}},
      {"settingsKey", {"SYNTAX      OCTET STRING\n"}},
      // The agent's own objects after the last table subtree, conformance after them.
      {"mibModuleAllAgentObjects", {"OBJECT IDENTIFIER ::= { mibModuleAllMIB 6 }"}},
      {"mibModuleAllCfgMgmt", {"OBJECT IDENTIFIER ::= { mibModuleAllAgentObjects 2 }"}},
      {"mibModuleAllCfgSave", {"INTEGER { idle(1), save(2) }", "::= { mibModuleAllCfgMgmt 2 }"}},
      {"mibModuleAllCfgHistEntry", {"INDEX       { mibModuleAllCfgHistVersion }"}},
      {"mibModuleAllConformance", {"::= { mibModuleAllMIB 7 }"}},
      {"mibModuleAllNotifications", {"::= { mibModuleAllMIB 0 }"}},
      {"mibModuleAllChangeKind",
       {"INTEGER { created(1), changed(2), removed(3) }", "accessible-for-notify",
        "::= { mibModuleAllNotifyObjects 4 }"}},
      {"mibModuleAllConfigRowChange",
       {"NOTIFICATION-TYPE", "OBJECTS     { mibModuleAllChangeTableName,",
        "::= { mibModuleAllNotifications 1 }"}},
      {"mibModuleAllConfigSaveFailed",
       {"mibModuleAllSaveReason }", "::= { mibModuleAllNotifications 4 }"}},
      {"mibModuleAllNotificationsGroup", {"NOTIFICATION-GROUP", "mibModuleAllConfigSaved,"}},
  };
  for (const Case& c : cases) {
    std::string block = Block(module, c.name);
    ASSERT_FALSE(block.empty()) << c.name << " missing from\n" << module;
    for (const char* line : c.lines) EXPECT_NE(block.find(line), std::string::npos) << block;
  }
  EXPECT_NE(module.find("AcctUserEntry ::= SEQUENCE {\n    acctUserUserName DisplayString,\n"),
            std::string::npos);
  // The compliance asks for the notifications and their objects.
  EXPECT_NE(Block(module, "mibModuleAllCompliance")
                .find("mibModuleAllNotifyObjectsGroup, mibModuleAllNotificationsGroup }"),
            std::string::npos);
  // Not-accessible index objects are in no conformance group.
  EXPECT_EQ(Block(module, "acctUserGroup").find("acctUserIndex"), std::string::npos);
  EXPECT_NE(Block(module, "acctUserGroup").find("acctUserStatus2"), std::string::npos);
}

TEST(MibModuleSyntaxTest, RefusesLayoutsThatSmiv2CannotExpress) {
  auto table = [](const char* command, const char* oid) {
    return std::string("{\"command\": \"") + command +
           "\", \"kind\": \"indexed\", \"row_column\": 1, \"oid\": \"" + oid +
           "\", \"columns\": [{\"number\": 1, \"type\": \"integer\", \"property\": \"v\"}]}";
  };
  auto scalars = [](const char* oid) {
    return std::string("{\"command\": \"s\", \"kind\": \"scalars\", \"oid\": \"") + oid +
           "\", \"columns\": [{\"number\": 1, \"type\": \"integer\", \"property\": \"v\"}]}";
  };
  const std::pair<std::string, const char*> cases[] = {
      {table("a", "1.3.6.1.4.1.7.1.2"), "a: the entry OID 1.3.6.1.4.1.7.1.2 must end in .1"},
      // The table node 7.1 would hold the scalars' group 7.1.5 too.
      {table("a", "1.3.6.1.4.1.7.1.1") + "," + scalars("1.3.6.1.4.1.7.1.5"),
       "s: its group node 1.3.6.1.4.1.7.1.5 and the node 1.3.6.1.4.1.7.1 of a lie inside one "
       "another"},
      {table("a", "1.3.6.1.4.1.7.1.1") + "," + table("b", "1.3.6.1.4.1.8.1.1"),
       "the tables share no OID node below enterprises"},
      {table("a", "1.2.5.1.1"), "the tables share no OID node below"},
      // {moduleIdentity 0} is the notifications'.
      {table("a", "1.3.6.1.4.1.7.0.1.1") + "," + table("b", "1.3.6.1.4.1.7.1.1"),
       "a: its node 1.3.6.1.4.1.7.0.1 lies under 1.3.6.1.4.1.7.0, which SMIv2 keeps for the "
       "module's notifications"},
      {table("aVeryLongCommandNameThatGoesOnAndOnPastWhatSmiAllowsForNames", "1.3.6.1.4.1.7.1.1"),
       "the name aVeryLongCommandNameThatGoesOnAndOnPastWhatSmiAllowsForNamesTable is longer"},
  };
  for (const auto& c : cases) {
    Definitions defs = Parse("{\"tables\": [" + c.first + "]}");
    std::string text, error;
    EXPECT_FALSE(GenerateMibModule(defs, "X-MIB", &text, &error)) << c.first;
    EXPECT_EQ(error.find(c.second), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

using kxtest::Outcome;

// Runs a program (found on PATH) in dir with extra environment, to its end.
Outcome Execute(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& dir) {
  return kxtest::RunProgram(args, dir, dir + "/.out", dir + "/.err", "", {env.begin(), env.end()});
}

class MibModuleToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_mib_");
    ASSERT_NE(dir_, "");
    // net-snmp reads nothing of the machine's (no ~/.snmp, no /etc/snmp/snmp.conf), keeps its
    // state here rather than in /var/lib/snmp (where the first tool to run on a machine creates
    // cert_indexes and says so on standard error), and finds modules only in the standard
    // net-snmp folder and the ones the test names.
    ASSERT_TRUE(kxtest::MakeNetSnmpStateDir(dir_));
    env_ = {{"HOME", dir_},
            {"SNMPCONFPATH", dir_},
            {"SNMP_PERSISTENT_DIR", dir_},
            {"MIBDIRS", "/usr/share/snmp/mibs"}};
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  // kxagent --mib-module (with the definitions file, if any) into dir_/MODULE.
  void PrintModule(const std::string& definitions, const std::string& module) {
    std::vector<std::string> args = {KXAGENT_BINARY, "--mib-module"};
    if (!definitions.empty()) args.insert(args.begin() + 1, {"--definitions", definitions});
    Outcome run = Execute(args, {}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.err, "");
    std::ofstream(dir_ + "/" + module) << run.out;
  }

  // smilint at its most pedantic level: not a line of output.
  void ExpectLintClean(const std::string& module) {
    Outcome run =
        Execute({"smilint", "-l", "9", "-s", dir_ + "/" + module}, {{"SMIPATH", kSmiDir}}, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "") << "smilint on " << module;
  }

  // snmptranslate as a manager runs it: -m MODULE -M +DIR. ("-m +MODULE" would add the default
  // module list too, which Debian does not ship.)
  Outcome Translate(const std::string& module, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"snmptranslate", "-m", module, "-M",
                                     "+" + dir_ + ":" + kSmiDir};
    argv.insert(argv.end(), args.begin(), args.end());
    return Execute(argv, env_, dir_);
  }

  void ExpectOids(const std::string& module,
                  const std::vector<std::pair<std::string, std::string>>& names) {
    for (const auto& n : names) {
      Outcome run = Translate(module, {"-On", module + "::" + n.first});
      EXPECT_EQ(run.status, 0) << n.first << ": " << run.err;
      EXPECT_EQ(run.out, n.second + "\n") << n.first;
      EXPECT_EQ(run.err, "") << n.first;
    }
    // And back: a numeric instance gets its name and index.
    Outcome back = Translate(module, {names.back().second + ".7"});
    EXPECT_EQ(back.out, module + "::" + names.back().first + ".7\n") << back.err;
  }

  // The whole tree parses without a complaint.
  void ExpectTreeParses(const std::string& module, const std::string& identity) {
    Outcome run = Translate(module, {"-Tp", module + "::" + identity});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("+--" + identity + "("), std::string::npos) << run.out;
  }

  std::string dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(MibModuleToolsTest, BuiltInExample) {
  PrintModule("", "KXAGENT-MIB");
  ExpectLintClean("KXAGENT-MIB");
  ExpectOids("KXAGENT-MIB", {
                                {"userName", ".1.3.6.1.4.1.99999.1.1.1"},
                                {"userStatus", ".1.3.6.1.4.1.99999.1.1.5"},
                                {"vpnTable", ".1.3.6.1.4.1.99999.2.1"},
                                {"vpnStatus", ".1.3.6.1.4.1.99999.2.1.1.6"},
                                {"peerWeight", ".1.3.6.1.4.1.99999.2.2.1.3"},
                                {"subnetLength", ".1.3.6.1.4.1.99999.2.3.1.2"},
                                {"snmpcommunityStatus", ".1.3.6.1.4.1.99999.3.1.1.7"},
                                {"systemContact", ".1.3.6.1.4.1.99999.4.1"},
                                {"hostMac", ".1.3.6.1.4.1.99999.5.1.3"},
                                {"kxagentConfigRowChange", ".1.3.6.1.4.1.99999.0.1"},
                                {"kxagentConfigSaveFailed", ".1.3.6.1.4.1.99999.0.4"},
                                {"kxagentChangeActor", ".1.3.6.1.4.1.99999.6.1.5"},
                                {"kxagentSaveReason", ".1.3.6.1.4.1.99999.6.1.11"},
                            });
  // The SNMP front sends under the node the module declares.
  EXPECT_EQ(AgentObjectsNode(Parse(BuiltinDefinitionsText())),
            (std::vector<uint32_t>{1, 3, 6, 1, 4, 1, 99999, 6}));
  ExpectTreeParses("KXAGENT-MIB", "kxagentMIB");
  // The enumeration reaches the manager's tools by name.
  Outcome level = Translate("KXAGENT-MIB", {"-Td", "KXAGENT-MIB::userLevel"});
  EXPECT_NE(level.out.find("INTEGER {guest(1), operator(2), admin(3)}"), std::string::npos)
      << level.out;
}

TEST_F(MibModuleToolsTest, EveryKindOfDefinition) {
  PrintModule(kAllKinds, "MIB-MODULE-ALL-MIB");
  ExpectLintClean("MIB-MODULE-ALL-MIB");
  ExpectOids("MIB-MODULE-ALL-MIB", {
                                       {"acctUserLevel", ".1.3.6.1.4.1.424242.7.1.1.1.3"},
                                       {"acctUserStatus2", ".1.3.6.1.4.1.424242.7.1.1.1.12"},
                                       {"vpnTunnelStatus", ".1.3.6.1.4.1.424242.7.2.1.1.3"},
                                       {"tunnelPeerKey", ".1.3.6.1.4.1.424242.7.2.2.1.1"},
                                       {"peerRouteNextHop", ".1.3.6.1.4.1.424242.7.2.3.1.2"},
                                       {"hostAddress", ".1.3.6.1.4.1.424242.7.4.1.2147483647"},
                                       {"settingsOffset", ".1.3.6.1.4.1.424242.7.5.1"},
                                   });
  ExpectTreeParses("MIB-MODULE-ALL-MIB", "mibModuleAllMIB");
}

TEST_F(MibModuleToolsTest, LayoutThatCannotBeExpressedIsOneLineAndStatusOne) {
  std::string defs = dir_ + "/flat.json";
  std::ofstream(defs) << "{\"tables\": [{\"command\": \"a\", \"kind\": \"indexed\", "
                         "\"row_column\": 1, \"oid\": \"1.3.6.1.4.1.7.1.2\", \"columns\": "
                         "[{\"number\": 1, \"type\": \"integer\", \"property\": \"v\"}]}]}";
  Outcome run = Execute({KXAGENT_BINARY, "--definitions", defs, "--mib-module"}, {}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kxagent: " + defs +
                         ": no MIB module: a: the entry OID 1.3.6.1.4.1.7.1.2 must end in .1: "
                         "SMIv2 puts a table's rows at {table 1}\n");
}

}  // namespace
}  // namespace kxagent
