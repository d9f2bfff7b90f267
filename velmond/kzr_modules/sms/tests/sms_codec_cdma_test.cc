// CDMA bearer data and its IS-91 variants.
#include <gtest/gtest.h>

#include "sms_test_util.h"

namespace {

// Turns a subparameter's bit number into its mask in param_mask; n must stay below 32.
constexpr uint32_t bit(uint32_t n) { return 1u << n; }

// The record is not cleared here. Callers zero it themselves and, where a subparameter needs
// outside storage, set the pointers to it before the call.
int decode_bd(const std::string& hex, kzr_sms_codec_bearer_data* bd) {
  std::vector<uint8_t> b = hex_bytes(hex);
  return kzr_sms_codec_decode_bearer_data(b.data(), static_cast<uint32_t>(b.size()), 0, bd);
}

// Returns the octets as hex and the status through rc, so a test can look at both; rc must point
// to an int.
std::string encode_bd(const kzr_sms_codec_bearer_data& bd, int* rc) {
  kzr_sms_tpdu_raw raw{};
  *rc = kzr_sms_codec_encode_bearer_data(&bd, &raw);
  return raw_hex(raw);
}

}  // namespace

TEST(SmsCodecCdma, SubparameterWalk) {
  // Each row is a chain of subparameters, written as identifier, length and body. "0B0142FF" ends
  // in an identifier with no length, "0B0542" claims five octets and has one, and 0x9A in "0B019A"
  // has a low digit above 9. An empty chain is valid.
  const struct {
    const char* hex;
    int rc;
  } rows[] = {
      {"0003200010", E_KZR_SMS_CODEC_OK},
      {"00022000", E_KZR_SMS_CODEC_BAD_FIELD},
      {"00032000100B0142", E_KZR_SMS_CODEC_OK},
      {"0B019A", E_KZR_SMS_CODEC_BAD_VALUE},
      {"0B0142FF", E_KZR_SMS_CODEC_BAD_FIELD},
      {"0B0542", E_KZR_SMS_CODEC_BAD_FIELD},
      {"FF", E_KZR_SMS_CODEC_BAD_FIELD},
      {"0800", E_KZR_SMS_CODEC_BAD_FIELD},
      {"0200", E_KZR_SMS_CODEC_BAD_FIELD},
      {"0C00", E_KZR_SMS_CODEC_OK},
      {"0306241231235958", E_KZR_SMS_CODEC_OK},
      {"030124", E_KZR_SMS_CODEC_BAD_FIELD},
      {"0501A7", E_KZR_SMS_CODEC_OK},
      {"0F00", E_KZR_SMS_CODEC_BAD_FIELD},
      {"1200", E_KZR_SMS_CODEC_NO_ARG},
      {"0900", E_KZR_SMS_CODEC_BAD_FIELD},
      {"", E_KZR_SMS_CODEC_OK},
  };
  for (const auto& r : rows) {
    // The zeroed record has a null scpt_data, and that is why the row "1200" ends in NO_ARG rather
    // than in a length error.
    kzr_sms_codec_bearer_data bd{};
    EXPECT_EQ(r.rc, decode_bd(r.hex, &bd)) << r.hex;
  }
}

TEST(SmsCodecCdma, FieldsOfTheWalk) {
  kzr_sms_codec_bearer_data bd{};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_bd("00032000100003300020", &bd));
  // The second identifier would give type 3 and id 2, so these values show that the first one
  // wins.
  EXPECT_EQ(bit(KZR_SMS_BD_MSG_ID), bd.param_mask);
  EXPECT_EQ(2u, bd.message_type);
  EXPECT_EQ(1u, bd.message_id);  // the second identifier is skipped
  EXPECT_EQ(0, bd.has_udh);

  bd = {};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_bd("0B0142 0306241231235958 0501A7 0802C000", &bd));
  EXPECT_EQ(42, bd.num_messages);
  // Time fields stay in BCD as received: 0x24 means year 24. The message count, in contrast, is
  // converted, from 0x42 to 42.
  EXPECT_EQ(0x24, bd.mc_time.year);
  EXPECT_EQ(0x58, bd.mc_time.second);
  // Relative period 0xA7 is 167, which stands for 12 hours plus 24 half hours, so one day. The
  // priority is the top two bits of 0xC0, which are 3.
  EXPECT_EQ(1, bd.vp_relative.day);
  EXPECT_EQ(3u, bd.priority);
  // A time stamp is taken at its fixed size whatever its length octet says.
  bd = {};
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, decode_bd("0302241231235958 0B0142", &bd));
  EXPECT_EQ(42, bd.num_messages);
}

