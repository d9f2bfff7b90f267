// Alphabets and text conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzr_sms_coding_proc.h"
#include "sms_test_util.h"

namespace {

std::vector<std::pair<int, std::string>> g_log;

void capture_log(int severity, const char* line) { g_log.emplace_back(severity, line); }

struct LogCapture {
  LogCapture() {
    g_log.clear();
    kzr_sms_coding_log_hook = capture_log;
  }
  ~LogCapture() { kzr_sms_coding_log_hook = nullptr; }
};

// Converts into a destination of `room` bytes and checks that nothing is written beyond it.
std::string to_utf8(const std::vector<uint8_t>& data, uint8_t alphabet, bool portuguese = false,
                    uint16_t room = KZR_SMS_UTF8_MAX_TEXT, int* rc = nullptr) {
  std::vector<uint8_t> out(room + 8u, 0xEE);
  uint16_t n = 0xFFFF;
  auto convert =
      portuguese ? kzr_sms_raw_data_convert_to_utf8_Portuguese : kzr_sms_raw_data_convert_to_utf8;
  int result =
      convert(data.data(), static_cast<uint16_t>(data.size()), alphabet, out.data(), room, &n);
  if (rc != nullptr) *rc = result;
  EXPECT_LE(n, room);
  for (size_t i = room; i < out.size(); i++) EXPECT_EQ(0xEE, out[i]) << "written past the room";
  return std::string(reinterpret_cast<char*>(out.data()), n);
}

std::vector<uint16_t> units_of(const char* utf8) {
  std::vector<uint16_t> units(strlen(utf8) + 1);
  units.resize(kzr_sms_utf8_to_ucs2(utf8, units.data()));
  return units;
}

}  // namespace

