/*
 * Checks the date arithmetic behind billing periods: the start and end texts of the period that
 * holds the current time, the offsets of zone texts, and the conversion between 32-bit times and
 * UTC date texts. The current time comes from UsageClock and the billing zone is passed as text,
 * so the process's own TZ must not matter; UnderEachZone repeats a check under two settings to
 * prove it. Refused input is covered too, including what is left in the caller's buffer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <limits>
#include <string>

#include "kzr_modules/usage/kzr_usage_time_utility.h"
#include "test_root.h"
#include "usage_test_util.h"

namespace {

// Runs fn once under each process zone: the date texts must not depend on it.
template <typename F>
void UnderEachZone(F fn) {
  const char* saved = getenv("TZ");
  // Copied because setenv may invalidate the text getenv returned; afterwards saved only tells
  // whether TZ was set at all.
  std::string old = saved ? saved : "";
  // In a TZ text the sign is reversed: IST-5:30 is five and a half hours ahead of UTC.
  for (const char* tz : {"UTC", "IST-5:30"}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    tzset();
    fn();
  }
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

struct BillingCase {
  const char* desc;
  const char* now;  // UTC
  int32_t billing_day;
  const char* zone;
  const char* start;
  const char* end;         // as written, hour 24
  const char* period_end;  // the end moved back one day, as the monthly usage reads it
};

// The texts are in the billing zone's time. At 20:00 UTC on 14 December, +5:30 gives 01:30 on the
// 15th, so the new period has begun; at 03:00 UTC on the 15th, -5:30 gives 21:30 on the 14th, so
// the old one still runs. A day the month lacks is treated differently at each side: day 31 ends a
// period on 28 February, but the next one starts on 1 March.
const BillingCase kBilling[] = {
    {"day 15 before it in December", "2026-12-10 12:00:00", 15, "", "2026-11-15 00:00:00",
     "2026-12-15 24:00:00", "2026-12-15 00:00:00"},
    {"day 15 after it in December runs into January", "2026-12-20 08:00:00", 15, "",
     "2026-12-15 00:00:00", "2027-01-15 24:00:00", "2027-01-15 00:00:00"},
    {"day 15 before it in January starts in December", "2027-01-10 23:59:59", 15, "",
     "2026-12-15 00:00:00", "2027-01-15 24:00:00", "2027-01-15 00:00:00"},
    {"day 31 on 10 February", "2027-02-10 06:00:00", 31, "", "2027-01-31 00:00:00",
     "2027-02-28 24:00:00", "2027-02-28 00:00:00"},
    {"day 31 on 28 February: end already past", "2027-02-28 18:00:00", 31, "",
     "2027-01-31 00:00:00", "2027-02-28 24:00:00", "2027-02-28 00:00:00"},
    {"day 31 on 1 March starts that day", "2027-03-01 00:00:00", 31, "", "2027-03-01 00:00:00",
     "2027-03-31 24:00:00", "2027-03-31 00:00:00"},
    {"day 31 on 31 March ends with April", "2027-03-31 12:00:00", 31, "", "2027-03-31 00:00:00",
     "2027-04-30 24:00:00", "2027-04-30 00:00:00"},
    {"day 30 in March of a leap year", "2028-03-10 12:00:00", 30, "", "2028-03-01 00:00:00",
     "2028-03-30 24:00:00", "2028-03-30 00:00:00"},
    {"day 45 is day 1 to the month's last day", "2027-02-10 12:00:00", 45, "",
     "2027-02-01 00:00:00", "2027-02-28 24:00:00", "2027-02-28 00:00:00"},
    {"day 0: day 00 of this and the next month", "2026-12-10 12:00:00", 0, "",
     "2026-12-00 00:00:00", "2027-01-00 24:00:00", "2026-12-31 00:00:00"},
    {"a zone ahead reaches the billing day first", "2026-12-14 20:00:00", 15, "+5:30",
     "2026-12-15 00:00:00", "2027-01-15 24:00:00", "2027-01-15 00:00:00"},
    {"a zone behind is still in the old period", "2026-12-15 03:00:00", 15, "-5:30",
     "2026-11-15 00:00:00", "2026-12-15 24:00:00", "2026-12-15 00:00:00"},
    {"a zone ahead crosses into the new year", "2026-12-31 22:00:00", 1, "+5:30",
     "2027-01-01 00:00:00", "2027-02-01 24:00:00", "2027-02-01 00:00:00"},
};

TEST(UsageBilling, PeriodFollowsTheBillingDayInEveryProcessZone) {
  UnderEachZone([] {
    for (const auto& c : kBilling) {
      SCOPED_TRACE(c.desc);
      UsageClock clock(c.now);
      char start[KZR_USAGE_DATE_SIZE] = {}, end[KZR_USAGE_DATE_SIZE] = {};
      get_billing_start_time(start, c.billing_day, c.zone);
      get_billing_end_time(end, c.billing_day, c.zone);
      EXPECT_STREQ(start, c.start);
      EXPECT_STREQ(end, c.end);
      char period_end[KZR_USAGE_DATE_SIZE] = {};
      // Hour 24 of 15 December is midnight of the 16th, so one day less reads as 2026-12-15
      // 00:00:00. Comparing the returned pointer checks that the call hands back its destination.
      EXPECT_EQ(time_str_add(-86400, period_end, end), period_end);
      EXPECT_STREQ(period_end, c.period_end);
    }
  });
}

TEST(UsageBilling, DayZeroStartReadsAsTheLastDayOfThePreviousMonth) {
  UsageClock clock("2027-03-10 12:00:00");
  char start[KZR_USAGE_DATE_SIZE];
  get_billing_start_time(start, 0, "");
  EXPECT_EQ(str2time(start), str2time("2027-02-28 00:00:00"));
}

TEST(UsageBilling, ANegativeBillingDayLeavesATerminatedText) {
  UsageClock clock("2027-03-10 12:00:00");
  char start[KZR_USAGE_DATE_SIZE], end[KZR_USAGE_DATE_SIZE];
  // Filled with x so that no terminator is there by chance; strnlen gives the full size when it
  // finds none. The smallest int32_t is also the longest to write, at 11 characters.
  memset(start, 'x', sizeof start);
  memset(end, 'x', sizeof end);
  get_billing_start_time(start, std::numeric_limits<int32_t>::min(), "");
  get_billing_end_time(end, std::numeric_limits<int32_t>::min(), "");
  EXPECT_LT(strnlen(start, sizeof start), sizeof start);
  EXPECT_LT(strnlen(end, sizeof end), sizeof end);
}

class UsageZone : public TestRoot {};

TEST_F(UsageZone, OffsetsOfZoneTexts) {
  const struct {
    const char* zone;
    int32_t secs;
    bool format_error;
  } cases[] = {
      {"-5:30", -19800, false}, {"+5:30", 19800, false},   {"+0:00", 0, false},
      {"+12:45", 45900, false}, {"-12:00", -43200, false}, {"", 0, false},
      {"5:30", 0, true},        {"UTC", 0, true},          {"+x", 0, true},
      {"+99999999:0", 0, true},
  };
  // The sign covers the minutes too: -5:30 is -(5 * 3600 + 30 * 60) = -19800. A malformed text
  // gives 0 just like UTC, so only the log line tells them apart; an empty text gives 0 without
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    LogCapture log;
    EXPECT_EQ(GetSecondsOfTimeZone(c.zone), c.secs);
    EXPECT_EQ(log.Has(std::string("Time zone format error timeZone:") + c.zone + "!"),
              c.format_error);
  }
  EXPECT_EQ(GetSecondsOfTimeZone(nullptr), 0);
}

TEST(UsageDateText, WritesAndReadsUtcInEveryProcessZone) {
  UnderEachZone([] {
    const struct {
      int32_t time;
      const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00"},
        {-1, "1969-12-31 23:59:59"},
        {1797292800, "2026-12-15 00:00:00"},
        {std::numeric_limits<int32_t>::max(), "2038-01-19 03:14:07"},
        {std::numeric_limits<int32_t>::min(), "1901-12-13 20:45:52"},
    };
    for (const auto& c : cases) {
      char buf[KZR_USAGE_DATE_SIZE] = {};
      EXPECT_EQ(time2str(c.time, buf, sizeof buf), buf);
      EXPECT_STREQ(buf, c.text);
      // For 1969-12-31 23:59:59 the right answer is -1, the same value str2time returns for a text
      // it refuses.
      EXPECT_EQ(str2time(c.text), c.time) << c.text;
    }
    // Hour 24 and day 0 are the next and the previous day.
    EXPECT_EQ(str2time("2026-12-15 24:00:00"), str2time("2026-12-16 00:00:00"));
    EXPECT_EQ(str2time("2027-01-00 00:00:00"), str2time("2026-12-31 00:00:00"));
    char moved[KZR_USAGE_DATE_SIZE] = {};
    time_str_add(-86400, moved, "2028-03-01 10:20:30");
    EXPECT_STREQ(moved, "2028-02-29 10:20:30");
    // Source and destination are the same buffer here, so the text must be read in full before the
    // result is written.
    time_str_add(3600, moved, moved);
    EXPECT_STREQ(moved, "2028-02-29 11:20:30");
  });
}

TEST(UsageDateText, RefusesWhatIsNoDate) {
  char buf[KZR_USAGE_DATE_SIZE] = "untouched";
  EXPECT_EQ(time2str(0, nullptr, 20), nullptr);
  // Ten bytes cannot hold the ten characters of the date and a terminator; eleven, used below,
  // can.
  EXPECT_EQ(time2str(0, buf, 10), nullptr);
  EXPECT_STREQ(buf, "untouched");
  // A buffer shorter than the text gets as much as fits.
  EXPECT_EQ(time2str(0, buf, 11), buf);
  EXPECT_STREQ(buf, "1970-01-01");

  // The last two texts lie one second beyond each end of the 32-bit range.
  for (const char* bad : {"", "2026-12-15", "2026/12/15 00:00:00", "garbage", "2038-01-19 03:14:08",
                          "1901-12-13 20:45:51"})
    EXPECT_EQ(str2time(bad), -1) << bad;
  EXPECT_EQ(str2time(nullptr), -1);

  char dst[KZR_USAGE_DATE_SIZE] = "untouched";
  // A refused source still returns dst, with its old text kept, so the return value does not show
  // the failure; callers must fill dst beforehand if they read it regardless.
  EXPECT_EQ(time_str_add(60, dst, nullptr), dst);
  EXPECT_EQ(time_str_add(60, dst, "not a date"), dst);
  EXPECT_EQ(time_str_add(1, dst, "2038-01-19 03:14:07"), dst);  // past the 32-bit range
  EXPECT_STREQ(dst, "untouched");
  EXPECT_EQ(time_str_add(60, nullptr, "2026-12-15 00:00:00"), nullptr);
}

}  // namespace
