// Text conversion between the UTF-8 the web side and the message lists hold and the user data a
// short message carries.
#include "kzr_sms_coding_proc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

kzr_sms_coding_log_fn kzr_sms_coding_log_hook = nullptr;

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint16_t kNoChar = 0xFFFF;
constexpr uint16_t kReplacement = 0xFFFD;
constexpr uint16_t kOutsideBmp = 0xF60A;

__attribute__((format(printf, 2, 3))) void coding_log(int severity, const char* fmt, ...) {
  kzr_sms_coding_log_fn hook = kzr_sms_coding_log_hook;
  if (hook == nullptr) return;
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  hook(severity, line);
}

// UTF-8 destination of `room` bytes that takes whole characters only.
struct utf8_out {
  uint8_t* p;
  uint16_t room;
  uint16_t n;

  [[nodiscard]] bool byte(uint8_t b) {
    if (n >= room) return false;
    p[n++] = b;
    return true;
  }
  [[nodiscard]] bool unit(uint32_t cp) {
    int32_t len = 0;
    // With room for the longest form the character goes straight in; near the end it is built
    // aside so that one that does not fit leaves nothing behind.
    if (room - n >= 6) {
      sms_unicode_to_utf8(cp, p + n, &len);
    } else {
      uint8_t b[6];
      sms_unicode_to_utf8(cp, b, &len);
      if (len > room - n) return false;
      memcpy(p + n, b, static_cast<size_t>(len));
    }
    n = static_cast<uint16_t>(n + len);
    return true;
  }
  [[nodiscard]] bool escaped(uint8_t c) {
    if (room - n < 2) return false;
    p[n++] = '\\';
    p[n++] = c;
    return true;
  }
};

[[nodiscard]] bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
[[nodiscard]] bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

[[nodiscard]] bool plain_ascii_septet(uint8_t s) {
  return s == 0x20 || s == 0x21 || s == 0x23 || (s >= 0x25 && s <= 0x3F) ||
         (s >= 0x41 && s <= 0x5A) || (s >= 0x61 && s <= 0x7A);
}

struct septet_tables {
  const uint16_t* locking;
  const uint16_t* single;
};

// Each returns false when the text had to be cut to fit the destination.
[[nodiscard]] bool septets_to_utf8(const uint8_t* data, uint16_t len, const septet_tables& t,
                                   utf8_out* w) {
  for (uint16_t pos = 0; pos < len; pos++) {
    uint8_t s = data[pos] & 0x7F;
    bool fits;
    if (plain_ascii_septet(s)) {
      fits = w->byte(s);
    } else if (s == kEscape) {
      // An escape that ends the data has no character after it: the text ends before it.
      if (pos + 1 >= len) break;
      uint8_t code = data[++pos] & 0x7F;
      uint16_t c = t.single[code];
      if (c == 0x000A) {
        fits = w->escaped('n');
      } else if (c == 0x005C) {
        fits = w->escaped('\\');
      } else if (code == kEscape) {
        // Kept for a further extension table: shown as a space until one exists.
        fits = w->byte(' ');
      } else {
        // A code the single shift table leaves empty shows the character of the main table.
        fits = w->unit(c != kNoChar ? c : t.locking[code]);
      }
    } else {
      fits = w->unit(t.locking[s]);
    }
    if (!fits) {
      coding_log(3, "hh_overflow1  pos = %d,utf8_len = %d\n ", pos, w->n);
      return false;
    }
  }
  return true;
}

[[nodiscard]] bool octets_to_utf8(const uint8_t* data, uint16_t len, const septet_tables& t,
                                  utf8_out* w) {
  uint16_t i = 0;
  while (i < len && kzr_sms_check_8_bit(data[i])) i++;
  // Data whose every octet is above 128 has no text to show.
  if (i == len) return true;
  uint8_t septets[256] = {};
  uint16_t count = len < 255 ? len : 255;
  kzr_oem_unpack_gw_7_bit_chars(data, count, 255, 0, septets);
  for (uint16_t k = 0; k < count; k++) {
    if (!w->unit(t.locking[septets[k]])) {
      coding_log(3, "hh_overflow1  pos = %d,utf8_len = %d\n ", k, w->n);
      return false;
    }
  }
  return true;
}

