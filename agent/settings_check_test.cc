/*
 * Checks the settings check from three sides: a table of INI texts, each run through
 * CheckSettingsText under the name "s.ini" and held to the exact one-line error it must give, the
 * cut-offs of NearestName, and the agent binary itself, which must refuse a misspelt key with its
 * line and start on a file that sets no SNMP community. The error text is compared whole, so a
 * change to any message wording must be made here as well.
 */
#include "settings_check.h"

#include <gtest/gtest.h>

#include <string>

#include "process_util.h"

namespace kxagent {
namespace {

// Some cases pin less obvious rules: "SnmpUserView.OPS" passes although SnmpUsers comes after it,
// because named keys are matched against their list only once the whole text is read, in lower
// case. "[agnet]" is one adjacent transposition from "agent", so it gets a suggestion.
// "ConfigHistory = 0" and "= 1000" both pass, so both bounds are inclusive. "LogLevel = on" is
// refused because a value ending in a non-digit is never taken as a number.
TEST(SettingsCheckTest, RefusesUnknownNamesAndBadValuesWithTheirLine) {
  struct Case {
    std::string text;
    // The check leaves *error untouched when the text passes, so a passing case must end with
    // error still empty.
    std::string error;  // "" when the text passes
  } cases[] = {
      // What the package installs, and every form inih takes.
      {"; comment\n# comment\n[agent]\nConfigFile = /var/lib/x.cfg\nConsoleGroup =\n"
       "configfile: other ; inline comment\nSnmpUser.ops = rw SHA-256 a b\nSnmpUsers = ops\n"
       "LogLevel = 2\nAutoSave = on\nConfigRemoveOnFail = no\n",
       ""},
      {"[AGENT]\nsnmpreadcommunity = public\n", ""},
      // The access keys, those that end in a name included.
      {"[agent]\nSnmpViews = v\nSnmpView.v = +1.3.6.1\nSnmpUserView.OPS = v\nSnmpUsers = ops\n"
       "SnmpReadCommunityView = v\nSnmpWriteCommunityView = v v\n"
       "SnmpReadCommunitySources = ::1\nSnmpWriteCommunitySources = 127.0.0.1\n",
       ""},
      {"[agent]\nSnmpView = +1.3.6.1\n",
       "s.ini:2: unknown key SnmpView in [agent]; did you mean SnmpViews?"},
      {"[agent]\nSnmpViews = v\nSnmpView.w = +1.3.6.1\n",
       "s.ini:3: SnmpView.w is for w, which SnmpViews does not list (add it there, or remove the "
       "line)"},
      {"[agent]\nSnmpUserView.bob = v\nSnmpUsers = ops, alice\n",
       "s.ini:2: SnmpUserView.bob is for bob, which SnmpUsers does not list (add it there, or "
       "remove the line)"},
      {"[agent]\nSnmpReadComunity = x\n",
       "s.ini:2: unknown key SnmpReadComunity in [agent]; did you mean SnmpReadCommunity?"},
      {"[agent]\nAutosve = on\n",
       "s.ini:2: unknown key Autosve in [agent]; did you mean AutoSave?"},
      {"[agent]\nColour = blue\n", "s.ini:2: unknown key Colour in [agent]"},
      {"\n[agnet]\nLogLevel = 2\n",
       "s.ini:2: unknown section [agnet]: the agent reads only [agent]; did you mean [agent]?"},
      {"[snmpd]\n", "s.ini:1: unknown section [snmpd]: the agent reads only [agent]"},
      {"LogLevel = 2\n[agent]\n",
       "s.ini:1: the key LogLevel stands outside a section; put it under [agent]"},
      {"[agent]\nLogLevel = 9\n", "s.ini:2: LogLevel must be a number from 0 to 4, not '9'"},
      {"[agent]\nLogLevel = on\n", "s.ini:2: LogLevel must be a number from 0 to 4, not 'on'"},
      {"[agent]\nAutoSave = sometimes\n",
       "s.ini:2: AutoSave must be on/off (also 1/0, true/false, yes/no), not 'sometimes'"},
      {"[agent]\nConsoleOwner =\n", "s.ini:2: ConsoleOwner must not be empty"},
      {"[agent]\nConsoleSessionsPerUser = 0\n",
       "s.ini:2: ConsoleSessionsPerUser must be a number from 1 to 64, not '0'"},
      {"[agent]\nConfigHistory = 0\nConfigHistory = 1000\n", ""},
      {"[agent]\nConfigHistory = -1\n",
       "s.ini:2: ConfigHistory must be a number from 0 to 1000, not '-1'"},
      {"[agent]\nConfigHistory = many\n",
       "s.ini:2: ConfigHistory must be a number from 0 to 1000, not 'many'"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Ties the result to whether an error is expected; streaming the text names the failing case
    // in the report.
    EXPECT_EQ(CheckSettingsText("s.ini", c.text, &error), c.error.empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// "craete" and "nmae=" are one adjacent transposition from a name, and "CREATEPERSISTANT" is one
// substitution once case is ignored. "ab" has no name within one edit, and being no longer than
// four characters it is given no two-edit match.
TEST(SettingsCheckTest, NearestNameIsOnlyANearMiss) {
  const std::vector<std::string> names = {"create", "createpersistent", "delete", "name="};
  EXPECT_EQ(NearestName("craete", names), "create");
  EXPECT_EQ(NearestName("CREATEPERSISTANT", names), "createpersistent");
  EXPECT_EQ(NearestName("nmae=", names), "name=");
  EXPECT_EQ(NearestName("frobnicate", names), "");
  EXPECT_EQ(NearestName("ab", names), "");
}

// The installed settings file passes, and the agent stops at a misspelt key before doing
// anything else, naming the line; net-snmp never sends the user to files the agent ignores.
TEST(SettingsCheckTest, TheAgentRefusesAMisspeltKeyAndNamesNoNetSnmpFiles) {
  std::string error;
  // The settings file shipped with the service must itself pass the check.
  EXPECT_TRUE(CheckSettingsFile(KXAGENT_SOURCE_DIR "/../service/kxagent.ini", &error)) << error;

  std::string dir = kxtest::MakeTempDir("kxagent_settings_");
  ASSERT_NE(dir, "");
  kxtest::WriteFile(dir + "/typo.ini", "[agent]\nConfigFile =\nSnmpReadComunity = x\n");
  kxtest::Outcome typo =
      kxtest::RunProgram({KXAGENT_BINARY, "--settings", "typo.ini", "--exec", "config save"}, dir,
                         dir + "/.out", dir + "/.err");
  // Exit status 1 and stderr holding only the check's line, prefixed "kxagent: ".
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.err,
            "kxagent: typo.ini:3: unknown key SnmpReadComunity in [agent]; did you mean "
            "SnmpReadCommunity?\n");

  // No SNMP community is set, and the SNMP endpoint is given on port 0.
  kxtest::WriteFile(dir + "/none.ini", "[agent]\nConfigFile =\n");
  kxtest::Outcome none = kxtest::RunProgram(
      {KXAGENT_BINARY, "--settings", "none.ini", "--snmp", "udp:127.0.0.1:0", "--exec", "quit"},
      dir, dir + "/.out", dir + "/.err");
  // The agent must still start and quit cleanly, and its warning must name the agent's own key,
  // SnmpReadCommunity, rather than any net-snmp file or tool.
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err.find("/etc/snmp"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("snmpconf"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("SnmpReadCommunity"), std::string::npos) << none.err;
  EXPECT_TRUE(kxtest::RemoveTree(dir));
}

}  // namespace
}  // namespace kxagent
