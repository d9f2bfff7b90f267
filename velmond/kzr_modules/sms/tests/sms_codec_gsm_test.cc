// GSM element coders: addresses, data coding, time stamps, validity and user data.
#include <gtest/gtest.h>

#include "sms_test_util.h"

namespace {

kzr_sms_codec_address digits_address(const std::string& digits, uint32_t type, uint32_t plan) {
  kzr_sms_codec_address a{};
  a.number_type = type;
  a.number_plan = plan;
  a.digit_count = static_cast<uint8_t>(digits.size());
  for (size_t i = 0; i < digits.size(); i++) a.digits[i] = static_cast<uint8_t>(digits[i] - '0');
  return a;
}

}  // namespace

TEST(SmsCodecGsm, AddressDigitsRoundTrip) {
  kzr_sms_codec_address a = digits_address("12345", 1, 1);
  uint8_t out[32] = {};
  uint32_t n = kzr_sms_codec_encode_gw_address(&a, out);
  EXPECT_EQ("05912143F5", to_hex(out, n));
  kzr_sms_codec_address back{};
  EXPECT_EQ(5u, kzr_sms_codec_decode_gw_address(out, n, &back));
  EXPECT_EQ(5, back.digit_count);
  EXPECT_EQ(0u, back.digit_mode);
  EXPECT_EQ(1u, back.number_type);
  EXPECT_EQ(0, memcmp(a.digits, back.digits, 5));
  // Empty address and the 20-digit limit.
  kzr_sms_codec_address empty{};
  EXPECT_EQ(2u, kzr_sms_codec_encode_gw_address(&empty, out));
  kzr_sms_codec_address too_long = digits_address("123456789012345678901", 1, 1);
  EXPECT_EQ(0u, kzr_sms_codec_encode_gw_address(&too_long, out));
  // A decode never reads past the octets it is given.
  EXPECT_EQ(0u, kzr_sms_codec_decode_gw_address(out, 1, &back));
  std::vector<uint8_t> cut = hex_bytes("0B91214365");
  EXPECT_EQ(0u, kzr_sms_codec_decode_gw_address(cut.data(), cut.size(), &back));
}

TEST(SmsCodecGsm, AlphanumericAddress) {
  kzr_sms_codec_address a{};
  a.number_type = 5;
  a.digit_mode = 1;
  a.digit_count = 11;
  memcpy(a.digits, "InfoService", 11);
  uint8_t out[32] = {};
  uint32_t n = kzr_sms_codec_encode_gw_address(&a, out);
  EXPECT_EQ(12u, n);
  EXPECT_EQ(20, out[0]);
  kzr_sms_codec_address back{};
  EXPECT_EQ(12u, kzr_sms_codec_decode_gw_address(out, n, &back));
  EXPECT_EQ(11, back.digit_count);
  EXPECT_EQ(0, memcmp("InfoService", back.digits, 11));
  out[0] = 21;
  EXPECT_EQ(0u, kzr_sms_codec_decode_gw_address(out, sizeof out, &back));
}

