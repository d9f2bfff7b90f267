// CDMA transport layer and the codec entries.
#include <gtest/gtest.h>

#include <thread>

#include "sms_test_util.h"

namespace {

// The format has to be set after the clearing and before the call, because it is an input: it
// selects how the octets are read and whether required parameters are enforced. The decoder may
// then replace it.
int decode_tl(uint32_t format, const std::string& hex, kzr_sms_codec_cdma_message* msg) {
  std::vector<uint8_t> b = hex_bytes(hex);
  *msg = {};
  msg->raw.format = format;
  return kzr_sms_codec_decode_cdma_message(b.data(), static_cast<uint32_t>(b.size()), msg);
}

}  // namespace

TEST(SmsCodecTransport, RequiredParametersByFormat) {
  // Point-to-point with teleservice 4098 and bearer data, but no address.
  const std::string no_address = "00 00021002 0805 0003200010";
  // The same octets give two results. The normal format insists on an address for a point-to-point
  // message, while the unchecked one accepts its absence.
  kzr_sms_codec_cdma_message msg;
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_PARAM, decode_tl(E_KZR_SMS_FMT_CDMA, no_address, &msg));
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_tl(E_KZR_SMS_FMT_CDMA_NOCHECK, no_address, &msg));
  EXPECT_EQ(4098u, msg.header.teleservice_id);
  // Only the 5 octets of bearer data are kept, without their parameter identifier and length. The
  // format becomes the plain CDMA one, so the unchecked variant does not travel further with the
  // message.
  EXPECT_EQ(5u, msg.raw.data_len);
  EXPECT_EQ(uint32_t(E_KZR_SMS_FMT_CDMA), msg.raw.format);
  // Teleservice alone satisfies neither a broadcast (01), which needs its category, nor an
  // acknowledge (02), which needs its cause codes.
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_PARAM, decode_tl(E_KZR_SMS_FMT_CDMA, "01 00021002", &msg));
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_PARAM, decode_tl(E_KZR_SMS_FMT_CDMA, "02 00021002", &msg));
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_tl(E_KZR_SMS_FMT_CDMA, "02 070108", &msg));
  EXPECT_EQ(0u, msg.header.teleservice_id);  // an acknowledge fills only the direction
}

TEST(SmsCodecTransport, FormatsWithoutTransportLayer) {
  // These teleservice numbers lie above 65535, so they cannot collide with one read from the
  // two-octet teleservice parameter. The octets have no transport layer around them and pass
  // through whole.
  const struct {
    uint32_t format, teleservice;
  } rows[] = {{E_KZR_SMS_FMT_IS91_CLI, 65536},
              {E_KZR_SMS_FMT_IS91_VOICE_MAIL, 131072},
              {E_KZR_SMS_FMT_IS91_SMS, 196608},
              {E_KZR_SMS_FMT_MWI, 262144}};
  for (const auto& r : rows) {
    kzr_sms_codec_cdma_message msg;
    ASSERT_EQ(E_KZR_SMS_CODEC_OK, decode_tl(r.format, "0102", &msg));
    EXPECT_EQ(r.teleservice, msg.header.teleservice_id);
    EXPECT_EQ(r.format, msg.raw.format);
    EXPECT_EQ("0102", raw_hex(msg.raw));
  }
  kzr_sms_codec_cdma_message msg;
  // One octet is enough for a message waiting indication but too short for an IS-91 short message.
  // No octets at all count as a missing argument, not as a bad field.
  EXPECT_EQ(E_KZR_SMS_CODEC_OK, decode_tl(E_KZR_SMS_FMT_MWI, "03", &msg));
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, decode_tl(E_KZR_SMS_FMT_IS91_SMS, "03", &msg));
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_ARG, decode_tl(E_KZR_SMS_FMT_CDMA, "", &msg));
}

