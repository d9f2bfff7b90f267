// User data header elements.
#include <gtest/gtest.h>

#include "sms_test_util.h"

namespace {

uint32_t decode(const std::string& hex, kzr_sms_codec_user_data* ud) {
  std::vector<uint8_t> b = hex_bytes(hex);
  *ud = {};
  return kzr_sms_codec_decode_udh(b[0], b.data(), b.size(), ud);
}

std::string encode(const kzr_sms_codec_user_data& ud) {
  uint8_t out[256] = {};
  uint32_t udhl = kzr_sms_codec_encode_udh(ud.header_count, ud.headers, out, sizeof out);
  return to_hex(out, udhl + 1);
}

}  // namespace

TEST(SmsCodecUdh, HeadersThatDecodeAndFail) {
  struct row {
    const char* hex;
    uint32_t result;
    uint8_t count;
  };
  const row rows[] = {
      {"050003 2A 02 01", 5, 1},
      {"050003 FF 00 00", 5, 1},  // reference 255 skips the part checks
      {"06080401020301", 6, 1},
      {"06 000300010102", 0, 0},  // one stray octet after the element
      {"04 000300", 0, 0},        // element runs past the header
      {"01 00", 0, 0},            // UDHL below 2
      {"0B 0504 1F401F40 0003010101", 11, 2},
      {"03 240101", 3, 1},  // national language shift: the generic form
      // An element whose contents break its rules is ignored alone; the header still counts.
      {"050003 2A 02 03", 5, 0},  // part 3 of 2
      {"050003 2A 02 00", 5, 0},  // part 0
      {"050003 2A 00 01", 5, 0},  // no parts
      {"06080401020300", 6, 0},
      {"06080401020103", 6, 0},
      {"05 0D03010500", 5, 0},                    // predefined animation needs IEDL exactly 2
      {"0A 05030B8423 0003070201", 10, 1},        // 16-bit ports of IEDL 3, then a good element
      {"0B 0003070203 05040B8423F0", 11, 1},      // a bad part, then good 16-bit ports
      {"0C 00020702 0D0105 0500 040110", 12, 0},  // four elements too short for their types
  };
  for (const row& r : rows) {
    kzr_sms_codec_user_data ud;
    EXPECT_EQ(r.result, decode(r.hex, &ud)) << r.hex;
    EXPECT_EQ(r.count, ud.header_count) << r.hex;
  }
  // The element kept is the good one, in the first entry.
  kzr_sms_codec_user_data ud;
  ASSERT_EQ(11u, decode("0B 0003070203 05040B8423F0", &ud));
  EXPECT_EQ(0x05u, ud.headers[0].iei);
  EXPECT_EQ(0x0B84, ud.headers[0].ie.port16.dest_port);
  EXPECT_EQ(0x23F0, ud.headers[0].ie.port16.orig_port);
  EXPECT_EQ(0u, ud.headers[1].iei);
}

TEST(SmsCodecUdh, ElementFields) {
  kzr_sms_codec_user_data ud;
  ASSERT_EQ(6u, decode("06080401020301", &ud));
  EXPECT_EQ(0x08u, ud.headers[0].iei);
  EXPECT_EQ(0x0102, ud.headers[0].ie.concat16.msg_ref);
  EXPECT_EQ(3, ud.headers[0].ie.concat16.total_parts);
  EXPECT_EQ(1, ud.headers[0].ie.concat16.seq_num);

  ASSERT_EQ(6u, decode("06 0A04 0205F13A", &ud));
  const auto& t = ud.headers[0].ie.text_format;
  EXPECT_EQ(2, t.start_pos);
  EXPECT_EQ(5, t.format_len);
  EXPECT_EQ(1u, t.alignment);
  EXPECT_EQ(0u, t.font_size);
  EXPECT_EQ(1, t.bold);
  EXPECT_EQ(1, t.strikethrough);
  EXPECT_EQ(1, t.has_colour);
  EXPECT_EQ(0xAu, t.fg_colour);
  EXPECT_EQ(0x3u, t.bg_colour);

  ASSERT_EQ(4u, decode("04 01028503", &ud));
  EXPECT_EQ(2u, ud.headers[0].ie.special_sms.indication_group);
  EXPECT_EQ(5u, ud.headers[0].ie.special_sms.indication_type);
  EXPECT_EQ(3, ud.headers[0].ie.special_sms.msg_count);

  ASSERT_EQ(3u, decode("03 240101", &ud));
  EXPECT_EQ(0x24u, ud.headers[0].ie.other.id);
  EXPECT_EQ(1, ud.headers[0].ie.other.data_len);
  EXPECT_EQ("03240101", encode(ud));
}

