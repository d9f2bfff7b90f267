// Alphabets and text conversion: user data (GSM 7-bit with its extension table, the Portuguese
// national tables, 8-bit, UCS-2) to UTF-8, and UTF-8 text to UCS-2 units and to the bytes of the
// alphabet chosen for sending. Plain functions over caller buffers and constant tables.
#pragma once

#include <cstdint>

#include "kzr_result.h"

// Longest UTF-8 text the user data of one message gives: 160 septets (or the 160 that 140 octets
// of 8-bit data unpack to) of up to 3 bytes each; 70 UCS-2 units take at most 210.
#define KZR_SMS_UTF8_MAX_TEXT 480
// A UTF-8 destination that holds any message's text and a terminator.
#define KZR_SMS_UTF8_OUT_SIZE (KZR_SMS_UTF8_MAX_TEXT + 1)

extern const uint16_t kzr_gsm_default_table[128];
extern const uint16_t kzr_gsm_ext_table[128];
extern const uint16_t kzr_gsm_pt_single_table[128];
extern const uint16_t kzr_gsm_pt_locking_table[128];

// Log lines of this file go through this hook when set (severity 0-3, a formatted line).
using kzr_sms_coding_log_fn = void (*)(int severity, const char* line);
extern kzr_sms_coding_log_fn kzr_sms_coding_log_hook;

// The characters written, 1 (its bytes in *len), or 0 without a buffer.
KZR_VALUE int sms_unicode_to_utf8(uint32_t code_point, uint8_t* out, int32_t* len);
KZR_VALUE int sms_ascii_to_utf8(uint8_t byte, uint8_t* out, int32_t* len);
// Writes at most one unit per byte of the text; returns the units written.
[[nodiscard]] int kzr_sms_utf8_to_ucs2(const char* text, uint16_t* units);
// `shift` is 0 when the first septet starts at bit 0 of octet 0; 7 puts it at bit 1.
KZR_VALUE int kzr_oem_unpack_gw_7_bit_chars(const uint8_t* in, int count, int capacity, int shift,
                                            uint8_t* out);
[[nodiscard]] int kzr_sms_check_8_bit(uint8_t octet);
// User data (septets for alphabet 0, octets for 1 and 2) to UTF-8 in `out`, at most `room` bytes
// of whole characters and no terminator; `out_len` gets the bytes written. 0, or -1 when the text
// was cut to fit `room` (what fits stays) or an argument is missing (nothing is written). A room
// of KZR_SMS_UTF8_MAX_TEXT takes every message whole.
[[nodiscard]] int kzr_sms_raw_data_convert_to_utf8(const uint8_t* data, uint16_t len,
                                                   uint8_t alphabet, uint8_t* out, uint16_t room,
                                                   uint16_t* out_len);
[[nodiscard]] int kzr_sms_raw_data_convert_to_utf8_Portuguese(const uint8_t* data, uint16_t len,
                                                              uint8_t alphabet, uint8_t* out,
                                                              uint16_t room, uint16_t* out_len);
// The one UCS-2 to UTF-8 conversion of the daemon: big-endian units; a surrogate pair gives one
// 4-byte sequence, an unpaired surrogate U+FFFD and the unit 0x0005 a space; an odd last octet is
// dropped. Results as kzr_sms_raw_data_convert_to_utf8.
[[nodiscard]] int kzr_sms_ucs2_to_utf8(const uint8_t* data, uint16_t len, uint8_t* out,
                                       uint16_t room, uint16_t* out_len);
[[nodiscard]] int kzr_sms_check_gsm7_alphabet(const uint16_t* units, int count);
[[nodiscard]] int kzr_sms_is_gsm7_char(uint16_t unit);
[[nodiscard]] int kzr_sms_ucs2_to_gsm7_char(uint16_t unit, uint8_t* septet);
// `out` holds two bytes per unit.
[[nodiscard]] int kzr_sms_ucs2_to_alphabet_bytes(uint8_t alphabet, const uint16_t* units, int count,
                                                 uint8_t* out);