TEST(SmsCodecCdma, Is91VoiceMailAndCli) {
  // The first two octets are the characters '0' and '5', giving a count of 5; the third, 0x01,
  // comes out as priority 2.
  kzr_sms_tpdu_raw raw = raw_of(E_KZR_SMS_FMT_IS91_VOICE_MAIL, 0, "303501");
  kzr_sms_codec_bearer_data bd{};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_cdma(&raw, &bd));
  EXPECT_EQ(5, bd.num_messages);
  EXPECT_EQ(2u, bd.priority);
  EXPECT_EQ(bit(KZR_SMS_BD_NUM_MSG) | bit(KZR_SMS_BD_ALERT) | bit(KZR_SMS_BD_PRIORITY),
            bd.param_mask);

  // With more octets present, text starts at the third one. Its codes lie 0x20 below ASCII: 02, 28
  // and 29 become a quotation mark, H and I.
  raw = raw_of(E_KZR_SMS_FMT_IS91_VOICE_MAIL, 0, "3032022829");
  bd = {};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_cdma(&raw, &bd));
  EXPECT_EQ(2, bd.num_messages);
  EXPECT_TRUE(bd.param_mask & bit(KZR_SMS_BD_USER_DATA));
  EXPECT_EQ("\"HI", std::string(reinterpret_cast<char*>(bd.ud_data), bd.ud_len));

  raw = raw_of(E_KZR_SMS_FMT_IS91_CLI, 0, "0501020304");
  bd = {};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_cdma(&raw, &bd));
  EXPECT_EQ(bit(KZR_SMS_BD_ALERT) | bit(KZR_SMS_BD_CALLBACK), bd.param_mask);
  EXPECT_EQ(5, bd.callback.digit_count);

  raw = raw_of(E_KZR_SMS_FMT_MWI, 0, "07");
  // bd still holds the caller ID result from above, so an exact match on the mask shows that the
  // decoder starts it afresh.
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_cdma(&raw, &bd));
  EXPECT_EQ(bit(KZR_SMS_BD_NUM_MSG), bd.param_mask);
  EXPECT_EQ(7, bd.num_messages);

  // 98 hex digits make 49 octets, more than the decoder takes for this format.
  raw = raw_of(E_KZR_SMS_FMT_IS91_SMS, 0, std::string(98, '1'));
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, kzr_sms_codec_decode_cdma(&raw, &bd));
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_IS91, kzr_sms_codec_decode_is91(129, 1, raw.data, &bd));

  // IS-91 voice mail built back into bearer data: digits and priority are characters.
  bd = {};
  bd.param_mask = bit(KZR_SMS_BD_USER_DATA) | bit(KZR_SMS_BD_NUM_MSG) | bit(KZR_SMS_BD_PRIORITY);
  bd.ud_encoding = 1;
  // Encoding 1 selects IS-91 and type 130 its voice mail form, which decode_bd then recognises
  // from the user data alone.
  bd.is91_type = 130;
  bd.num_messages = 12;
  bd.priority = 2;
  int rc;
  std::string hex = encode_bd(bd, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  kzr_sms_codec_bearer_data back{};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_bd(hex, &back));
  EXPECT_EQ(12, back.num_messages);
  EXPECT_EQ(2u, back.priority);
  // The count travels as two digit characters, so 99 is the highest that fits.
  bd.num_messages = 100;
  encode_bd(bd, &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_IS91, rc);
}

