// The point-to-point TPDU types, decoded and encoded.
#include <gtest/gtest.h>

#include "sms_test_util.h"

namespace {

// The structure starts zeroed and is returned even when decoding fails, so callers must look at rc
// before trusting the fields. Cases that expect a failure mostly drop the return value. The hex
// may contain spaces between fields.
kzr_sms_codec_gw_pp decode(uint32_t type, const std::string& hex, int* rc) {
  kzr_sms_tpdu_raw raw = raw_of(E_KZR_SMS_FMT_GW_PP, type, hex);
  kzr_sms_codec_gw_pp pp{};
  *rc = kzr_sms_codec_decode_gw_pp(&raw, &pp);
  return pp;
}

// pp.tpdu_type picks the TPDU that is written, so a hand-built message must set it first. The
// result is upper-case hex without spaces, which is why expected strings are written that way.
std::string encode(const kzr_sms_codec_gw_pp& pp, int* rc) {
  kzr_sms_tpdu_raw raw{};
  *rc = kzr_sms_codec_encode_gw_pp(&pp, &raw);
  return raw_hex(raw);
}

}  // namespace

// The sender's length octet 0D counts semi-octets, not characters: 7 letters take 49 bits, rounded
// up to 13 semi-octets, held in 7 octets. The text length 0B counts septets: 11 letters take 77
// bits, so 10 octets follow.
TEST(SmsCodecTpdu, DeliverSevenBit) {
  // From +447802000332's centre, sender "diafaan", "diafaan.com" (no SC address here).
  const std::string pdu = "240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5DE3771B";
  int rc;
  kzr_sms_codec_gw_pp pp = decode(E_KZR_SMS_TPDU_DELIVER, pdu, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  const kzr_sms_codec_deliver& d = pp.u.deliver;
  // The first octet 24 has bit 2 set, and in TP-MMS a set bit means that no more messages wait, so
  // the field is the inverse of the bit.
  EXPECT_EQ(0, d.more_waiting);
  EXPECT_EQ(5u, d.originator.number_type);
  EXPECT_EQ("diafaan", std::string(reinterpret_cast<const char*>(d.originator.digits),
                                   d.originator.digit_count));
  // Time fields stay in BCD with the digits swapped back: octet 52 becomes minute 0x25, meaning
  // 25, not 37.
  EXPECT_EQ(0x11, d.sc_time.year);
  EXPECT_EQ(0x01, d.sc_time.month);
  EXPECT_EQ(0x11, d.sc_time.day);
  EXPECT_EQ(0x13, d.sc_time.hour);
  EXPECT_EQ(0x25, d.sc_time.minute);
  EXPECT_EQ(0x41, d.sc_time.second);
  EXPECT_EQ(0, d.sc_time.timezone);
  EXPECT_EQ("diafaan.com", text_of(d.user_data));
  // Encoding the decoded structure must give back the same octets, so each bit set in the PDU,
  // including 0x20 in the first octet, has to survive in some field.
  EXPECT_EQ(pdu, encode(pp, &rc));
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, rc);
}

TEST(SmsCodecTpdu, DeliverChecksTypeAndFields) {
  int rc;
  // The low two bits of the first octet are 01 here, while a deliver needs 00. The type passed by
  // the caller is checked against the octets.
  decode(E_KZR_SMS_TPDU_DELIVER, "01000000", &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_TYPE, rc);
  decode(E_KZR_SMS_TPDU_DELIVER, "0415912143", &rc);  // address longer than the TPDU
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, rc);
  decode(E_KZR_SMS_TPDU_DELIVER, "0416", &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, rc);
  // Five digits need three octets after the type octet, and only one is present.
  decode(E_KZR_SMS_TPDU_DELIVER, "04059121", &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, rc);
  // No user data at all still decodes, empty.
  kzr_sms_codec_gw_pp pp =
      decode(E_KZR_SMS_TPDU_DELIVER, "04059121 43F5 00 00 11101131521400", &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, rc);
  EXPECT_EQ(0, pp.u.deliver.user_data.text_len);
  EXPECT_EQ(1, pp.u.deliver.more_waiting == 0);
  // A return call message with an indication type turns into a voicemail indication.
  pp = decode(E_KZR_SMS_TPDU_DELIVER, "04059121 43F5 5F C9 11101131521400 00", &rc);
  // Alone, coding octet C9 gives group 1 with type 1. It is the protocol identifier 5F beside it
  // that moves the result to group 2 with type 0, so this step belongs to the deliver decoder, not
  // to the data coding one. The active flag is kept.
  EXPECT_EQ(2u, pp.u.deliver.coding.indication_group);
  EXPECT_EQ(1, pp.u.deliver.coding.indication_active);
  EXPECT_EQ(0u, pp.u.deliver.coding.indication_type);
}

