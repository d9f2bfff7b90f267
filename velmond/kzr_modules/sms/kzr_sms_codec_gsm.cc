// GSM element coders shared by the TPDU types: addresses, data coding, time stamps, validity
// periods and user data.
#include <cstring>

#include "kzr_sms_codec.h"

namespace {

// This one limit serves both forms of an address: the digit count at two digits an octet, and the
// room handed to the septet packer and unpacker.
constexpr uint32_t kMaxAddrDigits = 20;
constexpr uint32_t kMaxUdOctets = 140;
// The same 140 octets counted in 7-bit characters: 140 * 8 / 7 = 160.
constexpr uint32_t kMaxUdSeptets = 160;
// A zone is a tens digit of 3 bits and a units digit: up to 79 quarter hours either way, which
// takes in +13:00, +12:45 and +14:00.
constexpr int kMaxZone = 79;

// The operation is its own inverse, so the time stamp encoder and decoder share it: 0x21 becomes
// 0x12 and back.
uint8_t swap_nibbles(uint8_t o) { return static_cast<uint8_t>(o << 4 | o >> 4); }

uint8_t bcd_value(uint8_t octet) {
  uint8_t v;
  // A digit above 9 counts as 0.
  if (!kzr_sms_codec_bcd_to_int(octet, &v)) return 0;
  return v;
}

// Range of each BCD field of a time stamp, year to second.
struct bcd_range {
  // lo and hi are decimal values, while fallback is stored as the BCD octet itself; 0 and 1 read
  // the same in both.
  uint8_t lo, hi, fallback;
};
// The row order must match the fields arrays in the time stamp encoder and decoder, which index
// this table by position.
constexpr bcd_range kTimeRanges[6] = {{0, 99, 0}, {1, 12, 1}, {1, 31, 1},
                                      {0, 23, 0}, {0, 59, 0}, {0, 59, 0}};

}  // namespace

