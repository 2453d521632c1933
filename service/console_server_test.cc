// The console server over real Unix sockets, with the loop on a thread of its own and the test
// as the clients. The sessions run a small line language of their own (echo, fail, quit, big)
// so that what is checked is the server: framing, order, credentials and broken clients.

#include "console_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "console_client.h"
#include "console_test_util.h"
#include "process_util.h"

namespace kxservice {
namespace {

class TestSession : public SessionHandler {
 public:
  explicit TestSession(std::atomic<int>* linesRun) : linesRun_(linesRun) {}
  LineResult RunLine(const std::string& line, ReplyWriter* reply) override {
    ++*linesRun_;
    LineResult result;
    result.ran = true;
    if (line.compare(0, 5, "echo ") == 0) {
      std::string text = line.substr(5) + "\n";
      reply->Output(text.data(), text.size());
    } else if (line == "fail") {
      reply->Message(0, "it failed\n");
      result.ran = false;
      result.errorLines = 1;
    } else if (line == "quit") {
      result.endSession = true;
    } else if (line.compare(0, 4, "big ") == 0) {
      std::string text(std::strtoul(line.c_str() + 4, nullptr, 10), 'b');
      reply->Output(text.data(), text.size());
      reply->Message(2, "done\n");
    } else if (line == "count") {
      std::string text = std::to_string(++count_) + "\n";
      reply->Output(text.data(), text.size());
    }
    return result;
  }
  LineResult RunScript(const std::string& name, const std::string& text,
                       ReplyWriter* reply) override {
    LineResult result;
    result.ran = true;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = std::min(text.find('\n', start), text.size());
      LineResult line = RunLine(text.substr(start, end - start), reply);
      if (!line.ran) reply->Message(0, name + " failed\n");
      result.errorLines += line.errorLines;
      start = end + 1;
    }
    return result;
  }
  std::vector<std::string> Complete(const std::string& text) override {
    std::vector<std::string> out;
    for (const char* word : {"big", "count", "echo", "fail", "quit"}) {
      if (std::string(word).compare(0, text.size(), text) == 0) out.push_back(word);
    }
    return out;
  }

 private:
  std::atomic<int>* linesRun_;
  int count_ = 0;  // per session
};

class ConsoleServerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = kxtest::MakeTempDir("kxservice_test_");
    ASSERT_NE(dir_, "");
    path_ = dir_ + "/console.sock";
  }
  void TearDown() override {
    StopLoop();
    server_.reset();
    ASSERT_TRUE(kxtest::RemoveTree(dir_));
  }

  std::unique_ptr<ConsoleServer> NewServer() {
    return std::make_unique<ConsoleServer>(
        [this] { return std::make_unique<TestSession>(&linesRun_); });
  }

  // Listens on path_ and serves on a thread until StopLoop.
  void StartServing(size_t maxSessions = 64,
                    std::chrono::milliseconds sendTimeout = std::chrono::seconds(10)) {
    server_ = NewServer();
    server_->set_max_sessions(maxSessions);
    server_->set_send_timeout(sendTimeout);
    std::string error;
    ASSERT_TRUE(server_->Listen(path_, "", &error)) << error;
    ASSERT_EQ(pipe(stopPipe_), 0);
    thread_ = std::thread([this] {
      kxagent::EventLoop loop;
      loop.AddSource(server_.get());
      loop.WatchReadable(stopPipe_[0], [&loop] { loop.Stop(); });
      loop.Run();
      loop.RemoveSource(server_.get());
    });
  }
  void StopLoop() {
    if (!thread_.joinable()) return;
    ASSERT_EQ(write(stopPipe_[1], "x", 1), 1);
    thread_.join();
    close(stopPipe_[0]);
    close(stopPipe_[1]);
  }

  // Runs a line and returns its output, messages and status as one text.
  static std::string Run(ConsoleClient& client, const std::string& line) {
    std::string text, error;
    ConsoleClient::LineReply reply;
    bool ok = RunLineAsText(client, line, &text, &reply, &error);
    if (!ok) return "error: " + error;
    return text + (reply.ran ? "[ran" : "[failed") + " " + std::to_string(reply.errorLines) +
           (reply.sessionEnds ? " end]" : "]");
  }

  // A raw connection, greeting read.
  int RawConnect() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string hello = EncodeFrame(FrameType::kHello, kProtocolGreeting);
    EXPECT_EQ(ReadAll(fd).substr(0, hello.size()), hello);
    return fd;
  }
  // Everything the service sends until it closes, or what came within a short wait.
  static std::string ReadAll(int fd, bool untilClosed = false) {
    std::string got;
    timeval wait{untilClosed ? 10 : 0, untilClosed ? 0 : 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char chunk[65536];
    for (;;) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
    return got;
  }

  std::string dir_, path_;
  std::atomic<int> linesRun_{0};
  std::unique_ptr<ConsoleServer> server_;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

TEST_F(ConsoleServerTest, SocketIsPrivateAndOneServerHoldsAPath) {
  auto first = NewServer();
  std::string error;
  ASSERT_TRUE(first->Listen(path_, "", &error)) << error;
  struct stat info;
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  EXPECT_EQ(info.st_gid, getegid());
  EXPECT_EQ(first->allowedGroup(), getegid());

  auto second = NewServer();
  EXPECT_FALSE(second->Listen(path_, "", &error));
  EXPECT_EQ(error, "another kxagent is already serving the console socket " + path_ + " (" + path_ +
                       ".lock is locked)");
  ASSERT_EQ(lstat(path_.c_str(), &info), 0) << "the first server's socket must stay";

  // Someone serving the path without the lock (its lock file was removed) is not stale either.
  ASSERT_EQ(unlink((path_ + ".lock").c_str()), 0);
  EXPECT_FALSE(second->Listen(path_, "", &error));
  EXPECT_EQ(error, "another program is already serving the console socket " + path_);

  first->Close();
  EXPECT_NE(lstat(path_.c_str(), &info), 0) << "Close removes the socket";
  // Giving the socket a group the user is not in takes root (CI runs as root).
  std::string group = geteuid() == 0 ? "daemon" : std::to_string(getegid());
  EXPECT_TRUE(second->Listen(path_, group, &error)) << error;
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, geteuid() == 0 ? 1u : getegid());  // daemon is 1
}