TEST(SmsCodecCdma, FullRecordRoundTrip) {
  kzr_sms_codec_scpt_data scpt{};
  scpt.encoding = 2;
  scpt.entry_count = 2;
  scpt.entries[0] = {1, 0x1234, 1, 5, 2, 3, {'a', 'b', 'c'}};
  scpt.entries[1] = {2, 0x0042, 2, 9, 1, 0, {}};
  kzr_sms_codec_scpt_result res{};
  res.entry_count = 2;
  res.entries[0] = {0x1001, 1, 3};
  res.entries[1] = {0x1002, 2, 4};
  uint8_t other[6] = {0x40, 0x01, 0x99, 0, 0, 0};

  kzr_sms_codec_bearer_data bd{};
  // 0xFFFFF sets the twenty lowest bits; the two extension subparameters have bits of their own
  // above them.
  bd.param_mask = 0xFFFFFu | bit(KZR_SMS_BD_EXT55) | bit(KZR_SMS_BD_EXT56);
  bd.message_type = 1;
  bd.message_id = 0xBEEF;
  bd.ud_encoding = 2;  // 7-bit ASCII "Hi"
  bd.ud_num_fields = 2;
  bd.ud_len = 2;
  // 'H' is 1001000 and 'i' is 1101001. Joined and padded with two zero bits they make 0x91 0xA4,
  // so ud_len counts two octets while ud_num_fields counts two characters.
  bd.ud_pad_bits = 2;
  bd.ud_data[0] = 0x91;
  bd.ud_data[1] = 0xA4;
  bd.user_response = 7;
  bd.mc_time = {0x24, 0x12, 0x31, 0x23, 0x59, 0x58, 0};
  bd.vp_absolute = {0x25, 0x01, 0x01, 0, 0, 0, 0};
  // Relative times are built from a one-octet code, here 167 for a day and below 10 for 55
  // minutes. A time that no code stands for could not come back unchanged through the comparison
  // at the end.
  kzr_sms_codec_decode_relative_vp(167, &bd.vp_relative);
  bd.deferred_absolute = {0x25, 0x02, 0x03, 0x04, 0x05, 0x06, 0};
  kzr_sms_codec_decode_relative_vp(10, &bd.deferred_relative);
  bd.priority = 2;
  bd.privacy = 1;
  bd.user_ack_req = 1;
  bd.read_ack_req = 1;
  bd.num_messages = 37;
  bd.alert_priority = 3;
  bd.lang_code = 1;
  bd.callback.digit_mode = 1;
  bd.callback.number_type = 1;
  bd.callback.number_plan = 1;
  bd.callback.digit_count = 3;
  memcpy(bd.callback.digits, "123", 3);
  bd.display_mode = 3;
  bd.display_extra = 0x15;
  bd.status_class = 2;
  bd.status_code = 0x21;
  bd.deposit_index = 0x4321;
  bd.scpt_data = &scpt;
  bd.scpt_result = &res;
  memcpy(bd.ext55_octets, "\x01\x02\x03\x04", 4);
  bd.ext55_last = 5;
  bd.ext56_octet = 6;
  int rc;
  std::string hex = encode_bd(bd, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  EXPECT_EQ("00031BEEF0", hex.substr(0, 10));
  // Five bits of encoding (00010) and eight of count (00000010) come before the 14 text bits. That
  // makes 27 bits, so the body takes 4 octets and the text no longer lies on octet boundaries.
  EXPECT_EQ("010410148D20", hex.substr(10, 12));

  kzr_sms_codec_scpt_data scpt2{};
  kzr_sms_codec_scpt_result res2{};
  kzr_sms_codec_bearer_data back{};
  // The decoder writes service category data through these pointers, so they must be set before
  // the call and the storage must outlive the checks.
  back.scpt_data = &scpt2;
  back.scpt_result = &res2;
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_bd(hex, &back));
  EXPECT_EQ(bd.param_mask, back.param_mask);
  EXPECT_EQ(0xBEEFu, back.message_id);
  char text[8];
  EXPECT_EQ(2u, kzr_sms_codec_get_ascii7_text(&back, sizeof text, text));
  EXPECT_STREQ("Hi", text);
  EXPECT_EQ(0, memcmp(&bd.mc_time, &back.mc_time, 7));
  EXPECT_EQ(0, memcmp(&bd.deferred_absolute, &back.deferred_absolute, 7));
  EXPECT_EQ(0, memcmp(&bd.vp_relative, &back.vp_relative, 7));
  EXPECT_EQ(0, memcmp(&bd.deferred_relative, &back.deferred_relative, 7));
  EXPECT_EQ(7, back.user_response);
  EXPECT_EQ(2u, back.priority);
  EXPECT_EQ(1u, back.privacy);
  EXPECT_EQ(1, back.user_ack_req);
  EXPECT_EQ(0, back.dak_req);
  EXPECT_EQ(1, back.read_ack_req);
  EXPECT_EQ(37, back.num_messages);
  EXPECT_EQ(3u, back.alert_priority);
  EXPECT_EQ(1u, back.lang_code);
  EXPECT_EQ(3, back.callback.digit_count);
  EXPECT_EQ('3', back.callback.digits[2]);
  EXPECT_EQ(3u, back.display_mode);
  EXPECT_EQ(0x15u, back.display_extra);
  EXPECT_EQ(2u, back.status_class);
  EXPECT_EQ(0x21u, back.status_code);
  EXPECT_EQ(0x4321u, back.deposit_index);
  EXPECT_EQ(2, scpt2.entry_count);
  EXPECT_EQ(0x1234u, scpt2.entries[0].category);
  EXPECT_EQ(3, scpt2.entries[0].char_count);
  EXPECT_EQ('c', scpt2.entries[0].chars[2]);
  EXPECT_EQ(9u, scpt2.entries[1].max_messages);
  EXPECT_EQ(2, res2.entry_count);
  EXPECT_EQ(4u, res2.entries[1].result);
  EXPECT_EQ(5, back.ext55_last);
  EXPECT_EQ(6, back.ext56_octet);
  // Encoding the decoded record again must give the same octets, which also covers fields that
  // have no check of their own above.
  EXPECT_EQ(hex, encode_bd(back, &rc));

  // Unrecognised subparameters are kept only when asked for.
  bd = {};
  bd.param_mask = bit(KZR_SMS_BD_OTHER);
  bd.other = other;
  // On encoding, other_size is the number of octets to send: three of the six in the array.
  bd.other_size = 3;
  hex = encode_bd(bd, &rc);
  EXPECT_EQ("400199", hex);
  uint8_t kept[8] = {};
  back = {};
  back.other = kept;
  // On decoding, other_size is the room available instead, and other_count receives what was
  // stored. The identifier and length octets are kept too, which puts the body octet 0x99 at index
  // 2.
  back.other_size = sizeof kept;
  std::vector<uint8_t> b = hex_bytes(hex);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_bearer_data_keep_other(b.data(), 3, &back));
  EXPECT_EQ(3, back.other_count);
  EXPECT_EQ(0x99, kept[2]);
  bd.other = nullptr;
  encode_bd(bd, &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_ARG, rc);

  bd = {};
  EXPECT_EQ("", encode_bd(bd, &rc));
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, rc);
  bd.param_mask = bit(KZR_SMS_BD_NUM_MSG);
  bd.num_messages = 100;
  encode_bd(bd, &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_VALUE, rc);
  // bd was cleared above, so scpt_result is null while its mask bit asks for it.
  bd.param_mask = bit(KZR_SMS_BD_SCPT_RESULT);
  encode_bd(bd, &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_ARG, rc);
}

