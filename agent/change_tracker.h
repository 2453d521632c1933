// Whether the running configuration differs from the saved file. Every accepted set of the MIB
// marks it changed, whoever made it (a console line, a kxsh session, an SNMP manager's commit);
// a successful save to the configuration file, and the start-up replay of it, mark it saved.

#ifndef KXAGENT_CHANGE_TRACKER_H_
#define KXAGENT_CHANGE_TRACKER_H_

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace kxagent {

class ChangeTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes a change at now (the wall-clock time is taken for "since" in messages).
  void MarkChanged(Clock::time_point now = Clock::now());
  // The file holds what runs now: every change noted so far is saved.
  void MarkSaved();

  // True when a change was noted after the last MarkSaved. A change undone by hand still
  // counts: the mark says "may differ", which errs on the side of saving.
  bool dirty() const { return dirty_; }
  // The first and the last change since the last save (meaningful only when dirty).
  Clock::time_point firstChange() const { return first_; }
  Clock::time_point lastChange() const { return last_; }
  std::time_t firstChangeWallTime() const { return firstWall_; }
  // The wall-clock time of the last change noted; 0 before the first.
  std::time_t lastChangeWallTime() const { return lastWall_; }
  // Changes noted since the start; a save compares it before and after to know whether the
  // state it wrote is still the running one.
  uint64_t changes() const { return changes_; }

  // "Unsaved changes since 14:02:07 (12 s ago)." or "No unsaved changes."
  std::string Describe(Clock::time_point now = Clock::now()) const;

 private:
  bool dirty_ = false;
  Clock::time_point first_, last_;
  std::time_t firstWall_ = 0;
  std::time_t lastWall_ = 0;
  uint64_t changes_ = 0;
};

}  // namespace kxagent

#endif  // KXAGENT_CHANGE_TRACKER_H_
