/*
 * Tests tab completion against the descriptors the library builds for the built-in tables and host
 * commands, plus one hand-made descriptor. Each case passes the text before the cursor and
 * compares the sorted, duplicate-free candidates.
 */
#include "completion.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "configurator_set.h"
#include "definitions.h"
#include "host_commands.h"
#include "kxrt/mib.h"
#include "mib_tables.h"

namespace kxagent {
namespace {

using Words = std::vector<std::string>;

// The built-in tables registered for real, so completion reads the descriptors the library
// actually builds.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kxrt::Console::Instance().Reset();
    std::string error;
    ASSERT_TRUE(ParseDefinitions(BuiltinDefinitionsText(), "built-in", &defs_, &error)) << error;
    ASSERT_TRUE(RegisterTables(defs_, &mib_, &error)) << error;
    kxrt::SetCurrentMib(&mib_);
    configurators_ = std::make_unique<ConfiguratorSet>(defs_);
    HostContext context;
    AddHostCommands(kxrt::Console::Instance(), context);
    AddMibCommands(kxrt::Console::Instance(), stdout);
  }
  // Undoes SetUp in reverse order; the current MIB pointer is cleared because it points at mib_,
  // which is destroyed with the fixture.
  void TearDown() override {
    configurators_.reset();
    kxrt::SetCurrentMib(nullptr);
    kxrt::Console::Instance().Reset();
  }

  static Words Complete(const std::string& line) {
    return CompleteLastWord(line, kxrt::Console::Instance());
  }

  Definitions defs_;
  kxrt::MemoryMib mib_;
  std::unique_ptr<ConfiguratorSet> configurators_;
};

TEST_F(CompletionTest, CommandNamesAndHostSubcommands) {
  // With no blank in the line, the candidates are all command names that start with the word.
  EXPECT_EQ(Complete("s"),
            (Words{"snmpcommunity", "snmpsink", "snmpuser", "snmpview", "subnet", "system"}));
  EXPECT_EQ(Complete("co"), (Words{"config"}));
  EXPECT_EQ(Complete("snmpu"), (Words{"snmpuser"}));
  EXPECT_EQ(Complete("config s"), (Words{"save", "show", "status"}));
  EXPECT_EQ(Complete("mib "), (Words{"get", "next", "set", "walk"}));
  // After help, only the second word completes, and it completes with command names.
  EXPECT_EQ(Complete("help us"), (Words{"user"}));
  // A third word after config save matches nothing.
  EXPECT_EQ(Complete("config save x"), Words{});
  EXPECT_EQ(Complete("nosuch "), Words{});
  EXPECT_EQ(Complete("config c"), (Words{"clear", "confirm", "confirm-within"}));
  EXPECT_EQ(Complete("config r"), Words{"rollback"});
}

