/*
 * Checks the conversions between seconds counted from 1980-01-06 00:00:00 and calendar fields,
 * date texts and the modem's BCD stamps. The small helpers wrap one conversion each way, so that
 * expectations can be written as dates instead of second counts. The C library's gmtime_r serves
 * as the independent reference over the whole range up to the end of 2099.
 */
#include "utils/time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

// 3657 days of 86400 seconds after 1970-01-01. Neither count includes leap seconds, so adding it
// is the whole conversion to Unix time.
constexpr time_t kGpsEpochUnix = 315964800;  // 1980-01-06 00:00:00 UTC

kzr_calendar_time calendar(uint32_t secs) {
  kzr_calendar_time t;
  kzr_secs_to_calendar(secs, &t);
  return t;
}

uint32_t secs_of(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  kzr_calendar_time t = {y, mo, d, h, mi, s, 0};
  return kzr_calendar_to_secs(&t);
}

// Gives the parsed time back as text, not as a number; a text that parses to 0 would read
// "1980-01-06 00:00:00". The text must fit buf with its terminator.
std::string text_to_secs_of(const char* text) {
  char buf[64];
  strcpy(buf, text);
  char out[KZR_DATE_TEXT_SIZE];
  kzr_secs_to_date_text_ymd(out, kzr_date_text_to_secs(buf));
  return out;
}

TEST(Time, EpochIsSundaySixthOfJanuary1980InEveryText) {
  kzr_calendar_time t = calendar(0);
  EXPECT_EQ(t.year, 1980);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 6);
  // Days of the week count from Monday as 0, so Sunday is 6.
  EXPECT_EQ(t.day_of_week, 6);
  char buf[KZR_DATE_TEXT_SIZE];
  EXPECT_EQ(kzr_secs_to_date_text_dmy(buf, 0), 19);
  EXPECT_STREQ(buf, "06-01-1980 00:00:00");
  EXPECT_EQ(kzr_secs_to_date_text_ymd(buf, 0), 19);
  EXPECT_STREQ(buf, "1980-01-06 00:00:00");
  EXPECT_EQ(kzr_secs_to_date_text_12h(buf, 0), 22);
  EXPECT_STREQ(buf, "12:00:00 AM 01/06/1980");
  EXPECT_EQ(kzr_secs_to_date_text_ymd(nullptr, 0), 0);
}

TEST(Time, TwelveHourClockNamesNoonAndEvening) {
  struct {
    uint16_t hour;
    const char* text;
  } cases[] = {{0, "12:30:00 AM 03/04/2021"},  {1, "01:30:00 AM 03/04/2021"},
               {11, "11:30:00 AM 03/04/2021"}, {12, "12:30:00 PM 03/04/2021"},
               {13, "01:30:00 PM 03/04/2021"}, {23, "11:30:00 PM 03/04/2021"}};
  for (const auto& c : cases) {
    char buf[KZR_DATE_TEXT_SIZE];
    kzr_secs_to_date_text_12h(buf, secs_of(2021, 3, 4, c.hour, 30, 0));
    EXPECT_STREQ(buf, c.text);
  }
  kzr_calendar_time t = calendar(secs_of(2021, 3, 4, 5, 6, 7));
  EXPECT_EQ(t.day_of_week, 3);  // Thursday
  EXPECT_EQ(t.second, 7);
}

