/*
 * Tests for Settings, all through its public calls. They cover flag parsing, lookups that ignore
 * case, and KXGetIniFlag reading the "agent" section of the process-wide CurrentSettings. They
 * also check that a file or text load applies all of its keys or none of them. File tests write a
 * temporary INI file in SetUp and remove it in TearDown.
 */
#include "kxrt/settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "korvax/kx_host.h"

namespace {

// GetFlag gives nullopt for "1x" because strtol stops before the end, for "" because it is empty,
// and for 99999999999 because it is past INT_MAX.
TEST(Settings, FlagsReadNumbersAndBooleanWordsOnly) {
  kxrt::Settings settings;
  std::string error;
  ASSERT_TRUE(
      settings.LoadString("[agent]\n"
                          "one = 1\n"
                          "minus = -7\n"
                          "Yes = YES\n"
                          "off = off\n"
                          "t = True\n"
                          "word = maybe\n"
                          "mixed = 1x\n"
                          "empty =\n"
                          "huge = 99999999999\n"
                          "[other]\n"
                          "elsewhere = 1\n",
                          &error))
      << error;
  struct Case {
    const char* key;
    std::optional<int> flag;
  } cases[] = {
      {"one", 1},
      {"minus", -7},
      {"yes", 1},
      {"OFF", 0},
      {"t", 1},
      {"word", std::nullopt},
      {"mixed", std::nullopt},
      {"empty", std::nullopt},
      {"huge", std::nullopt},
      {"elsewhere", std::nullopt},
      {"absent", std::nullopt},
  };
  // Keys are lowered both when stored and when looked up, so "OFF" finds "off". "elsewhere" gives
  // nullopt here because it sits in [other].
  for (const Case& c : cases) EXPECT_EQ(settings.GetFlag("agent", c.key), c.flag) << c.key;
  EXPECT_EQ(settings.Get("Agent", "WORD"), "maybe");
  EXPECT_EQ(settings.GetFlag("other", "elsewhere"), 1);
}

// This test changes the shared CurrentSettings, which nothing resets, so its keys remain for any
// later test in the same process.
TEST(Settings, KXGetIniFlagStoresOnlyWhenTheKeyHoldsAFlag) {
  kxrt::Settings& current = kxrt::CurrentSettings();
  current.Set("agent", "ConfigRemoveOnFail", "0");
  current.Set("agent", "Chatty", "very");
  current.Set("general", "Elsewhere", "1");
  int flag = 5;
  EXPECT_EQ(KXGetIniFlag("ConfigRemoveOnFail", &flag), 1);
  EXPECT_EQ(flag, 0);
  flag = 5;
  // A failed lookup never writes flag, so it is still 5 at the final check.
  EXPECT_EQ(KXGetIniFlag("Chatty", &flag), 0);
  EXPECT_EQ(KXGetIniFlag("Elsewhere", &flag), 0);
  EXPECT_EQ(KXGetIniFlag("NeverSet", &flag), 0);
  EXPECT_EQ(KXGetIniFlag(nullptr, &flag), 0);
  EXPECT_EQ(KXGetIniFlag("ConfigRemoveOnFail", nullptr), 0);
  EXPECT_EQ(flag, 5);
}

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    path_ = testing::TempDir() + "/kxsettings_" + std::to_string(getpid()) + ".ini";
  }
  void TearDown() override { unlink(path_.c_str()); }
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string path_;
};

TEST_F(SettingsFileTest, BadLineNamesFileAndLineAndChangesNothing) {
  kxrt::Settings settings;
  settings.Set("agent", "kept", "1");
  Write("[agent]\nkept = 2\nnew = 3\nthis line has no equals sign\n");
  std::string error;
  EXPECT_FALSE(settings.LoadFile(path_, &error));
  // inih returns the first bad line number (4), so the message starts with "path:4: ".
  EXPECT_EQ(error.rfind(path_ + ":4: ", 0), 0u) << error;
  EXPECT_EQ(settings.Get("agent", "kept"), "1");
  EXPECT_EQ(settings.Get("agent", "new"), std::nullopt);

  EXPECT_FALSE(settings.LoadString("[agent\n", &error));
  EXPECT_NE(error.find(":1: "), std::string::npos) << error;
}

TEST_F(SettingsFileTest, GoodFileAddsOverExistingKeys) {
  kxrt::Settings settings;
  settings.Set("agent", "kept", "1");
  settings.Set("agent", "replaced", "1");
  Write(
      "; comment\n[agent]\nreplaced = 3\nreplaced = 2 ; inline comment\n"
      "KeyFile = /var/lib/agent.key\n");
  std::string error;
  ASSERT_TRUE(settings.LoadFile(path_, &error)) << error;
  EXPECT_EQ(settings.Get("agent", "kept"), "1");
  // The later line wins, and the inline "; comment" is not part of the value.
  EXPECT_EQ(settings.Get("agent", "replaced"), "2");
  // Only the key is lowered; the value keeps its case.
  EXPECT_EQ(settings.Get("agent", "keyfile"), "/var/lib/agent.key");
}

TEST_F(SettingsFileTest, MissingFileIsOneClearError) {
  kxrt::Settings settings;
  std::string error;
  EXPECT_FALSE(settings.LoadFile(path_, &error));
  // ini_parse returns -1 when it cannot open the file, and the message adds strerror(errno).
  EXPECT_EQ(error, path_ + ": cannot open: No such file or directory");
}

}  // namespace
