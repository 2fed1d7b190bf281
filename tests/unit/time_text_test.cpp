/*
 * Tests the two halves of turning seconds into a date line: format_time_text() lays out calendar
 * fields, and utc_calendar_time() computes them from seconds since 1970. The first table feeds the
 * formatter by hand; the later tests chain both functions, so a failure there can come from
 * either.
 */
#include "vestrel/time_text.h"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(FormatTimeText, Table) {
  const struct {
    CalendarTime time;
    const char* text;
  } cases[] = {
      {{3, 0, 7, 9, 5, 3, 2004}, "Wed Jan 07 09:05:03 2004"},
      {{6, 0, 10, 0, 0, 0, 2004}, "Sat Jan 10 00:00:00 2004"},
      {{2, 2, 9, 14, 5, 7, 2004}, "Tue Mar 09 14:05:07 2004"},
      {{0, 11, 31, 23, 59, 59, 2099}, "Sun Dec 31 23:59:59 2099"},
      {{5, 5, 1, 12, 0, 0, 999}, "Fri Jun 01 12:00:00  999"},  // %4d pads with spaces
      {{5, 5, 1, 12, 0, 0, 12345}, "Fri Jun 01 12:00:00 12345"},
      {{7, 12, 1, 0, 0, 0, 2000}, "??? ??? 01 00:00:00 2000"},
      {{-1, -1, 1, 0, 0, 0, 2000}, "??? ??? 01 00:00:00 2000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time_text(c.time), c.text);
}

TEST(FormatTimeText, EveryRealDateIsTwentyFourCharactersWithoutLineFeed) {
  // Samples 553 moments up to the end of the unsigned 32-bit range. The step is 90 days and 1777
  // seconds, so the time of day shifts as well as the date. The counter has 64 bits because the
  // bound does not fit in 32.
  for (std::int64_t t = 0; t < 4294967296LL; t += 7777777) {
    const std::string text = format_time_text(utc_calendar_time(t));
    EXPECT_EQ(text.size(), 24u) << t;
    EXPECT_EQ(text.find('\n'), std::string::npos) << t;
  }
}

TEST(UtcCalendarTime, Table) {
  const struct {
    // Negative counts need division that rounds down: -1 is day -1 at second 86399, not day 0. The
    // weekday needs the same care, as day 0 is Thursday (4) and day -5 gives 4 - 5 = -1, which
    // must become 6, Saturday.
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "Thu Jan 01 00:00:00 1970"},
      {1073741824, "Sat Jan 10 13:37:04 2004"},
      {1073741824 - 5 * 3600, "Sat Jan 10 08:37:04 2004"},  // the same moment five hours west
      {1078841107, "Tue Mar 09 14:05:07 2004"},
      {951782400, "Tue Feb 29 00:00:00 2000"},
      {2147483647, "Tue Jan 19 03:14:07 2038"},
      {2147483648LL, "Tue Jan 19 03:14:08 2038"},
      {4102444800LL, "Fri Jan 01 00:00:00 2100"},
      {4294967295LL, "Sun Feb 07 06:28:15 2106"},
      {-1, "Wed Dec 31 23:59:59 1969"},
      // Before 1970 the day count is negative: every weekday there too.
      {-1 * 86400, "Wed Dec 31 00:00:00 1969"},
      {-2 * 86400, "Tue Dec 30 00:00:00 1969"},
      {-3 * 86400, "Mon Dec 29 00:00:00 1969"},
      {-4 * 86400, "Sun Dec 28 00:00:00 1969"},
      {-5 * 86400, "Sat Dec 27 00:00:00 1969"},
      {-6 * 86400, "Fri Dec 26 00:00:00 1969"},
      {-7 * 86400, "Thu Dec 25 00:00:00 1969"},
      // Every month once, and with them every weekday.
      {1074168000, "Thu Jan 15 12:00:00 2004"},
      {1076846400, "Sun Feb 15 12:00:00 2004"},
      {1079352000, "Mon Mar 15 12:00:00 2004"},
      {1082030400, "Thu Apr 15 12:00:00 2004"},
      {1084622400, "Sat May 15 12:00:00 2004"},
      {1087300800, "Tue Jun 15 12:00:00 2004"},
      {1089892800, "Thu Jul 15 12:00:00 2004"},
      {1092571200, "Sun Aug 15 12:00:00 2004"},
      {1095249600, "Wed Sep 15 12:00:00 2004"},
      {1097841600, "Fri Oct 15 12:00:00 2004"},
      {1100520000, "Mon Nov 15 12:00:00 2004"},
      {1103112000, "Wed Dec 15 12:00:00 2004"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time_text(utc_calendar_time(c.seconds)), c.text) << c.seconds;
}

}  // namespace
}  // namespace vestrel
