// The agent's one event loop: every descriptor the agent serves (the terminal console, SNMP
// transports, console-socket sessions) is waited on here, and every handler runs on the loop's
// thread. The runtime, the MIB and the configurator library take no locks, so nothing may touch
// them from anywhere else.

#ifndef KXAGENT_EVENT_LOOP_H_
#define KXAGENT_EVENT_LOOP_H_

#include <poll.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace kxagent {

class EventLoop {
 public:
  using Handler = std::function<void()>;

  // Something that brings its own descriptors and timers each round, such as an SNMP engine
  // whose set of sockets and next time-out change as it works.
  class Source {
   public:
    virtual ~Source() = default;
    // Appends the descriptors to wait on (events filled in) and lowers *timeoutMs when the
    // source needs to run sooner (-1: no limit of its own). Called before every poll.
    virtual void Prepare(std::vector<pollfd>* fds, int* timeoutMs) = 0;
    // Called after every poll with the descriptors this source appended, revents filled in
    // (all zero when the poll timed out or was interrupted).
    virtual void Dispatch(const pollfd* fds, size_t count) = 0;
  };

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Calls onReadable whenever fd is readable or has hung up, until Unwatch(fd). Watching a
  // descriptor again replaces its handler. Handlers may watch and unwatch any descriptor,
  // their own included, while they run.
  void WatchReadable(int fd, Handler onReadable);
  void Unwatch(int fd);
  bool IsWatched(int fd) const { return readers_.count(fd) != 0; }
  // While held() is true, the watched descriptors are not waited on and their handlers do not
  // run; sources still are. Checked before every poll, so whatever ends the hold (a source's
  // Dispatch) takes effect in the next round.
  void HoldReadersWhile(std::function<bool()> held) { readersHeld_ = std::move(held); }

  // Sources are not owned; remove one before destroying it. Safe inside handlers.
  void AddSource(Source* source);
  void RemoveSource(Source* source);

  // One round: waits at most maxTimeoutMs (-1: until something happens) for the watched
  // descriptors and the sources, then runs the handlers of those that are ready. Returns false
  // when poll fails for a reason other than a signal.
  bool RunOnce(int maxTimeoutMs);

  // Runs rounds until Stop() (at once if it was already called) or until nothing is watched and
  // no source is left.
  void Run();
  // Makes Run return after the round in progress. Safe in handlers; not async-signal-safe (a
  // signal handler should wake the loop through a descriptor, e.g. a signalfd, instead).
  void Stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  std::map<int, Handler> readers_;
  std::function<bool()> readersHeld_;
  std::vector<Source*> sources_;
  bool stopped_ = false;
};

}  // namespace kxagent

#endif  // KXAGENT_EVENT_LOOP_H_
