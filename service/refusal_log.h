// Logging refused console connections so that a flood of them costs a few lines, not one line
// per connection: the first refusal of a kind in an interval is logged as it happens, the
// others are counted and summed up in one line when the interval ends.

#ifndef KXSERVICE_REFUSAL_LOG_H_
#define KXSERVICE_REFUSAL_LOG_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace kxservice {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Note = std::function<void(const std::string& line)>;

  RefusalLog(std::chrono::milliseconds interval, Note note)
      : interval_(interval), note_(std::move(note)) {}

  // One refused connection: who (e.g. "pid 12, uid 34") was refused for reason.
  void Refused(const std::string& who, const std::string& reason, Clock::time_point now);

  // Writes the summaries whose interval has ended. Returns the milliseconds until the next one
  // is due, -1 when none is.
  int Flush(Clock::time_point now);

 private:
  struct Kind {
    Clock::time_point end;  // of the interval the first refusal opened
    size_t counted = 0;     // refusals after the first, not logged yet
    std::string lastWho;
  };
  void Summarize(const std::string& reason, const Kind& kind);

  std::chrono::milliseconds interval_;
  Note note_;
  std::map<std::string, Kind> kinds_;  // by reason
};

}  // namespace kxservice

#endif  // KXSERVICE_REFUSAL_LOG_H_
