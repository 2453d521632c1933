/*
 * Counts changes and keeps the first and last change times since the last save, on both the steady
 * clock and the wall clock, for the pending-change message.
 */
#include "change_tracker.h"

namespace kxagent {

void ChangeTracker::MarkChanged(Clock::time_point now) {
  ++changes_;
  last_ = now;
  lastWall_ = std::time(nullptr);
  // Later changes in the same unsaved run leave the first times as they are.
  if (dirty_) return;
  dirty_ = true;
  first_ = now;
  firstWall_ = lastWall_;
}

void ChangeTracker::MarkSaved() {
  dirty_ = false;
}

std::string ChangeTracker::Describe(Clock::time_point now) const {
  if (!dirty_) return "No unsaved changes.";
  char when[32] = "";
  std::tm local{};
  if (localtime_r(&firstWall_, &local) != nullptr) {
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - first_).count();
  return std::string("Unsaved changes since ") + when + " (" + std::to_string(seconds) + " s ago).";
}

}  // namespace kxagent