[[nodiscard]] int convert_to_utf8(const uint8_t* data, uint16_t len, uint8_t alphabet, uint8_t* out,
                                  uint16_t room, uint16_t* out_len, const septet_tables& t) {
  if (data == nullptr || out == nullptr || out_len == nullptr) return -1;
  if (alphabet == 2) return kzr_sms_ucs2_to_utf8(data, len, out, room, out_len);
  utf8_out w{out, room, 0};
  bool whole = alphabet == 0   ? septets_to_utf8(data, len, t, &w)
               : alphabet == 1 ? octets_to_utf8(data, len, t, &w)
                               : true;
  *out_len = w.n;
  return whole ? 0 : -1;
}

}  // namespace

int sms_ascii_to_utf8(uint8_t byte, uint8_t* out, int32_t* len) {
  if (out == nullptr || len == nullptr) return 0;
  out[0] = byte;
  *len = 1;
  return 1;
}

int sms_unicode_to_utf8(uint32_t cp, uint8_t* out, int32_t* len) {
  if (out == nullptr || len == nullptr) {
    coding_log(3, "webs ussd store to convert error !");
    return 0;
  }
  if (cp < 0x80) return sms_ascii_to_utf8(static_cast<uint8_t>(cp), out, len);
  // A surrogate on its own is no character; UTF-8 has no form for it.
  if (is_high_surrogate(cp) || is_low_surrogate(cp)) cp = kReplacement;
  static const struct {
    uint32_t below;
    uint8_t lead;
  } kForms[] = {
      {1u << 11, 0xC0}, {1u << 16, 0xE0}, {1u << 21, 0xF0}, {1u << 26, 0xF8}, {1u << 31, 0xFC}};
  int bytes = 2;
  for (const auto& f : kForms) {
    if (cp < f.below) {
      for (int i = bytes - 1; i > 0; i--) {
        out[i] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        cp >>= 6;
      }
      out[0] = static_cast<uint8_t>(f.lead | cp);
      *len = bytes;
      return 1;
    }
    bytes++;
  }
  *len = 0;
  coding_log(3, "byte convert to utf8 char_len is %d\n", 0);
  return 1;
}

int kzr_sms_utf8_to_ucs2(const char* text, uint16_t* units) {
  if (units == nullptr || text == nullptr) return 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  size_t len = strlen(text), i = 0;
  int n = 0;
  while (i < len) {
    uint8_t lead = s[i];
    size_t need = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 0;
    bool whole = need != 0 && i + need <= len;
    for (size_t k = 1; whole && k < need; k++) whole = (s[i + k] & 0xC0) == 0x80;
    // A stray continuation byte, an invalid lead or a cut or broken sequence becomes one
    // replacement unit for its lead byte, and the scan goes on at the next byte.
    if (!whole) {
      units[n++] = kReplacement;
      i++;
      continue;
    }
    switch (need) {
      case 1:
        units[n++] = lead;
        break;
      case 2:
        units[n++] = static_cast<uint16_t>((lead & 0x1F) << 6 | (s[i + 1] & 0x3F));
        break;
      case 3:
        units[n++] = static_cast<uint16_t>(lead << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
        break;
      default:
        units[n++] = kOutsideBmp;
        break;
    }
    i += need;
  }
  return n;
}

int kzr_oem_unpack_gw_7_bit_chars(const uint8_t* in, int count, int capacity, int shift,
                                  uint8_t* out) {
  if (in == nullptr || out == nullptr) {
    coding_log(3, "null pointer in wms_ts_unpack_gw_7_bit_chars !\n");
    return 0;
  }
  int i = 0, pos = 0;
  if (shift != 0) pos = 1;
  if (shift == 7) {
    if (count > 0 && capacity > 0) out[0] = in[0] >> 1;
    shift = 0;
    i = 1;
  }
  while (i < capacity && i < count) {
    int v = (in[pos] << shift) & 0x7F;
    if (pos != 0) v |= in[pos - 1] >> (8 - shift);
    out[i] = static_cast<uint8_t>(v);
    if (++shift == 7) {
      shift = 0;
      i++;
      // Every seventh octet ends with a whole septet; it is taken only when one more is wanted.
      if (i < count) {
        if (i >= capacity) {
          coding_log(3, "Not enough output buffer for unpacking !\n");
          break;
        }
        out[i] = in[pos] >> 1;
      }
    }
    i++;
    pos++;
  }
  return pos % 256;
}

int kzr_sms_check_8_bit(uint8_t octet) {
  if (octet > 128) return 1;
  coding_log(3, "kzr_sms_check_8_bit  ,char_len = %d\n ", 1);
  return 0;
}

int kzr_sms_ucs2_to_utf8(const uint8_t* data, uint16_t len, uint8_t* out, uint16_t room,
                         uint16_t* out_len) {
  if (data == nullptr || out == nullptr || out_len == nullptr) return -1;
  utf8_out w{out, room, 0};
  int rc = 0;
  // An odd last octet is half a unit: the text ends before it.
  for (uint16_t pos = 0; pos + 1 < len; pos += 2) {
    uint32_t unit = static_cast<uint32_t>(data[pos] << 8 | data[pos + 1]);
    if (unit == 0x0005) {
      coding_log(1, "unicode:%x\n", unit);
      unit = 0x0020;
    } else if (is_high_surrogate(unit) && pos + 3 < len) {
      uint32_t low = static_cast<uint32_t>(data[pos + 2] << 8 | data[pos + 3]);
      if (is_low_surrogate(low)) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        pos += 2;
      }
    }
    if (!w.unit(unit)) {
      coding_log(3, "fc_overflow2  pos = %d,utf8_len = %d\n", pos, w.n);
      rc = -1;
      break;
    }
  }
  *out_len = w.n;
  return rc;
}

