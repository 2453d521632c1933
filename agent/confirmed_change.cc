/*
 * Acts as an event-loop source that times a pending confirmation. Start records the checkpoint and
 * arms retryAt_ at the deadline. Prepare shortens the poll timeout to reach retryAt_, and Dispatch
 * calls the expiry handler once it is due, re-arming it kRetry later when the handler returns
 * false. Wall-clock copies of both times exist only for display.
 */
#include "confirmed_change.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kxagent {
namespace {

// How long the loop waits before calling an expiry that found the MIB busy again.
constexpr std::chrono::milliseconds kRetry{100};

std::string TimeOfDay(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

ConfirmedChange::ConfirmedChange(std::function<bool()> expire) : expire_(std::move(expire)) {}

void ConfirmedChange::Start(std::string checkpoint, Clock::duration within, Clock::time_point now) {
  const std::time_t wall = std::time(nullptr);
  if (!pending_) {
    checkpoint_ = std::move(checkpoint);
    checkpointWall_ = wall;
    pending_ = true;
  }
  expired_ = false;
  deadline_ = now + within;
  retryAt_ = deadline_;
  // The wall deadline rounds up to whole seconds: a 90.5 s window shows 91 s after now.
  deadlineWall_ =
      wall + static_cast<std::time_t>(std::chrono::ceil<std::chrono::seconds>(within).count());
}

void ConfirmedChange::Finish() {
  pending_ = false;
  expired_ = false;
  // The checkpoint may hold enciphered secrets only, but it is no longer needed at all.
  std::string().swap(checkpoint_);
}

std::string ConfirmedChange::DeadlineText() const {
  return TimeOfDay(deadlineWall_);
}

std::string ConfirmedChange::CheckpointText() const {
  return TimeOfDay(checkpointWall_);
}

void ConfirmedChange::Prepare(std::vector<pollfd>*, int* timeoutMs) {
  if (!pending_ || expired_) return;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - Clock::now()).count();
  // An overdue retry gives 0 so poll returns at once; waits beyond an hour are capped, and the
  // loop recomputes after waking.
  int ms = static_cast<int>(std::clamp<long long>(wait, 0, 3600 * 1000));
  // A negative timeout means no limit yet, so it is replaced; otherwise it only ever shrinks.
  if (*timeoutMs < 0 || ms < *timeoutMs) *timeoutMs = ms;
}

void ConfirmedChange::Dispatch(const pollfd*, size_t) {
  if (!Due()) return;
  if (!expire_()) retryAt_ = Clock::now() + kRetry;
}

bool ParseConfirmMinutes(const std::string& word, ConfirmedChange::Clock::duration* within) {
  // The character filter rejects signs, exponents, spaces, "inf" and "nan", which strtod would
  // otherwise accept; the end check then rejects forms like "1.2.3".
  if (word.empty() || word.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  double minutes = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size() || !std::isfinite(minutes) || minutes <= 0 ||
      minutes > 7 * 24 * 60) {
    return false;
  }
  *within = std::chrono::duration_cast<ConfirmedChange::Clock::duration>(
      std::chrono::duration<double, std::ratio<60>>(minutes));
  // A positive value too small for the clock's tick casts to zero and is refused.
  return *within > ConfirmedChange::Clock::duration::zero();
}

}  // namespace kxagent