TEST(SmsCodingProc, SeptetsToUtf8) {
  const struct {
    std::vector<uint8_t> septets;
    std::string utf8;
  } rows[] = {
      {{0x48, 0x65, 0x6C, 0x6C, 0x6F}, "Hello"},
      {{0x00, 0x02, 0x24}, "@$\xC2\xA4"},
      {{0x1B, 0x65}, "\xE2\x82\xAC"},
      {{0x1B, 0x0A}, "\\n"},
      {{0x1B, 0x2F}, "\\\\"},
      // A code the extension table leaves empty shows the default table's character.
      {{0x1B, 0x41}, "A"},
      {{0x1B, 0x04}, "\xC3\xA8"},
      {{0x1B, 0x10}, "\xCE\x94"},
      {{0x1B, 0x0D}, "\r"},
      {{0x1B, 0x00, 0x1B, 0x61}, "@a"},
      {{0x1B, 0x1B}, " "},  // kept for a further extension table: a space
      {{0x0A, 0x0D}, "\n\r"},
      {{0x41, 0x1B}, "A"},  // a trailing escape has no character to give
      {{0x1B}, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.utf8, to_utf8(r.septets, 0));
}

TEST(SmsCodingProc, LongestMessagesConvertWhole) {
  LogCapture log;
  const struct {
    std::vector<uint8_t> data;
    uint8_t alphabet;
    bool portuguese;
    size_t bytes;
  } rows[] = {
      {std::vector<uint8_t>(160, 0x10), 0, false, 320},  // 160 x "Δ"
      {std::vector<uint8_t>(160, 0x04), 0, false, 320},  // 160 x "è"
      {std::vector<uint8_t>(160, 0x15), 0, true, 480},   // 160 x "∞"
      {[] {
         std::vector<uint8_t> v;
         for (int i = 0; i < 80; i++) v.insert(v.end(), {0x1B, 0x65});
         return v;
       }(),
       0, false, 240},                                   // 80 x "€"
      {std::vector<uint8_t>(140, 0x20), 2, false, 210},  // 70 x U+2020
  };
  for (const auto& r : rows) {
    int rc = -2;
    EXPECT_EQ(r.bytes,
              to_utf8(r.data, r.alphabet, r.portuguese, KZR_SMS_UTF8_MAX_TEXT, &rc).size());
    EXPECT_EQ(0, rc);
  }
  EXPECT_TRUE(g_log.empty());
}

TEST(SmsCodingProc, AFixedFieldCutsOnACharacterAndSaysSo) {
  LogCapture log;
  // The 256-byte content of a message record: 255 bytes and the terminator.
  int rc = 0;
  std::string s = to_utf8(std::vector<uint8_t>(160, 0x04), 0, false, 255, &rc);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(254u, s.size());  // 127 whole characters
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(3, g_log.back().first);
  EXPECT_NE(std::string::npos, g_log.back().second.find("hh_overflow1"));
  // An escaped line feed is two bytes and is not split either.
  s = to_utf8({0x41, 0x1B, 0x0A}, 0, false, 2, &rc);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("A", s);
  // UCS-2: a 4-byte character does not go into 3 bytes.
  s = to_utf8({0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00}, 2, false, 4, &rc);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("A", s);
  EXPECT_NE(std::string::npos, g_log.back().second.find("fc_overflow2"));
  // Exactly full is not cut.
  s = to_utf8({0x04, 0x04}, 0, false, 4, &rc);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(4u, s.size());
  // Missing arguments write nothing.
  uint16_t n = 7;
  uint8_t out[4];
  EXPECT_EQ(-1, kzr_sms_raw_data_convert_to_utf8(nullptr, 1, 0, out, sizeof out, &n));
  EXPECT_EQ(7, n);
  EXPECT_EQ(-1, kzr_sms_ucs2_to_utf8(out, 2, out, sizeof out, nullptr));
}

TEST(SmsCodingProc, Ucs2ToUtf8) {
  EXPECT_EQ(" ", to_utf8({0x00, 0x05}, 2));
  EXPECT_EQ("A\xC3\xA9", to_utf8({0x00, 0x41, 0x00, 0xE9}, 2));
  // A surrogate pair is one 4-byte character; a surrogate without its partner is U+FFFD.
  EXPECT_EQ("\xF0\x9F\x98\x80", to_utf8({0xD8, 0x3D, 0xDE, 0x00}, 2));
  EXPECT_EQ("\xF4\x8F\xBF\xBF", to_utf8({0xDB, 0xFF, 0xDF, 0xFF}, 2));
  EXPECT_EQ(
      "\xEF\xBF\xBD"
      "A",
      to_utf8({0xD8, 0x3D, 0x00, 0x41}, 2));
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", to_utf8({0xDE, 0x00, 0xD8, 0x3D}, 2));
  EXPECT_EQ("A\xEF\xBF\xBD", to_utf8({0x00, 0x41, 0xD8, 0x3D}, 2));
  EXPECT_EQ("\xEF\xBF\xBD", to_utf8({0xD8, 0x3D, 0xDE}, 2));  // the low half is cut off
  // An odd last octet is half a unit and is dropped.
  EXPECT_EQ("A", to_utf8({0x00, 0x41, 0x00}, 2));
  EXPECT_EQ("", to_utf8({0x00}, 2));
  EXPECT_EQ("", to_utf8({0x41}, 3));
  // Data longer than any message stops at the room given, and says so.
  std::vector<uint8_t> euros;
  for (int i = 0; i < 170; i++) euros.insert(euros.end(), {0x20, 0xAC});
  int rc = 0;
  EXPECT_EQ(480u, to_utf8(euros, 2, false, KZR_SMS_UTF8_MAX_TEXT, &rc).size());
  EXPECT_EQ(-1, rc);
}

TEST(SmsCodingProc, EightBitData) {
  // Octets that are not all above 128 are read as packed septets, one per octet.
  EXPECT_EQ("hellohell", to_utf8(hex_bytes("E8329BFD4697D9EC37"), 1));
  // Every octet above 128: no text.
  EXPECT_EQ("", to_utf8({0x81, 0xFF, 0xC0}, 1));
  // 140 octets of packed data convert whole (they unpack to 140 characters here).
  std::vector<uint8_t> e_graves(140, 0x00);
  uint8_t septets[160];
  memset(septets, 0x04, sizeof septets);
  kzr_sms_codec_pack_septets(septets, 160, 0, 140, e_graves.data());
  e_graves[0] = 0x04;  // keep one octet at or below 128
  int rc = -2;
  EXPECT_EQ(280u, to_utf8(e_graves, 1, false, KZR_SMS_UTF8_MAX_TEXT, &rc).size());
  EXPECT_EQ(0, rc);
  // The Portuguese locking table turns 0x18 into the euro sign (3 bytes): still whole.
  uint8_t packed[140] = {};
  std::vector<uint8_t> sept(160, 0x18);
  kzr_sms_codec_pack_septets(sept.data(), 160, 0, 140, packed);
  EXPECT_EQ(420u, to_utf8(std::vector<uint8_t>(packed, packed + 140), 1, true).size());
}

TEST(SmsCodingProc, PortugueseTables) {
  EXPECT_EQ("\xC3\xAA", to_utf8({0x04}, 0, true));        // ê
  EXPECT_EQ("\xE2\x88\x9E", to_utf8({0x15}, 0, true));    // ∞
  EXPECT_EQ("\xC3\x80", to_utf8({0x1B, 0x41}, 0, true));  // À
  EXPECT_EQ("\xC3\xA2", to_utf8({0x1B, 0x7F}, 0, true));  // â
  // A code the single shift table leaves empty shows the locking table's character.
  EXPECT_EQ("\xC2\xAA", to_utf8({0x1B, 0x12}, 0, true));
  EXPECT_EQ("\xE2\x88\x9E", to_utf8({0x1B, 0x15}, 0, true));
}

TEST(SmsCodingProc, Utf8ToUcs2) {
  EXPECT_EQ((std::vector<uint16_t>{0x41, 0x20AC}), units_of("A\xE2\x82\xAC"));
  EXPECT_EQ((std::vector<uint16_t>{0xE9}), units_of("\xC3\xA9"));
  EXPECT_EQ((std::vector<uint16_t>{0xF60A, 0x41}), units_of("\xF0\x9F\x98\x80"
                                                            "A"));
  // Broken input gives a replacement unit per bad byte and never reads past the text.
  EXPECT_EQ((std::vector<uint16_t>{0x41, 0xFFFD, 0xFFFD}), units_of("A\xE2\x82"));
  EXPECT_EQ((std::vector<uint16_t>{0xFFFD, 0x41}), units_of("\x80"
                                                            "A"));
  EXPECT_EQ((std::vector<uint16_t>{0xFFFD, 0x41}), units_of("\xFF"
                                                            "A"));
  EXPECT_EQ((std::vector<uint16_t>{0xFFFD, 0x41, 0x42}), units_of("\xC3"
                                                                  "AB"));
  EXPECT_EQ(0, kzr_sms_utf8_to_ucs2("x", nullptr));
}

TEST(SmsCodingProc, AlphabetChoice) {
  const struct {
    const char* text;
    int alphabet;
  } rows[] = {
      {"Hello @ \xC2\xA3 [x] {y} ~|", 0},
      {"line\nfeed", 0},
      {"\xC2\xA1\xC2\xA4", 0},
      {"A\xE2\x82\xAC", 2},     // euro sign
      {"\x0C", 2},              // form feed
      {"\xF0\x9F\x98\x80", 2},  // outside the BMP
      {"no\xC2\xA0"
       "break",
       2},  // no-break space has no septet of its own
      {"", 0},
  };
  for (const auto& r : rows) {
    std::vector<uint16_t> u = units_of(r.text);
    EXPECT_EQ(r.alphabet, kzr_sms_check_gsm7_alphabet(u.data(), static_cast<int>(u.size())))
        << r.text;
  }
  const uint16_t nul = 0;
  EXPECT_EQ(0, kzr_sms_check_gsm7_alphabet(&nul, 1));
  EXPECT_EQ(-1, kzr_sms_check_gsm7_alphabet(nullptr, 1));
}

TEST(SmsCodingProc, WritesSeptetsAndUcs2) {
  uint8_t out[16];
  const uint16_t plain[] = {0x61, 0x5F, 0x62};
  EXPECT_EQ(3, kzr_sms_ucs2_to_alphabet_bytes(0, plain, 3, out));
  EXPECT_EQ("611162", to_hex(out, 3));
  const uint16_t brace[] = {0x7B, 0x20AC};
  EXPECT_EQ(4, kzr_sms_ucs2_to_alphabet_bytes(0, brace, 2, out));
  EXPECT_EQ("1B281B65", to_hex(out, 4));
  // Neither a NUL unit nor a no-break space leaves a stale byte or a bare escape.
  memset(out, 0xEE, sizeof out);
  const uint16_t odd[] = {0x41, 0x00, 0xA0, 0x42};
  EXPECT_EQ(2, kzr_sms_ucs2_to_alphabet_bytes(0, odd, 4, out));
  EXPECT_EQ("4142", to_hex(out, 2));
  const uint16_t e_acute[] = {0xE9};
  EXPECT_EQ(2, kzr_sms_ucs2_to_alphabet_bytes(2, e_acute, 1, out));
  EXPECT_EQ("00E9", to_hex(out, 2));
  EXPECT_EQ(0, kzr_sms_ucs2_to_alphabet_bytes(1, e_acute, 1, out));
  EXPECT_EQ(0, kzr_sms_ucs2_to_alphabet_bytes(0, e_acute, 0, out));
  EXPECT_EQ(0, kzr_sms_ucs2_to_alphabet_bytes(0, nullptr, 1, out));
  // What the check passes, the writer writes back as the same text.
  std::vector<uint16_t> u = units_of("Price: 5 \xE2\x82\xAC [ok] \xC3\xA8\xC3\x9C");
  uint8_t bytes[64];
  int n = kzr_sms_ucs2_to_alphabet_bytes(0, u.data(), static_cast<int>(u.size()), bytes);
  EXPECT_EQ("Price: 5 \xE2\x82\xAC [ok] \xC3\xA8\xC3\x9C",
            to_utf8(std::vector<uint8_t>(bytes, bytes + n), 0));
}

TEST(SmsCodingProc, UnpackHelper) {
  std::vector<uint8_t> packed = hex_bytes("E8329BFD4697D9EC37");
  uint8_t out[16];
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(7, kzr_oem_unpack_gw_7_bit_chars(packed.data(), 7, 16, 0, out));
  EXPECT_EQ("hellohe", std::string(reinterpret_cast<char*>(out), 7));
  EXPECT_EQ(0xAA, out[7]);  // nothing past the count
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(9, kzr_oem_unpack_gw_7_bit_chars(packed.data(), 10, 16, 0, out));
  EXPECT_EQ("hellohello", std::string(reinterpret_cast<char*>(out), 10));
  // Shift 7: the first septet starts at bit 1.
  const uint8_t shifted[] = {0x90, 0x65};
  EXPECT_EQ(0x48, [&] {
    kzr_oem_unpack_gw_7_bit_chars(shifted, 1, 4, 7, out);
    return out[0];
  }());
  {
    LogCapture log;
    memset(out, 0xAA, sizeof out);
    kzr_oem_unpack_gw_7_bit_chars(packed.data(), 10, 7, 0, out);
    EXPECT_EQ(0xAA, out[7]);
    EXPECT_FALSE(g_log.empty());
  }
  EXPECT_EQ(0, kzr_oem_unpack_gw_7_bit_chars(nullptr, 1, 1, 0, out));
  EXPECT_EQ(0, kzr_sms_check_8_bit(0x80));
  EXPECT_EQ(1, kzr_sms_check_8_bit(0x81));
}

TEST(SmsCodingProc, UnicodeToUtf8Forms) {
  const struct {
    uint32_t cp;
    int32_t len;
    uint8_t first;
  } rows[] = {{0x41, 1, 0x41},      {0x7FF, 2, 0xDF},      {0xFFFF, 3, 0xEF},   {0x10FFFF, 4, 0xF4},
              {0x3FFFFFF, 5, 0xFB}, {0x7FFFFFFF, 6, 0xFD}, {0x80000000u, 0, 0}, {0xD800, 3, 0xEF},
              {0xDFFF, 3, 0xEF}};  // a lone surrogate gives U+FFFD
  for (const auto& r : rows) {
    uint8_t out[6] = {};
    int32_t len = -1;
    EXPECT_EQ(1, sms_unicode_to_utf8(r.cp, out, &len));
    EXPECT_EQ(r.len, len) << std::hex << r.cp;
    EXPECT_EQ(r.first, out[0]) << std::hex << r.cp;
  }
  int32_t len;
  EXPECT_EQ(0, sms_unicode_to_utf8(0x41, nullptr, &len));
}
