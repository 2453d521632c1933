#include "event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kxagent {
namespace {

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int in() const { return fds[0]; }
  void Send(const std::string& text) {
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Drain() {
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

TEST(EventLoopTest, RunsOnlyTheHandlersOfReadableDescriptors) {
  EventLoop loop;
  Pipe a, b;
  std::vector<std::string> seen;
  loop.WatchReadable(a.in(), [&] { seen.push_back("a:" + a.Drain()); });
  loop.WatchReadable(b.in(), [&] { seen.push_back("b:" + b.Drain()); });
  b.Send("x");
  ASSERT_TRUE(loop.RunOnce(1000));
  EXPECT_EQ(seen, std::vector<std::string>({"b:x"}));
  ASSERT_TRUE(loop.RunOnce(0));  // nothing ready: returns at once
  EXPECT_EQ(seen.size(), 1u);
}

TEST(EventLoopTest, AHandlerMayUnwatchOthersAndItselfWithinARound) {
  EventLoop loop;
  Pipe a, b;
  int aCalls = 0, bCalls = 0;
  // Both are ready in the same round; whichever runs first unwatches both, so the other must
  // not run on the strength of the earlier poll.
  loop.WatchReadable(a.in(), [&] {
    ++aCalls;
    loop.Unwatch(a.in());
    loop.Unwatch(b.in());
  });
  loop.WatchReadable(b.in(), [&] {
    ++bCalls;
    loop.Unwatch(a.in());
    loop.Unwatch(b.in());
  });
  a.Send("1");
  b.Send("1");
  ASSERT_TRUE(loop.RunOnce(1000));
  EXPECT_EQ(aCalls + bCalls, 1);
  EXPECT_FALSE(loop.IsWatched(a.in()));
  loop.Run();  // nothing left to wait for: returns at once
}

class CountingSource : public EventLoop::Source {
 public:
  CountingSource(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
  void Prepare(std::vector<pollfd>* fds, int* timeoutMs) override {
    fds->push_back({fd_, POLLIN, 0});
    *timeoutMs = timeoutMs_;
  }
  void Dispatch(const pollfd* fds, size_t count) override {
    ++rounds;
    if (count == 1 && (fds[0].revents & POLLIN) != 0) ++readable;
  }
  int rounds = 0, readable = 0;

 private:
  int fd_, timeoutMs_;
};

TEST(EventLoopTest, ASourceSeesItsDescriptorsAndShortensTheWait) {
  EventLoop loop;
  Pipe a, s;
  loop.WatchReadable(a.in(), [&] { a.Drain(); });
  CountingSource source(s.in(), 10);
  loop.AddSource(&source);
  // No limit of the caller's own, yet the round ends by the source's 10 ms time-out.
  ASSERT_TRUE(loop.RunOnce(-1));
  EXPECT_EQ(source.rounds, 1);
  EXPECT_EQ(source.readable, 0);
  s.Send("y");
  ASSERT_TRUE(loop.RunOnce(-1));
  EXPECT_EQ(source.readable, 1);
  loop.RemoveSource(&source);
  ASSERT_TRUE(loop.RunOnce(0));
  EXPECT_EQ(source.rounds, 2);
}

TEST(EventLoopTest, StopEndsRunAfterTheCurrentRound) {
  EventLoop loop;
  Pipe a;
  int calls = 0;
  loop.WatchReadable(a.in(), [&] {
    a.Drain();
    if (++calls == 2)
      loop.Stop();
    else
      a.Send("again");
  });
  a.Send("go");
  loop.Run();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(loop.stopped());
}

}  // namespace
}  // namespace kxagent
