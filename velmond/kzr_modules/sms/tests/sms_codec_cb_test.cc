// Cell-broadcast pages.
#include <gtest/gtest.h>

#include "sms_test_util.h"

namespace {

// The page is cleared before decoding, so one kzr_sms_codec_cb_page can serve several calls
// without fields of an earlier page satisfying a later check.
int decode_page(const std::string& hex, kzr_sms_codec_cb_page* page) {
  kzr_sms_tpdu_raw raw = raw_of(E_KZR_SMS_FMT_GW_CB, 0, hex);
  *page = {};
  return kzr_sms_codec_decode_cb_page(&raw, page);
}

// Repeats one octet after the header, for tests where the content length matters and the text does
// not.
std::string page_of(const std::string& header, size_t content_octets, uint8_t fill) {
  std::string hex = header;
  for (size_t i = 0; i < content_octets; i++) hex += to_hex(&fill, 1);
  return hex;
}

}  // namespace

TEST(SmsCodecCb, HeaderFields) {
  kzr_sms_codec_cb_page p;
  // Serial number 0x4012 splits from the top into 2 bits of scope (1), 10 of message code (1) and
  // 4 of update number (2). The page octet holds the page number in its high half and the total in
  // its low half; a zero in either half reads as 1.
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_page("4012 1112 0F 00 C834", &p));
  EXPECT_EQ(1u, p.geo_scope);
  EXPECT_EQ(1, p.message_code);
  EXPECT_EQ(2, p.update_number);
  EXPECT_EQ(0x4012, p.serial_number);
  EXPECT_EQ(0x1112, p.message_id);
  EXPECT_EQ(1, p.total_pages);
  EXPECT_EQ(1, p.page_number);
  EXPECT_EQ(0, p.user_data.header_count);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_page("4012 1112 0F 10 C834", &p));
  EXPECT_EQ(1, p.page_number);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_page("4012 1112 0F 23 C834", &p));
  EXPECT_EQ(3, p.total_pages);
  EXPECT_EQ(2, p.page_number);
  // 0x21 would be page 2 of 1, and a page number above the total is refused.
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_PAGE, decode_page("4012 1112 0F 21 C834", &p));
}

TEST(SmsCodecCb, CodingOctets) {
  // Class 4 stands for no class and language 15 for none given. 0x51 has bit 4 set, so its low
  // bits give class 1; 0x48 has that bit clear and gets 4, while its bits 3-2 still select UCS-2.
  const struct {
    uint8_t octet;
    uint32_t group, class_code, alphabet, language;
  } rows[] = {
      {0x0F, 0, 4, 0, 15}, {0x01, 0, 4, 0, 1},  {0x1F, 2, 4, 0, 15}, {0x25, 0, 4, 0, 0x25},
      {0xE5, 1, 4, 0, 15}, {0xF1, 0, 1, 0, 15}, {0xF4, 0, 4, 1, 15}, {0x48, 0, 4, 2, 15},
      {0x51, 0, 1, 0, 15}, {0x90, 2, 4, 0, 15}, {0x11, 0, 4, 2, 16},
  };
  const uint8_t content[2] = {0x65, 0x37};  // "en" packed
  for (const auto& r : rows) {
    kzr_sms_codec_cb_dcs d;
    ASSERT_EQ(1u, kzr_sms_codec_decode_cb_dcs(r.octet, content, &d));
    EXPECT_EQ(r.group, d.coding_group) << std::hex << int(r.octet);
    EXPECT_EQ(r.class_code, d.class_code) << std::hex << int(r.octet);
    EXPECT_EQ(r.alphabet, d.alphabet) << std::hex << int(r.octet);
    EXPECT_EQ(r.language, d.language) << std::hex << int(r.octet);
  }
  kzr_sms_codec_cb_dcs d;
  // Two octets hold 16 bits and three septets need 21, so the CR in lang_chars cannot have been
  // read whole from this content.
  kzr_sms_codec_decode_cb_dcs(0x10, content, &d);
  EXPECT_EQ('e', d.lang_chars[0]);
  EXPECT_EQ('n', d.lang_chars[1]);
  EXPECT_EQ(13, d.lang_chars[2]);
  EXPECT_EQ(0u, kzr_sms_codec_decode_cb_dcs(0x10, nullptr, &d));
}