TEST(SmsCodecGsm, DataCodingGroups) {
  struct row {
    uint8_t octet;
    uint32_t alphabet, class_code, group;
    uint8_t active;
    uint32_t type;
    uint8_t compressed;
  };
  const row rows[] = {
      {0x00, 0, 4, 0, 0, 0, 0},
      {0x08, 2, 4, 0, 0, 0, 0},
      {0x11, 0, 1, 0, 0, 0, 0},
      {0x04, 1, 4, 0, 0, 0, 0},
      {0x0C, 0, 4, 0, 0, 0, 0},
      {0xC9, 0, 4, 1, 1, 1, 0},
      {0xD2, 0, 4, 2, 0, 2, 0},
      {0xE8, 2, 4, 2, 1, 0, 0},
      {0xF6, 1, 2, 3, 0, 0, 0},
      {0xF1, 0, 1, 3, 0, 0, 0},
      {0x3A, 2, 2, 0, 0, 0, 1},
      // 01xx, marked for automatic deletion, codes its bits as 00xx.
      {0x48, 2, 4, 0, 0, 0, 0},
      {0x44, 1, 4, 0, 0, 0, 0},
      {0x51, 0, 1, 0, 0, 0, 0},
      {0x5C, 0, 0, 0, 0, 0, 0},
      {0x76, 1, 2, 0, 0, 0, 1},
      {0x7B, 2, 3, 0, 0, 0, 1},
      // 10xx is reserved and read as the default alphabet.
      {0x84, 0, 4, 0, 0, 0, 0},
      {0xBE, 0, 4, 0, 0, 0, 0},
      // The message-waiting groups carry no class, whatever their low bits.
      {0xC3, 0, 4, 1, 0, 3, 0},
      {0xDB, 0, 4, 2, 1, 3, 0},
      {0xEB, 2, 4, 2, 1, 3, 0},
  };
  for (const row& r : rows) {
    kzr_sms_codec_dcs d{};
    ASSERT_EQ(1u, kzr_sms_codec_decode_dcs(&r.octet, &d));
    EXPECT_EQ(r.alphabet, d.alphabet) << std::hex << int(r.octet);
    EXPECT_EQ(r.compressed, d.compressed) << std::hex << int(r.octet);
    EXPECT_EQ(r.class_code, d.class_code) << std::hex << int(r.octet);
    EXPECT_EQ(r.group, d.indication_group) << std::hex << int(r.octet);
    EXPECT_EQ(r.active, d.indication_active) << std::hex << int(r.octet);
    EXPECT_EQ(r.type, d.indication_type) << std::hex << int(r.octet);
    EXPECT_EQ(r.octet, d.dcs_octet);
  }
  // Encoding goes back to the octet for the forms it knows.
  for (uint8_t o : {0x00, 0x08, 0x04, 0x11, 0x16, 0x28, 0xC9, 0xD2, 0xE8, 0xF6, 0xF1}) {
    kzr_sms_codec_dcs d{};
    kzr_sms_codec_decode_dcs(&o, &d);
    uint8_t back = 0;
    EXPECT_EQ(1u, kzr_sms_codec_encode_dcs(&d, &back));
    EXPECT_EQ(o, back) << std::hex << int(o);
  }
  EXPECT_EQ(0u, kzr_sms_codec_decode_dcs(nullptr, nullptr));
}

TEST(SmsCodecGsm, TimeStamps) {
  kzr_sms_codec_time t{0x24, 0x12, 0x31, 0x23, 0x59, 0x58, -8};
  uint8_t out[7];
  ASSERT_EQ(7u, kzr_sms_codec_encode_timestamp(&t, out));
  EXPECT_EQ("42211332958588", to_hex(out, 7));
  kzr_sms_codec_time back{};
  EXPECT_EQ(7u, kzr_sms_codec_decode_timestamp(out, &back));
  EXPECT_EQ(0, memcmp(&t, &back, sizeof t));

  kzr_sms_codec_time bad = t;
  bad.month = 0x13;
  EXPECT_EQ(0u, kzr_sms_codec_encode_timestamp(&bad, out));
  bad = t;
  bad.timezone = 80;
  EXPECT_EQ(0u, kzr_sms_codec_encode_timestamp(&bad, out));
  bad.timezone = -80;
  EXPECT_EQ(0u, kzr_sms_codec_encode_timestamp(&bad, out));
  bad = t;
  bad.second = 0x5A;
  EXPECT_EQ(0u, kzr_sms_codec_encode_timestamp(&bad, out));

  // Month 13, day 0 and an invalid hour fall back; a zone of 50 quarter hours is a zone.
  std::vector<uint8_t> in = hex_bytes("42310052959905");
  kzr_sms_codec_decode_timestamp(in.data(), &back);
  EXPECT_EQ(0x24, back.year);
  EXPECT_EQ(1, back.month);
  EXPECT_EQ(1, back.day);
  EXPECT_EQ(0, back.hour);
  EXPECT_EQ(0x59, back.minute);
  EXPECT_EQ(0, back.second);
  EXPECT_EQ(50, back.timezone);
}

