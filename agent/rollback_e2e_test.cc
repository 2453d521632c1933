// "config rollback FILE" and "config execute --atomic FILE" in the real kxagent: a rollback
// makes the running configuration that of the file (a save afterwards writes the same bytes)
// touching only the rows that differ, across every kind of table; one that cannot complete,
// and an atomic script with a failing line, leave the MIB exactly as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace {

constexpr const char* kWalk = "mib walk 1.3.6.1.4.1.99999";

class RollbackE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_rollback_");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  kxtest::Outcome Agent(const std::vector<std::string>& lines) {
    std::vector<std::string> argv = {KXAGENT_BINARY, "--no-config"};
    for (const std::string& line : lines) {
      argv.push_back("--exec");
      argv.push_back(line);
    }
    return kxtest::RunProgram(argv, dir_, dir_ + "/.out", dir_ + "/.err", "");
  }
  std::string Read(const std::string& name) { return kxtest::ReadFile(dir_ + "/" + name); }
  void Write(const std::string& name, const std::string& text) {
    kxtest::WriteFile(dir_ + "/" + name, text);
  }

  std::string dir_;
};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every kind of table: an EntryStatus table with a secret, a RowStatus table with children
// and grandchildren, a string-status table, scalars, an indexed table; and a temporary row
// (bob, owner "console~"), which a save leaves out and a rollback must leave alone.
const std::vector<std::string> kSetup = {
    "user name=alice password=s3cret level=admin createpersistent",
    "user name=bob password=x create",
    "subnet prefix=10.1.0.0 length=16 store",
    "subnet prefix=10.2.0.0 length=8 store",
    "peer address=192.0.2.1 weight=5 store",
    "subnet prefix=10.3.0.0 store",
    "peer address=192.0.2.2 keyid=0a0b store",
    "vpn name=branch secret=abc createpersistent",
    "vpn reset",
    "peer address=192.0.2.9 store",
    "vpn name=lab owner=ops create",
    "vpn reset",
    "snmpview view=all subtree=1.3.6.1 createpersistent",
    "system contact=ops@example.com",
    "host hostname=printer address=10.0.0.9",
    "host index=7 hostname=x address=10.0.0.7",
    "config save a.cfg"};

// From a.cfg's state: alice made again with the same secret (a new cipher text, no change),
// tunnel 1 made again with one grandchild different, tunnel 2 gone, tunnel 3 new, a scalar
// and an indexed row changed.
const std::vector<std::string> kChanges = {
    "delete user index=1",
    "user name=alice password=s3cret level=admin index=1 createpersistent",
    "delete vpn index=1",
    "subnet prefix=10.1.0.0 length=17 store",
    "subnet prefix=10.2.0.0 length=8 store",
    "peer address=192.0.2.1 weight=5 store",
    "subnet prefix=10.3.0.0 store",
    "peer address=192.0.2.2 keyid=0a0b store",
    "vpn name=branch secret=abc index=1 createpersistent",
    "vpn reset",
    "delete vpn index=2",
    "vpn name=extra index=3 createpersistent",
    "vpn reset",
    "system location=here",
    "host index=7 hostname=y",
    "config save b.cfg"};

