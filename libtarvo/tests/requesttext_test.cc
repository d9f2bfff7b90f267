/*
 * Checks the text put into requests: query values are percent-encoded or refused, and the date
 * header carries the local time with its offset from GMT in whole hours.
 */
#include "requesttext.h"

#include <gtest/gtest.h>

#include <regex>

TEST(QueryValue, EncodesOnlyWhatBreaksTheQuery) {
  const struct {
    std::string value;
    const char* sent;
  } cases[] = {
      {"plain-1.0_x/y?z:~!$'()*,;@", "plain-1.0_x/y?z:~!$'()*,;@"},
      {"a&b=c", "a%26b%3Dc"},
      {"100%+#1", "100%25%2B%231"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The existing prefix shows that the value is appended, not written over what is there.
    std::string out = "k=";
    EXPECT_TRUE(append_query_value(out, c.value)) << c.value;
    EXPECT_EQ(out, std::string("k=") + c.sent);
  }
}

TEST(QueryValue, RefusesControlCharacters) {
  for (const std::string& value :
       std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3), "\x1f", "x\x7f"}) {
    std::string out = "k=";
    EXPECT_FALSE(append_query_value(out, value));
    // A refused value leaves the output untouched, with no partial text before the bad character.
    EXPECT_EQ(out, "k=");
  }
}

TEST(DateHeader, HourOffsetAcrossMidnight) {
  // The day of the year stays 0, so the offset has to come from the date and hour.
  auto at = [](int year, int mon, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = 30;
    return t;
  };
  const struct {
    const char* name;
    std::tm local;
    std::tm utc;
    int offset;
  } cases[] = {
      {"local 00:30 on 1 January, UTC 22:30 the day before", at(2027, 1, 1, 0),
       at(2026, 12, 31, 22), 2},
      {"UTC one hour ahead across midnight", at(2026, 12, 31, 23), at(2027, 1, 1, 0), -1},
      {"UTC itself", at(2026, 6, 1, 12), at(2026, 6, 1, 12), 0},
      {"ahead within a day", at(2026, 6, 1, 17), at(2026, 6, 1, 12), 5},
  };
  for (const auto& c : cases) {
    // In the first case the hours alone would give 0 - 22 = -22; the date change adds 24, making
    // 2.
    EXPECT_EQ(date_hour_offset(c.local, c.utc), c.offset) << c.name;
  }
}

TEST(DateHeader, ValueIsLocalTimeWithGmtOffset) {
  std::string value = date_header_value(std::time(nullptr));
  EXPECT_TRUE(std::regex_match(value, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d GMT[+-]\d+)")))
      << value;
}
