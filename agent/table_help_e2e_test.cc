// "help TABLE" in the real kxagent lists every verb and keyword the table takes below the
// library's own help, and a line with a word the table does not know gets the nearest valid
// word on a second line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace {

class TableHelpE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_table_help_");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  kxtest::Outcome Agent(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KXAGENT_BINARY, "--no-config"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kxtest::RunProgram(argv, dir_, dir_ + "/.out", dir_ + "/.err", "");
  }

  std::string dir_;
};

// The words of the agent's lines, in order: the first word of each line after the header.
std::vector<std::string> AgentWords(const std::string& help) {
  const std::string header = "verbs and keywords:\n";
  std::vector<std::string> words;
  size_t at = help.find(header);
  if (at == std::string::npos) return words;
  for (at += header.size(); at < help.size();) {
    size_t end = help.find('\n', at);
    std::string line = help.substr(at, end - at);
    if (line.compare(0, 2, "  ") != 0) break;
    size_t wordEnd = line.find(' ', 2);
    if (line.compare(2, 9, "(no verb)") == 0) wordEnd = 11;
    words.push_back(line.substr(2, wordEnd - 2));
    at = end + 1;
  }
  return words;
}

TEST_F(TableHelpE2eTest, HelpOfATableListsItsVerbsAndKeywordsAfterTheLibrarysHelp) {
  struct Case {
    const char* table;
    const char* lastLibraryLine;  // the library's help ends here; the agent's lines follow
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"vpn",
       "mtu                 INTEGER  largest packet in bytes\n",
       {"activate", "create", "createAndGo", "createAndWait", "createpersistent", "reset", "unset",
        "index=", "owner="}},
      {"peer",
       "weight              UNSIGNED share of the traffic\n",
       {"reset", "store", "unset", "index="}},
      {"host", "in hexadecimal\n", {"(no verb)", "reset", "index="}},
      {"system", "\ton\n", {"(no verb)"}},
  };
  for (const Case& c : cases) {
    kxtest::Outcome run = Agent({"--exec", std::string("help ") + c.table});
    ASSERT_EQ(run.status, 0) << c.table << ": " << run.err;
    EXPECT_EQ(AgentWords(run.out), c.words) << c.table << ":\n" << run.out;
    const size_t end = run.out.find(c.lastLibraryLine);
    ASSERT_NE(end, std::string::npos) << run.out;
    EXPECT_EQ(
        run.out.compare(end + std::string(c.lastLibraryLine).size(), 20, "verbs and keywords:\n"),
        0)
        << run.out;
  }
  // Every line the agent adds says what its word does.
  kxtest::Outcome run = Agent({"--exec", "help vpn"});
  EXPECT_NE(run.out.find("  createAndWait       creates a row with the values given, not yet "
                         "active\n"),
            std::string::npos)
      << run.out;
  // Host commands keep their own help alone.
  run = Agent({"--exec", "help delete"});
  EXPECT_EQ(run.out,
            "Removes one row of a status table with its child rows.\n"
            "delete <table> index=<n>\n");
}

TEST_F(TableHelpE2eTest, AnUnknownWordGetsTheNearestValidWordAfterTheLibrarysMessage) {
  struct Case {
    const char* line;
    const char* err;
  };
  const Case cases[] = {
      {"user nme=x create", "console: Unrecognized keyword 'nme'\ndid you mean name?\n"},
      {"user crete", "console: Unknown command \"crete\".\ndid you mean create?\n"},
      {"vpn name=a ownr=ops create", "console: Unrecognized keyword 'ownr'\ndid you mean owner?\n"},
      {"peer adress=192.0.2.1 store",
       "console: Unrecognized keyword 'adress'\ndid you mean address?\n"},
      // A command name misspelt: the console's message, then the nearest command.
      {"usr name=x create", "Unknown command \"usr\".\ndid you mean user?\n"},
      {"zzzzzz", "Unknown command \"zzzzzz\".\n"},
      // Nothing near: the library's message alone.
      {"user name=x xyzzy", "console: Unknown command \"xyzzy\".\n"},
      {"user qqqqqq=1 create", "console: Unrecognized keyword 'qqqqqq'\n"},
      // Every word known, the value refused: no hint.
      {"user name=x level=9 create",
       "console: Integer value for level outside allowable range (1 - 3)\n"},
  };
  for (const Case& c : cases) {
    kxtest::Outcome run = Agent({"--exec", c.line});
    EXPECT_EQ(run.status, 1) << c.line;
    EXPECT_EQ(run.err, c.err) << c.line;
  }
  // In a file, the hint names the line as the library's message does.
  kxtest::WriteFile(dir_ + "/bad.txt", "user reset\nuser nme=x create\n");
  kxtest::Outcome run = Agent({"bad.txt"});
  EXPECT_EQ(run.err,
            "bad.txt:2: console: Unrecognized keyword 'nme'\nbad.txt:2: did you mean name?\n"
            "1 line of \"bad.txt\" failed: bad.txt:2.\n");
}

}  // namespace