TEST(SmsCodecTpdu, SubmitRoundTripAndFailures) {
  kzr_sms_codec_gw_pp pp{};
  pp.tpdu_type = E_KZR_SMS_TPDU_SUBMIT;
  kzr_sms_codec_submit& s = pp.u.submit;
  s.msg_ref = 7;
  s.report_request = 1;
  s.destination.number_type = 1;
  s.destination.number_plan = 1;
  s.destination.digit_count = 5;
  const uint8_t digits[5] = {1, 2, 3, 4, 5};
  memcpy(s.destination.digits, digits, 5);
  // Class code 4 means no class. A zeroed structure would ask for class 0 instead, and the coding
  // octet would no longer be 00.
  s.coding.class_code = 4;
  s.validity.vp_format = 2;
  // Relative value 167 is one day. It returns as octet A7 in the expected PDU, and as day 1 after
  // decoding.
  kzr_sms_codec_decode_relative_vp(167, &s.validity.vp_time);
  set_text(&s.user_data, "hellohello");
  int rc;
  std::string hex = encode(pp, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  // The first octet 31 combines submit (01), relative validity (10 in bits 4 and 3) and the status
  // report request (20). Ten septets are 70 bits, hence 9 octets of text after the length 0A.
  EXPECT_EQ(
      "3107"
      "05912143F5"
      "00"
      "00"
      "A7"
      "0A"
      "E8329BFD4697D9EC37",
      hex);
  kzr_sms_codec_gw_pp back = decode(E_KZR_SMS_TPDU_SUBMIT, hex, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  EXPECT_EQ(2u, back.u.submit.validity.vp_format);
  EXPECT_EQ(1, back.u.submit.validity.vp_time.day);
  EXPECT_EQ("hellohello", text_of(back.u.submit.user_data));

  kzr_sms_tpdu_raw raw{};
  // These marker values show which failures leave the output alone and which have already written
  // to it.
  raw.tpdu_type = 99;
  raw.data_len = 99;
  s.validity.vp_format = 4;
  // Format 4 does not fit the two-bit field and is refused before anything is written, so data_len
  // keeps its 99.
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_VPF, kzr_sms_codec_encode_submit(&s, &raw));
  EXPECT_EQ(99u, raw.data_len);
  // Enhanced validity, format 1, gets a different code from an impossible format.
  s.validity.vp_format = 1;
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_VALUE, kzr_sms_codec_encode_submit(&s, &raw));
  s.validity.vp_format = 3;
  // An absolute time is checked too: month 0x13 is refused, not replaced as it is when a time
  // stamp is decoded.
  s.validity.vp_time = {0x24, 0x13, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_VALUE, kzr_sms_codec_encode_submit(&s, &raw));
  // Each failure must be undone before the next is tried, or the earlier field would still decide
  // the result.
  s.validity.vp_format = 0;
  s.destination.digit_count = 21;
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, kzr_sms_codec_encode_submit(&s, &raw));
  s.destination.digit_count = 5;
  s.user_data.text_len = 161;
  EXPECT_EQ(E_KZR_SMS_CODEC_TOO_LONG, kzr_sms_codec_encode_submit(&s, &raw));
  // A text that is too long is found late, so the output already holds a type and a partial
  // length. Callers must go by the result code, not by data_len. The 9 octets are first octet,
  // reference, five for the address, protocol identifier and data coding.
  EXPECT_EQ(E_KZR_SMS_TPDU_SUBMIT, raw.tpdu_type);
  EXPECT_EQ(9u, raw.data_len);  // the octets before the user data

  // A concatenated 7-bit part: 153 septets fit, 154 do not.
  s.has_udh = 1;
  // The header takes 6 octets, or 48 bits, and one fill bit brings it to 49 bits, which is 7
  // septets. That leaves 160 - 7 = 153 for text. The length octet at index 9 counts header and
  // text together, so it reads 160.
  s.user_data.header_count = 1;
  s.user_data.headers[0].iei = 0x00;
  s.user_data.headers[0].ie.concat8 = {42, 2, 1};
  s.user_data.text_len = 153;
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode_submit(&s, &raw));
  EXPECT_EQ(160, raw.data[9]);
  s.user_data.text_len = 154;
  EXPECT_EQ(E_KZR_SMS_CODEC_TOO_LONG, kzr_sms_codec_encode_submit(&s, &raw));

  // First octet 09 has 01 in bits 4 and 3, the enhanced format, which the decoder refuses with the
  // same code as the encoder.
  decode(E_KZR_SMS_TPDU_SUBMIT, "0907 05912143F5 00 00 00", &rc);  // enhanced validity
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_VALUE, rc);
}