TEST(SmsCodecCdma, UserDataWithHeaders) {
  const struct {
    uint32_t encoding;
    const char* text;
  } rows[] = {{9, "Hello world"}, {4, "\x00H\x00i"}, {8, "bytes"}};
  for (const auto& r : rows) {
    // The UCS-2 text begins with a zero octet, at which strlen would stop with 0, so its length is
    // given by hand.
    size_t len = r.encoding == 4 ? 4 : strlen(r.text);
    kzr_sms_codec_bearer_data bd{};
    // The flag that announces a user data header travels in the message identifier, so that
    // subparameter has to be encoded along with the text.
    bd.param_mask = bit(KZR_SMS_BD_MSG_ID) | bit(KZR_SMS_BD_USER_DATA);
    bd.message_type = 2;
    bd.has_udh = 1;
    bd.header_count = 1;
    bd.headers[0].iei = 0x00;
    bd.headers[0].ie.concat8 = {9, 2, 1};
    bd.ud_encoding = r.encoding;
    bd.ud_len = static_cast<uint8_t>(len);
    // The field count is in characters: the 4 octets of UCS-2 text count as 2.
    bd.ud_num_fields = static_cast<uint8_t>(r.encoding == 4 ? len / 2 : len);
    memcpy(bd.ud_data, r.text, len);
    int rc;
    std::string hex = encode_bd(bd, &rc);
    ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc) << r.encoding;
    kzr_sms_codec_bearer_data back{};
    ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_bd(hex, &back)) << r.encoding << " " << hex;
    EXPECT_EQ(1, back.header_count) << r.encoding;
    EXPECT_EQ(9, back.headers[0].ie.concat8.msg_ref);
    // The length covers the text alone; the header that came before it is taken out and stored in
    // headers.
    EXPECT_EQ(len, back.ud_len) << r.encoding;
    EXPECT_EQ(0, memcmp(r.text, back.ud_data, len)) << r.encoding;
  }
  // GSM 7-bit without a header.
  kzr_sms_codec_bearer_data bd{};
  bd.param_mask = bit(KZR_SMS_BD_USER_DATA);
  bd.ud_encoding = 9;
  bd.ud_num_fields = bd.ud_len = 5;
  memcpy(bd.ud_data, "Hello", 5);
  int rc;
  std::string hex = encode_bd(bd, &rc);
  kzr_sms_codec_bearer_data back{};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_bd(hex, &back));
  EXPECT_EQ("Hello", std::string(reinterpret_cast<char*>(back.ud_data), back.ud_len));
  // A header length at or past the user data fails.
  back = {};
  // After 13 bits of encoding and count, the next eight bits are 10111111. The header therefore
  // claims 191 octets where 11 bits are left.
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, decode_bd("000320001801034005FF", &back));
  // A count that claims more than the body carries fails.
  EXPECT_EQ(E_KZR_SMS_CODEC_TOO_LONG, decode_bd("0103205000", &back));
  // Pad bits beyond an octet's worth are not honoured.
  bd = {};
  bd.param_mask = bit(KZR_SMS_BD_USER_DATA);
  bd.ud_encoding = 2;
  bd.ud_num_fields = 2;
  bd.ud_len = 2;
  bd.ud_pad_bits = 200;
  encode_bd(bd, &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, rc);
  // IS-91 counts that disagree.
  bd = {};
  bd.param_mask = bit(KZR_SMS_BD_USER_DATA);
  bd.ud_encoding = 1;
  bd.is91_type = 133;
  bd.ud_len = 2;
  bd.ud_num_fields = 3;
  encode_bd(bd, &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_TOO_LONG, rc);
}

