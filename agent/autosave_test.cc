// When AutoSave saves: after changes settle, bounded after the first change, backed off after
// failures.

#include "autosave.h"

#include <gtest/gtest.h>

namespace kxagent {
namespace {

using std::chrono::milliseconds;
using Clock = ChangeTracker::Clock;

TEST(AutoSaveDueTest, SettlesIsBoundedAndBacksOff) {
  const AutoSavePolicy policy;  // settle 2 s, at most 30 s, retry 5 s doubling to 60 s
  const Clock::time_point t0{};
  struct Case {
    const char* name;
    std::vector<int> changesMs;  // when changes were noted
    int failures, lastFailureMs;
    int dueMs;  // -1: nothing due
  };
  // In the burst that never settles, every gap is under 2 s, so settle keeps moving forward. The
  // last change plus settle is 31.9 s, and the bound of first change plus maxDelay, 30 s, wins.
  const std::vector<Case> cases = {
      {"nothing changed", {}, 0, 0, -1},
      {"one change", {1000}, 0, 0, 3000},
      {"a burst waits for the last", {1000, 2500, 4000}, 0, 0, 6000},
      {"a burst that never settles",
       {0, 1900, 3800, 5700, 7600, 9500, 11400, 13300, 15200, 17100, 19000, 20900, 22800, 24700,
        26600, 28500, 29900},
       0,
       0,
       30000},
      {"first failure", {1000}, 1, 3000, 8000},
      {"third failure", {1000}, 3, 3000, 23000},
      {"the back-off is bounded", {1000}, 9, 3000, 63000},
  };
  for (const Case& c : cases) {
    ChangeTracker changes;
    for (int ms : c.changesMs) changes.MarkChanged(t0 + milliseconds(ms));
    auto due = AutoSaveDue(changes, policy, c.failures, t0 + milliseconds(c.lastFailureMs));
    if (c.dueMs < 0) {
      EXPECT_FALSE(due) << c.name;
    } else {
      ASSERT_TRUE(due) << c.name;
      // Dividing the duration by one millisecond yields a plain count to compare with dueMs.
      EXPECT_EQ((*due - t0) / milliseconds(1), c.dueMs) << c.name;
    }
  }
}

TEST(AutoSaveDueTest, ASaveClearsTheMarkAndTheNextChangeStartsAnew) {
  ChangeTracker changes;
  const Clock::time_point t0{};
  changes.MarkChanged(t0);
  changes.MarkSaved();
  EXPECT_FALSE(changes.dirty());
  EXPECT_FALSE(AutoSaveDue(changes, AutoSavePolicy(), 0, t0));
  changes.MarkChanged(t0 + milliseconds(40000));
  EXPECT_EQ(changes.firstChange(), t0 + milliseconds(40000));
  // After MarkSaved the new change restarts firstChange, so the due time is 40 s + 2 s. A bound
  // kept from the old first change would give 30 s. With zero failures the lastFailure argument is
  // ignored.
  EXPECT_EQ((*AutoSaveDue(changes, AutoSavePolicy(), 0, t0) - t0) / milliseconds(1), 42000);
}

}  // namespace
}  // namespace kxagent