// Every day of the supported range, at a varying time of day, against the C library's own
// calendar, and back.
TEST(Time, EverySupportedDayRoundTripsAndMatchesTheCLibrary) {
  // This is 3786479999, which fits uint32_t but not int32_t: the seconds must stay unsigned.
  const uint32_t last = secs_of(2099, 12, 31, 23, 59, 59);
  ASSERT_EQ(calendar(last).year, 2099);
  for (uint64_t day = 0; day * 86400 <= last; day++) {
    // The first and last second catch errors at the day's edges; the middle value moves with the
    // day, for example day 1 gives 7919, which is 02:11:59.
    for (uint64_t tod : {uint64_t{0}, (day * 7919) % 86400, uint64_t{86399}}) {
      uint64_t s64 = day * 86400 + tod;
      if (s64 > last) continue;
      uint32_t secs = static_cast<uint32_t>(s64);
      kzr_calendar_time t = calendar(secs);
      time_t unix_time = kGpsEpochUnix + static_cast<time_t>(secs);
      struct tm tm;
      gmtime_r(&unix_time, &tm);
      ASSERT_EQ(t.year, tm.tm_year + 1900) << secs;
      ASSERT_EQ(t.month, tm.tm_mon + 1) << secs;
      ASSERT_EQ(t.day, tm.tm_mday) << secs;
      ASSERT_EQ(t.hour, tm.tm_hour) << secs;
      ASSERT_EQ(t.minute, tm.tm_min) << secs;
      ASSERT_EQ(t.second, tm.tm_sec) << secs;
      // The C library counts from Sunday as 0: Sunday becomes (0 + 6) % 7 = 6 and Monday (1 + 6) %
      // 7 = 0.
      ASSERT_EQ(t.day_of_week, (tm.tm_wday + 6) % 7) << secs;
      ASSERT_EQ(kzr_calendar_to_secs(&t), secs);
    }
  }
  // 2000 is a leap year because it divides by 400, and 2096 is the last leap year in the range.
  for (auto [y, m, d] : {std::tuple{2000, 2, 29}, {2096, 2, 29}}) {
    kzr_calendar_time t = calendar(secs_of(y, m, d, 12, 0, 0));
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
  }
}

// A run of separators counts as one, missing time fields become 0, and a number after the seconds
// is ignored.
TEST(Time, DateTextReadsBackWhateverTheSeparators) {
  EXPECT_EQ(text_to_secs_of("2021-03-04"), "2021-03-04 00:00:00");
  EXPECT_EQ(text_to_secs_of("2021-03-04 05:06:07"), "2021-03-04 05:06:07");
  EXPECT_EQ(text_to_secs_of("2021-03-04 05:06:07 99"), "2021-03-04 05:06:07");
  EXPECT_EQ(text_to_secs_of("2021--03::04  05:06"), "2021-03-04 05:06:00");
  EXPECT_EQ(kzr_date_text_to_secs(nullptr), 0u);
}

// A text without a valid month once indexed the month tables out of range.
TEST(Time, DateTextWithoutAValidMonthGivesZero) {
  // The 0 returned here is also the value of the epoch itself, so a caller cannot tell the two
  // apart by the result.
  for (const char* text : {"", "2021", "2021-0-04", "2021-13-01", "::--"}) {
    char buf[32];
    strcpy(buf, text);
    EXPECT_EQ(kzr_date_text_to_secs(buf), 0u) << text;
  }
}

TEST(Time, ModemStampIsBcdBothWays) {
  // Each byte holds two decimal digits, so 0x21 is the year 2021. The time zone of -8 does not
  // shift the result: the seconds stand for 05:06:07 as written.
  kzr_qmi_timestamp ts = {0x21, 0x03, 0x04, 0x05, 0x06, 0x07, -8};
  uint32_t secs = 0;
  kzr_qmi_timestamp_to_secs(ts, &secs);
  EXPECT_EQ(secs, secs_of(2021, 3, 4, 5, 6, 7));
  kzr_qmi_timestamp back = {};
  // The conversion back fills the date and time only and must leave the zone the caller set.
  back.timezone = 12;
  kzr_qmi_secs_to_timestamp(secs, &back);
  EXPECT_EQ(back.year, 0x21);
  EXPECT_EQ(back.month, 0x03);
  EXPECT_EQ(back.day, 0x04);
  EXPECT_EQ(back.hour, 0x05);
  EXPECT_EQ(back.minute, 0x06);
  EXPECT_EQ(back.second, 0x07);
  EXPECT_EQ(back.timezone, 12);
  kzr_qmi_secs_to_timestamp(secs_of(2099, 12, 31, 23, 59, 59), &back);
  EXPECT_EQ(back.year, 0x99);
  EXPECT_EQ(back.second, 0x59);
}

}  // namespace