// User data subparameters built by hand (MSG_ENCODING, NUM_FIELDS, the characters, then padding):
// characters the body has no bits for are refused, never made up of padding bits.
TEST(SmsCodecCdma, UserDataCharactersMustFitTheBody) {
  // A body of 4 octets leaves 19 bits after the 13 of encoding and count: two septets need 14 and
  // fit, three need 21 and do not. IS-91 spends 8 more bits on its message type, so its 5 octets
  // also leave 19, which hold two 6-bit characters but not four.
  const struct {
    const char* hex;
    int rc;
    const char* ud_hex;  // ud_data, ud_len octets
  } rows[] = {
      {"010410148D20", E_KZR_SMS_CODEC_OK, "91A4"},      // 7-bit ASCII "Hi"
      {"0104101C8D20", E_KZR_SMS_CODEC_TOO_LONG, ""},    // 3 characters in 19 bits
      {"010310148D", E_KZR_SMS_CODEC_TOO_LONG, ""},      // 2 characters in 11 bits
      {"010418148D20", E_KZR_SMS_CODEC_OK, "91A4"},      // IA5 "Hi"
      {"0104181C8D20", E_KZR_SMS_CODEC_TOO_LONG, ""},    // IA5, 3 characters in 19 bits
      {"010420080208", E_KZR_SMS_CODEC_OK, "0041"},      // UCS-2 "A"
      {"0103200802", E_KZR_SMS_CODEC_TOO_LONG, ""},      // UCS-2, 16 bits wanted, 11 there
      {"0104481641A0", E_KZR_SMS_CODEC_OK, "4869"},      // GSM 7-bit "Hi", one per octet
      {"0104482641A0", E_KZR_SMS_CODEC_TOO_LONG, ""},    // GSM 7-bit, 4 septets in 19 bits
      {"01050C28143100", E_KZR_SMS_CODEC_OK, "4142"},    // IS-91 short message "AB"
      {"01050C28243100", E_KZR_SMS_CODEC_TOO_LONG, ""},  // IS-91, 4 characters in 19 bits
  };
  for (const auto& r : rows) {
    kzr_sms_codec_bearer_data bd{};
    ASSERT_EQ(r.rc, decode_bd(r.hex, &bd)) << r.hex;
    // ud_data is compared after a successful decode only; for a refused row the test makes no
    // demand on it.
    if (r.rc != E_KZR_SMS_CODEC_OK) continue;
    EXPECT_EQ(r.ud_hex, to_hex(bd.ud_data, bd.ud_len)) << r.hex;
  }
  kzr_sms_codec_bearer_data bd{};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_bd("010410148D20", &bd));
  char text[8];
  EXPECT_EQ(2u, kzr_sms_codec_get_ascii7_text(&bd, sizeof text, text));
  EXPECT_STREQ("Hi", text);
}