TEST(SmsCodecTpdu, StatusReport) {
  const std::string pdu = "0611 05912143F5 42211332958588 42211332958588 00 FF";
  int rc;
  kzr_sms_codec_gw_pp pp = decode(E_KZR_SMS_TPDU_STATUS_REPORT, pdu, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  const auto& r = pp.u.status_report;
  EXPECT_EQ(0x11u, r.msg_ref);
  EXPECT_EQ(0, r.more_waiting);
  EXPECT_EQ(0, r.report_qualifier);
  // The indicator octet is FF but nothing follows it, and the expected result is an indicator of 0
  // with a successful decode.
  EXPECT_EQ(0u, r.param_ind);
  EXPECT_EQ(0, r.user_data.text_len);
  EXPECT_EQ(-8, r.discharge_time.timezone);
  // Without TP-PI, and with PI announcing PID, DCS and user data.
  pp =
      decode(E_KZR_SMS_TPDU_STATUS_REPORT, "0611 05912143F5 42211332958588 42211332958588 00", &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, rc);
  // Indicator 07 announces protocol identifier 7F, data coding 00 and a user data length of 2
  // septets. In first octet 26, bit 0x20 is the report qualifier.
  pp = decode(E_KZR_SMS_TPDU_STATUS_REPORT,
              "2611 05912143F5 42211332958588 42211332958588 30 07 7F 00 02 C834", &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  EXPECT_EQ(1, pp.u.status_report.report_qualifier);
  EXPECT_EQ(0x30u, pp.u.status_report.tp_status);
  EXPECT_EQ(0x7Fu, pp.u.status_report.protocol_id);
  EXPECT_EQ("Hi", text_of(pp.u.status_report.user_data));
  EXPECT_EQ(
      "2611"
      "05912143F5"
      "42211332958588"
      "42211332958588"
      "30077F0002C834",
      encode(pp, &rc));
}

TEST(SmsCodecTpdu, CommandCapsItsData) {
  kzr_sms_codec_gw_pp pp{};
  pp.tpdu_type = E_KZR_SMS_TPDU_COMMAND;
  pp.u.command.msg_ref = 3;
  pp.u.command.command_type = 1;
  // Command data beyond 157 octets is cut and the call still succeeds, unlike a submit text, which
  // fails when too long. The length octet must show the cut size, 9D, and not the 200 asked for.
  pp.u.command.cmd_data_len = 200;
  memset(pp.u.command.cmd_data, 0x5A, sizeof pp.u.command.cmd_data);
  int rc;
  std::string hex = encode(pp, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  EXPECT_EQ("020300010000809D", hex.substr(0, 16));
  // The 8 octets are first octet, reference, protocol identifier, command type, message number,
  // two for the empty address and the data length.
  EXPECT_EQ(8u + 157u, hex.size() / 2);
  kzr_sms_codec_gw_pp back = decode(E_KZR_SMS_TPDU_COMMAND, hex, &rc);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc);
  EXPECT_EQ(157, back.u.command.cmd_data_len);
  // TP-CDL beyond the TPDU is refused.
  decode(E_KZR_SMS_TPDU_COMMAND, "0203000100008003AABB", &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, rc);
}

TEST(SmsCodecTpdu, ReportTypesRoundTrip) {
  // The acknowledge and error forms of a report share the same first octet, so the octets alone
  // cannot tell them apart and the caller's type decides how the second octet is read: as the
  // indicator, or as a failure cause such as D3.
  const struct {
    uint32_t type;
    const char* hex;
  } rows[] = {
      {E_KZR_SMS_TPDU_DELIVER_REPORT_ACK, "00 07 00 08 04 00410042"},
      {E_KZR_SMS_TPDU_DELIVER_REPORT_ERROR, "00 D3 00"},
      {E_KZR_SMS_TPDU_SUBMIT_REPORT_ACK, "01 01 42211332958588 7F"},
      {E_KZR_SMS_TPDU_SUBMIT_REPORT_ERROR, "01 C2 04 42211332958588 02 C834"},
  };
  for (const auto& r : rows) {
    int rc;
    kzr_sms_codec_gw_pp pp = decode(r.type, r.hex, &rc);
    ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc) << r.hex;
    std::vector<uint8_t> b = hex_bytes(r.hex);
    // Rows are spaced for reading, so they go through bytes and back to match the encoder's
    // unspaced hex.
    EXPECT_EQ(to_hex(b.data(), b.size()), encode(pp, &rc)) << r.hex;
  }
  int rc;
  kzr_sms_codec_gw_pp pp =
      decode(E_KZR_SMS_TPDU_DELIVER_REPORT_ACK, "00 07 00 08 04 00410042", &rc);
  EXPECT_EQ(2u, pp.u.deliver_report_ack.coding.alphabet);
  // For 16-bit text the length counts octets: two characters give 4.
  EXPECT_EQ(4, pp.u.deliver_report_ack.user_data.text_len);
  decode(E_KZR_SMS_TPDU_SUBMIT_REPORT_ACK, "01 01 4221", &rc);
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, rc);
}

