#include "base/civil_time.h"

#include <gtest/gtest.h>

namespace av::base {
namespace {

TEST(CivilTimeTest, KnownDates) {
  struct Case {
    CivilDate date;
    int64_t days;
  } cases[] = {
      {{1970, 1, 1}, 0},           {{1969, 12, 31}, -1},
      {{2000, 2, 29}, 11016},      {{2000, 3, 1}, 11017},
      {{1900, 3, 1}, -25508},  // 1900 is not a leap year: no February 29 before it
      {{0, 1, 1}, -719528},        {{-1, 12, 31}, -719529},
      {{32768, 1, 1}, 11248738},  // past the standard library's last year
      {{294247, 1, 1}, 106751982},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.date), c.days)
        << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(CivilFromDays(c.days), c.date) << c.days;
  }
}

TEST(CivilTimeTest, EveryDayOfFourCenturiesRoundTrips) {
  CivilDate prev = CivilFromDays(DaysFromCivil({1599, 12, 31}));
  for (int64_t d = DaysFromCivil({1600, 1, 1}); d < DaysFromCivil({2000, 1, 1}) + 400; d++) {
    CivilDate date = CivilFromDays(d);
    ASSERT_EQ(DaysFromCivil(date), d);
    // Consecutive days: the day advances, or a new month (and maybe year) starts on day 1.
    if (date.day != prev.day + 1) {
      ASSERT_EQ(date.day, 1) << d;
      ASSERT_TRUE(date.month == prev.month + 1 ||
                  (date.month == 1 && prev.month == 12 && date.year == prev.year + 1))
          << d;
    }
    prev = date;
  }
}

TEST(CivilTimeTest, DayPastTheMonthEndCountsIntoTheNext) {
  EXPECT_EQ(CivilFromDays(DaysFromCivil({2025, 2, 29})), (CivilDate{2025, 3, 1}));
  EXPECT_EQ(CivilFromDays(DaysFromCivil({2024, 2, 30})), (CivilDate{2024, 3, 1}));
}

}  // namespace
}  // namespace av::base
