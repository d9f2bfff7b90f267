// Bounded most-significant-bit-first field reader and writer for the CDMA coders.
#pragma once

#include <cstdint>

#include "kzr_sms_codec.h"

// Reads fields of up to 16 bits; bits past the end read as 0 and set `over`.
struct kzr_sms_bit_reader {
  const uint8_t* p;
  uint32_t bits;
  uint32_t pos;
  bool over;

  uint32_t get(uint32_t width) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++, pos++) {
      uint32_t bit = 0;
      if (pos < bits) {
        bit = (p[pos / 8] >> (7 - pos % 8)) & 1u;
      } else {
        over = true;
      }
      v = v << 1 | bit;
    }
    return v;
  }
  uint32_t left() const { return pos < bits ? bits - pos : 0; }
};

inline kzr_sms_bit_reader kzr_sms_bit_reader_of(const uint8_t* p, uint32_t octets) {
  return {p, octets * 8, 0, false};
}

// Writes fields of up to 16 bits into `cap` octets; a field past the end sets `over`.
struct kzr_sms_bit_writer {
  uint8_t* p;
  uint32_t cap;
  uint32_t pos;
  bool over;

  void put(uint32_t value, uint32_t width) {
    if (pos + width > cap * 8) {
      over = true;
      return;
    }
    kzr_sms_codec_put_bits_wide(static_cast<uint16_t>(value), p, pos, width);
    pos += width;
  }
  // Zero bits up to the next octet boundary.
  void pad() {
    if (pos % 8) put(0, 8 - pos % 8);
  }
  uint32_t octets() const { return (pos + 7) / 8; }
};
