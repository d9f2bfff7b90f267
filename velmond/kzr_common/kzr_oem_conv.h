// Address and identity conversions, and splitting a list text into fixed rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kzr_result.h"

constexpr int KZR_IPV4_TEXT_SIZE = 16;
constexpr int KZR_MAC_TEXT_SIZE = 18;
constexpr int KZR_SPLIT_ROW_SIZE = 32;

// Exactly four decimal parts of 0 to 255 separated by "."; the first part is the most
// significant byte. 0 (value stored) or -1 (nothing stored).
[[nodiscard]] int kzr_ipv4_str_to_u32(const char* text, uint32_t* value);
// True for an IPv4 (dotted) or IPv6 address text, nothing else (NULL included).
[[nodiscard]] bool kzr_ip_address_valid(const char* text);
// True for a host or domain name of 1 to max_len characters: letters, digits, "-" and "." only,
// not beginning with "-".
[[nodiscard]] bool kzr_host_name_valid(std::string_view text, size_t max_len);
// "a.b.c.d" into KZR_IPV4_TEXT_SIZE bytes; the text's length.
KZR_VALUE int kzr_ipv4_u32_to_str(uint32_t value, char* buf);
// "aa:bb:cc:dd:ee:ff" from the low 48 bits into KZR_MAC_TEXT_SIZE bytes; the text's length.
KZR_VALUE int kzr_mac_u64_to_str(uint64_t mac, char* buf);

// SIM identities to digit texts; the output is zero-filled first, filler nibbles 0xF dropped.
// raw: the EF-IMSI contents (a length byte, then that many bytes).
void kzr_oem_imsi_decode(const uint8_t* raw, char* out, uint32_t out_len);
// raw: the 10 ICCID bytes; out_len at least 21.
void kzr_oem_iccid_decode(const uint8_t* raw, char* out, uint32_t out_len);

// Splits text at `sep` into rows (zero-filled by the caller), keeping only letters, digits and
// "_"; empty elements are not stored. 0 with *count set, or -1 when an element is longer than 31
// characters or there are more elements than rows.
[[nodiscard]] int kzr_string_split_and_skip_space(const char* text, char sep,
                                                  char (*rows)[KZR_SPLIT_ROW_SIZE], int row_count,
                                                  int* count);