TEST_F(ConsoleServerTest, StaleSocketIsReplacedButOtherFilesAndBadSettingsAreRefused) {
  // An agent that died leaves its socket file behind.
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path_.c_str());
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(dead);
  auto server = NewServer();
  std::string error;
  EXPECT_TRUE(server->Listen(path_, "", &error)) << error;
  server->Close();

  struct Case {
    std::string path, group, error;
  } cases[] = {
      {dir_ + "/plain", "", "console socket " + dir_ + "/plain exists and is not a socket"},
      {dir_ + "/" + std::string(120, 'x'), "",
       "console socket path '" + dir_ + "/" + std::string(120, 'x') +
           "' is empty or longer than 107 bytes"},
      {path_, "no-such-group-here",
       "console socket " + path_ + ": unknown group 'no-such-group-here'"},
      {dir_ + "/missing/console.sock", "",
       "cannot open the lock file " + dir_ +
           "/missing/console.sock.lock: No such file or "
           "directory"},
  };
  std::ofstream(dir_ + "/plain") << "not a socket";
  for (const Case& c : cases) {
    auto s = NewServer();
    EXPECT_FALSE(s->Listen(c.path, c.group, &error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(std::ifstream(dir_ + "/plain").get(), 'n') << "a file that is not a socket stays";
}

TEST_F(ConsoleServerTest, PeerAllowedOnlyForRootTheServiceUserAndGroupMembers) {
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool allowed;
  } cases[] = {
      {0, 0, {}, true},             // root
      {500, 500, {}, true},         // the service's own user
      {1000, 42, {}, true},         // primary group
      {1000, 1000, {7, 42}, true},  // supplementary group
      {1000, 1000, {7, 8}, false},
      {65534, 65534, {}, false},
  };
  for (const Case& c : cases) {
    PeerCredentials peer;
    peer.uid = c.uid;
    peer.gid = c.gid;
    peer.groups = c.groups;
    EXPECT_EQ(PeerAllowed(peer, 500, 42), c.allowed) << c.uid << "/" << c.gid;
  }
}

TEST_F(ConsoleServerTest, SessionsGetTheirOwnRepliesInOrder) {
  StartServing();
  ConsoleClient a, b;
  std::string error;
  ASSERT_TRUE(a.Connect(path_, &error)) << error;
  ASSERT_TRUE(b.Connect(path_, &error)) << error;
  EXPECT_EQ(Run(a, "count"), "1\n[ran 0]");
  EXPECT_EQ(Run(b, "count"), "1\n[ran 0]");  // its own session state
  EXPECT_EQ(Run(a, "count"), "2\n[ran 0]");
  EXPECT_EQ(Run(b, "fail"), "<0>it failed\n[failed 1]");
  // Any bytes, any length: NUL, line feeds, a line over the socket buffers' size.
  std::string odd("echo a\0b\nc\xff", 11);
  EXPECT_EQ(Run(a, odd), std::string("a\0b\nc\xff\n[ran 0]", 14));
  std::string longLine = "echo " + std::string(3 << 20, 'L');
  EXPECT_EQ(Run(b, longLine), std::string(3 << 20, 'L') + "\n[ran 0]");
  EXPECT_EQ(Run(a, "big 5000000").size(), 5000000u + std::string("<2>done\n[ran 0]").size());

  std::string text;
  ConsoleClient::LineReply reply;
  ASSERT_TRUE(b.RunScript(
      "s.txt", "echo x\nfail\necho y", [&text](const std::string& bytes) { text += bytes; },
      [&text](int, const std::string& m) { text += m; }, &reply, &error));
  EXPECT_EQ(text, "x\nit failed\ns.txt failed\ny\n");
  EXPECT_EQ(reply.errorLines, 1u);

  std::vector<std::string> candidates;
  ASSERT_TRUE(a.Complete("e", &candidates, &error)) << error;
  EXPECT_EQ(candidates, std::vector<std::string>{"echo"});

  // Requests sent back to back are answered one after the other, never mixed.
  std::string batch;
  for (int i = 0; i < 100; ++i) AppendFrame(FrameType::kRunLine, "count", &batch);
  ASSERT_TRUE(b.SendRaw(batch));
  std::string expected;
  for (int i = 2; i < 102; ++i) {
    AppendFrame(FrameType::kOutput, std::to_string(i) + "\n", &expected);
    AppendFrame(FrameType::kStatus, EncodeStatus(kStatusRan, 0), &expected);
  }
  std::string got;
  while (got.size() < expected.size()) {
    std::string more = ReadAll(b.fd());
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got, expected);

  EXPECT_EQ(Run(a, "quit"), "[ran 0 end]");
  EXPECT_EQ(ReadAll(a.fd(), true), "") << "the session is closed after quit";
}

TEST_F(ConsoleServerTest, BrokenClientsAreDroppedAndTheOthersGoOn) {
  StartServing(64, std::chrono::milliseconds(300));
  ConsoleClient good;
  std::string error;
  ASSERT_TRUE(good.Connect(path_, &error)) << error;

  std::string oversize("\x01\x01\x00\x00\x01", 5);  // 16 MiB + 1
  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;  // what the service answers before it closes
  } cases[] = {
      {"unknown type", EncodeFrame(static_cast<FrameType>(0x7F), "x"),
       EncodeFrame(FrameType::kProtocolError, "unexpected frame type 0x7F")},
      {"a service frame", EncodeFrame(FrameType::kOutput, "x"),
       EncodeFrame(FrameType::kProtocolError, "unexpected frame type 0x81")},
      {"script without its name",
       EncodeFrame(FrameType::kRunScript, std::string("\0\0\0\x09"
                                                      "abc",
                                                      7)),
       EncodeFrame(FrameType::kProtocolError, "script frame without a whole name")},
      {"over the limit", oversize,
       EncodeFrame(FrameType::kProtocolError,
                   "frame of 16777217 bytes is over the limit of 16777216")},
      {"line then garbage",
       EncodeFrame(FrameType::kRunLine, "echo ok") + std::string("\xEE\0\0\0\0", 5),
       EncodeFrame(FrameType::kOutput, "ok\n") +
           EncodeFrame(FrameType::kStatus, EncodeStatus(kStatusRan, 0)) +
           EncodeFrame(FrameType::kProtocolError, "unexpected frame type 0xEE")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = RawConnect();
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    EXPECT_EQ(ReadAll(fd, true), c.reply);
    close(fd);
    EXPECT_EQ(Run(good, "echo still here"), "still here\n[ran 0]");
  }

  // Hang-ups: inside a header, inside a payload, and right after a line with a long reply.
  int before = linesRun_;
  for (const std::string& bytes :
       {std::string("\x01\x00", 2), EncodeFrame(FrameType::kRunLine, "echo 12345").substr(0, 9),
        EncodeFrame(FrameType::kRunLine, "big 20000000")}) {
    int fd = RawConnect();
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
    EXPECT_EQ(Run(good, "echo still here"), "still here\n[ran 0]");
  }
  EXPECT_LE(linesRun_ - before, 4);  // the three "still here", perhaps the big line

  // A client that asks for a long reply and never reads it is dropped after the send time-out.
  int stuck = RawConnect();
  std::string big = EncodeFrame(FrameType::kRunLine, "big 50000000");
  ASSERT_EQ(send(stuck, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
  // The loop serves one line at a time: once both of these are answered, the long line is over.
  EXPECT_EQ(Run(good, "echo still here"), "still here\n[ran 0]");
  EXPECT_EQ(Run(good, "echo still here"), "still here\n[ran 0]");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // beyond the send time-out of 300 ms
  std::string got = ReadAll(stuck, true);
  EXPECT_LT(got.size(), 50000000u);
  close(stuck);
}

TEST_F(ConsoleServerTest, SessionsBeyondTheLimitAreTurnedAwayWithAReason) {
  StartServing(2);
  ConsoleClient first, second, third;
  std::string error;
  ASSERT_TRUE(first.Connect(path_, &error)) << error;
  ASSERT_TRUE(second.Connect(path_, &error)) << error;
  EXPECT_FALSE(third.Connect(path_, &error));
  EXPECT_EQ(error, "the service refused the session: too many console sessions (2)");
  EXPECT_EQ(Run(second, "echo 2"), "2\n[ran 0]");
  EXPECT_EQ(Run(first, "quit"), "[ran 0 end]");
  // The place is free again once the server has seen the session go.
  for (int tries = 0; tries < 50 && !third.Connect(path_, &error); ++tries) usleep(20000);
  EXPECT_EQ(Run(third, "echo 3"), "3\n[ran 0]");
}

}  // namespace
}  // namespace kxservice
