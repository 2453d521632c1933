/*
 * Decides when the running configuration is next saved and drives those saves from the event loop.
 * AutoSaveDue derives the due time from the first and last unsaved change times in the
 * ChangeTracker, pushed later by a doubling back-off after failed tries. AutoSaver shortens the
 * loop's poll timeout to that time in Prepare and calls Attempt from Dispatch once it has passed.
 * SaveIfChanged saves at once instead. While the held_ callback returns true, nothing is due and
 * nothing is saved. Attempt keeps the run of failures and the time of the last one, which feed
 * back into AutoSaveDue.
 */
#include "autosave.h"

#include <algorithm>

#include "actor.h"
#include "kxrt/log.h"

namespace kxagent {

using Clock = ChangeTracker::Clock;

std::optional<Clock::time_point> AutoSaveDue(const ChangeTracker& changes,
                                             const AutoSavePolicy& policy, int failures,
                                             Clock::time_point lastFailure) {
  if (!changes.dirty()) return std::nullopt;
  Clock::time_point due =
      std::min(changes.lastChange() + policy.settle, changes.firstChange() + policy.maxDelay);
  if (failures > 0) {
    auto wait = policy.retry;
    // The wait doubles once per failure after the first and stops as soon as it reaches retryMax.
    // With the defaults, three failures give 5 s, then 10 s, then 20 s.
    for (int i = 1; i < failures && wait < policy.retryMax; ++i) wait *= 2;
    // The back-off only moves the due time later. One change at 1 s and one failure at 3 s give
    // min(3 s, 31 s) = 3 s, which becomes 3 s + 5 s = 8 s.
    due = std::max(due, lastFailure + std::min(wait, policy.retryMax));
  }
  return due;
}

AutoSaver::AutoSaver(const ChangeTracker& changes, std::function<bool()> save,
                     AutoSavePolicy policy)
    : changes_(changes), save_(std::move(save)), policy_(policy) {}

void AutoSaver::Prepare(std::vector<pollfd>*, int* timeoutMs) {
  if (held_ && held_()) return;
  auto due = AutoSaveDue(changes_, policy_, failures_, lastFailure_);
  if (!due) return;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
  // A save already overdue gives 0. The upper bound of one hour keeps the value within an int.
  int ms = static_cast<int>(std::clamp<long long>(wait, 0, 3600 * 1000));
  // A negative timeout means no other source asked for one yet; otherwise the shorter wait wins.
  if (*timeoutMs < 0 || ms < *timeoutMs) *timeoutMs = ms;
}

void AutoSaver::Dispatch(const pollfd*, size_t) {
  if (held_ && held_()) return;
  auto due = AutoSaveDue(changes_, policy_, failures_, lastFailure_);
  if (due && Clock::now() >= *due) Attempt();
}

bool AutoSaver::SaveIfChanged() {
  // Nothing unsaved, or held, counts as success without calling save_.
  return !changes_.dirty() || (held_ && held_()) || Attempt();
}

bool AutoSaver::Attempt() {
  // The save runs under an auto-save actor scope for its whole duration.
  ActorScope scope({Actor::Kind::kAutoSave, ""});
  if (save_()) {
    if (failures_ > 0) {
      kxrt::Log(1, "AutoSave: saved after " + std::to_string(failures_) + " failed " +
                       (failures_ == 1 ? "try" : "tries") + ".\n");
    }
    // lastFailure_ is left as it is; with failures_ at 0 AutoSaveDue ignores it.
    failures_ = 0;
    return true;
  }
  ++failures_;
  lastFailure_ = Clock::now();
  // The due time is computed with the new failure count so that the log states the back-off now in
  // force. The seconds are truncated, and the value is 0 when nothing is unsaved.
  auto due = AutoSaveDue(changes_, policy_, failures_, lastFailure_);
  auto wait =
      due ? std::chrono::duration_cast<std::chrono::seconds>(*due - lastFailure_).count() : 0;
  kxrt::Log(0, "AutoSave: the save failed (the file on disk is unchanged); next try in " +
                   std::to_string(wait) + " s.\n");
  return false;
}

}  // namespace kxagent