TEST(SmsCodecCb, SevenBitPagesAndLimits) {
  // "en", CR, then "Hi".
  const uint8_t septets[5] = {'e', 'n', 13, 'H', 'i'};
  uint8_t packed[8] = {};
  uint32_t n = kzr_sms_codec_pack_septets(septets, 5, 0, sizeof packed, packed);
  kzr_sms_codec_cb_page p;
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_page("0000 0032 10 11" + to_hex(packed, n), &p));
  EXPECT_EQ(16u, p.cb_coding.language);
  EXPECT_EQ('e', p.cb_coding.lang_chars[0]);
  EXPECT_EQ('n', p.cb_coding.lang_chars[1]);
  EXPECT_EQ("Hi", text_of(p.user_data).substr(0, 2));

  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_page(page_of("000000320F11", 82, 0x41), &p));
  // 82 octets are 656 bits, which hold 93 whole septets; 14 octets hold exactly 16. With the 6
  // header octets, 88 is accepted and 89 is not.
  EXPECT_EQ(93, p.user_data.text_len);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_page(page_of("000000320F11", 14, 0x41), &p));
  EXPECT_EQ(16, p.user_data.text_len);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_PAGE, decode_page(page_of("000000320F11", 83, 0x41), &p));
  // Too short for the header or for the language letters.
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_PAGE, decode_page("00000032", &p));
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_PAGE, decode_page("000000321111 65", &p));
  // Coding 0x10 needs three septets, 21 bits, before the text, and two octets give 16. Coding 0x11
  // above needs two whole octets and has one.
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_PAGE, decode_page("000000321011 6537", &p));
  kzr_sms_tpdu_raw wrong = raw_of(E_KZR_SMS_FMT_GW_PP, 0, "000000320F11");
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_PAGE, kzr_sms_codec_decode_cb_page(&wrong, &p));
}

TEST(SmsCodecCb, EncodesPagesBack) {
  const char* pages[] = {
      "4012 1112 0F 11 C834",           // 7-bit, no language
      "0001 0032 11 11 6537 00480069",  // UCS-2 with language letters
      "0001 0032 44 11 DEADBEEF",       // 8-bit
  };
  for (const char* hex : pages) {
    kzr_sms_codec_cb_page p;
    ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_page(hex, &p)) << hex;
    kzr_sms_tpdu_raw raw{};
    ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode_cb_page(&p, &raw));
    EXPECT_EQ(uint32_t(E_KZR_SMS_FMT_GW_CB), raw.format);
    std::vector<uint8_t> b = hex_bytes(hex);
    EXPECT_EQ(to_hex(b.data(), b.size()), raw_hex(raw)) << hex;
  }
  // A 7-bit page with a language indication carries the letters and CR as its first septets.
  kzr_sms_codec_cb_page p{};
  // The coding octet and the decoded language are both filled in by hand here, as no decode ran to
  // derive one from the other.
  p.cb_coding.dcs_octet = 0x10;
  p.cb_coding.language = 16;
  memcpy(p.cb_coding.lang_chars, "en\r", 3);
  p.total_pages = p.page_number = 1;
  set_text(&p.user_data, "Hi");
  kzr_sms_tpdu_raw raw{};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode_cb_page(&p, &raw));
  kzr_sms_codec_cb_page back;
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_cb_page(&raw, &back));
  EXPECT_EQ("Hi", text_of(back.user_data));
  // Text beyond the 255 octets is cut, never written past them.
  p.cb_coding.alphabet = 1;
  // The six header octets and 255 of text would make 261, so the text loses its end.
  p.user_data.text_len = 255;
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode_cb_page(&p, &raw));
  EXPECT_EQ(255u, raw.data_len);
}
