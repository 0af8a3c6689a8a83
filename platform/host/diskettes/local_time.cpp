#include "platform/host/diskettes/local_time.h"

#include <stdint.h>

constexpr uint16_t kEarliestYear = 1980;
constexpr uint16_t kLatestYear = kEarliestYear + 127;

// 1 January 1980, 00:00:00, and 31 December 2107, 23:59:58.
constexpr DosTimestamp kEarliest = {0, 1 << 5 | 1};
constexpr DosTimestamp kLatest = {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};

DosTimestamp DosTimestampOf(const HostCalendar& moment) {
  if (moment.year < kEarliestYear) {
    return kEarliest;
  }
  if (moment.year > kLatestYear) {
    return kLatest;
  }
  // A leap second is the last even second of its minute.
  uint8_t second = moment.second > 59 ? 59 : moment.second;
  return {
      static_cast<uint16_t>(moment.hour << 11 | moment.minute << 5 | second / 2),
      static_cast<uint16_t>((moment.year - kEarliestYear) << 9 | moment.month << 5 | moment.day)};
}

DosTimestamp LocalDosTimestamp() {
  HostCalendar now;
  if (!HostLocalCalendar(&now)) {
    return kEarliest;
  }
  return DosTimestampOf(now);
}
