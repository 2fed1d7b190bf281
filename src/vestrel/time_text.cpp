/*
 * Converts a C broken-down time or a count of seconds to a CalendarTime, and a CalendarTime to
 * text. It uses only integer arithmetic and fixed English names, so the text does not change with
 * the locale.
 */
#include "time_text.h"

namespace vestrel {
namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* name_or_unknown(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "???";
}

// Appends |value| in decimal, right-aligned with |pad| in at least |width|
// characters, like printf's "%0*d" (pad '0') and "%*d" (pad ' ').
void append_number(std::string& out, std::int64_t value, std::size_t width, char pad) {
  char digits[24];
  std::size_t n = 0;
  const bool negative = value < 0;
  // Negating as unsigned keeps the lowest int64 value from overflowing.
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Digits come out lowest first and are appended in reverse; do-while gives zero its one digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const std::size_t used = n + (negative ? 1 : 0);
  // The sign goes after spaces but before zeros: -5 in width 4 is "  -5" or "-005".
  if (pad == ' ') {
    for (std::size_t i = used; i < width; ++i) out += ' ';
    if (negative) out += '-';
  } else {
    if (negative) out += '-';
    for (std::size_t i = used; i < width; ++i) out += '0';
  }
  while (n > 0) out += digits[--n];
}

}  // namespace

CalendarTime calendar_time_from_tm(const std::tm& tm) {
  CalendarTime time;
  time.weekday = tm.tm_wday;
  time.month = tm.tm_mon;
  time.day = tm.tm_mday;
  time.hour = tm.tm_hour;
  time.minute = tm.tm_min;
  time.second = tm.tm_sec;
  // tm_year counts from 1900, so 104 becomes 2004; widening first avoids int overflow.
  time.year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  return time;
}

std::string format_time_text(const CalendarTime& time) {
  std::string text;
  text.reserve(24);
  text += name_or_unknown(kDayNames, 7, time.weekday);
  text += ' ';
  text += name_or_unknown(kMonthNames, 12, time.month);
  text += ' ';
  append_number(text, time.day, 2, '0');
  text += ' ';
  append_number(text, time.hour, 2, '0');
  text += ':';
  append_number(text, time.minute, 2, '0');
  text += ':';
  append_number(text, time.second, 2, '0');
  text += ' ';
  append_number(text, time.year, 4, ' ');
  return text;
}

CalendarTime utc_calendar_time(std::int64_t seconds_since_epoch) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t days = seconds_since_epoch / kSecondsPerDay;
  std::int64_t rest = seconds_since_epoch % kSecondsPerDay;
  // Division truncates toward zero, so times before 1970 need a step back: -1 becomes day -1,
  // second 86399.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }

  CalendarTime time;
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  // The 11 keeps the sum positive for negative days: day 0 gives 4, Thursday, and day -1 gives 3,
  // Wednesday.
  time.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday

  // Civil date from a day count, in 400-year eras that start on 1 March.
  const std::int64_t shifted = days + 719468;
  // Rounds down for negative counts too, which keeps day_of_era within 0 to 146096.
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;
  // Takes out the leap days before dividing by 365, so a leap year's last day stays in its own
  // year.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Five months from March span 153 days. For 1970-01-01, day_of_year is 306, so this is 1532 /
  // 153 = 10, January, and the day comes out as 1.
  const std::int64_t march_month = (5 * day_of_year + 2) / 153;  // 0 = March
  time.day = static_cast<int>(day_of_year - (153 * march_month + 2) / 5 + 1);
  time.month = static_cast<int>(march_month < 10 ? march_month + 2 : march_month - 10);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  time.year = year_of_era + era * 400 + (time.month <= 1 ? 1 : 0);
  return time;
}

}  // namespace vestrel
