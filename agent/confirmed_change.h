// A change that must be confirmed: "config confirm-within MINUTES" keeps the running
// configuration's text as a checkpoint; unless "config confirm" follows before the deadline,
// the event loop calls the expiry handler, which rolls back to the checkpoint. While a
// confirmation is pending nothing may save the unconfirmed change.

#ifndef KXAGENT_CONFIRMED_CHANGE_H_
#define KXAGENT_CONFIRMED_CHANGE_H_

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "event_loop.h"

namespace kxagent {

class ConfirmedChange : public EventLoop::Source {
 public:
  using Clock = std::chrono::steady_clock;
  // expire runs on the loop once the deadline has passed: true when it is done (rolled back,
  // or failed for good: it logged why), false to be called again shortly (the MIB is busy
  // with another transaction).
  explicit ConfirmedChange(std::function<bool()> expire);

  // Starts a confirmation with checkpoint as the text to go back to, due `within` from now.
  // While one is pending, only moves the deadline: the first checkpoint stays.
  void Start(std::string checkpoint, Clock::duration within, Clock::time_point now = Clock::now());
  // Ends the pending confirmation and forgets the checkpoint.
  void Finish();

  bool pending() const { return pending_; }
  // The deadline passed and the rollback failed: still pending, but no timer runs any more.
  bool expired() const { return expired_; }
  void MarkExpired() { expired_ = true; }
  const std::string& checkpoint() const { return checkpoint_; }
  Clock::time_point deadline() const { return deadline_; }
  // The deadline and the checkpoint's time of day, local time ("14:02:07").
  std::string DeadlineText() const;
  std::string CheckpointText() const;

  // Whether Dispatch would call the expiry handler now (a terminal clears its line first).
  bool Due(Clock::time_point now = Clock::now()) const {
    return pending_ && !expired_ && now >= retryAt_;
  }

  void Prepare(std::vector<pollfd>* fds, int* timeoutMs) override;
  void Dispatch(const pollfd* fds, size_t count) override;

 private:
  std::function<bool()> expire_;
  bool pending_ = false;
  bool expired_ = false;
  std::string checkpoint_;
  Clock::time_point deadline_;
  Clock::time_point retryAt_;  // after an expiry that asked to be called again
  std::time_t deadlineWall_ = 0, checkpointWall_ = 0;
};

// MINUTES of "config confirm-within": a positive decimal number of minutes (fractions allowed,
// "0.5" is 30 s) up to a week. False for anything else.
bool ParseConfirmMinutes(const std::string& word, ConfirmedChange::Clock::duration* within);

}  // namespace kxagent

#endif  // KXAGENT_CONFIRMED_CHANGE_H_
