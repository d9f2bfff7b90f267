/*
 * Checks the bit-level helpers of the SMS codec against fixed values and round trips: septet
 * packing, bit fields that cross octets, BCD and DTMF digits. The tests share no state, so their
 * order does not matter. Where a test must tell written octets from untouched ones, it first sets
 * the buffer to a known value. Return values are checked beside the output, since the packing
 * calls report octets and the digit calls report 1 or 0.
 */
#include <gtest/gtest.h>

#include "sms_test_util.h"

TEST(SmsCodecBits, PacksSeptetsWithAndWithoutFill) {
  const uint8_t septets[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[16] = {};
  // Eight septets are 56 bits, exactly 7 octets; one fill bit makes 57 and spills into an eighth.
  EXPECT_EQ(7u, kzr_sms_codec_pack_septets(septets, 8, 0, sizeof out, out));
  uint8_t filled[16] = {};
  EXPECT_EQ(8u, kzr_sms_codec_pack_septets(septets, 8, 1, sizeof filled, filled));
  EXPECT_EQ(0, filled[0] & 1);
  // "hellohello" is the classic example.
  const std::string hello = "hellohello";
  uint8_t h[16] = {};
  uint32_t n = kzr_sms_codec_pack_septets(reinterpret_cast<const uint8_t*>(hello.data()), 10, 0,
                                          sizeof h, h);
  EXPECT_EQ("E8329BFD4697D9EC37", to_hex(h, n));
  // The maximum octet count cuts packing short.
  uint8_t cut[4] = {};
  EXPECT_EQ(3u, kzr_sms_codec_pack_septets(septets, 8, 0, 3, cut));
}

TEST(SmsCodecBits, UnpackWritesNoMoreThanTheCount) {
  std::vector<uint8_t> packed = hex_bytes("E8329BFD4697D9EC37");
  uint8_t out[16];
  memset(out, 0xAA, sizeof out);
  // The result counts packed octets read, not characters: 7 septets are 49 bits, so 7 octets, and
  // 10 are 70 bits, so 9.
  EXPECT_EQ(7u, kzr_sms_codec_unpack_septets(packed.data(), 7, sizeof out, 0, out));
  EXPECT_EQ("hellohe", std::string(reinterpret_cast<char*>(out), 7));
  EXPECT_EQ(0xAA, out[7]);
  EXPECT_EQ(9u, kzr_sms_codec_unpack_septets(packed.data(), 10, sizeof out, 0, out));
  EXPECT_EQ("hellohello", std::string(reinterpret_cast<char*>(out), 10));
  // The maximum bounds the output too.
  memset(out, 0xAA, sizeof out);
  kzr_sms_codec_unpack_septets(packed.data(), 10, 3, 0, out);
  EXPECT_EQ(0xAA, out[3]);
}

TEST(SmsCodecBits, RoundTripsEveryFill) {
  uint8_t septets[40];
  for (int i = 0; i < 40; i++) septets[i] = static_cast<uint8_t>((i * 37 + 11) & 0x7F);
  for (uint32_t fill = 0; fill < 7; fill++) {
    uint8_t packed[64] = {};
    kzr_sms_codec_pack_septets(septets, 40, fill, sizeof packed, packed);
    uint8_t back[40] = {};
    // Packing takes the number of zero bits before the first septet, unpacking its complement to
    // 8, so fill 1 goes with 7. Fill 0 stays 0, because 8 would be a whole octet.
    kzr_sms_codec_unpack_septets(packed, 40, 40, fill ? 8 - fill : 0, back);
    EXPECT_EQ(0, memcmp(septets, back, 40)) << "fill " << fill;
  }
}

TEST(SmsCodecBits, BitFieldsAndBcd) {
  uint8_t buf[2] = {0xFF, 0xFF};
  // Offsets count from the top bit of the first octet: offset 6, width 5 covers the low two bits
  // of buf[0] and the high three of buf[1].
  kzr_sms_codec_put_bits(0, buf, 6, 5);
  EXPECT_EQ(0xFC, buf[0]);
  EXPECT_EQ(0x1F, buf[1]);
  kzr_sms_codec_put_bits(0x15, buf, 6, 5);
  EXPECT_EQ(0x15, kzr_sms_codec_get_bits(buf, 6, 5));
  uint8_t wide[3] = {};
  kzr_sms_codec_put_bits_wide(0xBEEF, wide, 3, 16);
  EXPECT_EQ(0xBEEF, kzr_sms_codec_get_bits_wide(wide, 3, 16));

  uint8_t v = 7;
  EXPECT_EQ(0, kzr_sms_codec_bcd_to_int(0xA9, &v));
  // A refused value also clears the output, so the 7 stored beforehand is gone.
  EXPECT_EQ(0, v);
  EXPECT_EQ(1, kzr_sms_codec_bcd_to_int(0x59, &v));
  EXPECT_EQ(59, v);
  EXPECT_EQ(0x42, kzr_sms_codec_int_to_bcd(42));
}

TEST(SmsCodecBits, DtmfDigitsRoundTrip) {
  // DTMF digit codes as CDMA addresses carry them: '1'-'9' are 1-9, '0' is 10, '*' 11, '#' 12.
  const struct {
    char digit;
    uint8_t code;
  } rows[] = {{'1', 1}, {'2', 2}, {'3', 3}, {'4', 4},  {'5', 5},  {'6', 6},
              {'7', 7}, {'8', 8}, {'9', 9}, {'0', 10}, {'*', 11}, {'#', 12}};
  for (const auto& r : rows) {
    uint8_t code = 0xEE;
    EXPECT_EQ(1, kzr_sms_codec_ascii_to_dtmf(&r.digit, 1, &code)) << r.digit;
    EXPECT_EQ(r.code, code) << r.digit;
    char digit = 0;
    EXPECT_EQ(1, kzr_sms_codec_dtmf_to_ascii(&code, 1, &digit)) << r.digit;
    EXPECT_EQ(r.digit, digit);
  }
  uint8_t codes[8];
  ASSERT_EQ(1, kzr_sms_codec_ascii_to_dtmf("0800*#", 6, codes));
  EXPECT_EQ("0A080A0A0B0C", to_hex(codes, 6));
  // Code 0 and 13 to 15 have no digit; a character outside the set has no code.
  for (uint8_t bad : {0, 13, 14, 15, 0xFF}) {
    char digit = 'x';
    EXPECT_EQ(0, kzr_sms_codec_dtmf_to_ascii(&bad, 1, &digit)) << int(bad);
  }
  // '/' and ':' sit right beside '0' and '9' in ASCII, so they catch a range check that is off by
  // one.
  for (char bad : {'a', 'A', ' ', '+', '\0', '/', ':'}) {
    uint8_t code;
    EXPECT_EQ(0, kzr_sms_codec_ascii_to_dtmf(&bad, 1, &code)) << int(bad);
  }
  // The digits before a refused one are written.
  char text[4] = {};
  const uint8_t mixed[3] = {12, 10, 0};
  EXPECT_EQ(0, kzr_sms_codec_dtmf_to_ascii(mixed, 3, text));
  EXPECT_STREQ("#0", text);
}
