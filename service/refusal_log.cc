/*
 * Logs the first refusal of each reason at once and opens an interval for it in kinds_. Later
 * refusals of that reason inside the interval are only counted. Flush, or the next refusal after
 * the interval ends, writes that count as one summary line.
 */
#include "refusal_log.h"

#include <algorithm>

namespace kxservice {

void RefusalLog::Refused(const std::string& who, const std::string& reason, Clock::time_point now) {
  auto it = kinds_.find(reason);
  if (it != kinds_.end() && now < it->second.end) {
    ++it->second.counted;
    it->second.lastWho = who;
    return;
  }
  if (it != kinds_.end()) Summarize(reason, it->second);
  note_("refused a console connection (" + who + "): " + reason);
  // Replacing the entry restarts both the interval and the count.
  kinds_[reason] = Kind{now + interval_, 0, ""};
}

int RefusalLog::Flush(Clock::time_point now) {
  long long next = -1;
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (now >= it->second.end) {
      Summarize(it->first, it->second);
      it = kinds_.erase(it);
      continue;
    }
    // The +1 covers the truncation, so waiting this long lands at or after the end. For example,
    // 500 ms left gives 501.
    long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(it->second.end - now).count() + 1;
    next = next < 0 ? left : std::min(next, left);
    ++it;
  }
  return static_cast<int>(next);
}

void RefusalLog::Summarize(const std::string& reason, const Kind& kind) {
  if (kind.counted == 0) return;
  note_("refused " + std::to_string(kind.counted) + " more console connection" +
        (kind.counted == 1 ? "" : "s") + " in " + std::to_string(interval_.count() / 1000) +
        " s (the last: " + kind.lastWho + "): " + reason);
}

}  // namespace kxservice