// The file arguments complete with the names in the folder the word names, folders with a
// '/', hidden names only when asked for; "config execute" offers its option first.
TEST_F(CompletionTest, FileArgumentsOfExecuteAndRollback) {
  // mkdtemp rewrites the XXXXXX in place, so pattern becomes the new folder's path.
  char pattern[] = "/tmp/kxcompletion_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  for (const char* name : {"a.cfg", "ab.cfg", ".hidden", "b.txt"}) {
    FILE* f = fopen((dir + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  // Each candidate keeps the folder part of the word, and only names starting with the rest are
  // offered.
  EXPECT_EQ(Complete("config rollback " + dir + "/a"), (Words{dir + "/a.cfg", dir + "/ab.cfg"}));
  // An empty rest after the slash lists every name except the hidden one, and sub ends in '/'
  // because stat reports a folder.
  EXPECT_EQ(Complete("config execute " + dir + "/"),
            (Words{dir + "/a.cfg", dir + "/ab.cfg", dir + "/b.txt", dir + "/sub/"}));
  // A rest that starts with '.' lets hidden names through.
  EXPECT_EQ(Complete("config execute --atomic " + dir + "/."), Words{dir + "/.hidden"});
  // A word starting with '-' offers the option but no file names.
  EXPECT_EQ(Complete("config execute --a"), Words{"--atomic"});
  EXPECT_EQ(Complete("config rollback " + dir + "/nothing"), Words{});
  // Rollback takes a single file argument, so a word after it gets nothing.
  EXPECT_EQ(Complete("config rollback " + dir + "/a.cfg x"), Words{});
  // The entries are removed one by one because rmdir needs an empty folder.
  for (const char* name : {"a.cfg", "ab.cfg", ".hidden", "b.txt", "sub"}) {
    ASSERT_EQ(remove((dir + "/" + name).c_str()), 0);
  }
  ASSERT_EQ(rmdir(dir.c_str()), 0);
}

TEST_F(CompletionTest, VerbsKeywordsAndPropertiesOfEachKindOfTable) {
  // A table with a create verb gets every create variant, activate, unset, owner= and index=, all
  // sorted together with its property names.
  EXPECT_EQ(Complete("user "),
            (Words{"activate", "create", "createAndGo", "createAndWait", "createpersistent",
                   "index=", "level=", "name=", "owner=", "password=", "reset", "unset"}));
  // store without create adds unset but not owner= or the create variants.
  EXPECT_EQ(Complete("peer "),
            (Words{"address=", "index=", "keyid=", "reset", "store", "unset", "weight="}));
  // No verbs in the syntax lines means no index= either.
  EXPECT_EQ(Complete("system "),
            (Words{"contact=", "diagnostics=", "location=", "timeout=", "verbosity="}));
  EXPECT_EQ(Complete("host "), (Words{"address=", "hostname=", "index=", "mac=", "reset"}));
  EXPECT_EQ(Complete("user name=bob cr"),
            (Words{"create", "createAndGo", "createAndWait", "createpersistent"}));
}

TEST_F(CompletionTest, EnumerationNamesAfterTheEqualsSign) {
  // The input-only name "superuser" is not offered; aliases have no help line either.
  EXPECT_EQ(Complete("user level="), (Words{"level=admin", "level=guest", "level=operator"}));
  EXPECT_EQ(Complete("system verbosity=d"), (Words{"verbosity=debug"}));
  // name has no enumeration lines, so nothing follows its equals sign.
  EXPECT_EQ(Complete("user name="), Words{});
  // A last word that opens with a quote is inside a quoted value and gets nothing.
  EXPECT_EQ(Complete("user \"name"), Words{});
}

TEST(CompletionWordsTest, ReadsAHandMadeDescriptor) {
  // The first name runs past the 20-character field and is cut there; the two tab lines become the
  // enumeration names of mode.
  const char* lines[] = {"averyveryverylongname_cut INTEGER  cut at twenty",
                         "mode                ENUM     a mode", "\tfast", "\tslow",
                         "ip                  IPADDR   an address"};
  KX_CONSOLE_CMD_T cmd = {};
  cmd.cmdName = "thing";
  // Verbs are the second word of each syntax line unless that word starts with '<' or '['; store
  // also brings unset.
  cmd.syntax = "thing <property>=<value>\nthing store [<property>=<value>]\nthing reset";
  cmd.propertyLines = lines;
  cmd.propertyCount = 5;
  CommandWords words = WordsOf(cmd);
  EXPECT_EQ(words.verbs, (Words{"reset", "store", "unset"}));
  EXPECT_EQ(words.keywords, Words{"index="});
  ASSERT_EQ(words.properties.size(), 3u);
  EXPECT_EQ(words.properties[0].first, "averyveryverylongnam");
  EXPECT_EQ(words.properties[1].first, "mode");
  EXPECT_EQ(words.properties[1].second, (Words{"fast", "slow"}));
  EXPECT_EQ(words.properties[2].first, "ip");
}

}  // namespace
}  // namespace kxagent
