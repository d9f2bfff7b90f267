/*
 * Pins the arithmetic, ordering and printing of Time, which is built from seconds and
 * milliseconds, and the fixed version texts with their integer forms.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "mytime.h"
#include "myversion.h"

TEST(Time, AddsWithCarryAndSubtractsWithBorrow) {
  EXPECT_EQ((Time(1, 54) + Time(0, 312)).to_string(), "1.366000s");
  EXPECT_EQ((Time(1, 654) + Time(0, 712)).to_string(), "2.366000s");
  // 234 - 765 is -531 ms, so one second is borrowed: -1 s and 469 ms. The printed "-1.469000s"
  // therefore means -1 + 0.469, or -0.531 s.
  Time diff = Time(1, 234) - Time(1, 765);
  EXPECT_EQ(diff.seconds(), -1);
  EXPECT_EQ(diff.microseconds(), 469000);
  EXPECT_EQ(diff.to_string(), "-1.469000s");
  EXPECT_EQ((Time(0, 250) - Time(0, 750)).to_string(), "-1.500000s");
  Time t(2, 0);
  t += Time(0, 999);
  t += Time(0, 2);
  EXPECT_EQ(t.to_string(), "3.001000s");
}

TEST(Time, PrintsUnnormalisedMillisecondsAndOrders) {
  EXPECT_EQ(Time(12, 5).to_string(), "12.005000s");
  // Milliseconds are padded to three digits and followed by "000", with no carry into the seconds,
  // so 1234 prints as four digits.
  EXPECT_EQ(Time(3, 1234).to_string(), "3.1234000s");
  EXPECT_EQ(Time(0, 7).to_string(), "0.007000s");
  std::ostringstream out;
  out << Time(0, 7);
  Time(1, 0) << out;
  EXPECT_EQ(out.str(), "0.007000s1.000000s");
  EXPECT_TRUE(Time(0, 7) == Time(0, 7));
  EXPECT_FALSE(Time(0, 7) < Time(0, 7));
  EXPECT_TRUE(Time(5, 0) < Time(5, 1));
  EXPECT_TRUE(Time(6, 0) > Time(5, 999));
  EXPECT_TRUE(Time(6, 0) != Time(5, 999));
  Time now;
  EXPECT_GT(now.seconds(), 1600000000);
}

TEST(Version, TextsAndIntegers) {
  EXPECT_STREQ(internal_fwx_str_version(), "1.2.7");
  // Compares pointers, not text: repeated calls must return the same storage.
  EXPECT_EQ(internal_fwx_str_version(), internal_fwx_str_version());
  EXPECT_STREQ(internal_fwx_str_build_id(), "2015032714");
  EXPECT_STREQ(internal_fwx_str_protocol_id(), "20140122");
  // Equals 0x010207FF, whose upper three bytes are 1, 2 and 7, as in the text.
  EXPECT_EQ(internal_fwx_int32_version(), 16910335);
  EXPECT_EQ(internal_fwx_int32_build_id(), 2015032714);
  EXPECT_EQ(internal_fwx_int32_protocol_id(), 20140122);
}
