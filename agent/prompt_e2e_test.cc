// kxagent's console on a real terminal: tmux runs it on a pseudo-terminal of its own (a socket
// in the test's folder, so no other tmux is touched), keys are sent as a user types them and
// the screen is read back.

#include <gtest/gtest.h>

#include <string>

#include "process_util.h"

namespace {

class PromptE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxagent_prompt_");
    ASSERT_NE(dir_, "");
    tmux_ = "tmux -S " + dir_ + "/tmux.sock ";
  }
  void TearDown() override {
    kxtest::Shell(tmux_ + "kill-server");
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  // Starts kxagent in a fresh tmux session; after it ends, the pane shows its exit status.
  void StartAgent() {
    std::string command = std::string("cd ") + dir_ + " && " + KXAGENT_BINARY +
                          " --no-config; echo EXIT=$?; sleep 60";
    kxtest::Outcome started =
        kxtest::Shell(tmux_ + "new-session -d -x 120 -y 30 '" + command + "'");
    ASSERT_EQ(started.status, 0) << started.out;
    ASSERT_TRUE(WaitForScreen("kxagent>")) << Screen();
  }
  void Keys(const std::string& keys) { kxtest::Shell(tmux_ + "send-keys " + keys); }
  std::string Screen() { return kxtest::Shell(tmux_ + "capture-pane -p").out; }
  bool WaitForScreen(const std::string& text) {
    return kxtest::WaitFor([&] { return Screen().find(text) != std::string::npos; }, 10);
  }

  std::string dir_, tmux_;
};

TEST_F(PromptE2eTest, CtrlCAbandonsTheLineAndTheAgentGoesOn) {
  StartAgent();
  Keys("'user name=abandoned level=admin'");
  ASSERT_TRUE(WaitForScreen("level=admin"));
  Keys("C-c");
  ASSERT_TRUE(WaitForScreen("level=admin^C\nkxagent>")) << Screen();
  // The abandoned words are gone: the next line runs on its own, and the agent is alive.
  Keys("'mib get 1.3.6.1.4.1.99999.1.1.1.1' Enter");
  ASSERT_TRUE(WaitForScreen("= noSuchInstance")) << Screen();
  Keys("quit Enter");
  EXPECT_TRUE(WaitForScreen("EXIT=0")) << Screen();
}

// The prompt shows unsaved changes; the first quit over them only warns, a save clears the
// mark, and the second quit leaves without saving what came after.
TEST_F(PromptE2eTest, UnsavedChangesMarkThePromptAndTheFirstQuitWarns) {
  StartAgent();
  Keys("'user name=kept createpersistent' Enter");
  ASSERT_TRUE(WaitForScreen("kxagent*>")) << Screen();
  Keys("'config status' Enter");
  ASSERT_TRUE(WaitForScreen("AutoSave: off.")) << Screen();
  EXPECT_NE(Screen().find("Unsaved changes since "), std::string::npos) << Screen();
  Keys("quit Enter");
  ASSERT_TRUE(WaitForScreen("or quit again to leave without them.")) << Screen();
  Keys("'config save' Enter");
  Keys("'mib get 1.3.6.1.4.1.99999.1.1.1.1' Enter");
  ASSERT_TRUE(WaitForScreen("= STRING: kept\nkxagent>")) << Screen();
  Keys("'user name=dropped createpersistent' Enter");
  ASSERT_TRUE(WaitForScreen("dropped createpersistent\nkxagent*>")) << Screen();
  Keys("C-d");
  // The end of input warns as quit did: a second warning on the screen.
  auto warnings = [&] {
    std::string screen = Screen();
    size_t n = 0;
    for (size_t at = 0; (at = screen.find("leave without them.", at)) != std::string::npos; ++at) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(kxtest::WaitFor([&] { return warnings() == 2; }, 10)) << Screen();
  Keys("quit Enter");
  EXPECT_TRUE(WaitForScreen("EXIT=0")) << Screen();
  std::string saved = kxtest::ReadFile(dir_ + "/kxagent.cfg");
  EXPECT_NE(saved.find("user name=kept\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("dropped"), std::string::npos) << saved;
}

// "?" lists what may follow at the cursor, as Tab offers it, each word with what it means, and
// leaves the line as it was; inside quotes it is a character like any other. "help config"
// covers the host commands.
TEST_F(PromptE2eTest, QuestionMarkListsWhatMayFollowWithoutRunningTheLine) {
  StartAgent();
  Keys("'user le?'");
  ASSERT_TRUE(WaitForScreen(
      "kxagent> user le\n  level=              ENUM     what the user may do\nkxagent> user le"))
      << Screen();
  Keys("'vel=?'");
  ASSERT_TRUE(WaitForScreen("  level=admin\n  level=guest\n  level=operator\nkxagent> user level="))
      << Screen();
  Keys("'admin name=\"a?b\" createpersistent' Enter");
  Keys("'mib get 1.3.6.1.4.1.99999.1.1.1.1' Enter");
  ASSERT_TRUE(WaitForScreen("= STRING: a?b")) << Screen();
  Keys("'help config' Enter");
  ASSERT_TRUE(WaitForScreen("config status\n    Says whether")) << Screen();
  // Verbs and keywords, host commands and the tables "delete" takes, each with its meaning.
  Keys("'vpn create' C-u 'vpn createA?'");
  ASSERT_TRUE(
      WaitForScreen("  createAndGo         the same as create\n"
                    "  createAndWait       creates a row with the values given, not yet "
                    "active\nkxagent*> vpn createA"))
      << Screen();
  Keys("C-u 'config s?'");
  ASSERT_TRUE(WaitForScreen("  save                Saves every table's rows")) << Screen();
  Keys("C-u 'delete ?'");
  ASSERT_TRUE(
      WaitForScreen("  snmpview            Configure subtrees of the SNMP views, one per row.\n"
                    "  user                Configure local user accounts.\n"
                    "  vpn                 Configure VPN tunnels.\nkxagent*> delete"))
      << Screen();
}

}  // namespace