TEST(SmsCodecGsm, TimeZonesTheFieldCanHold) {
  // The zone octet: units digit high, tens digit in bits 0-2, sign in bit 3.
  const struct {
    uint8_t octet;
    int8_t quarters;
  } rows[] = {
      {0x25, 52},  // +13:00, New Zealand summer time
      {0x15, 51},  // +12:45
      {0x65, 56},  // +14:00
      {0x84, 48}, {0x97, 79}, {0x9F, -79}, {0x2D, -52}, {0x88, -8}, {0x00, 0},
  };
  for (const auto& r : rows) {
    uint8_t in[7] = {0x42, 0x21, 0x13, 0x32, 0x95, 0x85, r.octet};
    kzr_sms_codec_time t{};
    kzr_sms_codec_decode_timestamp(in, &t);
    EXPECT_EQ(r.quarters, t.timezone) << std::hex << int(r.octet);
    uint8_t out[7];
    ASSERT_EQ(7u, kzr_sms_codec_encode_timestamp(&t, out)) << std::hex << int(r.octet);
    EXPECT_EQ(r.octet, out[6]);
  }
  // A units digit that is not decimal leaves the zone unknown; minus zero is zero.
  for (uint8_t octet : {0xA0, 0xF7, 0x08}) {
    uint8_t in[7] = {0x42, 0x21, 0x13, 0x32, 0x95, 0x85, octet};
    kzr_sms_codec_time t{};
    kzr_sms_codec_decode_timestamp(in, &t);
    EXPECT_EQ(0, t.timezone) << std::hex << int(octet);
  }
}

