// Little-endian, unaligned fields of diag answers.
#pragma once

#include <cstdint>

// Stores and loads integers one byte at a time, lowest first, so neither alignment nor CPU byte
// order matters: 0x0102 is stored as 02 01 00 00.
inline void kzr_diag_put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t kzr_diag_get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t kzr_diag_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
