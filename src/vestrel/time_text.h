// Calendar time and its 24-character text form, "Www Mmm DD hh:mm:ss YYYY".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vestrel {

struct CalendarTime {
  int weekday = 0;  // 0 = Sunday .. 6 = Saturday
  int month = 0;    // 0 = January .. 11 = December
  int day = 1;      // 1 .. 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t year = 1970;  // the full year, e.g. 2004
};

// The fields of a C library broken-down time.
CalendarTime calendar_time_from_tm(const std::tm& tm);

// "Www Mmm DD hh:mm:ss YYYY": every field but the year two digits with a
// leading zero, the year right-aligned in at least four characters. Out-of-range
// weekdays and months come out as "???" rather than reading past a table.
std::string format_time_text(const CalendarTime& time);

// The calendar time in UTC of a count of seconds since 1970-01-01 00:00:00 UTC.
CalendarTime utc_calendar_time(std::int64_t seconds_since_epoch);

}  // namespace vestrel
