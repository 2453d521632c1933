// Saving with a comment, the history and diffs through kxsh sessions of a real kxagent
// --service: the history names the session's user, a diff shows what a save would change, and
// Tab completes version numbers and file names.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actor.h"
#include "console_client.h"
#include "process_util.h"

namespace kxservice {
namespace {

using kxtest::Outcome;
using kxtest::ReadFile;
using kxtest::WriteFile;

// Each test gets its own temporary folder and one kxagent --service. The test drives it through
// kxsh runs and a ConsoleClient on the socket that agent.ini names.
class HistoryE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    dir_ = kxtest::MakeTempDir("kxservice_history_");
    ASSERT_NE(dir_, "");
    socket_ = Path("console.sock");
    // AutoSave=off means only explicit "config save" lines write saved.cfg. The test later expects
    // versions 1 and 2 to be kept.
    WriteFile(Path("agent.ini"),
              "[agent]\nConfigFile=" + Path("saved.cfg") + "\nKeyFile=" + Path("agent.key") +
                  "\nConsoleSocket=" + socket_ + "\nAutoSave=off\nConfigHistory=2\n");
  }
  void TearDown() override {
    // service_ is set only by StartService. Reaping after SIGKILL leaves no child behind before
    // the folder is removed.
    if (service_ > 0) {
      kill(service_, SIGKILL);
      waitpid(service_, nullptr, 0);
    }
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void StartService() {
    // Removing the old log makes sure "serving the console" is matched from this start's output
    // only.
    unlink(Path("service.err").c_str());
    // The service runs inside dir_, so the relative "agent.ini" resolves to the file SetUp wrote.
    service_ = kxtest::Spawn({KXAGENT_BINARY, "--service", "--settings", "agent.ini"}, dir_,
                             Path("service.out"), Path("service.err"));
    ASSERT_TRUE(kxtest::WaitFor([&] {
      return ReadFile(Path("service.err")).find("serving the console") != std::string::npos;
    })) << ReadFile(Path("service.err"));
  }

  // Every line becomes its own --exec, so one kxsh run carries all of them in order.
  Outcome Kxsh(const std::vector<std::string>& lines) {
    std::vector<std::string> args = {KXSH_BINARY, "--socket", socket_};
    for (const std::string& line : lines) args.insert(args.end(), {"--exec", line});
    return kxtest::RunProgram(args, dir_, Path("kxsh.out"), Path("kxsh.err"), "");
  }

  std::string dir_, socket_;
  pid_t service_ = -1;
};

TEST_F(HistoryE2eTest, SessionsSaveWithCommentsAndSeeHistoryAndDiffs) {
  StartService();
  // The history's author column is expected to show the user running the test, prefixed with
  // "session ".
  const std::string who = "session " + kxagent::UserName(getuid());
  Outcome run = Kxsh({"user name=ann password=pw1 owner=ops create",
                      "config save comment \"first user\"", "config diff"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");  // saved: nothing differs

  run = Kxsh({"vpn name=t1 owner=ops create", "config diff", "config status"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only the text up to and including " since " is compared, since " since " is 7 characters.
  // Whatever follows is not checked. The secret is shown masked as "<secret>".
  EXPECT_EQ(run.out.substr(0, run.out.find(" since ") + 7),
            "added vpn index=1:\n+ vpn reset\n+ vpn name=t1\n+ vpn secret@=<secret>\n"
            "+ vpn mtu=1500\n+ vpn create index=1 owner=ops\n+ vpn reset\nUnsaved changes since ")
      << run.out;

  // The password changed over the MIB, as a manager would change it.
  run = Kxsh({"config save comment \"added t1\"", "mib set 1.3.6.1.4.1.99999.1.1.2.1 s pw2",
              "config save", "config history", "config diff 1", "config diff 1 2"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string out = run.out;
  // Parsing starts at the listing's header, which skips output echoed by the earlier lines.
  // lines[0] is the header.
  size_t listing = out.find("Version  Saved");
  ASSERT_NE(listing, std::string::npos) << out;
  std::vector<std::string> lines;
  for (size_t at = listing; at < out.size();) {
    size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(lines.size(), 4u) << out;
  // The newest save is listed as "current", with no comment, above the numbered versions: "added
  // t1" is 2 and "first user" is 1.
  EXPECT_EQ(lines[1].substr(0, 9), "current  ");
  EXPECT_EQ(lines[1].substr(30), who) << out;
  EXPECT_EQ(lines[2].substr(0, 9), "2        ");
  // The author column is padded with spaces to 22 characters before the quoted comment. For
  // example, a 15-character who gets 7 spaces.
  EXPECT_EQ(lines[2].substr(30), std::string(who).append(22 - who.size(), ' ') + "\"added t1\"");
  EXPECT_EQ(lines[3].substr(30), std::string(who).append(22 - who.size(), ' ') + "\"first user\"");
  // Version 1 (ann alone) against the running rows, then against version 2 (ann and t1).
  EXPECT_EQ(out.substr(out.find("changed user index=1:")),
            "changed user index=1:\n! user password@=<changed>\nadded vpn index=1:\n"
            "+ vpn reset\n+ vpn name=t1\n+ vpn secret@=<secret>\n+ vpn mtu=1500\n"
            "+ vpn create index=1 owner=ops\n+ vpn reset\n"
            "added vpn index=1:\n+ vpn reset\n+ vpn name=t1\n+ vpn secret@=<secret>\n"
            "+ vpn mtu=1500\n+ vpn create index=1 owner=ops\n+ vpn reset\n");
  // Neither pw1 nor pw2 appears anywhere from the listing on, so history and diffs never print a
  // password.
  EXPECT_EQ(out.find("pw", listing), std::string::npos) << out;  // after the set's echo

  // Tab after "config diff " offers the versions and the files of the service's folder.
  ConsoleClient client;
  std::string error;
  // ConsoleClient asks for completions directly, as Tab in a session would.
  ASSERT_TRUE(client.Connect(socket_, &error)) << error;
  std::vector<std::string> words;
  // Only these four entries are checked for presence; other entries may also be offered.
  ASSERT_TRUE(client.Complete("config diff ", &words, &error)) << error;
  for (const char* word : {"1", "2", "agent.ini", "saved.cfg"}) {
    EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
  }
  ASSERT_TRUE(client.Complete("config diff 1 ", &words, &error)) << error;
  // Once a first version is given, the second argument offers exactly the kept versions, in order.
  EXPECT_EQ(words, (std::vector<std::string>{"1", "2"}));

  run = Kxsh({"config diff 7"});
  // A version outside the kept range fails with status 1 and one line naming the file and the
  // range.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot compare: there is no version 7 of " + Path("saved.cfg") +
                         "; the versions kept are 1 to 2 (config history lists them)\n");
}

}  // namespace
}  // namespace kxservice
