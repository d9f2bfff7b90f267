// Small helpers shared by the codec tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_sms_codec.h"

// Spaces are skipped wherever they stand, and a last digit without a partner is dropped: "0A F"
// gives the single byte 10.
inline std::vector<uint8_t> hex_bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Upper case without separators, high half first: bytes 10 and 241 give "0AF1".
inline std::string to_hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

inline kzr_sms_tpdu_raw raw_of(uint32_t format, uint32_t type, const std::string& hex) {
  kzr_sms_tpdu_raw raw{};
  raw.format = format;
  raw.tpdu_type = type;
  std::vector<uint8_t> b = hex_bytes(hex);
  // Counts decoded bytes, not digits: "04 0B" gives 2.
  raw.data_len = static_cast<uint32_t>(b.size());
  memcpy(raw.data, b.data(), b.size());
  return raw;
}

inline std::string raw_hex(const kzr_sms_tpdu_raw& raw) { return to_hex(raw.data, raw.data_len); }

// The length ends the text, so zero bytes inside it are kept.
inline std::string text_of(const kzr_sms_codec_user_data& ud) {
  return std::string(reinterpret_cast<const char*>(ud.text), ud.text_len);
}

// Writes no terminator: bytes past the new length keep what they held.
inline void set_text(kzr_sms_codec_user_data* ud, const std::string& s) {
  ud->text_len = static_cast<uint16_t>(s.size());
  memcpy(ud->text, s.data(), s.size());
}
