// "config confirm-within" in kxagent --service driven through kxsh: the service's event loop
// rolls an unconfirmed change back at the deadline by itself, nothing saves the change while
// it awaits confirmation (an explicit save is refused, AutoSave waits, a stop leaves it out),
// and a change confirmed in time stays and can be saved.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

using kxtest::Outcome;
using kxtest::ReadFile;

class ConfirmE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir_ = kxtest::MakeTempDir("kxservice_confirm_");
    ASSERT_NE(dir_, "");
    socket_ = Path("console.sock");
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void WriteSettings(const std::string& extra) {
    kxtest::WriteFile(Path("agent.ini"), "[agent]\nConfigFile=" + Path("saved.cfg") +
                                             "\nKeyFile=" + Path("agent.key") +
                                             "\nConsoleSocket=" + socket_ + "\n" + extra);
  }

  // Starts the service and waits until its socket answers.
  pid_t StartService() {
    pid_t pid = kxtest::Spawn({KXAGENT_BINARY, "--service", "--settings", "agent.ini"}, dir_,
                              Path("service.out"), Path("service.err"));
    running_.push_back(pid);
    EXPECT_TRUE(kxtest::WaitFor([&] { return Kxsh({"value"}).status == 0; }))
        << ReadFile(Path("service.err"));
    return pid;
  }

  int Stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // kxsh with each line as an --exec, in one session.
  Outcome Kxsh(const std::vector<std::string>& lines) {
    std::vector<std::string> argv = {KXSH_BINARY, "--socket", socket_};
    for (const std::string& line : lines) {
      argv.push_back("--exec");
      argv.push_back(line);
    }
    return kxtest::RunProgram(argv, dir_, Path("kxsh.out"), Path("kxsh.err"));
  }

  std::string dir_, socket_;
  std::vector<pid_t> running_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ConfirmE2eTest, AnUnconfirmedChangeIsRolledBackByTheServiceAtTheDeadline) {
  WriteSettings("");  // AutoSave is on for the service
  pid_t service = StartService();
  Outcome run = Kxsh({"user name=alice password=s3cret createpersistent", "config save"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string checkpoint = ReadFile(Path("saved.cfg"));
  ASSERT_TRUE(Has(checkpoint, "user name=alice"));

  // 0.05 minutes: three seconds, longer than AutoSave's settling time (2 s).
  run = Kxsh({"config confirm-within 0.05", "vpn name=trial createpersistent", "config save",
              "config status"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.out, "Checkpoint taken. Unless config confirm runs by ")) << run.out;
  EXPECT_TRUE(Has(run.err, "Cannot save while a change awaits confirmation (until ")) << run.err;
  EXPECT_TRUE(Has(run.err, "): run config confirm first.")) << run.err;
  EXPECT_TRUE(Has(run.out, "Confirmation pending: unless config confirm runs by ")) << run.out;
  EXPECT_TRUE(Has(Kxsh({"config show"}).out, "vpn name=trial"));

  ASSERT_TRUE(kxtest::WaitFor([&] {
    return Has(ReadFile(Path("service.err")),
               "Confirmation not given in time: rolled back to the checkpoint of ");
  }));
  EXPECT_TRUE(Has(ReadFile(Path("service.err")), "(0 made, 0 changed, 1 removed).\n"));
  run = Kxsh({"config show", "config status"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Has(run.out, "vpn name=trial")) << run.out;
  EXPECT_TRUE(Has(run.out, "user name=alice")) << run.out;
  EXPECT_FALSE(Has(run.out, "Confirmation pending")) << run.out;
  EXPECT_FALSE(Has(ReadFile(Path("saved.cfg")), "vpn name=trial"));
  EXPECT_EQ(Kxsh({"config confirm"}).err,
            "Nothing to confirm: no config confirm-within is pending.\n");
  EXPECT_EQ(Stop(service), 0);
}

TEST_F(ConfirmE2eTest, ARestartComesBackToTheCheckpointAndAConfirmedChangeStays) {
  WriteSettings("AutoSave=off\n");
  pid_t service = StartService();
  // Unsaved when the checkpoint is taken: it is saved first, so a restart comes back to it.
  Outcome run = Kxsh({"user name=alice password=s3cret createpersistent",
                      "config confirm-within 10", "vpn name=trial createpersistent"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(ReadFile(Path("saved.cfg")), "user name=alice"));
  EXPECT_EQ(Stop(service), 0);
  EXPECT_FALSE(Has(ReadFile(Path("saved.cfg")), "vpn name=trial"));

  service = StartService();
  run = Kxsh({"config show"});
  EXPECT_TRUE(Has(run.out, "user name=alice")) << run.out;
  EXPECT_FALSE(Has(run.out, "vpn name=trial")) << run.out;

  // A second confirm-within moves the deadline; config confirm keeps the change.
  run = Kxsh({"config confirm-within 0.05", "vpn name=kept createpersistent",
              "config confirm-within 10", "config confirm", "config save"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "Confirmation deadline moved to ")) << run.out;
  EXPECT_TRUE(Has(run.out, "Change confirmed; the checkpoint is dropped.\n")) << run.out;
  sleep(4);  // past the first deadline, which the second replaced
  EXPECT_TRUE(Has(Kxsh({"config show"}).out, "vpn name=kept"));
  EXPECT_TRUE(Has(ReadFile(Path("saved.cfg")), "vpn name=kept"));
  EXPECT_FALSE(Has(ReadFile(Path("service.err")), "rolled back"));

  // Rollback and atomic scripts through a session: the service reads the files.
  kxtest::WriteFile(Path("more.txt"), "vpn name=more createpersistent\nvpn reset\n");
  run = Kxsh({"config execute --atomic " + Path("more.txt"), "config rollback " + Path("saved.cfg"),
              "config show"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "Executed " + Path("more.txt") + " atomically: 2 lines.\n" +
                               "Rolled back to " + Path("saved.cfg") +
                               ": 0 rows made, 0 changed, 1 removed.\n"))
      << run.out;
  EXPECT_FALSE(Has(run.out, "vpn name=more")) << run.out;
  EXPECT_EQ(Stop(service), 0);
}

}  // namespace
