// kxagent --service and kxsh as an operator runs them: real processes on a socket in a temporary
// folder, systemd's readiness protocol on a datagram socket of the test's own, signals to stop,
// an unprivileged user (setpriv) knocking at the door, and SNMP on a free loopback port read
// with the stock net-snmp tools (numeric OIDs, no MIB files).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console_client.h"
#include "console_test_util.h"
#include "process_util.h"

namespace kxservice {
namespace {

using kxtest::Exists;
using kxtest::Outcome;
using kxtest::ReadFile;
using kxtest::Shell;
using kxtest::WriteFile;

// A session's reply to one line as one text: output, messages as <level>text, and the status.
std::string Reply(ConsoleClient& client, const std::string& line) {
  std::string text, error;
  ConsoleClient::LineReply reply;
  bool ok = RunLineAsText(client, line, &text, &reply, &error);
  if (!ok) return "error: " + error;
  return text + (reply.ran ? "[ran]" : "[failed]");
}

class ServiceE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir_ = kxtest::MakeTempDir("kxservice_e2e_");
    ASSERT_NE(dir_, "");
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the unprivileged user must reach the socket
    socket_ = Path("console.sock");
    WriteFile(Path("agent.ini"), "[agent]\nConsoleOwner=admin\nConfigFile=" + Path("saved.cfg") +
                                     "\nKeyFile=" + Path("agent.key") + "\nConsoleSocket=" +
                                     socket_ + "\nSnmpReadCommunity=kx-read\n");
    // The net-snmp tools load no MIB files and keep their state in the test folder.
    ASSERT_TRUE(kxtest::KeepNetSnmpToolsIn(Path("tools")));
    // Stands in for systemd: the service sends its READY=1 and STOPPING=1 here.
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, Path("notify").c_str());
    ASSERT_EQ(bind(notify_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(notify_);
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts a program in the test folder; it finds "systemd" through NOTIFY_SOCKET.
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& outName,
              const std::string& errName, int stdinFd = -1) {
    return kxtest::Spawn(argv, dir_, Path(outName), Path(errName), stdinFd,
                         {{"NOTIFY_SOCKET", Path("notify")}});
  }

  // The next message the service sends to "systemd"; "" after 60 s without one.
  std::string Notification() {
    pollfd p{notify_, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return "";
    char text[4096];
    ssize_t n = recv(notify_, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
  }

  // Starts the service and waits until it says it is ready.
  pid_t StartService(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {KXAGENT_BINARY, "--service", "--settings", "agent.ini"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_t pid = Spawn(argv, "service.out", "service.err");
    running_.push_back(pid);
    std::string ready = Notification();
    EXPECT_EQ(ready.substr(0, 8), "READY=1\n") << ReadFile(Path("service.err"));
    EXPECT_NE(ready.find("MAINPID=" + std::to_string(pid)), std::string::npos) << ready;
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

  Outcome Wait(pid_t pid, const std::string& outName, const std::string& errName) {
    Outcome o = kxtest::Wait(pid);
    o.out = ReadFile(Path(outName));
    o.err = ReadFile(Path(errName));
    return o;
  }

  // Runs a program to its end with input on its standard input.
  Outcome Program(const std::vector<std::string>& argv, const std::string& input = "") {
    return kxtest::RunProgram(argv, dir_, Path("prog.out"), Path("prog.err"), input,
                              {{"NOTIFY_SOCKET", Path("notify")}});
  }

  Outcome Kxsh(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {KXSH_BINARY, "--socket", socket_});
    return Program(args, input);
  }

  // The SNMP endpoint the running service printed ("SNMP listening on ENDPOINT"), which it does
  // before it tells systemd it is ready; "" when there is none.
  std::string SnmpEndpoint() { return kxtest::SnmpEndpointIn(ReadFile(Path("service.out"))); }

  // A net-snmp tool against endpoint with the read community, numeric OIDs out.
  Outcome Snmp(const std::string& tool, const std::string& endpoint, const std::string& args) {
    return Shell(tool + " -v2c -c kx-read -On -t 2 -r 1 " + endpoint + " " + args);
  }

  std::string dir_, socket_;
  int notify_ = -1;
  std::vector<pid_t> running_;
};

TEST_F(ServiceE2eTest, SessionsShareTheTablesKeepTheirOwnResultsAndTheRowsSurviveARestart) {
  pid_t service = StartService({"--snmp", "udp:127.0.0.1:0"});
  std::string endpoint = SnmpEndpoint();
  ASSERT_NE(endpoint, "") << ReadFile(Path("service.out")) << ReadFile(Path("service.err"));
  struct stat info;
  ASSERT_EQ(lstat(socket_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);

  ConsoleClient a, b;
  std::string error;
  ASSERT_TRUE(a.Connect(socket_, &error)) << error;
  ASSERT_TRUE(b.Connect(socket_, &error)) << error;
  EXPECT_EQ(Reply(a, "user name=alice level=admin createpersistent"), "[ran]");
  EXPECT_EQ(Reply(b, "user name=bob level=operator owner=ops createpersistent"), "[ran]");
  EXPECT_EQ(Reply(a, "value"), "1\n[ran]");  // each session's "?" is its own last row
  EXPECT_EQ(Reply(b, "value"), "2\n[ran]");
  // A table command keeps what its session gave it until "reset".
  EXPECT_EQ(Reply(b, "user reset"), "[ran]");
  EXPECT_EQ(Reply(b, "user name=tmp create"), "[ran]");  // a temporary row: owner "admin~"
  EXPECT_EQ(Reply(a, "value"), "1\n[ran]");
  EXPECT_EQ(Reply(b, "value"), "3\n[ran]");
  // Errors reach the session that made them, and nobody else.
  EXPECT_EQ(Reply(a, "nope"), "<0>Unknown command \"nope\".\n[failed]");
  EXPECT_EQ(Reply(b, "mib walk 1.3.6.1.4.1.99999.1.1.4"),
            "1.3.6.1.4.1.99999.1.1.4.1 = STRING: admin\n"
            "1.3.6.1.4.1.99999.1.1.4.2 = STRING: ops\n"
            "1.3.6.1.4.1.99999.1.1.4.3 = STRING: admin~\n[ran]");

  // A manager sees the rows of both sessions, the temporary one too, as the sessions left them.
  const std::string user = "1.3.6.1.4.1.99999.1.1";
  Outcome names = Snmp("snmpwalk", endpoint, user + ".1");
  EXPECT_EQ(names.status, 0) << names.out;
  EXPECT_EQ(names.out, "." + user + ".1.1 = STRING: \"alice\"\n." + user +
                           ".1.2 = STRING: \"bob\"\n." + user + ".1.3 = STRING: \"tmp\"\n");
  Outcome cells =
      Snmp("snmpget", endpoint, user + ".3.1 " + user + ".3.2 " + user + ".4.2 " + user + ".4.3");
  EXPECT_EQ(cells.out, "." + user + ".3.1 = INTEGER: 3\n." + user + ".3.2 = INTEGER: 2\n." + user +
                           ".4.2 = STRING: \"ops\"\n." + user + ".4.3 = STRING: \"admin~\"\n");

  // Completion is answered by the service from the commands it has registered.
  std::vector<std::string> candidates;
  ASSERT_TRUE(a.Complete("us", &candidates, &error)) << error;
  EXPECT_EQ(candidates, std::vector<std::string>{"user"});
  ASSERT_TRUE(b.Complete("user le", &candidates, &error)) << error;
  EXPECT_EQ(candidates, std::vector<std::string>{"level="});
  ASSERT_TRUE(b.Complete("config s", &candidates, &error)) << error;
  EXPECT_EQ(candidates, (std::vector<std::string>{"save", "show", "status"}));

  Outcome save = Kxsh({"--exec", "config save"});
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.err, "Saved the configuration to " + Path("saved.cfg") + ".\n");
  EXPECT_EQ(save.out, "");

  // SIGTERM with SNMP on stops as cleanly as without.
  EXPECT_EQ(Stop(service), 0);
  EXPECT_EQ(Notification(), "STOPPING=1");
  EXPECT_FALSE(Exists(socket_)) << "the socket file is removed";
  EXPECT_NE(ReadFile(Path("service.err")).find("kxagent: stopping on SIGTERM\n"),
            std::string::npos);
  EXPECT_FALSE(a.Connect(socket_, &error));
  EXPECT_EQ(error,
            "no kxagent service is listening on " + socket_ + " (No such file or directory)");

  // Started again, the service has replayed the saved rows; the temporary one is gone. The
  // console and a manager see the same rows.
  pid_t again = StartService({"--snmp", "udp:127.0.0.1:0"});
  endpoint = SnmpEndpoint();
  ASSERT_NE(endpoint, "") << ReadFile(Path("service.out")) << ReadFile(Path("service.err"));
  Outcome walk = Kxsh(
      {"--exec", "mib walk 1.3.6.1.4.1.99999.1.1.1", "--exec", "mib walk 1.3.6.1.4.1.99999.1.1.4"});
  EXPECT_EQ(walk.status, 0) << walk.err;
  EXPECT_EQ(walk.out,
            "1.3.6.1.4.1.99999.1.1.1.1 = STRING: alice\n"
            "1.3.6.1.4.1.99999.1.1.1.2 = STRING: bob\n"
            "1.3.6.1.4.1.99999.1.1.4.1 = STRING: admin\n"
            "1.3.6.1.4.1.99999.1.1.4.2 = STRING: ops\n");
  Outcome table = Snmp("snmpwalk", endpoint, user);
  EXPECT_EQ(table.status, 0) << table.out;
  EXPECT_EQ(table.out, "." + user + ".1.1 = STRING: \"alice\"\n." + user +
                           ".1.2 = STRING: \"bob\"\n." + user + ".2.1 = \"\"\n." + user +
                           ".2.2 = \"\"\n." + user + ".3.1 = INTEGER: 3\n." + user +
                           ".3.2 = INTEGER: 2\n." + user + ".4.1 = STRING: \"admin\"\n." + user +
                           ".4.2 = STRING: \"ops\"\n." + user + ".5.1 = INTEGER: 1\n." + user +
                           ".5.2 = INTEGER: 1\n");
  EXPECT_EQ(Stop(again, SIGINT), 0);
  EXPECT_FALSE(Exists(socket_));
}

// A service that cannot have its SNMP port refuses to start, with one line, and leaves the
// console socket to the next one.
TEST_F(ServiceE2eTest, ATakenSnmpPortStopsTheStartWithOneLine) {
  int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string endpoint = "udp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  Outcome refused =
      Program({KXAGENT_BINARY, "--service", "--settings", "agent.ini", "--snmp", endpoint});
  close(taken);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "kxagent: cannot listen for SNMP on '" + endpoint + "': Address already in use\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(Exists(socket_)) << "the socket file is removed";
  // It never said it was ready; the next service takes the socket and the now free port.
  pid_t service = StartService({"--snmp", endpoint});
  EXPECT_EQ(SnmpEndpoint(), endpoint);
  EXPECT_EQ(Snmp("snmpget", endpoint, "1.3.6.1.4.1.99999.4.5.0").out,
            ".1.3.6.1.4.1.99999.4.5.0 = INTEGER: 2\n");
  EXPECT_EQ(Stop(service), 0);
}

// SNMP access made through kxsh works at once, and a removal that would leave no way to write
// over SNMP is refused in the session with its reason, as at the local console.
TEST_F(ServiceE2eTest, KxshConfiguresSnmpAccessThatTakesEffectAtOnce) {
  pid_t service = StartService({"--snmp", "udp:127.0.0.1:0"});
  const std::string endpoint = SnmpEndpoint();
  Outcome made = Kxsh({"--exec", "snmpcommunity name=kx-sh access=write createpersistent"});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(Shell("snmpset -v2c -c kx-sh -On -t 2 -r 1 " + endpoint +
                  " 1.3.6.1.4.1.99999.4.1.0 s via-kxsh")
                .status,
            0);
  Outcome refused = Kxsh({"--exec", "delete snmpcommunity index=1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE((refused.out + refused.err)
                .find("snmpcommunity index=1: refused: it would leave no community or SNMPv3 "
                      "user that may write to the agent"),
            std::string::npos)
      << refused.out << refused.err;
  EXPECT_EQ(Snmp("snmpget", endpoint, "1.3.6.1.4.1.99999.4.1.0").out,
            ".1.3.6.1.4.1.99999.4.1.0 = STRING: \"via-kxsh\"\n");
  EXPECT_EQ(Stop(service), 0);
}

// --version answers before anything starts: kxsh needs no service, and kxagent reads no
// settings and makes no key or configuration file.
TEST_F(ServiceE2eTest, BothProgramsNameTheProjectVersion) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{KXSH_BINARY, "--socket", socket_, "--version"}, "kxsh"},
      {{KXAGENT_BINARY, "--settings", Path("absent.ini"), "--version"}, "kxagent"},
  };
  for (const auto& c : cases) {
    Outcome run = Program(c.first);
    EXPECT_EQ(run.status, 0) << c.second;
    EXPECT_EQ(run.out, c.second + " (korvax) " KX_PROJECT_VERSION "\n");
    EXPECT_EQ(run.err, "");
  }
  for (const char* made : {"kxagent.key", "kxagent.cfg"}) {
    EXPECT_NE(access(Path(made).c_str(), F_OK), 0) << made;
  }
}

TEST_F(ServiceE2eTest, KxshExitsAsTheLocalConsoleDoes) {
  WriteFile(Path("good.txt"), "# a comment\nuser name=s1 createpersistent\nvalue\n");
  WriteFile(Path("bad.txt"), "value\nnope\nvalue x y\n");
  WriteFile(Path("quits.txt"), "value\nquit\nnope\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"--exec", "help user"}, ""},
      {{"--exec", "nope", "--exec", "value"}, ""},
      {{"good.txt"}, ""},
      {{"bad.txt", "--exec", "value"}, ""},
      {{"missing.txt"}, ""},
      {{"quits.txt", "--exec", "value"}, ""},
      {{}, "value\nuser name=\"unclosed\nhelp config save\n"},
      {{}, "value\nquit\nnope\n"},
      {{"--exec"}, ""},
      {{"--bogus"}, ""},
  };
  pid_t service = StartService({"--no-config"});
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name + "| " + c.input);
    // The local console on a fresh agent, then a fresh session of the service: the same rows
    // (each starts without any), the same output, messages and exit status.
    std::vector<std::string> local = {KXAGENT_BINARY, "--no-config", "--settings", "agent.ini"};
    local.insert(local.end(), c.args.begin(), c.args.end());
    Outcome expected = Program(local, c.input);
    Outcome got = Kxsh(c.args, c.input);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.out, expected.out);
    std::string err = got.err;
    for (const char* program : {"kxsh: ", "kxsh --help"}) {
      for (size_t at; (at = err.find(program)) != std::string::npos;) {
        err.replace(at, 4, "kxagent");
      }
    }
    EXPECT_EQ(err, expected.err);
    // The next case starts without rows and with the table commands reset, as a fresh agent.
    Kxsh({"--exec", "config clear \"\"", "--exec", "user reset"});
  }
  EXPECT_EQ(Stop(service), 0);

  Outcome none = Kxsh({"--exec", "value"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "kxsh: no kxagent service is listening on " + socket_ +
                          " (No such file or directory)\n");
}