TEST(SmsCodecTransport, MalformedMessages) {
  // The unchecked format is used so that missing parameters do not matter and each row is judged
  // on its structure.
  const char* bad[] = {
      "03 00021002",     // message type above 2
      "00 00",           // two octets
      "00 000310020A",   // teleservice of the wrong length
      "00 0002",         // runs past the end
      "00 00021002 FF",  // one octet over
      "00 0202 8031",    // address: 48+ digits claimed
      "00 0601",         // bearer reply option without a body
      "00 070101",       // cause codes: length 1 needs error class 0
      "00 0800",         // empty bearer data
  };
  for (const char* hex : bad) {
    kzr_sms_codec_cdma_message msg;
    EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, decode_tl(E_KZR_SMS_FMT_CDMA_NOCHECK, hex, &msg)) << hex;
  }
}

TEST(SmsCodecTransport, MessageRoundTrip) {
  kzr_sms_codec_cdma_message msg{};
  msg.header.teleservice_id = 4098;
  msg.header.address.digit_count = 10;
  const uint8_t digits[10] = {5, 5, 5, 1, 2, 3, 4, 5, 6, 10};
  memcpy(msg.header.address.digits, digits, 10);
  msg.header.subaddress.digit_count = 2;
  msg.header.subaddress.digits[0] = 'x';
  msg.header.subaddress.digits[1] = 'y';
  msg.header.reply_requested = 1;
  // Bearer data comes from msg.raw, apart from the header, and the encoder wraps it as one more
  // parameter.
  msg.raw = raw_of(E_KZR_SMS_FMT_CDMA, 0, "0003200010");
  uint8_t out[255];
  uint32_t n = 0;
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode_cdma_message(&msg, out, sizeof out, &n));
  // Type 00, then teleservice 0x1002 (4098), then the address parameter of 7 octets: 2 mode bits,
  // an 8-bit count and ten 4-bit digits make 50 bits, rounded up.
  EXPECT_EQ("00000210020207", to_hex(out, n).substr(0, 14));
  kzr_sms_codec_cdma_message back{};
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_cdma_message(out, n, &back));
  EXPECT_EQ(4098u, back.header.teleservice_id);
  EXPECT_EQ(10, back.header.address.digit_count);
  EXPECT_EQ(0, memcmp(digits, back.header.address.digits, 10));
  EXPECT_EQ(2, back.header.subaddress.digit_count);
  EXPECT_EQ('y', back.header.subaddress.digits[1]);
  EXPECT_EQ(1, back.header.reply_requested);
  EXPECT_EQ(0, back.header.has_category);
  EXPECT_EQ("0003200010", raw_hex(back.raw));
  // The encoder is bounded by the size it is given: 4 octets cannot even hold the type and the
  // teleservice parameter, which need 5.
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FIELD, kzr_sms_codec_encode_cdma_message(&msg, out, 4, &n));

  // A broadcast carries its category and no teleservice; without a category it cannot be sent.
  msg.header.teleservice_id = KZR_SMS_TELESERVICE_BROADCAST;
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_PARAM, kzr_sms_codec_encode_cdma_message(&msg, out, sizeof out, &n));
  msg.header.has_category = 1;
  msg.header.service_category = 0x1001;
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode_cdma_message(&msg, out, sizeof out, &n));
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode_cdma_message(out, n, &back));
  // The broadcast value is never sent as a teleservice parameter; the decoder sets it again from
  // the message type.
  EXPECT_EQ(KZR_SMS_TELESERVICE_BROADCAST, back.header.teleservice_id);
  EXPECT_EQ(0x1001u, back.header.service_category);

  // IS-91 teleservices carry their payload as the whole message.
  msg.header.teleservice_id = 131072;
  msg.raw = raw_of(E_KZR_SMS_FMT_IS91_VOICE_MAIL, 0, "303501");
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode_cdma_message(&msg, out, sizeof out, &n));
  EXPECT_EQ("303501", to_hex(out, n));

  // The bearer data length is checked.
  kzr_sms_codec_transport tl{};
  // The mask announces bearer data while the raw record has length 0, which is refused instead of
  // being written as an empty parameter.
  tl.param_mask = KZR_SMS_TL_BEARER;
  kzr_sms_tpdu_raw empty{};
  kzr_sms_codec_transport_raw raw{};
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_VALUE, kzr_sms_codec_encode_transport(&tl, &empty, &raw));
}

