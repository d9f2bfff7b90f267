/*
 * Converts addresses and SIM identities between number, byte and text forms, checks address and
 * host name texts, and splits a list text into fixed rows. The conversions keep no state and do
 * not depend on each other; the two identity decoders share the argument check and the nibble
 * helper. Results go into buffers the caller owns, whose sizes are either passed in or set by the
 * KZR_*_SIZE constants.
 */
#include "kzr_common/kzr_oem_conv.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"

namespace {

// Appends the nibble's digit unless it is the 0xF filler.
void put_nibble(uint8_t nibble, char* out, uint32_t& pos) {
  if (nibble != 0x0f) out[pos++] = kzr_hex_digit_char(nibble);
}

[[nodiscard]] bool decode_args_ok(const uint8_t* raw, const char* out, uint32_t out_len) {
  if (raw && out && out_len > 0) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!\n");
  return false;
}

[[nodiscard]] bool split_keeps(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

int kzr_ipv4_str_to_u32(const char* text, uint32_t* value) {
  if (!text || !value) return -1;
  uint32_t v = 0;
  int dots = 0;
  const char* p = text;
  for (;;) {
    char* end;
    long part = strtol(p, &end, 10);
    // The cast turns a negative part into a huge number, so one comparison rejects both ends of
    // the range.
    if (static_cast<unsigned long>(part) > 255) return -1;
    v = v * 256 + static_cast<uint32_t>(part);
    if (*end == '\0') break;
    if (*end != '.' || ++dots > 3) return -1;
    p = end + 1;
  }
  if (dots != 3) return -1;
  *value = v;
  return 0;
}

bool kzr_ip_address_valid(const char* text) {
  unsigned char addr[16];
  return text && (inet_pton(AF_INET, text, addr) == 1 || inet_pton(AF_INET6, text, addr) == 1);
}

bool kzr_host_name_valid(std::string_view text, size_t max_len) {
  // A leading "-" would read as an option to the programs a name is handed to.
  if (text.empty() || text.size() > max_len || text[0] == '-') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int kzr_ipv4_u32_to_str(uint32_t value, char* buf) {
  if (!buf) return 0;
  return snprintf(buf, KZR_IPV4_TEXT_SIZE, "%d.%d.%d.%d", (value >> 24) & 0xff,
                  (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

int kzr_mac_u64_to_str(uint64_t mac, char* buf) {
  if (!buf) return 0;
  unsigned b[6];
  // b[0] comes from bits 40 to 47 and b[5] from bits 0 to 7; the top 16 bits are ignored.
  for (int i = 0; i < 6; i++) b[i] = static_cast<unsigned>((mac >> (40 - 8 * i)) & 0xff);
  return snprintf(buf, KZR_MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
                  b[4], b[5]);
}

void kzr_oem_imsi_decode(const uint8_t* raw, char* out, uint32_t out_len) {
  if (!decode_args_ok(raw, out, out_len)) return;
  uint32_t len = raw[0];
  if (len == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "imsi_str_len is 0,NULL\n");
    return;
  }
  // Length 8 gives at most 15 digits, one from the first byte and two from each of the other
  // seven, so 16 bytes also hold the terminator.
  if (out_len < 2 * len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "imsi_str_len too short\n");
    return;
  }
  memset(out, 0, out_len);
  uint32_t pos = 0;
  put_nibble(raw[1] >> 4, out, pos);  // the low nibble holds the identity type and parity
  for (uint32_t i = 2; i <= len; i++) {
    put_nibble(raw[i] & 0x0f, out, pos);
    put_nibble(raw[i] >> 4, out, pos);
  }
}

void kzr_oem_iccid_decode(const uint8_t* raw, char* out, uint32_t out_len) {
  if (!decode_args_ok(raw, out, out_len)) return;
  // Ten bytes give up to 20 digits, plus the terminator.
  if (out_len < 21) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "iccid_str_len too short\n");
    return;
  }
  memset(out, 0, out_len);
  uint32_t pos = 0;
  for (int i = 0; i < 10; i++) {
    // The low nibble comes first: byte 0x98 gives "89".
    put_nibble(raw[i] & 0x0f, out, pos);
    put_nibble(raw[i] >> 4, out, pos);
  }
}

// With sep ',' the text "ab c,,d_1" gives the rows "abc" and "d_1" and a count of 2. On -1 *count
// is untouched, but rows stored before the error stay filled.
int kzr_string_split_and_skip_space(const char* text, char sep, char (*rows)[KZR_SPLIT_ROW_SIZE],
                                    int row_count, int* count) {
  if (!text || !rows || !count) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, invalid arguements.\n");
    return -1;
  }
  char element[KZR_SPLIT_ROW_SIZE];
  int len = 0, stored = 0;
  for (const char* p = text;; p++) {
    // The separator is tested before split_keeps, so a letter, a digit or "_" can serve as one
    // too.
    if (*p == sep || *p == '\0') {
      if (len > 0) {
        if (stored == row_count) {
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                      "Error, split things is more than destination container.\n");
          return -1;
        }
        // No terminator is copied; the row ends in the zeros the caller put there.
        memcpy(rows[stored++], element, static_cast<size_t>(len));
        len = 0;
      }
      if (*p == '\0') break;
      continue;
    }
    if (!split_keeps(*p)) continue;
    if (len == KZR_SPLIT_ROW_SIZE - 1) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, element is too long.\n");
      return -1;
    }
    element[len++] = *p;
  }
  *count = stored;
  return 0;
}
