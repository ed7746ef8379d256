// Calendar dates of the proleptic Gregorian calendar as day counts from 1970-01-01, for any
// year a 64-bit day count holds. (The standard library's year type stops at 32767, which
// is short of the years a database timestamp can carry.)
#ifndef AUDIT_VERIFY_BASE_CIVIL_TIME_H_
#define AUDIT_VERIFY_BASE_CIVIL_TIME_H_

#include <cstdint>

namespace av::base {

// A calendar date: year (0 is 1 BC), month 1-12, day 1-31.
struct CivilDate {
  int64_t year = 1970;
  int month = 1;
  int day = 1;

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The number of days from 1970-01-01 to `date`, negative before it. A day past the end of
// its month counts on into the next month (February 30 is March 1 or 2); callers that need
// a real date compare CivilFromDays of the result with their input.
int64_t DaysFromCivil(const CivilDate& date);

// The date `days` days after 1970-01-01 (before it, when negative).
CivilDate CivilFromDays(int64_t days);

}  // namespace av::base

#endif  // AUDIT_VERIFY_BASE_CIVIL_TIME_H_
