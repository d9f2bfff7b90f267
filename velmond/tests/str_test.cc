/*
 * Checks the string helpers at their edges: bounded copy and format, shell quoting, the control
 * character check, and UTF-8 validation, repair and cutting. Expected values are literal bytes,
 * except for quoting, where a real shell is the judge.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kzr_common/kzr_oem_str.h"

namespace {

TEST(Str, BoundedCopyAndFormatReportTruncation) {
  char buf[4];
  EXPECT_EQ(kzr_str_copy(buf, sizeof buf, "abc"), 0);
  EXPECT_STREQ(buf, "abc");
  // "abcd" needs 5 bytes with its NUL and the buffer has 4: the call returns -1 but still leaves
  // the terminated prefix "abc".
  EXPECT_EQ(kzr_str_copy(buf, sizeof buf, "abcd"), -1);
  EXPECT_STREQ(buf, "abc");
  // A size of 0 has no room even for the NUL, so this fails too.
  EXPECT_EQ(kzr_str_copy(buf, 0, "a"), -1);
  EXPECT_EQ(kzr_str_format(buf, sizeof buf, "%d", 123), 0);
  EXPECT_EQ(kzr_str_format(buf, sizeof buf, "%d", 1234), -1);
  EXPECT_STREQ(buf, "123");
}

// Whatever the text, the shell sees it as one word, unchanged.
TEST(Str, ShellQuoteKeepsAnyTextOneWord) {
  for (std::string text : {"plain", "", "it's", "a b;rm -rf /", "$(id)`id`", "'\"\\\n\t*?"}) {
    // printf %s prints its argument without interpreting it or adding a newline, so the output
    // must equal the text byte for byte.
    std::string cmd = "printf %s " + kzr_shell_quote(text);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    EXPECT_EQ(out, text);
  }
}

TEST(Str, CleanTextHasNoControlCharacters) {
  EXPECT_TRUE(kzr_str_is_clean("MyWiFi 5G"));
  EXPECT_FALSE(kzr_str_is_clean("ssid\nbridge=br0"));
  EXPECT_FALSE(kzr_str_is_clean("a\rb"));
  // The explicit length carries the NUL into the string; a plain literal would end at "a" and pass
  // as clean.
  EXPECT_FALSE(kzr_str_is_clean(std::string("a\0b", 3)));
  EXPECT_FALSE(kzr_str_is_clean("\xff\xfenet"));  // no UTF-8
  EXPECT_TRUE(kzr_str_is_clean("caf\xc3\xa9"));
}

// Well-formed UTF-8 passes unchanged; each byte of a bad sequence becomes U+FFFD.
TEST(Str, Utf8CheckAndRepair) {
  // U+FFFD in UTF-8, three bytes for each bad byte, so a repaired text can be longer than its
  // source.
  const std::string fffd = "\xef\xbf\xbd";
  struct {
    std::string text;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xff\xfenet", false, fffd + fffd + "net"},
      {"a\xc3", false, "a" + fffd},                            // cut short
      {"\xc0\xaf", false, fffd + fffd},                        // overlong "/"
      {"\xe0\x80\xaf", false, fffd + fffd + fffd},             // overlong
      {"\xed\xa0\x80", false, fffd + fffd + fffd},             // surrogate
      {"\xf4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80x", false, fffd + "x"},                            // stray continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kzr_utf8_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(kzr_utf8_repair(c.text), c.repaired) << c.text;
  }
}

// A cut never splits a character: two-, three- and four-byte characters across the limit.
TEST(Str, Utf8PrefixEndsBetweenCharacters) {
  // The limit and the result are in bytes. "abcdefghi" plus a two-byte character is 11 bytes; a
  // limit of 10 falls inside that character, so the cut moves back to 9. With one letter fewer the
  // character ends exactly at 10 and stays. A first character wider than the limit gives 0.
  struct {
    std::string text;
    size_t max, want;
  } cases[] = {{"abc", 10, 3},
               {"abcdefghijk", 10, 10},
               {"abcdefghi\xc3\xa9", 10, 9},
               {"abcdefgh\xc3\xa9x", 10, 10},
               {"abcdefgh\xe2\x82\xac", 10, 8},
               {"abcdefg\xf0\x9f\x98\x80", 10, 7},
               {"\xf0\x9f\x98\x80", 2, 0}};
  for (const auto& c : cases) EXPECT_EQ(kzr_utf8_prefix(c.text, c.max), c.want) << c.text;
}

}  // namespace
