#include "detect/driver_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillo::detect {
namespace {

struct Step {
  double time;            // the driver's, monotonic seconds
  std::int64_t sequence;  // the driver's count
  bool reopenedBefore;
  double told;            // seconds since the first frame
  long driverDropped;
};

struct ClockCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }

class DriverClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(DriverClockTest, TimesAreTheDriversAndGapsAreItsDrops) {
  DriverClock clock;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(step.sequence);
    if (step.reopenedBefore) clock.reopened();
    const DriverClock::Told told = clock.next({step.time, step.sequence});
    EXPECT_NEAR(told.time, step.told, 1e-9);
    EXPECT_EQ(told.sequence, step.sequence);
    EXPECT_EQ(told.driverDropped, step.driverDropped);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DriverClockTest,
    ::testing::Values(
        ClockCase{"steady", {{5000.5, 0, false, 0, 0}, {5000.54, 1, false, 0.04, 0}, {5000.58, 2, false, 0.08, 0}}},
        // A stream that starts at a count other than 0 has dropped nothing.
        ClockCase{"startsPartWay", {{10, 41, false, 0, 0}, {10.04, 42, false, 0.04, 0}}},
        ClockCase{"gaps", {{1, 0, false, 0, 0}, {1.12, 3, false, 0.12, 2}, {1.16, 4, false, 0.16, 2},
                           {1.4, 10, false, 0.4, 7}}},
        // Reopened, the count starts at 0 again and time goes on.
        ClockCase{"replug", {{1, 0, false, 0, 0}, {1.04, 1, false, 0.04, 0}, {3.5, 0, true, 2.5, 0},
                             {3.58, 2, false, 2.58, 1}}},
        // A count that goes back without a reopen we saw is a restart, not
        // four billion drops.
        ClockCase{"countGoesBack", {{1, 7, false, 0, 0}, {2, 0, false, 1, 0}, {2.04, 1, false, 1.04, 0}}},
        // A clock that steps back is held at the first frame.
        ClockCase{"timeBeforeTheFirst", {{7, 0, false, 0, 0}, {6.5, 1, false, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillo::detect
