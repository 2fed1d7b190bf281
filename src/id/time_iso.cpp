/*
 * Converts between seconds since 1970 and text by plain arithmetic, without the C library's time
 * functions, so the machine's time zone plays no part. parse_time_int() and parse_since() turn
 * text into seconds, iso_utc() turns seconds into text, and the two civil helpers do the calendar
 * work between day counts and dates. Text that is malformed or a time out of range gives nullopt.
 */
#include "id/time_iso.h"

#include "formats/guid_text.h"

namespace vestrel::id {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // An era is 400 years, 146097 days. Division truncates toward zero, so negative years are
  // shifted to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 is the number of days before a month counted from March: 0, 31, 61 and
  // so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01, which therefore gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing. The era's last day, 146096, becomes 146096 - 100 + 4
  // - 1 = 145999, year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Accepts digits only, no sign or space. |value| may hold a partial number after false.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

void two(std::string& out, unsigned value) {
  // Needs a value below 100.
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::optional<std::int64_t> parse_time_int(std::string_view text) {
  // At most 16 digits follow the prefix, so the shifts below lose no bits.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text.substr(2)) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::string> iso_utc(std::int64_t seconds) {
  constexpr std::int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  // The lower bound is 0000-01-01T00:00:00Z; within both bounds the year fits four digits.
  if (seconds < -62167219200 || seconds > kLast) return std::nullopt;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Makes the remainder count forward from midnight: -1 becomes day -1, second 86399, or
  // 1969-12-31T23:59:59Z.
  if (rest < 0) rest += 86400, --days;
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  std::string out;
  const auto y = static_cast<unsigned>(year);
  two(out, y / 100);
  two(out, y % 100);
  out += '-';
  two(out, month);
  out += '-';
  two(out, day);
  out += 'T';
  two(out, static_cast<unsigned>(rest / 3600));
  out += ':';
  two(out, static_cast<unsigned>(rest / 60 % 60));
  out += ':';
  two(out, static_cast<unsigned>(rest % 60));
  return out + "Z";
}

std::optional<std::int64_t> parse_since(std::string_view text) {
  if (!text.empty() && text[0] == '@') {
    // Leaves at most 18 digits, which cannot overflow 64 bits.
    if (text.size() < 2 || text.size() > 19) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  unsigned year, month, day, hour = 0, minute = 0, second = 0;
  // The size test must come before text[4] and text[7], since the first digits() call proves only
  // four characters.
  if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day))
    return std::nullopt;
  if (text.size() > 10) {
    std::string_view rest = text.substr(10);
    if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
    // Nine characters are "Thh:mm:ss"; a date followed by "Z" alone leaves none and is refused.
    if (rest.size() != 9 || rest[0] != 'T' || !digits(rest, 1, 2, hour) || rest[3] != ':' ||
        !digits(rest, 4, 2, minute) || rest[6] != ':' || !digits(rest, 7, 2, second))
      return std::nullopt;
  }
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes kDays, where February has 29 days; the leap test then
  // refuses the 29th in years such as 1900.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace vestrel::id
