// Alphabets and text conversion: user data (GSM 7-bit with its extension table, the Portuguese
// national tables, 8-bit, UCS-2) to UTF-8, and UTF-8 text to UCS-2 units and to the bytes of the
// alphabet chosen for sending. Plain functions over caller buffers and constant tables.
#pragma once

#include <cstdint>

// Size of the UTF-8 destination the user-data conversions write into (the message content).
#define KZR_SMS_UTF8_OUT_SIZE 256

extern const uint16_t kzr_gsm_default_table[128];
extern const uint16_t kzr_gsm_ext_table[128];
extern const uint16_t kzr_gsm_pt_single_table[128];
extern const uint16_t kzr_gsm_pt_locking_table[128];

// Log lines of this file go through this hook when set (severity 0-3, a formatted line).
using kzr_sms_coding_log_fn = void (*)(int severity, const char* line);
extern kzr_sms_coding_log_fn kzr_sms_coding_log_hook;

int sms_unicode_to_utf8(uint32_t code_point, uint8_t* out, int32_t* len);
int sms_ascii_to_utf8(uint8_t byte, uint8_t* out, int32_t* len);
// Writes at most one unit per byte of the text; returns the units written.
int kzr_sms_utf8_to_ucs2(const char* text, uint16_t* units);
// `shift` is 0 when the first septet starts at bit 0 of octet 0; 7 puts it at bit 1.
int kzr_oem_unpack_gw_7_bit_chars(const uint8_t* in, int count, int capacity, int shift,
                                  uint8_t* out);
int kzr_sms_check_8_bit(uint8_t octet);
// `out` holds KZR_SMS_UTF8_OUT_SIZE bytes, zeroed; no terminator is written.
void kzr_sms_raw_data_convert_to_utf8(const uint8_t* data, uint16_t len, uint8_t alphabet,
                                      uint8_t* out, uint16_t* out_len);
void kzr_sms_raw_data_convert_to_utf8_Portuguese(const uint8_t* data, uint16_t len,
                                                 uint8_t alphabet, uint8_t* out, uint16_t* out_len);
int kzr_sms_check_gsm7_alphabet(const uint16_t* units, int count);
int kzr_sms_is_gsm7_char(uint16_t unit);
int kzr_sms_ucs2_to_gsm7_char(uint16_t unit, uint8_t* septet);
// `out` holds two bytes per unit.
int kzr_sms_ucs2_to_alphabet_bytes(uint8_t alphabet, const uint16_t* units, int count,
                                   uint8_t* out);
