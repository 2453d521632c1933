// "delete TABLE index=N" in the real kxagent: one row of a status table goes with every row
// below it, the other rows stay, and a line that names no such row fails with one line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace {

// Each test gets a fresh temporary directory that holds the agent's captured output and is deleted
// afterwards; a failed removal fails the test.
class DeleteE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_delete_");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  // Runs a new agent with no configuration and passes each line as its own --exec argument, so no
  // state carries over between runs and every run must replay kTunnels itself.
  kxtest::Outcome Agent(const std::vector<std::string>& lines) {
    std::vector<std::string> argv = {KXAGENT_BINARY, "--no-config"};
    for (const std::string& line : lines) {
      argv.push_back("--exec");
      argv.push_back(line);
    }
    return kxtest::RunProgram(argv, dir_, dir_ + "/.out", dir_ + "/.err", "");
  }

  std::string dir_;
};

// Tunnel 1 has two peers with three subnets between them; tunnel 2 one peer.
const std::vector<std::string> kTunnels = {"subnet prefix=10.1.0.0 length=16 store",
                                           "subnet prefix=10.2.0.0 store",
                                           "peer address=192.0.2.1 store",
                                           "subnet prefix=10.3.0.0 length=8 store",
                                           "peer address=192.0.2.2 store",
                                           "vpn name=a owner=ops create",
                                           "vpn reset",
                                           "peer address=192.0.2.9 store",
                                           "vpn name=b owner=ops create",
                                           "vpn reset"};
constexpr const char* kVpnTree = "1.3.6.1.4.1.99999.2";

// Takes lines by value, so the shared kTunnels list stays unchanged while a copy gets the extra
// lines appended.
std::vector<std::string> With(std::vector<std::string> lines,
                              const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

TEST_F(DeleteE2eTest, ARowGoesWithItsChildRowsAndTheOthersStay) {
  // The walk with nothing deleted is only a baseline: the walk after the deletion must come out
  // shorter than this one.
  kxtest::Outcome before = Agent(With(kTunnels, {std::string("mib walk ") + kVpnTree}));
  ASSERT_EQ(before.status, 0) << before.err;
  kxtest::Outcome run =
      Agent(With(kTunnels, {"delete vpn index=1", std::string("mib walk ") + kVpnTree}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Tunnel 1's two peers plus the three subnets between them make the count of 5.
  const std::string removed = "Removed vpn index=1 and its 5 child rows.\n";
  // The delete line is printed before the walk, so the walk output starts right after this exact
  // prefix.
  ASSERT_EQ(run.out.compare(0, removed.size(), removed), 0) << run.out;
  const std::string walk = run.out.substr(removed.size());
  // Whatever remains is tunnel 2's: its row, its peer (index 2.1) and nothing of tunnel 1.
  EXPECT_NE(walk.find("99999.2.1.1.1.2 = STRING: b"), std::string::npos) << walk;
  EXPECT_NE(walk.find("99999.2.2.1.1.2.1 = IpAddress: 192.0.2.9"), std::string::npos) << walk;
  // The trailing newline restricts the match to a whole value, so "a" cannot match inside some
  // longer string.
  EXPECT_EQ(walk.find("STRING: a\n"), std::string::npos) << walk;
  EXPECT_EQ(walk.find("192.0.2.1\n"), std::string::npos) << walk;
  EXPECT_EQ(walk.find("10.3.0.0"), std::string::npos) << walk;
  EXPECT_LT(walk.size(), before.out.size());

  // A row without children says only that; a user row (EntryStatus or RowStatus alike).
  run = Agent(With(kTunnels, {"delete vpn index=2", "user name=u owner=ops create", "user reset",
                              "delete user index=1", "mib walk 1.3.6.1.4.1.99999.1"}));
  EXPECT_EQ(run.status, 0) << run.err;
  // Tunnel 2 has one peer, so the singular form appears; the user row has no child tables, so its
  // message gets no suffix.
  EXPECT_EQ(run.out, "Removed vpn index=2 and its 1 child row.\nRemoved user index=1.\n");
}

TEST_F(DeleteE2eTest, WhatCannotBeDeletedFailsWithOneLineAndRemovesNothing) {
  struct Case {
    const char* line;
    const char* error;
  };
  // A vpn index of 0 falls below the table's lowest index, and "1x" fails the digits-only check.
  // The three unknown or non-status tables all get the same list of deletable tables.
  const Case cases[] = {
      {"delete vpn index=3", "Cannot delete vpn index=3: there is no such row.\n"},
      {"delete vpn index=0",
       "Cannot delete from vpn: \"index=0\" is not index=<n> with <n> from 1 to 2147483647.\n"},
      {"delete vpn index=1x",
       "Cannot delete from vpn: \"index=1x\" is not index=<n> with <n> from 1 to 2147483647.\n"},
      {"delete vpn name=a",
       "Cannot delete from vpn: \"name=a\" is not index=<n> with <n> from 1 to 2147483647.\n"},
      {"delete peer index=1",
       "Cannot delete from \"peer\": only rows of a status table (user, vpn, snmpview, "
       "snmpuser, snmpcommunity, snmpsink) can be deleted.\n"},
      {"delete system index=1",
       "Cannot delete from \"system\": only rows of a status table (user, vpn, snmpview, "
       "snmpuser, snmpcommunity, snmpsink) can be deleted.\n"},
      {"delete nosuch index=1",
       "Cannot delete from \"nosuch\": only rows of a status table (user, vpn, snmpview, "
       "snmpuser, snmpcommunity, snmpsink) can be deleted.\n"},
      {"delete vpn", "Usage: delete <table> index=<n>\n"},
  };
  const std::string walk = std::string("mib walk ") + kVpnTree;
  // Each failing line runs before the same walk, so output equal to this intact walk shows that
  // the failed line removed nothing.
  const kxtest::Outcome intact = Agent(With(kTunnels, {walk}));
  for (const Case& c : cases) {
    kxtest::Outcome run = Agent(With(kTunnels, {c.line, walk}));
    // Any line that logs an error makes the agent exit with status 1, even if the later walk
    // succeeds.
    EXPECT_EQ(run.status, 1) << c.line;
    EXPECT_EQ(run.err, c.error) << c.line;
    EXPECT_EQ(run.out, intact.out) << c.line;
  }
}

}  // namespace
