// The engine state file: identity kept across starts, boots counted, bad files refused whole.

#include "engine_state.h"

#include <gtest/gtest.h>

#include <string>

#include "process_util.h"

namespace kxsnmp {
namespace {

// Each test gets its own temporary directory, and path_ names a state file that does not exist at
// the start.
class EngineStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxsnmp_state_");
    ASSERT_NE(dir_, "");
    path_ = dir_ + "/engine";
  }
  // An ASSERT here fails the test when the directory cannot be removed.
  void TearDown() override { ASSERT_TRUE(kxtest::RemoveTree(dir_)); }

  std::string Read() { return kxtest::ReadFile(path_); }
  void Write(const std::string& text) { kxtest::WriteFile(path_, text); }

  std::string dir_, path_;
};

TEST_F(EngineStateTest, KeepsTheIdentityAndCountsEveryStart) {
  EngineState first, second;
  std::string error;
  // No file yet, so this start makes a new identity and counts boots 1.
  ASSERT_TRUE(AdvanceEngineState(kxagent::RealFileSystem(), path_, &first, &error)) << error;
  EXPECT_EQ(first.boots, 1u);
  ASSERT_GE(first.engineId.size(), 5u);
  // The first octet comes from kIdPrefix, whose high bit is the RFC 3411 format bit.
  EXPECT_EQ(first.engineId[0] & 0x80, 0x80) << "RFC 3411 format bit";
  ASSERT_TRUE(AdvanceEngineState(kxagent::RealFileSystem(), path_, &second, &error)) << error;
  EXPECT_EQ(second.boots, 2u);
  EXPECT_EQ(second.engineId, first.engineId);
  EXPECT_NE(Read().find("EngineBoots 2\n"), std::string::npos) << Read();

  // Two new engines do not share an identity.
  EngineState other;
  // A second file in the same directory must get its own random identity.
  ASSERT_TRUE(AdvanceEngineState(kxagent::RealFileSystem(), dir_ + "/other", &other, &error));
  EXPECT_NE(other.engineId, first.engineId);
}

TEST_F(EngineStateTest, RefusesABadFileAndLeavesItAlone) {
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"EngineID 8001869f05aa\n", "both needed"},
      {"EngineBoots 3\n", "both needed"},
      {"EngineID 80zz\nEngineBoots 3\n", "hexadecimal"},
      {"EngineID 8001\nEngineBoots 3\n", "5 to 32 octets"},
      {"EngineID 8001869f05aa\nEngineBoots -1\n", "0 to 2147483647"},
      {"EngineID 8001869f05aa\nEngineBoots 3 4\n", "malformed line"},
      {"EngineID 8001869f05aa\nEngineBoots 3\nColour blue\n", "unknown key 'Colour'"},
      {"EngineID 8001869f05aa\nEngineBoots 2147483647\n", "at its limit"},
  };
  // Each case writes its text anew, so one case cannot leave state for the next.
  for (const Case& c : cases) {
    Write(c.text);
    EngineState state;
    std::string error;
    EXPECT_FALSE(AdvanceEngineState(kxagent::RealFileSystem(), path_, &state, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    // The error must fit on one line, as the log expects.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A refused file must keep the exact bytes it had, including the case at the boots limit.
    EXPECT_EQ(Read(), c.text) << "the file is left as it was";
  }
}

}  // namespace
}  // namespace kxsnmp
