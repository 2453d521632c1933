// AutoSave: the running configuration is saved a short time after changes settle, through the
// same atomic save as "config save", so that a restart or a power cut loses at most those
// seconds. A failing save is logged and tried again later; it never replaces the good file
// with a partial one (the save writes a temporary file and renames it).

#ifndef KXAGENT_AUTOSAVE_H_
#define KXAGENT_AUTOSAVE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "change_tracker.h"
#include "event_loop.h"

namespace kxagent {

struct AutoSavePolicy {
  // Saved this long after the last change, so that a burst of sets is written once...
  std::chrono::milliseconds settle{2000};
  // ...but never later than this after the first unsaved change, however long the burst.
  std::chrono::milliseconds maxDelay{30000};
  // After a failed save, the next try waits this long, doubled per failure up to retryMax.
  std::chrono::milliseconds retry{5000};
  std::chrono::milliseconds retryMax{60000};
};

// When the next save is due: none while nothing is unsaved; else the earlier of settle after
// the last change and maxDelay after the first, but not before the back-off after
// `failures` failed tries, the last of them at lastFailure.
std::optional<ChangeTracker::Clock::time_point> AutoSaveDue(
    const ChangeTracker& changes, const AutoSavePolicy& policy, int failures,
    ChangeTracker::Clock::time_point lastFailure);

// Runs the saves on the event loop. save performs "config save" to the configuration file and
// logs its own reason when it fails.
class AutoSaver : public EventLoop::Source {
 public:
  AutoSaver(const ChangeTracker& changes, std::function<bool()> save,
            AutoSavePolicy policy = AutoSavePolicy());

  void Prepare(std::vector<pollfd>* fds, int* timeoutMs) override;
  void Dispatch(const pollfd* fds, size_t count) override;

  // Saves now when anything is unsaved (at stop); false when that save failed. While held,
  // saves nothing and is true.
  bool SaveIfChanged();
  // While held() is true no save is due: the changes wait (a change awaiting confirmation).
  void HoldWhile(std::function<bool()> held) { held_ = std::move(held); }
  int failures() const { return failures_; }

 private:
  bool Attempt();

  const ChangeTracker& changes_;
  std::function<bool()> save_;
  std::function<bool()> held_;
  AutoSavePolicy policy_;
  int failures_ = 0;  // in a row
  ChangeTracker::Clock::time_point lastFailure_;
};

}  // namespace kxagent

#endif  // KXAGENT_AUTOSAVE_H_
