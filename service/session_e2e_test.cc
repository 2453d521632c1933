// kxagent --service with kxsh sessions, as operators use them: the exit statuses of kxsh for
// lines that fail, what one session gives a table staying its own, and a service that reads its
// settings again on SIGHUP. Real processes on a socket in a temporary folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console_client.h"
#include "console_test_util.h"
#include "process_util.h"

namespace kxservice {
namespace {

using kxtest::Outcome;
using kxtest::ReadFile;
using kxtest::WriteFile;

class SessionE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir_ = kxtest::MakeTempDir("kxservice_session_");
    ASSERT_NE(dir_, "");
    socket_ = Path("console.sock");
    kxtest::KeepNetSnmpToolsIn(Path("tools"));
    WriteSettings("");
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // agent.ini: the files in the test folder, and extra lines of [agent].
  void WriteSettings(const std::string& extra) {
    WriteFile(Path("agent.ini"), "[agent]\nConfigFile=" + Path("saved.cfg") +
                                     "\nKeyFile=" + Path("agent.key") +
                                     "\nConsoleSocket=" + socket_ + "\n" + extra);
  }

  // Starts the service and waits until its socket answers.
  pid_t StartService(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {KXAGENT_BINARY, "--service", "--settings", "agent.ini"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The child truncates the file only after the fork: an earlier run's lines must not pass
    // for this one's.
    unlink(Path("service.err").c_str());
    pid_t pid = kxtest::Spawn(argv, dir_, Path("service.out"), Path("service.err"));
    running_.push_back(pid);
    EXPECT_TRUE(kxtest::WaitFor([&] {
      return ReadFile(Path("service.err")).find("serving the console") != std::string::npos;
    })) << ReadFile(Path("service.err"));
    return pid;
  }

  // Sends a signal and waits for the exit status (-1: killed by a signal).
  int Stop(pid_t pid, int signo = SIGTERM) {
    kill(pid, signo);
    int status = 0;
    waitpid(pid, &status, 0);
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Outcome Kxsh(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {KXSH_BINARY, "--socket", socket_});
    return kxtest::RunProgram(args, dir_, Path("kxsh.out"), Path("kxsh.err"), input);
  }

  // A session's reply to one line as one text: output, messages as <level>text, and whether
  // the line ran without errors.
  static std::string Reply(ConsoleClient& client, const std::string& line) {
    std::string text, error;
    ConsoleClient::LineReply reply;
    if (!RunLineAsText(client, line, &text, &reply, &error)) return "error: " + error;
    return text + (reply.ran && reply.errorLines == 0 ? "[ok]" : "[failed]");
  }

  std::string dir_, socket_;
  std::vector<pid_t> running_;
};

// "delete", "help TABLE" and the nearest-word hint reach a kxsh session as they do the local
// console: output to the session, errors to its standard error.
TEST_F(SessionE2eTest, DeleteHelpAndHintsWorkThroughKxsh) {
  pid_t service = StartService({"--no-config"});
  Outcome run =
      Kxsh({"--exec", "peer address=192.0.2.1 store", "--exec", "vpn name=a owner=ops create",
            "--exec", "delete vpn index=1", "--exec", "delete vpn index=1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Removed vpn index=1 and its 1 child row.\n");
  EXPECT_EQ(run.err, "Cannot delete vpn index=1: there is no such row.\n");
  run = Kxsh({"--exec", "help peer"});
  EXPECT_NE(run.out.find("verbs and keywords:\n  reset "), std::string::npos) << run.out;
  run = Kxsh({"--exec", "user crete"});
  EXPECT_EQ(run.err, "console: Unknown command \"crete\".\ndid you mean create?\n");
  EXPECT_EQ(Stop(service), 0);
}

// "?" through a session: the service answers a describe request with what the local prompt
// shows, each word with its meaning, while Tab's candidates stay the words alone.
TEST_F(SessionE2eTest, QuestionMarkThroughASessionGivesEachWordItsMeaning) {
  pid_t service = StartService({"--no-config"});
  ConsoleClient client;
  std::string error;
  ASSERT_TRUE(client.Connect(socket_, &error)) << error;
  std::vector<std::string> words, lines;
  ASSERT_TRUE(client.Complete("vpn createA", &words, &error)) << error;
  EXPECT_EQ(words, (std::vector<std::string>{"createAndGo", "createAndWait"}));
  ASSERT_TRUE(client.Describe("vpn createA", &lines, &error)) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "createAndGo         the same as create",
                       "createAndWait       creates a row with the values given, not yet active"}));
  ASSERT_TRUE(client.Describe("user le", &lines, &error)) << error;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("level=", 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), std::string("level=").size()) << lines[0];
  client.Close();
  EXPECT_EQ(Stop(service), 0);
}