// SMS-DELIVER PDUs built by hand, field by field, and what each must decode to: header elements,
// data coding groups and time zones.
TEST(SmsCodecTpdu, DeliverHeadersCodingAndZones) {
  struct row {
    const char* pdu;
    const char* text_hex;  // the user data after the header
    uint32_t alphabet, class_code;
    uint8_t header_count;
    int concat_ref, concat_total, concat_seq;  // -1: not a part of a concatenated message
    int8_t timezone;
  };
  // For 7-bit rows the length counts septets, header included. In the row with text 6F6B, 11
  // header octets are 88 bits and 3 fill bits make 13 septets, so length 0F leaves 2. Skipping
  // those 3 bits of 78 AF 01 gives 6F and 6B; a wrong fill count would garble both letters.
  const row rows[] = {
      // A good header: an 8-bit concatenation element, part 1 of 2.
      {"44 05912143F5 00 00 11101131521400 090500032A02019069", "4869", 0, 4, 1, 42, 2, 1, 0},
      // Bad elements are ignored alone; the rest of the header stays and the text follows it.
      {"44 05912143F5 00 00 11101131521400 090500032A02009069", "4869", 0, 4, 0, -1, -1, -1, 0},
      {"44 05912143F5 00 08 11101131521400 0F 0A 05030B8423 00032A0201 00480069", "00480069", 2, 4,
       1, 42, 2, 1, 0},
      {"44 05912143F5 00 04 11101131521400 0D 0A 080401020203 04021020 DEAD", "DEAD", 1, 4, 1, -1,
       -1, -1, 0},
      {"44 05912143F5 00 00 11101131521400 0F 0A 0003070001 05030B8423 78AF01", "6F6B", 0, 4, 0, -1,
       -1, -1, 0},
      // Coding group 01xx (automatic deletion): alphabet and class as in 00xx.
      {"04 05912143F5 00 48 11101131521400 04 004100E9", "004100E9", 2, 4, 0, -1, -1, -1, 0},
      {"04 05912143F5 00 51 11101131521400 02 C834", "4869", 0, 1, 0, -1, -1, -1, 0},
      {"04 05912143F5 00 76 11101131521400 02 DEAD", "DEAD", 1, 2, 0, -1, -1, -1, 0},
      // Reserved group 10xx reads as the default alphabet; message waiting carries no class.
      {"04 05912143F5 00 94 11101131521400 02 C834", "4869", 0, 4, 0, -1, -1, -1, 0},
      {"04 05912143F5 00 C8 11101131521400 02 C834", "4869", 0, 4, 0, -1, -1, -1, 0},
      {"04 05912143F5 00 E9 11101131521400 04 004100E9", "004100E9", 2, 4, 0, -1, -1, -1, 0},
      // Time zones beyond 12 hours: +13:00, +12:45, +14:00, -19:45.
      {"04 05912143F5 00 00 11101131521425 02 C834", "4869", 0, 4, 0, -1, -1, -1, 52},
      {"04 05912143F5 00 00 11101131521415 02 C834", "4869", 0, 4, 0, -1, -1, -1, 51},
      {"04 05912143F5 00 00 11101131521465 02 C834", "4869", 0, 4, 0, -1, -1, -1, 56},
      {"04 05912143F5 00 00 1110113152149F 02 C834", "4869", 0, 4, 0, -1, -1, -1, -79},
  };
  for (const row& r : rows) {
    int rc;
    kzr_sms_codec_gw_pp pp = decode(E_KZR_SMS_TPDU_DELIVER, r.pdu, &rc);
    ASSERT_EQ(E_KZR_SMS_CODEC_OK, rc) << r.pdu;
    const kzr_sms_codec_deliver& d = pp.u.deliver;
    EXPECT_EQ(r.text_hex, to_hex(d.user_data.text, d.user_data.text_len)) << r.pdu;
    EXPECT_EQ(r.alphabet, d.coding.alphabet) << r.pdu;
    EXPECT_EQ(r.class_code, d.coding.class_code) << r.pdu;
    EXPECT_EQ(r.header_count, d.user_data.header_count) << r.pdu;
    // An element that was dropped as bad never reaches the list, so these stay at -1, a value no
    // real reference or part number can take.
    int ref = -1, total = -1, seq = -1;
    for (int i = 0; i < d.user_data.header_count; i++) {
      const kzr_sms_codec_ie& ie = d.user_data.headers[i];
      // The element identifier tells which member of the element is filled, so it is tested before
      // either is read.
      if (ie.iei == 0x00) {
        ref = ie.ie.concat8.msg_ref, total = ie.ie.concat8.total_parts, seq = ie.ie.concat8.seq_num;
      } else if (ie.iei == 0x08) {
        ref = ie.ie.concat16.msg_ref, total = ie.ie.concat16.total_parts;
        seq = ie.ie.concat16.seq_num;
      }
    }
    EXPECT_EQ(r.concat_ref, ref) << r.pdu;
    EXPECT_EQ(r.concat_total, total) << r.pdu;
    EXPECT_EQ(r.concat_seq, seq) << r.pdu;
    EXPECT_EQ(r.timezone, d.sc_time.timezone) << r.pdu;
  }
}