TEST(SmsCodecGsm, RelativeValidity) {
  struct row {
    uint8_t vp;
    kzr_sms_codec_time duration;
  };
  const row rows[] = {
      {0, {0, 0, 0, 0x00, 0x05, 0, 0}},   {143, {0, 0, 0, 0x12, 0x00, 0, 0}},
      {144, {0, 0, 0, 0x12, 0x30, 0, 0}}, {166, {0, 0, 0, 0x23, 0x30, 0, 0}},
      {167, {0, 0, 0x01, 0, 0, 0, 0}},    {173, {0, 0, 0x07, 0, 0, 0, 0}},
      {196, {0, 0x01, 0x00, 0, 0, 0, 0}}, {255, {0x01, 0x02, 0x16, 0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    kzr_sms_codec_time d;
    kzr_sms_codec_decode_relative_vp(r.vp, &d);
    EXPECT_EQ(0, memcmp(&r.duration, &d, sizeof d)) << int(r.vp);
    EXPECT_EQ(r.vp, kzr_sms_codec_encode_relative_vp(&d)) << int(r.vp);
  }
  kzr_sms_codec_time day_in_hours{0, 0, 0, 0x24, 0, 0, 0};
  EXPECT_EQ(167, kzr_sms_codec_encode_relative_vp(&day_in_hours));
  kzr_sms_codec_time zero{};
  EXPECT_EQ(255, kzr_sms_codec_encode_relative_vp(&zero));
}

TEST(SmsCodecGsm, SevenBitUserDataWithHeaderLimits) {
  kzr_sms_codec_dcs dcs{};
  kzr_sms_codec_user_data ud{};
  ud.header_count = 1;
  ud.headers[0].iei = 0x00;
  ud.headers[0].ie.concat8 = {42, 2, 1};
  ud.text_len = 153;
  memset(ud.text, 'a', 153);
  EXPECT_EQ(140u, kzr_sms_codec_user_data_size(&dcs, &ud));
  uint8_t out[256] = {};
  uint32_t n = kzr_sms_codec_encode_user_data(&dcs, &ud, out);
  EXPECT_EQ(141u, n);
  EXPECT_EQ(160, out[0]);
  EXPECT_EQ("0500032A0201", to_hex(out + 1, 6));
  EXPECT_EQ(0, out[7] & 1);  // the fill bit

  kzr_sms_codec_user_data back{};
  kzr_sms_codec_decode_user_data(&dcs, out[0], out + 1, n - 1, 1, &back);
  EXPECT_EQ(1, back.header_count);
  EXPECT_EQ(153, back.text_len);
  EXPECT_EQ(text_of(ud), text_of(back));

  ud.text_len = 154;
  EXPECT_EQ(141u, kzr_sms_codec_user_data_size(&dcs, &ud));

  // A header and no text: TP-UDL 7 septets (48 header bits and one fill bit) take 7 octets.
  ud.text_len = 0;
  memset(out, 0xEE, sizeof out);
  n = kzr_sms_codec_encode_user_data(&dcs, &ud, out);
  EXPECT_EQ("070500032A020100", to_hex(out, n));
  kzr_sms_codec_decode_user_data(&dcs, out[0], out + 1, n - 1, 1, &back);
  EXPECT_EQ(1, back.header_count);
  EXPECT_EQ(0, back.text_len);
}

TEST(SmsCodecGsm, EightBitUserDataAndUnreadableFields) {
  kzr_sms_codec_dcs dcs{};
  dcs.alphabet = 1;
  kzr_sms_codec_user_data ud{};
  ud.header_count = 1;
  ud.headers[0].iei = 0x00;
  ud.headers[0].ie.concat8 = {1, 2, 2};
  ud.text_len = 134;
  memset(ud.text, 0xC3, 134);
  EXPECT_EQ(140u, kzr_sms_codec_user_data_size(&dcs, &ud));
  uint8_t out[256] = {};
  uint32_t n = kzr_sms_codec_encode_user_data(&dcs, &ud, out);
  EXPECT_EQ(140, out[0]);
  kzr_sms_codec_user_data back{};
  kzr_sms_codec_decode_user_data(&dcs, out[0], out + 1, n - 1, 1, &back);
  EXPECT_EQ(134, back.text_len);
  ud.text_len = 135;
  EXPECT_EQ(141u, kzr_sms_codec_user_data_size(&dcs, &ud));

  // TP-UDL beyond the octets present or the limits leaves the record empty.
  kzr_sms_codec_decode_user_data(&dcs, 10, out + 1, 5, 0, &back);
  EXPECT_EQ(0, back.text_len);
  kzr_sms_codec_decode_user_data(&dcs, 141, out + 1, 200, 0, &back);
  EXPECT_EQ(0, back.text_len);
  kzr_sms_codec_dcs seven{};
  kzr_sms_codec_decode_user_data(&seven, 161, out + 1, 200, 0, &back);
  EXPECT_EQ(0, back.text_len);
  // A header whose element runs past its end cannot be read: octet alphabets skip one octet,
  // 7-bit takes it all as text.
  const uint8_t junk[] = {0x05, 0x00, 0x04, 0x2A, 0x02, 0x01, 'x', 'y'};
  kzr_sms_codec_decode_user_data(&dcs, sizeof junk, junk, sizeof junk, 1, &back);
  EXPECT_EQ(0, back.header_count);
  EXPECT_EQ(7, back.text_len);
  kzr_sms_codec_decode_user_data(&seven, 9, junk, sizeof junk, 1, &back);
  EXPECT_EQ(9, back.text_len);
  // A header whose only element is bad (part 3 of 2) is still a header: the text follows it.
  const uint8_t bad_part[] = {0x05, 0x00, 0x03, 0x2A, 0x02, 0x03, 'x', 'y'};
  kzr_sms_codec_decode_user_data(&dcs, sizeof bad_part, bad_part, sizeof bad_part, 1, &back);
  EXPECT_EQ(0, back.header_count);
  EXPECT_EQ("xy", text_of(back));
}