TEST_F(SessionE2eTest, KxshExitsWithOneWhenALineFailed) {
  pid_t service = StartService({"--no-config"});
  WriteFile(Path("bad.txt"), "user reset\nuser name=carol level=7 create\nvalue\n");
  WriteFile(Path("good.txt"), "user reset\nsystem contact=ops\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  const std::string refused = "console: Integer value for level outside allowable range (1 - 3)\n";
  const std::vector<Case> cases = {
      {"--exec", {"--exec", "user name=carol level=7 create"}, "", 1, refused},
      {"script",
       {"bad.txt"},
       "",
       1,
       "bad.txt:2: " + refused + "1 line of \"bad.txt\" failed: bad.txt:2.\n"},
      {"pipe", {}, "user name=carol level=7 create\n", 1, refused},
      {"good lines", {"--exec", "user reset", "--exec", "system contact=x"}, "", 0, ""},
      {"good script", {"good.txt"}, "", 0, ""},
  };
  for (const Case& c : cases) {
    Outcome run = Kxsh(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  EXPECT_EQ(Stop(service), 0);
}

// SIGHUP reads the settings again: a new community takes effect while a session stays
// connected and SNMP keeps its port; a file with a typo keeps the settings in force.
TEST_F(SessionE2eTest, SighupChangesTheCommunityAndKeepsSessions) {
  WriteSettings("SnmpReadCommunity = old\n");
  pid_t service = StartService({"--no-config", "--snmp", "udp:127.0.0.1:0"});
  std::string endpoint = kxtest::SnmpEndpointIn(ReadFile(Path("service.out")));
  ASSERT_NE(endpoint, "");
  auto get = [&](const std::string& community) {
    return kxtest::Shell("snmpgetnext -v2c -c " + community + " -On -t 1 -r 0 " + endpoint +
                         " 1.3.6.1.4.1.99999")
        .status;
  };
  ConsoleClient session;
  std::string error;
  ASSERT_TRUE(session.Connect(socket_, &error)) << error;
  EXPECT_EQ(Reply(session, "user name=kept level=admin"), "[ok]");
  EXPECT_EQ(get("old"), 0);
  EXPECT_NE(get("new"), 0);

  WriteSettings("SnmpReadCommunity = new\nLogLevel = 3\n");
  kill(service, SIGHUP);
  EXPECT_TRUE(kxtest::WaitFor([&] {
    return ReadFile(Path("service.err")).find("SIGHUP: read the settings again") !=
           std::string::npos;
  })) << ReadFile(Path("service.err"));
  EXPECT_EQ(get("new"), 0);
  EXPECT_NE(get("old"), 0);
  // The session is still there, with what it gave its table.
  EXPECT_EQ(Reply(session, "user createpersistent"), "[ok]");
  EXPECT_EQ(Reply(session, "mib get 1.3.6.1.4.1.99999.1.1.1.1"),
            "1.3.6.1.4.1.99999.1.1.1.1 = STRING: kept\n[ok]");

  WriteSettings("SnmpReadComunity = typo\n");
  kill(service, SIGHUP);
  EXPECT_TRUE(kxtest::WaitFor([&] {
    return ReadFile(Path("service.err")).find("the settings in force stay") != std::string::npos;
  }));
  EXPECT_NE(ReadFile(Path("service.err"))
                .find("agent.ini:5: unknown key SnmpReadComunity in [agent]; did you mean "
                      "SnmpReadCommunity?"),
            std::string::npos)
      << ReadFile(Path("service.err"));
  EXPECT_EQ(get("new"), 0);
  EXPECT_EQ(Reply(session, "value"), "1\n[ok]");
  EXPECT_EQ(Stop(service), 0);
  EXPECT_FALSE(kxtest::Exists(socket_));
}

// A row a manager creates over SNMP is in the file after SIGTERM, with nobody typing
// "config save": the service saves what is unsaved when it stops (AutoSave, on by default).
TEST_F(SessionE2eTest, ARowSetOverSnmpSurvivesSigtermAndARestart) {
  WriteSettings("SnmpReadCommunity = kx-read\nSnmpWriteCommunity = kx-write\n");
  pid_t service = StartService({"--snmp", "udp:127.0.0.1:0"});
  std::string endpoint = kxtest::SnmpEndpointIn(ReadFile(Path("service.out")));
  ASSERT_NE(endpoint, "");
  const std::string vpn = "1.3.6.1.4.1.99999.2.1.1";
  Outcome set = kxtest::Shell("snmpset -v2c -c kx-write -On -t 2 -r 0 " + endpoint + " " + vpn +
                              ".6.5 i 4 " + vpn + ".1.5 s east");
  ASSERT_EQ(set.status, 0) << set.out;
  Outcome status = Kxsh({"--exec", "config status"});
  EXPECT_EQ(status.out.rfind("Unsaved changes since ", 0), 0u) << status.out;
  EXPECT_NE(status.out.find("AutoSave: on."), std::string::npos) << status.out;

  EXPECT_EQ(Stop(service), 0) << ReadFile(Path("service.err"));
  EXPECT_NE(ReadFile(Path("saved.cfg")).find("vpn name=east\n"), std::string::npos)
      << ReadFile(Path("service.err"));

  pid_t again = StartService({"--snmp", "udp:127.0.0.1:0"});
  Outcome get = Kxsh({"--exec", "mib get " + vpn + ".1.5", "--exec", "config status"});
  EXPECT_EQ(get.out, vpn + ".1.5 = STRING: east\nNo unsaved changes. ConfigFile: " +
                         Path("saved.cfg") + ". AutoSave: on.\n");
  EXPECT_EQ(Stop(again), 0);
}

// Changes are saved a few seconds after they settle, without a stop; a save that fails is
// logged and tried again until it works. With AutoSave off, nothing is written.
TEST_F(SessionE2eTest, AutoSaveRetriesAFailedSaveAndCanBeTurnedOff) {
  WriteFile(Path("agent.ini"), "[agent]\nConfigFile=" + Path("later/saved.cfg") + "\nKeyFile=" +
                                   Path("agent.key") + "\nConsoleSocket=" + socket_ + "\n");
  pid_t service = StartService();
  ASSERT_EQ(Kxsh({"--exec", "user name=ann createpersistent"}).status, 0);
  ASSERT_TRUE(kxtest::WaitFor([&] {
    return ReadFile(Path("service.err")).find("AutoSave: the save failed") != std::string::npos;
  })) << ReadFile(Path("service.err"));
  EXPECT_NE(ReadFile(Path("service.err")).find("Cannot save " + Path("later/saved.cfg")),
            std::string::npos);
  ASSERT_EQ(mkdir(Path("later").c_str(), 0755), 0);
  ASSERT_TRUE(kxtest::WaitFor([&] {
    return ReadFile(Path("later/saved.cfg")).find("user name=ann\n") != std::string::npos;
  })) << ReadFile(Path("service.err"));
  // The line is logged once the save has returned, a moment after the file is in place.
  EXPECT_TRUE(kxtest::WaitFor([&] {
    return ReadFile(Path("service.err")).find("AutoSave: saved after 1 failed try.") !=
           std::string::npos;
  })) << ReadFile(Path("service.err"));
  EXPECT_EQ(Kxsh({"--exec", "config status"}).out.rfind("No unsaved changes.", 0), 0u);
  EXPECT_EQ(Stop(service), 0);

  WriteSettings("AutoSave = off\n");
  service = StartService();
  ASSERT_EQ(Kxsh({"--exec", "user name=bob createpersistent"}).status, 0);
  EXPECT_EQ(Stop(service), 0);
  EXPECT_FALSE(kxtest::Exists(Path("saved.cfg")));
}

// What a session gives a table (values, index, owner, stored child entries) is its own: two
// sessions building a row each over interleaved lines get what each gave, and values left by a
// session that ended reach nobody's row.
TEST_F(SessionE2eTest, SessionsBuildTheirRowsApartAndLeaveNothingBehind) {
  pid_t service = StartService({"--no-config"});
  ConsoleClient a, b;
  std::string error;
  ASSERT_TRUE(a.Connect(socket_, &error)) << error;
  ASSERT_TRUE(b.Connect(socket_, &error)) << error;
  const std::vector<std::pair<ConsoleClient*, std::string>> lines = {
      {&a, "user name=alice"},
      {&b, "user name=bob owner=ops"},
      {&a, "user level=admin"},
      {&b, "user index=7"},
      {&a, "vpn name=east"},
      {&b, "vpn name=west"},
      {&a, "peer address=10.0.0.1 store"},
      {&a, "user createpersistent"},
      {&b, "user createpersistent"},
      {&a, "vpn createpersistent"},
      {&b, "vpn createpersistent"},
  };
  for (const auto& line : lines) EXPECT_EQ(Reply(*line.first, line.second), "[ok]") << line.second;
  const std::string user = "1.3.6.1.4.1.99999.1.1";
  EXPECT_EQ(Reply(a, "mib walk " + user + ".1") + Reply(a, "mib walk " + user + ".3") +
                Reply(a, "mib walk " + user + ".4"),
            user + ".1.1 = STRING: alice\n" + user + ".1.7 = STRING: bob\n[ok]" + user +
                ".3.1 = INTEGER: 3\n" + user + ".3.7 = INTEGER: 1\n[ok]" + user +
                ".4.1 = STRING: console\n" + user + ".4.7 = STRING: ops\n[ok]");
  // Only alice's tunnel got the peer alice's session stored.
  EXPECT_EQ(Reply(b, "mib walk 1.3.6.1.4.1.99999.2.2.1.1"),
            "1.3.6.1.4.1.99999.2.2.1.1.1.1 = IpAddress: 10.0.0.1\n[ok]");

  // The case from the field: values given in a session that then ends.
  ASSERT_EQ(Kxsh({"--exec", "user password=opsecret level=admin"}).status, 0);
  Outcome intern = Kxsh({"--exec", "user name=intern createpersistent", "--exec", "value"});
  ASSERT_EQ(intern.status, 0) << intern.err;
  std::string row = intern.out.substr(0, intern.out.size() - 1);
  EXPECT_EQ(Reply(a, "mib get " + user + ".2." + row) + Reply(a, "mib get " + user + ".3." + row),
            user + ".2." + row + " = STRING: \n[ok]" + user + ".3." + row + " = INTEGER: 1\n[ok]");
  EXPECT_EQ(Stop(service), 0);
}

}  // namespace
}  // namespace kxservice
