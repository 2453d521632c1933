#include "refusal_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxservice {
namespace {

using std::chrono::milliseconds;

TEST(RefusalLogTest, AFloodCostsOneLineAndOneSummaryPerIntervalAndKind) {
  std::vector<std::string> lines;
  RefusalLog log(milliseconds(1000), [&](const std::string& line) { lines.push_back(line); });
  auto t0 = RefusalLog::Clock::time_point();
  for (int i = 0; i < 1000; ++i) log.Refused("pid " + std::to_string(i), "full", t0);
  log.Refused("pid 7", "denied", t0 + milliseconds(10));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "refused a console connection (pid 0): full");
  EXPECT_EQ(lines[1], "refused a console connection (pid 7): denied");

  EXPECT_EQ(log.Flush(t0 + milliseconds(500)), 501);  // the first interval ends at 1000 ms
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(log.Flush(t0 + milliseconds(1000)), 11);  // "denied" is due 10 ms later
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "refused 999 more console connections in 1 s (the last: pid 999): full");
  // Nothing was counted after the single "denied": no summary for it.
  EXPECT_EQ(log.Flush(t0 + milliseconds(1010)), -1);
  EXPECT_EQ(lines.size(), 3u);

  // A refusal after the interval is logged again as it happens.
  log.Refused("pid 1", "full", t0 + milliseconds(2000));
  log.Refused("pid 2", "full", t0 + milliseconds(2001));
  log.Refused("pid 3", "full", t0 + milliseconds(3500));  // ends the second interval's count
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "refused a console connection (pid 1): full");
  EXPECT_EQ(lines[4], "refused 1 more console connection in 1 s (the last: pid 2): full");
  EXPECT_EQ(lines[5], "refused a console connection (pid 3): full");
}

}  // namespace
}  // namespace kxservice