TEST_F(ServiceE2eTest, OnATerminalKxshEditsCompletesAndKeepsHistory) {
  pid_t service = StartService({"--no-config"});
  int terminal = -1;
  pid_t client = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(client, 0);
  if (client == 0) {
    setenv("HOME", dir_.c_str(), 1);
    setenv("TERM", "dumb", 1);
    execl(KXSH_BINARY, KXSH_BINARY, "--socket", socket_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Reads what the terminal shows until it holds text (or 30 s pass).
  std::string screen;
  auto readUntil = [&](const std::string& text) {
    for (int i = 0; i < 300 && screen.find(text) == std::string::npos; ++i) {
      pollfd p{terminal, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char chunk[4096];
      ssize_t n = read(terminal, chunk, sizeof chunk);
      if (n <= 0) break;
      screen.append(chunk, static_cast<size_t>(n));
    }
    return screen.find(text) != std::string::npos;
  };
  ASSERT_TRUE(readUntil("kxagent> ")) << screen;
  // "us" and a tab become "user " (the service's answer); two tabs after "config s" list both.
  ASSERT_EQ(write(terminal, "us\t", 3), 3);
  EXPECT_TRUE(readUntil("user ")) << screen;
  ASSERT_EQ(write(terminal, "name=tty createpersistent\r", 27), 27);
  ASSERT_TRUE(readUntil("kxagent> ")) << screen;
  screen.clear();
  ASSERT_EQ(write(terminal, "config s\t\t", 10), 10);
  EXPECT_TRUE(readUntil("show")) << screen;
  EXPECT_NE(screen.find("save"), std::string::npos) << screen;
  ASSERT_EQ(write(terminal, "\x15value\r", 7), 7);  // ^U drops the half line
  EXPECT_TRUE(readUntil("\n1\r\n")) << screen;
  ASSERT_EQ(write(terminal, "quit\r", 5), 5);
  int status = 0;
  waitpid(client, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(Path(".kxsh_history")), "user name=tty createpersistent\nvalue\nquit\n");
  EXPECT_EQ(Stop(service), 0);
}

TEST_F(ServiceE2eTest, OnlyRootAndTheSocketsGroupGetIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as nobody (CI runs as root)";
  // The client runs as nobody, who cannot reach the build tree: it gets a copy of its own.
  ASSERT_EQ(system(("cp '" KXSH_BINARY "' '" + Path("kxsh") + "'").c_str()), 0);
  pid_t service = StartService();
  auto asNobody = [&](const std::string& groups) {
    return Program({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", groups, Path("kxsh"),
                    "--socket", socket_, "--exec", "value"});
  };
  Outcome stranger = asNobody("--clear-groups");
  EXPECT_EQ(stranger.status, 1);
  EXPECT_EQ(stranger.err, "kxsh: cannot connect to " + socket_ + ": Permission denied\n");

  // Even with the socket's mode opened up by mistake, the credentials keep strangers out.
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);
  stranger = asNobody("--clear-groups");
  EXPECT_EQ(stranger.status, 1);
  EXPECT_EQ(stranger.err,
            "kxsh: the service refused the session: permission denied: uid 65534 is neither root "
            "nor a member of the console group 0\n");
  EXPECT_NE(ReadFile(Path("service.err")).find("refused a console connection"), std::string::npos);

  ASSERT_EQ(chmod(socket_.c_str(), 0660), 0);
  Outcome member = asNobody("--groups=0");  // the socket's group, root's here
  EXPECT_EQ(member.status, 0) << member.err;
  EXPECT_EQ(member.out, "\n");
  EXPECT_EQ(Stop(service), 0);
}

TEST_F(ServiceE2eTest, BrokenAndVanishingClientsLeaveTheOthersWorking) {
  pid_t service = StartService();
  ConsoleClient good;
  std::string error;
  ASSERT_TRUE(good.Connect(socket_, &error)) << error;
  EXPECT_EQ(Reply(good, "user name=keep createpersistent"), "[ran]");

  // Garbage: the service says why and hangs up. ("G" is taken as the type, "ET /" as the
  // length.)
  ConsoleClient garbage;
  ASSERT_TRUE(garbage.Connect(socket_, &error)) << error;
  ASSERT_TRUE(garbage.SendRaw("GET / HTTP/1.1\r\n\r\n"));
  // The client writes its next line after the service has hung up (a loaded machine does
  // this at random): the service's reason must still reach it.
  usleep(300000);
  EXPECT_EQ(Reply(garbage, "value"),
            "error: the service ended the session: frame of 1163141167 bytes is over the limit "
            "of 16777216");

  // Going away in the middle of a frame, and right after a line whose reply is long.
  for (const std::string& bytes :
       {EncodeFrame(FrameType::kRunLine, "user name=half createpersistent").substr(0, 12),
        EncodeFrame(FrameType::kRunLine, "mib walk") + EncodeFrame(FrameType::kRunLine, "help")}) {
    ConsoleClient vanishing;
    ASSERT_TRUE(vanishing.Connect(socket_, &error)) << error;
    ASSERT_TRUE(vanishing.SendRaw(bytes));
    vanishing.Close();
  }
  EXPECT_EQ(Reply(good, "value"), "1\n[ran]");
  EXPECT_EQ(Reply(good, "mib walk 1.3.6.1.4.1.99999.1.1.1"),
            "1.3.6.1.4.1.99999.1.1.1.1 = STRING: keep\n[ran]");

  // kxsh tells when the service goes away under it.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t client = Spawn({KXSH_BINARY, "--socket", socket_}, "client.out", "client.err", fds[0]);
  close(fds[0]);
  ASSERT_EQ(write(fds[1], "value\n", 6), 6);
  // Its session's "?" is empty: one line feed once its first line has run.
  for (int i = 0; i < 600 && ReadFile(Path("client.out")).empty(); ++i) usleep(50000);
  EXPECT_EQ(ReadFile(Path("client.out")), "\n");
  EXPECT_EQ(Stop(service), 0);
  ASSERT_EQ(write(fds[1], "value\n", 6), 6);
  close(fds[1]);
  Outcome lost = Wait(client, "client.out", "client.err");
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.err, "kxsh: the service closed the connection\n");
}

TEST_F(ServiceE2eTest, ASecondServiceOnTheSameSocketRefusesToStart) {
  pid_t first = StartService();
  Outcome second = Program({KXAGENT_BINARY, "--service", "--settings", "agent.ini"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "kxagent: another kxagent is already serving the console socket " +
                            socket_ + " (" + socket_ + ".lock is locked)\n");
  // Also when named by --socket, and whatever its settings.
  second = Program({KXAGENT_BINARY, "--service", "--socket", socket_});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(Exists(socket_));
  Outcome still = Kxsh({"--exec", "value"});
  EXPECT_EQ(still.status, 0) << still.err;

  Outcome mixed = Program({KXAGENT_BINARY, "--service", "--exec", "value"});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.err, "kxagent: --service runs no --exec lines or scripts; send them with kxsh\n");
  EXPECT_EQ(Stop(first), 0);
}

}  // namespace
}  // namespace kxservice