TEST(SmsCodecUdh, SevenElementsThenTheRestIsSkipped) {
  std::string hex = "20";
  for (int i = 0; i < 8; i++) hex += "0B020001";
  kzr_sms_codec_user_data ud;
  EXPECT_EQ(32u, decode(hex, &ud));
  EXPECT_EQ(7, ud.header_count);
}

TEST(SmsCodecUdh, ExtendedObjectFirstSegment) {
  kzr_sms_codec_user_data ud;
  // With a 16-bit concatenation element of part 2, the object carries no object header.
  ASSERT_EQ(10u, decode("0A 080400010202 1402AABB", &ud));
  EXPECT_EQ(0, ud.headers[1].ie.ext_object.is_first);
  EXPECT_EQ(2, ud.headers[1].ie.ext_object.data_len);
  // An 8-bit concatenation element does not count: an object header must be there.
  ASSERT_EQ(16u, decode("10 0003010202 1409 05 0010 00 01 0002 AABB", &ud));
  const auto& x = ud.headers[1].ie.ext_object;
  EXPECT_EQ(1, x.is_first);
  EXPECT_EQ(5, x.obj_ref);
  EXPECT_EQ(0x10, x.obj_len);
  EXPECT_EQ(2, x.obj_position);
  EXPECT_EQ(2, x.data_len);
  EXPECT_EQ("100003010202140905001000010002AABB", encode(ud));
  // A 16-bit concatenation element with a bad part number is ignored and decides nothing.
  ASSERT_EQ(15u, decode("0F 080400010200 1407 05 0010 00 01 0002", &ud));
  EXPECT_EQ(1, ud.header_count);
  EXPECT_EQ(1, ud.headers[0].ie.ext_object.is_first);
}

TEST(SmsCodecUdh, EncodesAndLeavesOutBadElements) {
  kzr_sms_codec_user_data ud{};
  ud.header_count = 1;
  ud.headers[0].iei = 0x00;
  ud.headers[0].ie.concat8 = {7, 2, 0};
  EXPECT_EQ("00", encode(ud));
  EXPECT_EQ(6u, kzr_sms_codec_udh_size(1, ud.headers));  // the size still counts it

  ud.header_count = 3;
  ud.headers[0].ie.concat8 = {7, 2, 1};
  ud.headers[1].iei = 0x05;
  ud.headers[1].ie.port16 = {0x0B84, 0x23F0};
  ud.headers[2].iei = 0x14;
  ud.headers[2].ie.ext_object.data_len = 130;
  ud.headers[2].ie.ext_object.is_first = 1;  // 137 octets: left out
  EXPECT_EQ("0B000307020105040B8423F0", encode(ud));

  // Round trip of every fixed element.
  const char* headers[] = {"0401020103",           "040402AB12", "0A0504ABCD1234 0B020105",
                           "08 0C0303AABB 130101", "03 200140",  "05 0C030100FF"};
  for (const char* h : headers) {
    kzr_sms_codec_user_data d;
    std::vector<uint8_t> b = hex_bytes(h);
    ASSERT_NE(0u, decode(h, &d)) << h;
    EXPECT_EQ(to_hex(b.data(), b.size()), encode(d)) << h;
    EXPECT_EQ(b.size(), kzr_sms_codec_udh_size(d.header_count, d.headers)) << h;
  }
}

TEST(SmsCodecUdh, PicturesAndSounds) {
  std::string large = "83 10 81 00" + std::string(256, 'A');
  kzr_sms_codec_user_data ud;
  EXPECT_EQ(0x83u, decode(large, &ud));
  EXPECT_EQ(0x10u, ud.headers[0].iei);
  EXPECT_EQ(0xAA, ud.headers[0].ie.large_picture.data[127]);
  // Variable picture: 2 octets wide, 3 pixels high.
  ASSERT_EQ(11u, decode("0B 1209 00 02 03 112233445566", &ud));
  EXPECT_EQ(16, ud.headers[0].ie.var_picture.width);
  EXPECT_EQ(3, ud.headers[0].ie.var_picture.height);
  EXPECT_EQ("0B1209000203112233445566", encode(ud));
  // A picture whose size disagrees with its IEDL is ignored; the header is still read.
  EXPECT_EQ(11u, decode("0B 1209 00 02 04 112233445566", &ud));
  EXPECT_EQ(0, ud.header_count);
  // User defined sound: unused data reads as 0xFF.
  ASSERT_EQ(5u, decode("05 0C03 00 1122", &ud));
  EXPECT_EQ(2, ud.headers[0].ie.user_sound.data_len);
  EXPECT_EQ(0xFF, ud.headers[0].ie.user_sound.data[2]);
}
