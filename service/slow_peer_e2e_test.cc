// Console peers that do not read, or read slowly, against the running service: the loop goes on
// serving SNMP and other sessions while their output waits, a peer that takes nothing for
// ConsoleSendTimeout is dropped with a line in the log, a slow reader gets its whole reply, and
// SIGTERM does not wait for any of them. Real kxagent, kxsh, snmpget and raw sockets; every
// wait is bounded (the bounds are generous: an idle loop answers in milliseconds, a blocked one
// after ten seconds per peer).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "process_util.h"

namespace kxservice {
namespace {

using kxtest::Outcome;
using kxtest::ReadFile;
using kxtest::WaitFor;
using kxtest::WriteFile;

// A saved configuration of rows host rows, about 120 bytes of "config show" each.
std::string ManyHosts(int rows) {
  std::string text;
  text.reserve(static_cast<size_t>(rows) * 128);
  for (int i = 1; i <= rows; ++i) {
    char row[160];
    snprintf(row, sizeof row,
             "host index=%d\nhost hostname=host-%06d-%s\nhost address=10.%d.%d.%d\n\n", i, i,
             std::string(48, 'x').c_str(), i >> 16, (i >> 8) & 255, i & 255);
    text += row;
  }
  return text;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// A raw console connection that sends one line and then reads only when asked.
int SendLineRaw(const std::string& socketPath, const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  std::string frame = EncodeFrame(FrameType::kRunLine, line);
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads fd in pieces of at most piece bytes, pausing pauseMs after each, until the line's status
// frame; the output frames' bytes, or "<...>" saying what went wrong. Gives up after 60 s.
std::string ReadReplySlowly(int fd, size_t piece, int pauseMs) {
  FrameDecoder decoder;
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<char> buffer(piece);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) continue;
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return "<closed after " + std::to_string(output.size()) + " bytes>";
    decoder.Append(buffer.data(), static_cast<size_t>(n));
    Frame frame;
    std::string error;
    FrameDecoder::Result r;
    while ((r = decoder.Next(&frame, &error)) == FrameDecoder::Result::kFrame) {
      if (frame.type == FrameType::kOutput) output += frame.payload;
      if (frame.type == FrameType::kStatus) return output;
    }
    if (r == FrameDecoder::Result::kError) return "<" + error + ">";
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return "<no status within 60 s>";
}

class SlowPeerE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir_ = kxtest::MakeTempDir("kxservice_slow_");
    ASSERT_NE(dir_, "");
    kxtest::KeepNetSnmpToolsIn(Path("tools"));
    socket_ = Path("console.sock");
    WriteFile(Path("saved.cfg"), ManyHosts(40000));
  }
  void TearDown() override {
    for (int fd : peers_) close(fd);
    if (service_ > 0) {
      kill(service_, SIGKILL);
      waitpid(service_, nullptr, 0);
    }
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string ServiceLog() const { return ReadFile(Path("service.err")); }

  // The service with SNMP on a free loopback port; waits until it serves both.
  void StartService(const std::string& extra) {
    WriteFile(Path("agent.ini"), "[agent]\nConsoleOwner=admin\nConfigFile=" + Path("saved.cfg") +
                                     "\nKeyFile=" + Path("agent.key") + "\nConsoleSocket=" +
                                     socket_ + "\nSnmpReadCommunity=kx-read\n" + extra);
    service_ = kxtest::Spawn(
        {KXAGENT_BINARY, "--service", "--settings", "agent.ini", "--snmp", "udp:127.0.0.1:0"}, dir_,
        Path("service.out"), Path("service.err"));
    ASSERT_TRUE(WaitFor([&] {
      return ServiceLog().find("serving the console") != std::string::npos;
    })) << ServiceLog();
    endpoint_ = kxtest::SnmpEndpointIn(ReadFile(Path("service.out")));
    ASSERT_NE(endpoint_, "") << ReadFile(Path("service.out"));
  }

  // One snmpget of the contact, allowed 5 s and no retry.
  Outcome GetContact() {
    return kxtest::Shell("snmpget -v2c -c kx-read -On -t 5 -r 0 " + endpoint_ +
                         " 1.3.6.1.4.1.99999.4.1.0");
  }

  // kxsh with lines; true when it ended with status 0 within seconds.
  bool KxshWithin(int seconds, const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> argv = {KXSH_BINARY, "--socket", socket_};
    for (const std::string& line : lines) argv.insert(argv.end(), {"--exec", line});
    pid_t pid = kxtest::Spawn(argv, dir_, Path(name + ".out"), Path(name + ".err"));
    int status = -1;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string dir_, socket_, endpoint_;
  pid_t service_ = -1;
  std::vector<int> peers_;
};

// Four peers ask for 5 MB each and never read. Before, each held the loop for ten seconds: SNMP
// and every other session waited 40 s. Now both are answered while the four wait, and each of
// them is dropped after ConsoleSendTimeout with the reason in the log.
TEST_F(SlowPeerE2eTest, PeersThatDoNotReadHoldUpNobodyAndAreDropped) {
  StartService("ConsoleSendTimeout=3\n");
  for (int i = 0; i < 4; ++i) {
    int fd = SendLineRaw(socket_, "config show");
    ASSERT_GE(fd, 0);
    peers_.push_back(fd);
  }
  EXPECT_TRUE(KxshWithin(20, {"host hostname=late address=10.200.0.1", "value"}, "other"))
      << ReadFile(Path("other.err")) << ServiceLog();
  Outcome get = GetContact();
  EXPECT_EQ(get.status, 0) << get.out << ServiceLog();
  EXPECT_TRUE(WaitFor(
      [&] {
        return CountOf(ServiceLog(), "bytes of output waiting for it in 3 s; dropping it") == 4;
      },
      30))
      << ServiceLog();
  // The dropped peers see their connections closed, each after a part of the reply.
  for (int fd : peers_) EXPECT_EQ(ReadReplySlowly(fd, 1 << 16, 0).substr(0, 14), "<closed after ");
  EXPECT_NE(ReadFile(Path("other.out")).find("\n"), std::string::npos);
}

// A peer that reads 64 KiB every 150 ms needs about ten seconds for its 5 MB, longer than
// ConsoleSendTimeout; it keeps taking, so it is not dropped, and gets every byte. SNMP and
// another session are answered meanwhile.
TEST_F(SlowPeerE2eTest, ASlowReaderGetsItsWholeReplyWhileOthersAreServed) {
  StartService("ConsoleSendTimeout=1\n");
  ASSERT_TRUE(KxshWithin(30, {"config show"}, "whole"));
  std::string whole = ReadFile(Path("whole.out"));
  ASSERT_GT(whole.size(), 4u << 20);

  int fd = SendLineRaw(socket_, "config show");
  ASSERT_GE(fd, 0);
  peers_.push_back(fd);
  std::string slow;
  std::thread reader([&] { slow = ReadReplySlowly(fd, 1 << 16, 150); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Outcome get = GetContact();
  bool other = KxshWithin(20, {"value"}, "other");
  reader.join();
  EXPECT_EQ(get.status, 0) << get.out << ServiceLog();
  EXPECT_TRUE(other) << ReadFile(Path("other.err"));
  EXPECT_EQ(slow.size(), whole.size()) << slow.substr(0, 200);
  EXPECT_TRUE(slow == whole);
  EXPECT_EQ(ServiceLog().find("dropping it"), std::string::npos) << ServiceLog();
}

// SIGTERM stops the service at once while a peer's reply waits unread.
TEST_F(SlowPeerE2eTest, SigtermDoesNotWaitForAPeerThatDoesNotRead) {
  StartService("ConsoleSendTimeout=60\n");
  int fd = SendLineRaw(socket_, "config show");
  ASSERT_GE(fd, 0);
  peers_.push_back(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(kill(service_, SIGTERM), 0);
  int status = -1;
  bool ended = WaitFor([&] { return waitpid(service_, &status, WNOHANG) == service_; }, 5);
  EXPECT_TRUE(ended) << ServiceLog();
  if (ended) {
    service_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ServiceLog().find("stopping on SIGTERM"), std::string::npos);
  }
}

}  // namespace
}  // namespace kxservice
