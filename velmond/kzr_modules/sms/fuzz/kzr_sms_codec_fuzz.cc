// Fuzz target for every decoder of the SMS codec and the text conversions: any bytes in, no crash,
// no read past the input, no write past an output. Inputs sit in buffers of their exact size (or,
// inside the fixed record, behind a poisoned tail) so that the sanitizer sees any overrun.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kzr_sms_codec.h"
#include "kzr_sms_coding_proc.h"

namespace {

// Decodes through the entry with the octets past data_len poisoned, then encodes the result back.
void entry_round_trip(uint32_t format, uint32_t type, const uint8_t* data, size_t size) {
  auto raw = std::make_unique<kzr_sms_tpdu_raw>();
  memset(raw.get(), 0, sizeof *raw);
  raw->format = format;
  raw->tpdu_type = type;
  raw->data_len =
      static_cast<uint32_t>(size < KZR_SMS_CODEC_DATA_MAX ? size : KZR_SMS_CODEC_DATA_MAX);
  memcpy(raw->data, data, raw->data_len);
  ASAN_POISON_MEMORY_REGION(raw->data + raw->data_len, KZR_SMS_CODEC_DATA_MAX - raw->data_len);
  auto msg = std::make_unique<kzr_sms_tpdu_msg>();
  memset(msg.get(), 0, sizeof *msg);
  kzr_sms_codec_scpt_data scpt{};
  kzr_sms_codec_scpt_result result{};
  if (format <= E_KZR_SMS_FMT_MWI) {
    msg->u.cdma.scpt_data = &scpt;
    msg->u.cdma.scpt_result = &result;
  }
  int rc = kzr_sms_codec_decode(raw.get(), msg.get());
  ASAN_UNPOISON_MEMORY_REGION(raw->data, KZR_SMS_CODEC_DATA_MAX);
  if (rc != E_KZR_SMS_CODEC_OK) return;
  auto out = std::make_unique<kzr_sms_tpdu_raw>();
  memset(out.get(), 0, sizeof *out);
  (void)kzr_sms_codec_encode(msg.get(),
                             out.get());  // refused or done: either is fine on fuzzed input
}

void exact_size_decoders(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  const uint8_t* p = in.data();
  uint32_t n = static_cast<uint32_t>(size);

  kzr_sms_codec_bearer_data bd{};
  uint8_t other[64];
  bd.other = other;
  bd.other_size = sizeof other;
  (void)kzr_sms_codec_decode_bearer_data_keep_other(
      p, n, &bd);  // refused or done: either is fine on fuzzed input

  kzr_sms_codec_cdma_message msg{};
  msg.raw.format = n ? p[0] % 8 : 0;
  (void)kzr_sms_codec_decode_cdma_message(p, n,
                                          &msg);  // refused or done: either is fine on fuzzed input

  kzr_sms_codec_user_data ud{};
  if (n) kzr_sms_codec_decode_udh(p[0], p, n, &ud);
  kzr_sms_codec_address addr{};
  kzr_sms_codec_decode_gw_address(p, n, &addr);
  if (n) {
    kzr_sms_codec_dcs dcs{};
    kzr_sms_codec_decode_dcs(p, &dcs);
    kzr_sms_codec_decode_user_data(&dcs, p[0], p + 1, n - 1, p[0] & 1, &ud);
  }
}

void text_conversions(const uint8_t* data, size_t size) {
  uint16_t len = static_cast<uint16_t>(size);
  std::vector<uint8_t> in(data, data + size);
  // Destinations of the exact room given, the largest and one cut at an odd size.
  for (uint16_t room : {static_cast<uint16_t>(KZR_SMS_UTF8_MAX_TEXT), static_cast<uint16_t>(255)}) {
    for (uint8_t alphabet = 0; alphabet < 3; alphabet++) {
      auto out = std::make_unique<uint8_t[]>(room);
      uint16_t n = 0;
      (void)kzr_sms_raw_data_convert_to_utf8(
          in.data(), len, alphabet, out.get(), room,
          &n);  // refused or done: either is fine on fuzzed input
      (void)kzr_sms_raw_data_convert_to_utf8_Portuguese(
          in.data(), len, alphabet, out.get(), room,
          &n);  // refused or done: either is fine on fuzzed input
    }
    auto out = std::make_unique<uint8_t[]>(room);
    uint16_t n = 0;
    (void)kzr_sms_ucs2_to_utf8(in.data(), len, out.get(), room,
                               &n);  // refused or done: either is fine on fuzzed input
  }

  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint16_t> units(strlen(text.c_str()) + 1);
  int count = kzr_sms_utf8_to_ucs2(text.c_str(), units.data());
  units.resize(count);
  int alphabet = kzr_sms_check_gsm7_alphabet(units.data(), count);
  std::vector<uint8_t> bytes(2 * units.size() + 1);
  (void)kzr_sms_ucs2_to_alphabet_bytes(
      static_cast<uint8_t>(alphabet), units.data(), count,
      bytes.data());  // refused or done: either is fine on fuzzed input

  if (size) {
    int want = data[0];
    int capacity = size > 1 ? data[1] : 0;
    std::vector<uint8_t> packed(data, data + size);
    // The septets asked for must fit the octets given.
    if (want > static_cast<int>(size * 8 / 7) - 1) want = static_cast<int>(size * 8 / 7) - 1;
    if (want < 0) want = 0;
    auto septets = std::make_unique<uint8_t[]>(capacity + 1);
    kzr_oem_unpack_gw_7_bit_chars(packed.data(), want, capacity, 0, septets.get());
  }
}

// Encodes a record made of the input bytes: encoders must stay inside their output whatever the
// record holds. Pointers of the CDMA record are set to buffers of their own.
void encode_arbitrary_record(uint32_t format, const uint8_t* data, size_t size) {
  auto msg = std::make_unique<kzr_sms_tpdu_msg>();
  uint8_t* bytes = reinterpret_cast<uint8_t*>(msg.get());
  memset(bytes, 0, sizeof *msg);
  for (size_t i = 0; i < sizeof *msg; i++) bytes[i] = size ? data[i % size] : 0;
  msg->format = format;
  kzr_sms_codec_scpt_data scpt;
  kzr_sms_codec_scpt_result result;
  memcpy(&scpt, bytes, sizeof scpt);
  memcpy(&result, bytes, sizeof result);
  auto other = std::make_unique<uint8_t[]>(256);
  if (format <= E_KZR_SMS_FMT_MWI) {
    msg->u.cdma.scpt_data = &scpt;
    msg->u.cdma.scpt_result = &result;
    msg->u.cdma.other = other.get();
  }
  auto out = std::make_unique<kzr_sms_tpdu_raw>();
  (void)kzr_sms_codec_encode(msg.get(),
                             out.get());  // refused or done: either is fine on fuzzed input
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t format = data[0] % 9;
  uint32_t type = data[1] % 9;
  entry_round_trip(format, type, data + 2, size - 2);
  exact_size_decoders(data + 2, size - 2);
  text_conversions(data + 2, size - 2);
  encode_arbitrary_record(format, data + 2, size - 2);
  return 0;
}