TEST(SmsCodecEntries, DispatchAndResultCodes) {
  kzr_sms_tpdu_raw raw = raw_of(8, 0, "00");
  kzr_sms_tpdu_msg msg{};
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FORMAT, kzr_sms_codec_decode(&raw, &msg));
  // Format and type are copied even when decoding fails, so a caller can tell what was refused.
  // The encoder does the same below.
  EXPECT_EQ(8u, msg.format);
  raw = raw_of(E_KZR_SMS_FMT_GW_PP, 8, "00");
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_TYPE, kzr_sms_codec_decode(&raw, &msg));
  EXPECT_EQ(uint32_t(E_KZR_SMS_FMT_GW_PP), msg.format);
  EXPECT_EQ(8u, msg.u.gw_pp.tpdu_type);

  msg = {};
  msg.format = 9;
  kzr_sms_tpdu_raw out{};
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_FORMAT, kzr_sms_codec_encode(&msg, &out));
  EXPECT_EQ(9u, out.format);
  msg.format = E_KZR_SMS_FMT_GW_PP;
  msg.u.gw_pp.tpdu_type = 8;
  EXPECT_EQ(E_KZR_SMS_CODEC_BAD_TYPE, kzr_sms_codec_encode(&msg, &out));
  EXPECT_EQ(8u, out.tpdu_type);

  out = {};
  // A null message leaves the output untouched, in contrast to an unknown format, which is still
  // copied to it.
  out.data_len = 77;
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_ARG, kzr_sms_codec_decode(nullptr, &msg));
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_ARG, kzr_sms_codec_encode(nullptr, &out));
  EXPECT_EQ(77u, out.data_len);
  EXPECT_EQ(E_KZR_SMS_CODEC_NO_ARG, kzr_sms_codec_decode(&raw, nullptr));

  // Each format reaches its coder.
  raw = raw_of(E_KZR_SMS_FMT_GW_CB, 0, "4012 1112 0F 11 C834");
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode(&raw, &msg));
  EXPECT_EQ(0x1112, msg.u.gw_cb.message_id);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode(&msg, &out));
  EXPECT_EQ("401211120F11C834", raw_hex(out));
  raw = raw_of(E_KZR_SMS_FMT_CDMA, 0, "0003200010");
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_decode(&raw, &msg));
  // After the identifier 00 and length 03, the bits of 20 00 10 are a 4-bit type, 2, and then the
  // 16-bit message identifier 0001.
  EXPECT_EQ(1u, msg.u.cdma.message_id);
  ASSERT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode(&msg, &out));
  EXPECT_EQ("0003200010", raw_hex(out));
  EXPECT_EQ(uint32_t(E_KZR_SMS_FMT_CDMA), out.format);
}

TEST(SmsCodecEntries, ConcurrentCallersGetTheirOwnResults) {
  auto worker = [](int id, int* failures) {
    for (int i = 0; i < 200; i++) {
      kzr_sms_tpdu_msg msg{};
      msg.format = E_KZR_SMS_FMT_GW_PP;
      msg.u.gw_pp.tpdu_type = E_KZR_SMS_TPDU_SUBMIT;
      msg.u.gw_pp.u.submit.msg_ref = static_cast<uint32_t>(id);
      // Each thread writes its own letter, with lengths running from 1 to 100, so a buffer shared
      // between calls would show up as foreign letters or a wrong length.
      set_text(&msg.u.gw_pp.u.submit.user_data, std::string(1 + (id + i) % 100, 'a' + id));
      kzr_sms_tpdu_raw raw{};
      kzr_sms_tpdu_msg back{};
      if (kzr_sms_codec_encode(&msg, &raw) != 0 || kzr_sms_codec_decode(&raw, &back) != 0 ||
          text_of(back.u.gw_pp.u.submit.user_data) != text_of(msg.u.gw_pp.u.submit.user_data)) {
        (*failures)++;
      }
    }
  };
  // Every worker counts in its own slot and the slots are read only after all joins, so the
  // counters need no lock.
  int failures[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) threads.emplace_back(worker, t, &failures[t]);
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(0, f);
}
