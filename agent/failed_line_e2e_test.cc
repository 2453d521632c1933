// A line fails when the library or the agent reported an error while it ran, even where the
// command itself succeeded: kxagent's exit status says so for --exec lines, script files,
// "config execute" and a pipe, and every message a line of a file causes names FILE:LINE.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace {

class FailedLineE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_failed_line_");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  kxtest::Outcome Agent(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {KXAGENT_BINARY, "--no-config"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kxtest::RunProgram(argv, dir_, Path(".out"), Path(".err"), input);
  }

  std::string dir_;
};

// The library refuses the value, logs why and goes on: the command "succeeds", "?" is 0.
constexpr const char* kRefused = "user name=carol level=7 create";
constexpr const char* kRefusedMessage =
    "console: Integer value for level outside allowable range (1 - 3)\n";

TEST_F(FailedLineE2eTest, ExitStatusIsOneWheneverALineFailed) {
  kxtest::WriteFile(Path("bad.txt"), std::string("user reset\n") + kRefused + "\nvalue\n");
  kxtest::WriteFile(Path("good.txt"), "user reset\nsystem contact=ops\nuser name=dan create\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  const std::vector<Case> cases = {
      {"--exec", {"--exec", kRefused}, "", 1},
      {"script file", {"bad.txt"}, "", 1},
      {"pipe", {}, std::string(kRefused) + "\n", 1},
      {"config execute", {"--exec", "config execute bad.txt"}, "", 1},
      {"a failed line among good ones", {"--exec", "user reset", "--exec", kRefused}, "", 1},
      // "?" is 0 after these too, yet nothing failed.
      {"reset and a scalar line", {"--exec", "user reset", "--exec", "system contact=x"}, "", 0},
      {"good script", {"good.txt"}, "", 0},
      {"good pipe", {}, "user reset\nsystem contact=x\n", 0},
  };
  for (const Case& c : cases) {
    kxtest::Outcome run = Agent(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
  }
}

TEST_F(FailedLineE2eTest, MessagesOfAFileNameItsLineAndTheFailedLinesAreCounted) {
  kxtest::WriteFile(Path("inner.txt"), std::string("# refused\n") + kRefused + "\nnosuch\n");
  kxtest::WriteFile(Path("outer.txt"), "user reset\nconfig execute inner.txt\n");
  kxtest::Outcome run = Agent({"outer.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("inner.txt:2: ") + kRefusedMessage +
                         "inner.txt:3: Unknown command \"nosuch\".\n"
                         "outer.txt:2: 2 lines of \"inner.txt\" failed: inner.txt:2, inner.txt:3.\n"
                         "1 line of \"outer.txt\" failed: outer.txt:2.\n");
  // The same line typed is not in a file: no prefix.
  run = Agent({"--exec", kRefused});
  EXPECT_EQ(run.err, kRefusedMessage);
}

}  // namespace