// Returns the octets written, or 0 with nothing written when there are too many digits. The length
// octet counts semi-octets of the value only, not itself or the type octet.
uint32_t kzr_sms_codec_encode_gw_address(const kzr_sms_codec_address* addr, uint8_t* out) {
  if (addr->digit_count > kMaxAddrDigits) return 0;
  uint32_t n = addr->digit_count, value_octets;
  out[1] = static_cast<uint8_t>(0x80 | (addr->number_type & 7) << 4 | (addr->number_plan & 0x0F));
  if (addr->number_type == 5) {
    // An alphanumeric address gives its length in semi-octets, rounded up from 7 bits a character:
    // 5 characters are 35 bits, so (35 + 3) / 4 = 9.
    out[0] = static_cast<uint8_t>((7 * n + 3) / 4);
    // All 20 octets after the two leading ones are cleared whatever the count, so out needs room
    // for 22 even with a short name.
    memset(out + 2, 0, kMaxAddrDigits);
    value_octets = kzr_sms_codec_pack_septets(addr->digits, n, 0, kMaxAddrDigits, out + 2);
  } else {
    out[0] = static_cast<uint8_t>(n);
    value_octets = (n + 1) / 2;
    for (uint32_t i = 0; i < value_octets; i++) {
      uint8_t lo = addr->digits[2 * i] & 0x0F;
      // With an odd count the last high nibble is the filler 0xF: digits 1, 2, 3 become 0x21,
      // 0xF3.
      uint8_t hi = 2 * i + 1 < n ? addr->digits[2 * i + 1] & 0x0F : 0x0F;
      out[2 + i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  }
  return 2 + value_octets;
}

// Returns the octets consumed, or 0 when the address is too long or runs past avail. Both checks
// come before addr is touched, so a failure leaves it as it was.
uint32_t kzr_sms_codec_decode_gw_address(const uint8_t* in, uint32_t avail,
                                         kzr_sms_codec_address* addr) {
  if (avail < 2 || in[0] > kMaxAddrDigits) return 0;
  uint32_t len = in[0], value_octets = (len + 1) / 2;
  if (2 + value_octets > avail) return 0;
  addr->number_type = (in[1] >> 4) & 7;
  addr->number_plan = in[1] & 0x0F;
  if (addr->number_type == 5) {
    addr->digit_mode = 1;
    // This undoes the encoder's rounding: a length of 9 gives 36 / 7 = 5 characters, and the
    // longest, 20, gives 80 / 7 = 11.
    addr->digit_count = static_cast<uint8_t>(4 * len / 7);
    kzr_sms_codec_unpack_septets(in + 2, addr->digit_count, kMaxAddrDigits, 0, addr->digits);
  } else {
    addr->digit_mode = 0;
    addr->digit_count = static_cast<uint8_t>(len);
    // With an odd length the filler nibble is stored too, at digits[len], just past digit_count.
    // The limit of 20 keeps that index at 19 or lower.
    for (uint32_t i = 0; i < value_octets; i++) {
      addr->digits[2 * i] = in[2 + i] & 0x0F;
      addr->digits[2 * i + 1] = in[2 + i] >> 4;
    }
  }
  return 2 + value_octets;
}

uint32_t kzr_sms_codec_decode_dcs(const uint8_t* in, kzr_sms_codec_dcs* d) {
  if (in == nullptr || d == nullptr) return 0;
  uint8_t o = in[0];
  *d = {};
  // 4 stands for no message class, since 0 to 3 are real classes. Groups that carry no class keep
  // this value.
  d->class_code = 4;
  d->dcs_octet = o;
  switch (o >> 6) {
    case 0:
    case 1: {
      // 01xx (marked for automatic deletion) codes alphabet, class and compression as 00xx does.
      d->class_code = (o & 0x10) ? (o & 3u) : 4u;
      d->compressed = (o >> 5) & 1;
      uint32_t a = (o >> 2) & 3;
      // Alphabet value 3 is read as the default alphabet, so later code meets only 0, 1 or 2 here.
      d->alphabet = a == 3 ? 0 : a;
      break;
    }
    case 2:  // reserved: read as the default alphabet
      break;
    default:
      switch (o >> 4) {
        case 0xC:
        case 0xD:
        case 0xE:
          // 0xC is indication group 1, while 0xD and 0xE share group 2 and differ only in
          // alphabet, 0 or 2. The encoder picks between them again by that alphabet.
          d->indication_group = (o >> 4) == 0xC ? 1 : 2;
          d->alphabet = (o >> 4) == 0xE ? 2 : 0;
          d->indication_active = (o >> 3) & 1;
          d->indication_type = o & 3;
          break;
        default:
          // In 0xF the class is always present and one bit selects the alphabet: 0xF5 gives class
          // 1 and alphabet 1.
          d->class_code = o & 3;
          d->alphabet = (o >> 2) & 1;
          d->indication_group = 3;
          break;
      }
  }
  return 1;
}

// The octet is rebuilt from the decoded fields and dcs_octet is not consulted. A 01xx octet
// therefore comes back as 00xx: 0x54 decodes to class 0, alphabet 1, and encodes as 0x14.
uint32_t kzr_sms_codec_encode_dcs(const kzr_sms_codec_dcs* d, uint8_t* out) {
  uint32_t o;
  switch (d->indication_group) {
    case 0:
      // Bit 4 says whether the class bits mean anything. The no-class value 4 masks to 0, so it
      // leaves them clear.
      o = (d->compressed ? 0x20u : 0u) | (d->class_code != 4 ? 0x10u : 0u) |
          (d->alphabet & 3) << 2 | (d->class_code & 3);
      break;
    case 1:
      o = 0xC0;
      break;
    case 2:
      o = d->alphabet == 0 ? 0xD0 : 0xE0;
      break;
    case 3:
      o = 0xF0 | (d->alphabet == 1 ? 4u : 0u) | (d->class_code & 3);
      break;
    default:
      o = 0xE0;
      break;
  }
  // Groups 0 and 3 use the low bits for class and alphabet, so the indication bits may be added
  // only to the others.
  if (d->indication_group != 0 && d->indication_group != 3) {
    o |= (d->indication_active == 1 ? 8u : 0u) | (d->indication_type & 3);
  }
  out[0] = static_cast<uint8_t>(o);
  return 1;
}

// Every field is checked before the first octet is written, so a return of 0 leaves out untouched.
// The fields of t are BCD; the zone is a signed count of quarter hours.
uint32_t kzr_sms_codec_encode_timestamp(const kzr_sms_codec_time* t, uint8_t* out) {
  const uint8_t fields[6] = {t->year, t->month, t->day, t->hour, t->minute, t->second};
  for (int i = 0; i < 6; i++) {
    uint8_t v;
    if (!kzr_sms_codec_bcd_to_int(fields[i], &v) || v < kTimeRanges[i].lo ||
        v > kTimeRanges[i].hi) {
      return 0;
    }
  }
  if (t->timezone < -kMaxZone || t->timezone > kMaxZone) return 0;
  for (int i = 0; i < 6; i++) out[i] = swap_nibbles(fields[i]);
  uint32_t tz = t->timezone < 0 ? -t->timezone : t->timezone;
  // The units digit goes in the high nibble and the tens digit in the low three bits, leaving bit
  // 3 for the sign: -35 becomes 0x50 | 3 | 8 = 0x5B.
  out[6] = static_cast<uint8_t>((tz % 10) << 4 | (tz / 10) | (t->timezone < 0 ? 8 : 0));
  return 7;
}

// Reads seven octets without a length check, so callers make sure of them first. A bad field takes
// its fallback instead of failing the whole stamp.
uint32_t kzr_sms_codec_decode_timestamp(const uint8_t* in, kzr_sms_codec_time* t) {
  uint8_t* fields[6] = {&t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second};
  for (int i = 0; i < 6; i++) {
    uint8_t bcd = swap_nibbles(in[i]), v;
    bool ok = kzr_sms_codec_bcd_to_int(bcd, &v) && v >= kTimeRanges[i].lo && v <= kTimeRanges[i].hi;
    *fields[i] = ok ? bcd : kTimeRanges[i].fallback;
  }
  // A units digit that is not decimal leaves the zone unknown, read as 0.
  int units = in[6] >> 4, tz = units > 9 ? 0 : (in[6] & 7) * 10 + units;
  // Bit 3 is the sign and is masked out of the tens digit above: 0x5B has units 5 and tens 3,
  // giving -35.
  t->timezone = static_cast<int8_t>(in[6] & 8 ? -tz : tz);
  return 7;
}

// The result is a duration spread over the BCD time fields, not a date, with 30 days to a month
// and 365 to a year.
void kzr_sms_codec_decode_relative_vp(uint8_t vp, kzr_sms_codec_time* d) {
  *d = {};
  uint32_t minutes = 0, days = 0;
  if (vp <= 143) {
    // Steps of 5 minutes start at 5, not 0: value 0 is 5 minutes and 143 is 720, or 12 hours.
    minutes = (vp + 1u) * 5;
  } else if (vp <= 166) {
    minutes = 720 + (vp - 143u) * 30;
  } else if (vp <= 196) {
    // 167 is already here as 1 day, so 24 hours is stored in day and not in hour. 196 gives 30
    // days, stored as month 1, day 0.
    days = vp - 166u;
  } else {
    // Whole weeks from 5 up: 255 is 63 weeks, or 441 days, stored as year 1, month 2, day 16.
    days = (vp - 192u) * 7;
    d->year = kzr_sms_codec_int_to_bcd(static_cast<uint8_t>(days / 365));
    days %= 365;
  }
  d->hour = kzr_sms_codec_int_to_bcd(static_cast<uint8_t>(minutes / 60));
  d->minute = kzr_sms_codec_int_to_bcd(static_cast<uint8_t>(minutes % 60));
  d->month = kzr_sms_codec_int_to_bcd(static_cast<uint8_t>(days / 30));
  d->day = kzr_sms_codec_int_to_bcd(static_cast<uint8_t>(days % 30));
}

// Inverse of the decoder, with the same month and year lengths. Values between steps round up, so
// 31 days become 5 weeks, 197.
uint8_t kzr_sms_codec_encode_relative_vp(const kzr_sms_codec_time* d) {
  uint32_t days = bcd_value(d->year) * 365u + bcd_value(d->month) * 30u + bcd_value(d->day);
  if (days > 30) return static_cast<uint8_t>((192 + (days + 6) / 7) % 256);
  if (days > 0) return static_cast<uint8_t>(166 + days);
  uint32_t minutes = bcd_value(d->hour) * 60u + bcd_value(d->minute);
  // 7 minutes give 11 / 5 - 1 = 1, which decodes to 10 minutes.
  if (minutes <= 720) return static_cast<uint8_t>((minutes + 4) / 5 - 1);
  return static_cast<uint8_t>(143 + (minutes - 720 + 29) / 30);
}

// The caller sets vp_format first. A return of 0 covers both no field and too few octets, so a
// caller that must tell them apart checks the length itself.
uint32_t kzr_sms_codec_decode_validity(const uint8_t* in, uint32_t avail,
                                       kzr_sms_codec_validity* v) {
  switch (v->vp_format) {
    case 0:
      *v = {};
      return 0;
    case 2:
      if (avail < 1) return 0;
      kzr_sms_codec_decode_relative_vp(in[0], &v->vp_time);
      return 1;
    case 3:
      if (avail < 7) return 0;
      return kzr_sms_codec_decode_timestamp(in, &v->vp_time);
    default:
      return 0;
  }
}

uint32_t kzr_sms_codec_encode_validity(const kzr_sms_codec_validity* v, uint8_t* out) {
  switch (v->vp_format) {
    case 2:
      out[0] = kzr_sms_codec_encode_relative_vp(&v->vp_time);
      return 1;
    case 3:
      return kzr_sms_codec_encode_timestamp(&v->vp_time, out);
    default:
      return 0;
  }
}

uint32_t kzr_sms_codec_user_data_size(const kzr_sms_codec_dcs* dcs,
                                      const kzr_sms_codec_user_data* ud) {
  // For alphabet 0 text_len counts septets, packed and rounded up: 160 take 1127 / 8 = 140 octets.
  // For the others it counts octets. The TP-UDL octet is not part of the size.
  uint32_t text = dcs->alphabet == 0 ? (7u * ud->text_len + 7) / 8 : ud->text_len;
  return kzr_sms_codec_udh_size(ud->header_count, ud->headers) + text;
}

uint32_t kzr_sms_codec_encode_user_data(const kzr_sms_codec_dcs* dcs,
                                        const kzr_sms_codec_user_data* ud, uint8_t* out) {
  uint32_t udh_size = kzr_sms_codec_udh_size(ud->header_count, ud->headers);
  bool with_udh = ud->header_count != 0 && udh_size <= kMaxUdOctets;
  uint32_t hdr_octets = 0;
  if (with_udh) {
    // The 1 added is the header's own length octet, which the header coder leaves out of its
    // result.
    hdr_octets = kzr_sms_codec_encode_udh(ud->header_count, ud->headers, out + 1, kMaxUdOctets) + 1;
  }
  uint8_t* body = out + 1 + hdr_octets;
  uint32_t written;
  if (dcs->alphabet != 0) {
    uint32_t n = ud->text_len < sizeof ud->text ? ud->text_len : sizeof ud->text;
    // Capping header and text at 254 keeps the field, with its TP-UDL octet, within 255.
    if (hdr_octets + n > 254) n = 254 - hdr_octets;
    out[0] = static_cast<uint8_t>(hdr_octets + n);
    memcpy(body, ud->text, n);
    written = hdr_octets + n;
  } else if (!with_udh) {
    out[0] = static_cast<uint8_t>(ud->text_len);
    written = kzr_sms_codec_pack_septets(ud->text, ud->text_len, 0, 254, body);
  } else {
    // Fill bits move the text to a septet boundary. A 6-octet header is 48 bits, so 1 bit is
    // added; at 7 octets the outer % 7 turns 7 into 0.
    uint32_t fill = (7 - (8 * hdr_octets) % 7) % 7;
    // TP-UDL counts the header and fill as septets too: 48 + 1 bits and 10 characters give 119 / 7
    // = 17.
    out[0] = static_cast<uint8_t>((8 * hdr_octets + fill + 7u * ud->text_len) / 7);
    *body = 0;
    uint32_t packed =
        kzr_sms_codec_pack_septets(ud->text, ud->text_len, fill, 254 - hdr_octets, body);
    // Without text the fill bits still take the octet that TP-UDL counts them in.
    written = hdr_octets + (packed == 0 && fill != 0 ? 1 : packed);
  }
  return written + 1;
}

// Nothing is returned: trouble shows only in damaged, and the record is cleared first so that no
// old text remains. udl counts septets for alphabet 0 and octets otherwise.
void kzr_sms_codec_decode_user_data(const kzr_sms_codec_dcs* dcs, uint8_t udl, const uint8_t* in,
                                    uint32_t avail, uint8_t has_udh, kzr_sms_codec_user_data* ud) {
  memset(ud, 0, sizeof *ud);
  const uint32_t octets = dcs->alphabet != 0 ? udl : (7u * udl + 7) / 8;
  // Octets past the user data, or a header outside it: the lengths do not describe the TPDU.
  ud->damaged = octets != avail || (has_udh && avail != 0 && in[0] + 1u > octets);
  // An empty field is valid, but damaged has already been set if octets follow it.
  if (udl == 0) return;
  if (dcs->alphabet != 0) {
    if (udl > kMaxUdOctets || udl > avail) {
      ud->damaged = 1;
      return;
    }
    uint32_t skip = 0;
    if (has_udh) {
      uint32_t udhl = kzr_sms_codec_decode_udh(in[0], in, udl, ud);
      if (udhl + 1 > udl) {
        // The header coder may have filled entries by now, so the count is reset to keep a header
        // longer than the field out of the result.
        ud->header_count = 0;
        ud->damaged = 1;
        return;
      }
      skip = udhl + 1;
    }
    ud->text_len = static_cast<uint16_t>(udl - skip);
    memcpy(ud->text, in + skip, ud->text_len);
    return;
  }
  // Checked before unpacking so that the septets read lie within both the 160 limit and the octets
  // received.
  if (udl > kMaxUdSeptets || octets > avail) {
    ud->damaged = 1;
    return;
  }
  uint32_t udhl = has_udh ? kzr_sms_codec_decode_udh(in[0], in, octets, ud) : 0;
  if (udhl == 0) {
    ud->text_len = udl;
    kzr_sms_codec_unpack_septets(in, udl, sizeof ud->text, 0, ud->text);
    return;
  }
  uint32_t hdr_bits = 8 * (udhl + 1);
  // The header must fit the septets announced; without this test the unsigned subtraction below
  // would wrap.
  if (hdr_bits > 7u * udl) {
    ud->header_count = 0;
    ud->damaged = 1;
    return;
  }
  // Inverse of the encoder: udl 17 with a 6-octet header leaves 119 - 48 = 71 bits, which is 10
  // septets and 1 fill bit. The unpacker is then given 8 - 1 = 7.
  uint32_t septets = (7u * udl - hdr_bits) / 7, fill = (7u * udl - hdr_bits) % 7;
  ud->text_len = static_cast<uint16_t>(septets);
  kzr_sms_codec_unpack_septets(in + udhl + 1, septets, sizeof ud->text, fill ? 8 - fill : 0,
                               ud->text);
}