int kzr_sms_raw_data_convert_to_utf8(const uint8_t* data, uint16_t len, uint8_t alphabet,
                                     uint8_t* out, uint16_t room, uint16_t* out_len) {
  return convert_to_utf8(data, len, alphabet, out, room, out_len,
                         {kzr_gsm_default_table, kzr_gsm_ext_table});
}

int kzr_sms_raw_data_convert_to_utf8_Portuguese(const uint8_t* data, uint16_t len, uint8_t alphabet,
                                                uint8_t* out, uint16_t room, uint16_t* out_len) {
  return convert_to_utf8(data, len, alphabet, out, room, out_len,
                         {kzr_gsm_pt_locking_table, kzr_gsm_pt_single_table});
}

int kzr_sms_ucs2_to_gsm7_char(uint16_t unit, uint8_t* septet) {
  if ((unit >= 0x20 && unit <= 0x23) || (unit >= 0x25 && unit <= 0x3F) ||
      (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z')) {
    *septet = static_cast<uint8_t>(unit);
    return 1;
  }
  for (uint8_t s = 0; s < 128; s++) {
    // The escape position is not a character: its no-break space is not written as a bare
    // escape, which would swallow the next character.
    if (s == kEscape) continue;
    if (kzr_gsm_default_table[s] == unit) {
      *septet = s;
      return 1;
    }
  }
  return 0;
}

int kzr_sms_is_gsm7_char(uint16_t unit) {
  if (unit == 0) return 1;
  uint8_t septet;
  if (kzr_sms_ucs2_to_gsm7_char(unit, &septet)) return 1;
  return (unit >= 0x5B && unit <= 0x5E) || (unit >= 0x7B && unit <= 0x7E);
}

int kzr_sms_check_gsm7_alphabet(const uint16_t* units, int count) {
  if (units == nullptr) return -1;
  for (int i = 0; i < count; i++) {
    if (!kzr_sms_is_gsm7_char(units[i])) return 2;
  }
  return 0;
}

int kzr_sms_ucs2_to_alphabet_bytes(uint8_t alphabet, const uint16_t* units, int count,
                                   uint8_t* out) {
  if (out == nullptr || units == nullptr || count <= 0) return 0;
  int n = 0;
  if (alphabet == 2) {
    for (int i = 0; i < count; i++) {
      out[n++] = static_cast<uint8_t>(units[i] >> 8);
      out[n++] = static_cast<uint8_t>(units[i]);
    }
    return n;
  }
  if (alphabet != 0) return 0;
  for (int i = 0; i < count; i++) {
    uint8_t septet;
    if (kzr_sms_ucs2_to_gsm7_char(units[i], &septet)) {
      out[n++] = septet;
      continue;
    }
    for (uint8_t s = 0; s < 128; s++) {
      if (s == 0x0A || kzr_gsm_ext_table[s] == kNoChar || kzr_gsm_ext_table[s] != units[i]) {
        continue;
      }
      out[n++] = kEscape;
      out[n++] = s;
      break;
    }
    // A unit that no table holds (the NUL unit) is left out rather than leaving a stale byte.
  }
  return n;
}
