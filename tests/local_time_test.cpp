// How the host packs the local time into the date and time DOS stamps on a
// written file's entry, clamped to the years DOS can hold.

#include "platform/host/diskettes/local_time.h"

#include <gtest/gtest.h>

namespace {

HostCalendar gNow;
bool gTimeKnown;

struct StampCase {
  const char* what;
  HostCalendar moment;
  DosTimestamp stamp;
};

constexpr DosTimestamp kEarliest = {0, 1 << 5 | 1};
constexpr DosTimestamp kLatest = {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};

const StampCase kStampCases[] = {
    {"an ordinary moment",
     {2026, 12, 22, 13, 37, 42},
     {13 << 11 | 37 << 5 | 21, 46 << 9 | 12 << 5 | 22}},
    {"an odd second is the even one before",
     {1999, 7, 4, 8, 5, 59},
     {8 << 11 | 5 << 5 | 29, 19 << 9 | 7 << 5 | 4}},
    {"a leap second is the minute's last even one",
     {2016, 12, 31, 23, 59, 60},
     {23 << 11 | 59 << 5 | 29, 36 << 9 | 12 << 5 | 31}},
    {"the first moment DOS holds", {1980, 1, 1, 0, 0, 0}, kEarliest},
    {"the last moment DOS holds", {2107, 12, 31, 23, 59, 59}, kLatest},
    {"the last second of 1979", {1979, 12, 31, 23, 59, 59}, kEarliest},
    {"year 0", {0, 6, 15, 12, 0, 0}, kEarliest},
    {"the first moment of 2108", {2108, 1, 1, 0, 0, 0}, kLatest},
    {"the last year the field holds", {65535, 6, 15, 12, 0, 0}, kLatest},
};

}  // namespace

// The operating system's calendar, as each test sets it.
bool HostLocalCalendar(HostCalendar* now) {
  *now = gNow;
  return gTimeKnown;
}

TEST(LocalTime, PacksTheMomentAsDosHoldsItClampedToItsYears) {
  for (const StampCase& c : kStampCases) {
    DosTimestamp stamp = DosTimestampOf(c.moment);
    EXPECT_EQ(stamp.time, c.stamp.time) << c.what;
    EXPECT_EQ(stamp.date, c.stamp.date) << c.what;
  }
}

TEST(LocalTime, StampsNowOrTheEarliestWhenTheSystemCannotTell) {
  gNow = {2108, 3, 1, 9, 30, 0};
  gTimeKnown = true;
  EXPECT_EQ(LocalDosTimestamp().date, kLatest.date);
  EXPECT_EQ(LocalDosTimestamp().time, kLatest.time);
  gNow = {2026, 12, 24, 18, 7, 10};
  EXPECT_EQ(LocalDosTimestamp().date, 46 << 9 | 12 << 5 | 24);
  EXPECT_EQ(LocalDosTimestamp().time, 18 << 11 | 7 << 5 | 5);
  gTimeKnown = false;
  EXPECT_EQ(LocalDosTimestamp().date, kEarliest.date);
  EXPECT_EQ(LocalDosTimestamp().time, kEarliest.time);
}
