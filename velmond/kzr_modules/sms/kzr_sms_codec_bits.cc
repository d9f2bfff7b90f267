// Bit fields, BCD and septet packing shared by every coder of the transport codec.
#include <cstring>

#include "kzr_sms_codec.h"

// Moves values of up to 16 bits in and out of octet buffers at any bit offset, most significant
// bit first, and converts BCD, DTMF digits and 7-bit septets. The narrow put and get cut the width
// to 8 and hand over to the wide ones. A put sets or clears just its own bits, so the buffer needs
// no clearing and neighbouring fields survive. Septets are packed from the low end of each octet
// instead.
void kzr_sms_codec_put_bits_wide(uint16_t value, uint8_t* buf, uint32_t bit_off, uint32_t width) {
  if (width > 16) width = 16;
  for (uint32_t i = 0; i < width; i++) {
    uint32_t pos = bit_off + i;
    uint8_t mask = static_cast<uint8_t>(0x80u >> (pos % 8));
    if ((value >> (width - 1 - i)) & 1u) {
      buf[pos / 8] |= mask;
    } else {
      buf[pos / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

void kzr_sms_codec_put_bits(uint8_t value, uint8_t* buf, uint32_t bit_off, uint32_t width) {
  kzr_sms_codec_put_bits_wide(value, buf, bit_off, width > 8 ? 8 : width);
}

uint16_t kzr_sms_codec_get_bits_wide(const uint8_t* buf, uint32_t bit_off, uint32_t width) {
  if (width > 16) width = 16;
  uint16_t v = 0;
  for (uint32_t i = 0; i < width; i++) {
    uint32_t pos = bit_off + i;
    v = static_cast<uint16_t>((v << 1) | ((buf[pos / 8] >> (7 - pos % 8)) & 1u));
  }
  return v;
}

uint8_t kzr_sms_codec_get_bits(const uint8_t* buf, uint32_t bit_off, uint32_t width) {
  return static_cast<uint8_t>(kzr_sms_codec_get_bits_wide(buf, bit_off, width > 8 ? 8 : width));
}

// The high nibble holds the tens: 0x42 gives 42, while 0x4A gives 0 and a return of 0.
int kzr_sms_codec_bcd_to_int(uint8_t octet, uint8_t* value) {
  uint8_t hi = octet >> 4, lo = octet & 0x0F;
  if (hi > 9 || lo > 9) {
    *value = 0;
    return 0;
  }
  *value = static_cast<uint8_t>(hi * 10 + lo);
  return 1;
}

// Holds for 0 to 99 only: 59 becomes 5 * 16 + 9 = 0x59, but 100 would give 0xA0, which is not BCD.
uint8_t kzr_sms_codec_int_to_bcd(uint8_t value) {
  return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

namespace {

// DTMF digit codes 1 to 12 as dialled; code 0 and 13 to 15 have no digit.
constexpr char kDtmfDigits[] = "1234567890*#";
constexpr uint32_t kDtmfCodes = sizeof kDtmfDigits - 1;

}  // namespace

int kzr_sms_codec_ascii_to_dtmf(const char* text, uint32_t len, uint8_t* out) {
  for (uint32_t i = 0; i < len; i++) {
    const void* at = text[i] != '\0' ? memchr(kDtmfDigits, text[i], kDtmfCodes) : nullptr;
    if (at == nullptr) return 0;
    // '0' is at index 9 and so gets code 10; codes before a refused character stay in `out`.
    out[i] = static_cast<uint8_t>(static_cast<const char*>(at) - kDtmfDigits + 1);
  }
  return 1;
}

int kzr_sms_codec_dtmf_to_ascii(const uint8_t* codes, uint32_t len, char* out) {
  for (uint32_t i = 0; i < len; i++) {
    if (codes[i] == 0 || codes[i] > kDtmfCodes) return 0;
    out[i] = kDtmfDigits[codes[i] - 1];
  }
  return 1;
}

uint32_t kzr_sms_codec_pack_septets(const uint8_t* septets, uint32_t count, uint32_t fill,
                                    uint32_t max_octets, uint8_t* out) {
  uint32_t bit = fill % 7;
  uint32_t touched = 0;  // octets written so far; octet 0 keeps its fill bits (OR-ed)
  for (uint32_t i = 0; i < count; i++) {
    uint32_t idx = bit / 8, off = bit % 8;
    if (idx >= max_octets) break;
    uint8_t s = septets[i] & 0x7F;
    if (idx >= touched) {
      if (idx == 0) {
        out[0] |= static_cast<uint8_t>(s << off);
      } else {
        out[idx] = static_cast<uint8_t>(s << off);
      }
      touched = idx + 1;
    } else {
      out[idx] |= static_cast<uint8_t>(s << off);
    }
    // Above offset 1 a septet straddles two octets: at offset 6 its low 2 bits end this octet and
    // the other 5 start the next.
    if (off > 1) {
      if (idx + 1 >= max_octets) break;
      out[idx + 1] = static_cast<uint8_t>(s >> (8 - off));
      touched = idx + 2;
    }
    bit += 7;
  }
  return touched;
}

uint32_t kzr_sms_codec_unpack_septets(const uint8_t* octets, uint32_t count, uint32_t max_septets,
                                      uint32_t shift, uint8_t* out) {
  // `shift` counts bits back from an octet boundary: 7 skips (8 - 7) % 8 = 1 fill bit before the
  // first septet.
  uint32_t fill = shift ? (8 - shift % 8) % 8 : 0;
  uint32_t n = count < max_septets ? count : max_septets;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t bit = fill + 7 * i, idx = bit / 8, off = bit % 8;
    uint32_t v = octets[idx] >> off;
    // The next octet is read only if the septet reaches into it, so the last septet does not read
    // past its data.
    if (off > 1) v |= static_cast<uint32_t>(octets[idx + 1]) << (8 - off);
    out[i] = static_cast<uint8_t>(v & 0x7F);
  }
  return n ? (fill + 7 * n + 7) / 8 : 0;
}