TEST_F(RollbackE2eTest, EveryTableKindComesBackByteForByteTouchingOnlyWhatDiffers) {
  kxtest::Outcome run = Agent(
      Join({kSetup,
            kChanges,
            {"config rollback a.cfg", "config save c.cfg", "mib get 1.3.6.1.4.1.99999.1.1.1.2",
             "config rollback b.cfg", "config save d.cfg", "config rollback b.cfg"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Removed user index=1.\n"
            "Removed vpn index=1 and its 5 child rows.\n"
            "Removed vpn index=2 and its 1 child row.\n"
            "Rolled back to a.cfg: 1 row made, 3 changed, 1 removed.\n"
            "1.3.6.1.4.1.99999.1.1.1.2 = STRING: bob\n"
            "Rolled back to b.cfg: 1 row made, 3 changed, 1 removed.\n"
            "The running configuration already is that of b.cfg; nothing was changed.\n");
  ASSERT_NE(Read("a.cfg"), Read("b.cfg"));
  EXPECT_EQ(Read("c.cfg"), Read("a.cfg"));
  EXPECT_EQ(Read("d.cfg"), Read("b.cfg"));
}

// Replaces the first line of text that equals from; its 1-based number in *number.
std::string Edit(const std::string& text, const std::string& from, const std::string& to,
                 int* number) {
  size_t at = 0;
  *number = 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (text.compare(at, end - at, from) == 0) {
      return text.substr(0, at) + to + text.substr(end);
    }
    at = end + 1;
    ++*number;
  }
  ADD_FAILURE() << "no line " << from;
  return text;
}

TEST_F(RollbackE2eTest, ARollbackThatCannotCompleteChangesNothingAndNamesTheLine) {
  ASSERT_EQ(Agent(kSetup).status, 0);
  const std::string saved = Read("a.cfg");
  struct Case {
    std::string from, to;  // the line of a.cfg to edit
    std::string expected;  // in the error output; LINE stands for the edited line's number
  };
  const Case cases[] = {
      // A grandchild's value out of range, inside a row that differs and is made again.
      {"subnet length=16", "subnet length=99", "bad.cfg:LINE: "},
      {"subnet length=16", "subnet length=99",
       "Cannot roll back to bad.cfg: line LINE (vpn index=1) failed; nothing was changed.\n"},
      // A secret that cannot be deciphered: its row counts as changed and cannot be made.
      {"user level=admin", "user password@=AAAA",
       "Cannot roll back to bad.cfg: line LINE (user index=1) failed; nothing was changed.\n"},
      // A row of an indexed table cannot be removed; nothing is tried.
      {"host index=7", "",
       "Cannot roll back to bad.cfg: host index=7 is not in it and a row of an indexed table "
       "cannot be removed; nothing was changed.\n"},
      // Not a saved configuration.
      {"system location=\"\"", "config save x.cfg",
       "Cannot roll back to bad.cfg:LINE: \"config\" is not a table's command (a saved "
       "configuration holds only those); nothing was changed.\n"},
  };
  for (const Case& c : cases) {
    int number = 0;
    std::string text = Edit(saved, c.from, c.to, &number);
    if (c.from == "host index=7") {  // the whole row goes, up to the table's blank line
      size_t at = saved.find("host index=7\n");
      text = saved.substr(0, at) + saved.substr(saved.find("\n\n", at) + 1);
    }
    Write("bad.cfg", text);
    kxtest::Outcome run =
        Agent(Join({kSetup, kChanges, {kWalk, "config rollback bad.cfg", kWalk}}));
    EXPECT_EQ(run.status, 1) << c.to;
    // The two walks, before and after, are the same: after the changes' own lines, the
    // output is one walk twice.
    const std::string walks = run.out.substr(run.out.find("1.3.6.1"));
    ASSERT_EQ(walks.size() % 2, 0u) << run.out;
    const std::string before = walks.substr(0, walks.size() / 2);
    EXPECT_EQ(walks.substr(walks.size() / 2), before) << c.to;
    EXPECT_NE(before.find("STRING: extra"), std::string::npos);  // the changes are still there
    std::string expected = c.expected;
    size_t line = expected.find("LINE");
    if (line != std::string::npos) expected.replace(line, 4, std::to_string(number));
    EXPECT_NE(run.err.find(expected), std::string::npos) << c.to << "\n" << run.err;
    EXPECT_FALSE(kxtest::Exists(dir_ + "/x.cfg"));
  }
}

TEST_F(RollbackE2eTest, AnAtomicScriptTakesEffectWholeOrNotAtAll) {
  // CR LF line ends, as a script written elsewhere has them.
  Write("ok.txt", "user name=dan createpersistent\r\nhost index=9 hostname=z address=10.0.0.1\r\n");
  kxtest::Outcome run = Agent(Join({kSetup, {"config execute --atomic ok.txt", kWalk}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Executed ok.txt atomically: 2 lines.\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("STRING: dan"), std::string::npos);
  EXPECT_NE(run.out.find("STRING: z"), std::string::npos);

  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"user name=dan createpersistent\nvpn mtu=1 name=q createpersistent\nhost index=9 "
       "hostname=z address=10.0.0.1\n",
       "Cannot execute bad.txt atomically: line 2 failed; nothing was changed.\n"},
      {"user name=dan createpersistent\nconfig save x.cfg\n",
       "bad.txt:2: Cannot save inside an atomic change: what it would write may still be "
       "undone.\n"},
      {"user name=dan createpersistent\nconfig rollback a.cfg\n",
       "bad.txt:2: Cannot roll back to a.cfg: another all-or-nothing change is in progress; "
       "nothing was changed.\n"},
      {"user name=dan createpersistent\nquit\n",
       "bad.txt:2: quit cannot run inside an atomic script.\n"},
      {"user name=dan createpersistent\nnope\n", "bad.txt:2: Unknown command \"nope\".\n"},
  };
  for (const Case& c : cases) {
    Write("bad.txt", c.script);
    run = Agent(Join({kSetup, {kWalk, "config execute --atomic bad.txt", kWalk}}));
    EXPECT_EQ(run.status, 1) << c.script;
    ASSERT_EQ(run.out.size() % 2, 0u) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() / 2), run.out.substr(0, run.out.size() / 2));
    EXPECT_EQ(run.out.find("STRING: dan"), std::string::npos) << c.script;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.script << "\n" << run.err;
    EXPECT_FALSE(kxtest::Exists(dir_ + "/x.cfg"));
  }
}

TEST_F(RollbackE2eTest, BadArgumentsGetOneLineAndChangeNothing) {
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"config rollback", "Usage: config rollback <version>|<file>\n"},
      {"config rollback a b", "Usage: config rollback <version>|<file>\n"},
      {"config rollback 3",
       "Cannot roll back to version 3: there is no version 3 of kxagent.cfg; no versions are "
       "kept (config history lists them)\n"},
      {"config rollback missing.cfg", "Cannot roll back to missing.cfg: cannot read"},
      {"config execute --atomic", "Usage: config execute [--atomic] <file>\n"},
      {"config execute --atomic missing.txt", "Cannot execute missing.txt atomically: cannot read"},
      // Never a read without end, nor a wait for a FIFO's writer.
      {"config rollback /dev/zero",
       "Cannot roll back to /dev/zero: cannot read: not a regular file; nothing was changed.\n"},
      {"config execute --atomic fifo",
       "Cannot execute fifo atomically: cannot read: not a regular file; nothing was changed.\n"},
      {"config confirm", "Nothing to confirm: no config confirm-within is pending.\n"},
      {"config confirm-within 0", "Usage: config confirm-within <minutes>"},
      {"config confirm-within -1", "Usage: config confirm-within <minutes>"},
      {"config confirm-within 1e3", "Usage: config confirm-within <minutes>"},
      {"config confirm-within 10081", "Usage: config confirm-within <minutes>"},
  };
  for (const Case& c : cases) {
    kxtest::Outcome run = Agent({c.line});
    EXPECT_EQ(run.status, 1) << c.line;
    EXPECT_EQ(run.out, "") << c.line;
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << c.line << "\n" << run.err;
  }
}

}  // namespace
