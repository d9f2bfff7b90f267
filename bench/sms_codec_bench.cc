// PDUs decoded and encoded per second for a mix of 7-bit, UCS-2 and concatenated messages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kzr_sms_codec.h"
#include "kzr_sms_coding_proc.h"

namespace {

// Measures the codec on four fixed submit messages. mix() builds them through make_submit(), and
// each benchmark cycles through them, one per iteration, so the reported rate is an average over
// the mix. The two decoding benchmarks first encode the messages outside the timed loop and then
// time only the work on the resulting PDUs.
kzr_sms_tpdu_msg make_submit(uint32_t alphabet, int parts_of, int text_len) {
  kzr_sms_tpdu_msg msg{};
  msg.format = E_KZR_SMS_FMT_GW_PP;
  msg.u.gw_pp.tpdu_type = E_KZR_SMS_TPDU_SUBMIT;
  kzr_sms_codec_submit& s = msg.u.gw_pp.u.submit;
  s.msg_ref = 42;
  s.destination.number_type = 1;
  s.destination.number_plan = 1;
  s.destination.digit_count = 11;
  for (int i = 0; i < 11; i++) s.destination.digits[i] = static_cast<uint8_t>(i % 10);
  s.coding.class_code = 4;
  s.coding.alphabet = alphabet;
  s.validity.vp_format = 2;
  kzr_sms_codec_decode_relative_vp(167, &s.validity.vp_time);
  if (parts_of) {
    s.has_udh = 1;
    s.user_data.header_count = 1;
    s.user_data.headers[0].iei = 0x00;
    s.user_data.headers[0].ie.concat8 = {7, static_cast<uint8_t>(parts_of), 1};
  }
  s.user_data.text_len = static_cast<uint16_t>(text_len);
  // text_len counts bytes. For UCS-2, even bytes are 0x04 and odd ones 0x30 + i % 10, so the text
  // starts 04 31 04 33, which is U+0431 U+0433. An odd length would split the last character.
  for (int i = 0; i < text_len; i++) {
    s.user_data.text[i] = alphabet == 0 ? static_cast<uint8_t>('a' + i % 26)
                                        : static_cast<uint8_t>(i % 2 ? 0x30 + i % 10 : 0x04);
  }
  return msg;
}

// 7-bit single, UCS-2 single, 7-bit part of three, UCS-2 part of two.
std::vector<kzr_sms_tpdu_msg> mix() {
  // A full message holds 140 octets, or 160 septets. The concatenation header takes 6 octets,
  // leaving 134 for UCS-2; in 7-bit text it fills 7 septets, leaving 153.
  return {make_submit(0, 0, 160), make_submit(2, 0, 140), make_submit(0, 3, 153),
          make_submit(2, 2, 134)};
}

void BM_EncodeMix(benchmark::State& state) {
  std::vector<kzr_sms_tpdu_msg> msgs = mix();
  kzr_sms_tpdu_raw raw{};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kzr_sms_codec_encode(&msgs[i++ % msgs.size()], &raw));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeMix);

void BM_DecodeMix(benchmark::State& state) {
  std::vector<kzr_sms_tpdu_raw> raws;
  for (const auto& m : mix()) {
    kzr_sms_tpdu_raw raw{};
    // Stops the run rather than timing the decoder on a PDU that was never built.
    if (kzr_sms_codec_encode(&m, &raw) != 0) std::abort();
    raws.push_back(raw);
  }
  kzr_sms_tpdu_msg msg{};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kzr_sms_codec_decode(&raws[i++ % raws.size()], &msg));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeMix);

// Decode and convert to UTF-8, as a received message is handled.
void BM_DecodeToUtf8Mix(benchmark::State& state) {
  std::vector<kzr_sms_tpdu_raw> raws;
  for (const auto& m : mix()) {
    kzr_sms_tpdu_raw raw{};
    if (kzr_sms_codec_encode(&m, &raw) != 0) std::abort();
    raws.push_back(raw);
  }
  kzr_sms_tpdu_msg msg{};
  uint8_t out[KZR_SMS_UTF8_OUT_SIZE];
  size_t i = 0;
  for (auto _ : state) {
    if (kzr_sms_codec_decode(&raws[i++ % raws.size()], &msg) != 0) std::abort();
    // Reading the submit member needs no type check because every PDU here came from
    // make_submit().
    const kzr_sms_codec_submit& s = msg.u.gw_pp.u.submit;
    uint16_t n = 0;
    if (kzr_sms_raw_data_convert_to_utf8(s.user_data.text, s.user_data.text_len,
                                         static_cast<uint8_t>(s.coding.alphabet), out,
                                         KZR_SMS_UTF8_MAX_TEXT, &n) != 0)
      std::abort();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeToUtf8Mix);

}  // namespace

BENCHMARK_MAIN();
