// CDMA bearer data: subparameters {id, length, body}, fields most significant bit first, and the
// IS-91 variants carried in formats 1 to 3.
#include <cstring>

#include "kzr_sms_codec.h"
#include "kzr_sms_codec_bitio.h"

namespace {

// Turns CDMA bearer data and IS-91 payloads into a `kzr_sms_codec_bearer_data` and back.
// `param_mask` links the two directions: decoding marks in it the fields it filled, and encoding
// writes the fields it marks. The decoder walks the subparameters first and splits header from
// text afterwards, because `has_udh` arrives in subparameter 0x00, which may follow the user data.
// It clears just the mask at entry, so other fields keep the caller's values until a subparameter
// sets them. The encoder builds the message in a local buffer and copies it at the end, so an
// error leaves `data_len` 0.
constexpr uint32_t kUdMax = KZR_SMS_CODEC_CDMA_UD_MAX;
constexpr uint32_t kIs91Max = 48;
constexpr uint32_t kEncIs91 = 1;
constexpr uint32_t kEncAscii7 = 2;
constexpr uint32_t kEncIa5 = 3;
constexpr uint32_t kEncUcs2 = 4;
constexpr uint32_t kEncGsm7 = 9;
constexpr uint32_t kIs91VoiceMail = 130;
constexpr uint32_t kIs91ShortMessage = 131;
constexpr uint32_t kIs91Cli = 132;
constexpr uint32_t kIs91Sms = 133;

uint32_t bit_of(uint32_t n) { return 1u << n; }

uint32_t mask_bit(uint8_t id) {
  // Low ids are their own bit number, so the KZR_SMS_BD constants the encoder tests for them must
  // equal the ids.
  if (id <= 0x0F) return id;
  switch (id) {
    case 0x11:
      return KZR_SMS_BD_DEPOSIT_INDEX;
    case 0x12:
      return KZR_SMS_BD_SCPT_DATA;
    case 0x13:
      return KZR_SMS_BD_SCPT_RESULT;
    case 0x14:
      return KZR_SMS_BD_MSG_STATUS;
    case 0x55:
      return KZR_SMS_BD_EXT55;
    case 0x56:
      return KZR_SMS_BD_EXT56;
    default:
      // The remaining ids share this one bit, so the walk takes the first such subparameter and
      // passes over later ones as repeats.
      return KZR_SMS_BD_OTHER;
  }
}

[[nodiscard]] bool is_7bit_ascii(uint32_t enc) { return enc == kEncAscii7 || enc == kEncIa5; }

// Bits of one character for the encodings whose NUM_FIELDS counts characters; 0 for the others.
uint32_t char_bits(uint32_t enc, uint32_t is91_type) {
  // The result times NUM_FIELDS tells whether a body can hold its text: 8 characters of 7 bits
  // need 56 bits. The 0 makes that test pass for octet encodings.
  if (enc == kEncIs91) return is91_type == kIs91Cli ? 4 : 6;
  if (is_7bit_ascii(enc) || enc == kEncGsm7) return 7;
  return enc == kEncUcs2 ? 16 : 0;
}

// The octets are kept as received, without BCD conversion, and the encoder's `time` writes them
// back unchanged; the seventh field has no octet here and becomes 0.
void copy_bcd_time(const uint8_t* b, kzr_sms_codec_time* t) {
  *t = {b[0], b[1], b[2], b[3], b[4], b[5], 0};
}

[[nodiscard]] int decode_user_data_body(const uint8_t* b, uint32_t plen,
                                        kzr_sms_codec_bearer_data* bd) {
  // The data starts at bit 13, or at bit 21 for IS-91 with its extra type octet, so it is not
  // aligned with the octets of the body. IS-91 characters land one to an octet of `ud_data`; the
  // other encodings are cut into 8-bit groups, in which 7-bit text stays packed.
  kzr_sms_bit_reader r = kzr_sms_bit_reader_of(b, plen);
  bd->ud_encoding = r.get(5);
  uint32_t width = 8;
  if (bd->ud_encoding == kEncIs91) {
    bd->is91_type = r.get(8);
    width = bd->is91_type == kIs91Cli ? 4 : 6;
  }
  uint32_t nf = r.get(8);
  if (r.over) return E_KZR_SMS_CODEC_BAD_FIELD;
  // Characters the body has no bits for would be made up of padding: refused like a short count.
  if (char_bits(bd->ud_encoding, bd->is91_type) * nf > r.left()) return E_KZR_SMS_CODEC_TOO_LONG;
  bd->ud_num_fields = static_cast<uint8_t>(nf);
  memset(bd->ud_data, 0, sizeof bd->ud_data);
  uint32_t groups = 0;
  // A group that starts inside the body is taken; bits past the body read as 0 (padding).
  while (r.pos < r.bits) {
    if (groups == kUdMax) return E_KZR_SMS_CODEC_TOO_LONG;
    bd->ud_data[groups++] = static_cast<uint8_t>(r.get(width));
  }
  uint32_t len;
  bd->ud_pad_bits = 0;
  if (bd->ud_encoding == kEncIs91) {
    len = nf;
  } else if (is_7bit_ascii(bd->ud_encoding)) {
    // 5 characters take 35 bits: `len` is 42 / 8 = 5 octets, of which the last 40 - 35 = 5 bits
    // are padding.
    len = (7 * nf + 7) / 8;
    bd->ud_pad_bits = static_cast<uint8_t>(8 * len - 7 * nf);
  } else if (bd->ud_encoding == kEncUcs2) {
    len = 2 * nf;
  } else {
    // After the 13 leading bits a body of whole octets ends in 3 spare bits, which form a last
    // group that is no data: 12 octets leave 83 bits, so 11 groups and a length of 10.
    len = groups ? groups - 1 : 0;
  }
  // A count that claims more than the body carries would point past the data read.
  if (len > groups) return E_KZR_SMS_CODEC_TOO_LONG;
  bd->ud_len = static_cast<uint8_t>(len);
  return E_KZR_SMS_CODEC_OK;
}

[[nodiscard]] int decode_scpt_data(kzr_sms_bit_reader* r, kzr_sms_codec_scpt_data* d) {
  d->encoding = r->get(5);
  uint32_t char_bits = kzr_sms_codec_scpt_char_bits(d->encoding);
  // The list has no count, so entries are read while at least 8 bits remain; fewer can only be
  // padding. The first is read regardless, and an empty list ends as BAD_FIELD through `over`.
  d->entry_count = 0;
  do {
    kzr_sms_codec_scpt_entry& e = d->entries[d->entry_count++];
    e.operation_code = r->get(4);
    e.category = r->get(16);
    e.language = r->get(8);
    e.max_messages = r->get(8);
    e.alert_option = r->get(4);
    uint32_t n = r->get(8), kept = 0;
    uint32_t per_char = char_bits == 16 ? 2 : 1;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t c = r->get(char_bits);
      // Characters beyond the room in `chars` are read but dropped, so the reader still stands at
      // the next entry after the loop.
      if ((kept + 1) * per_char > KZR_SMS_CODEC_SCPT_CHARS) continue;
      if (per_char == 2) {
        e.chars[2 * kept] = static_cast<uint8_t>(c >> 8);
        e.chars[2 * kept + 1] = static_cast<uint8_t>(c);
      } else {
        e.chars[kept] = static_cast<uint8_t>(c);
      }
      kept++;
    }
    e.char_count = static_cast<uint8_t>(kept);
  } while (r->left() >= 8 && d->entry_count < KZR_SMS_CODEC_SCPT_MAX);
  return r->over ? E_KZR_SMS_CODEC_BAD_FIELD : E_KZR_SMS_CODEC_OK;
}

[[nodiscard]] int decode_scpt_result(kzr_sms_bit_reader* r, kzr_sms_codec_scpt_result* res) {
  res->entry_count = 0;
  // An entry is 16 + 8 + 4 + 4 = 32 bits, so this test keeps the reader inside the body; a shorter
  // tail is ignored, and a body without entries is accepted.
  while (r->left() >= 32 && res->entry_count < KZR_SMS_CODEC_SCPT_MAX) {
    kzr_sms_codec_scpt_result_entry& e = res->entries[res->entry_count++];
    e.category = r->get(16);
    e.language = r->get(8);
    e.result = r->get(4);
    r->get(4);
  }
  return E_KZR_SMS_CODEC_OK;
}

void decode_callback(kzr_sms_bit_reader* r, kzr_sms_codec_address* a) {
  *a = {};
  a->digit_mode = r->get(1);
  // Type and plan exist just in digit mode 1, which also widens each digit from 4 to 8 bits.
  // Digits are stored as read, so mode 0 leaves 4-bit codes and not text.
  if (a->digit_mode == 1) {
    a->number_type = r->get(3);
    a->number_plan = r->get(4);
  }
  uint32_t n = r->get(8);
  // Digits past the limit are dropped without an error; their unread bits do not shift what
  // follows, as each subparameter has its own reader.
  if (n > KZR_SMS_CODEC_MAX_DIGITS) n = KZR_SMS_CODEC_MAX_DIGITS;
  a->digit_count = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++) {
    a->digits[i] = static_cast<uint8_t>(r->get(a->digit_mode == 1 ? 8 : 4));
  }
}

// One subparameter body, all of it inside the message.
[[nodiscard]] int decode_subparameter(uint8_t id, const uint8_t* b, uint32_t plen, int keep_other,
                                      kzr_sms_codec_bearer_data* bd) {
  // A reader bounded to this body marks reads past its end in `over`, which the check after the
  // switch turns into BAD_FIELD. Cases that return directly bypass that check.
  kzr_sms_bit_reader r = kzr_sms_bit_reader_of(b, plen);
  int rc = E_KZR_SMS_CODEC_OK;
  switch (id) {
    case 0x00:
      if (plen < 3) return E_KZR_SMS_CODEC_BAD_FIELD;
      bd->message_type = r.get(4);
      bd->message_id = r.get(16);
      bd->has_udh = static_cast<uint8_t>(r.get(1));
      break;
    case 0x01:
      // Returns at once because the body gets its own reader, and reading padding past its end is
      // allowed there.
      return decode_user_data_body(b, plen, bd);
    case 0x02:
    case 0x0D: {
      if (plen == 0) return E_KZR_SMS_CODEC_BAD_FIELD;
      uint8_t v = plen == 1 ? b[0] : plen == 2 ? b[1] : 0;
      if (id == 0x02) {
        bd->user_response = v;
      } else {
        bd->lang_code = v;
      }
      break;
    }
    case 0x08:
      if (plen == 0) return E_KZR_SMS_CODEC_BAD_FIELD;
      bd->priority = r.get(2);
      break;
    case 0x09:
      bd->privacy = r.get(2);
      break;
    case 0x0A:
      bd->user_ack_req = static_cast<uint8_t>(r.get(1));
      bd->dak_req = static_cast<uint8_t>(r.get(1));
      bd->read_ack_req = static_cast<uint8_t>(r.get(1));
      break;
    case 0x0B: {
      if (plen == 0) return E_KZR_SMS_CODEC_BAD_FIELD;
      uint32_t tens = r.get(4), units = r.get(4);
      // The two nibbles are decimal digits, so 0x42 is 42 messages and 0x4A is refused.
      if (tens > 9 || units > 9) return E_KZR_SMS_CODEC_BAD_VALUE;
      bd->num_messages = static_cast<uint8_t>(tens * 10 + units);
      break;
    }
    case 0x0C:
      // An empty body is valid here and means 0; the encoder writes 0 that same way.
      bd->alert_priority = plen == 0 ? 0 : r.get(2);
      break;
    case 0x0E:
      decode_callback(&r, &bd->callback);
      break;
    case 0x0F:
      if (plen == 0) return E_KZR_SMS_CODEC_BAD_FIELD;
      bd->display_mode = r.get(2);
      bd->display_extra = bd->display_mode == 3 ? r.get(6) : 0;
      break;
    case 0x11:
      bd->deposit_index = r.get(16);
      break;
    case 0x12:
      if (bd->scpt_data == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
      rc = decode_scpt_data(&r, bd->scpt_data);
      break;
    case 0x13:
      if (bd->scpt_result == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
      rc = decode_scpt_result(&r, bd->scpt_result);
      break;
    case 0x14:
      bd->status_class = r.get(2);
      bd->status_code = r.get(6);
      break;
    case 0x55:
      for (uint8_t& o : bd->ext55_octets) o = static_cast<uint8_t>(r.get(8));
      bd->ext55_last = static_cast<uint8_t>(r.get(8));
      break;
    case 0x56:
      bd->ext56_octet = static_cast<uint8_t>(r.get(8));
      break;
    default:
      // Stored as a whole record of `plen` + 2 octets or not at all: 3 body octets need 5 free.
      // `other_count` grows even when nothing is stored, so it tells the room needed.
      if (keep_other && bd->other != nullptr && bd->other_count + plen + 1u < bd->other_size) {
        bd->other[bd->other_count] = id;
        bd->other[bd->other_count + 1] = static_cast<uint8_t>(plen);
        memcpy(bd->other + bd->other_count + 2, b, plen);
      }
      bd->other_count = static_cast<uint8_t>(bd->other_count + plen + 2);
      return E_KZR_SMS_CODEC_OK;
  }
  if (rc == E_KZR_SMS_CODEC_OK && r.over) rc = E_KZR_SMS_CODEC_BAD_FIELD;
  return rc;
}

// Reads `count` groups of 8 bits from bit `start` of src (zeros past its end) into out.
void regroup(const uint8_t* src, uint32_t src_octets, uint32_t start, uint32_t count,
             uint8_t* out) {
  kzr_sms_bit_reader r = kzr_sms_bit_reader_of(src, src_octets);
  r.pos = start;
  for (uint32_t i = 0; i < count; i++) out[i] = static_cast<uint8_t>(r.get(8));
}

// Splits header and text of the user data once the walk is done.
[[nodiscard]] int finish_user_data(kzr_sms_codec_bearer_data* bd) {
  // Scratch copy with zeros past the data, so unpacking never reads beyond it.
  uint8_t copy[2 * kUdMax] = {};
  memcpy(copy, bd->ud_data, kUdMax);
  uint32_t nf = bd->ud_num_fields;
  bd->header_count = 0;
  if (bd->has_udh == 1) {
    if (bd->ud_data[0] >= bd->ud_len) return E_KZR_SMS_CODEC_BAD_FIELD;
    uint32_t h =
        kzr_sms_codec_decode_udh_into(nf, copy, bd->ud_len, &bd->header_count, bd->headers);
    uint32_t hdr = h + 1;
    memset(bd->ud_data, 0, sizeof bd->ud_data);
    if (bd->ud_encoding == kEncGsm7 || is_7bit_ascii(bd->ud_encoding)) {
      // NUM_FIELDS counts septets with the header included. For 20 septets and 6 header octets,
      // 140 - 48 = 92 bits remain: 13 characters and 1 fill bit that brings the text to a septet
      // boundary.
      uint32_t bits = 7 * nf > 8 * hdr ? 7 * nf - 8 * hdr : 0;
      uint32_t chars = bits / 7, fill = bits % 7;
      if (chars > kUdMax) return E_KZR_SMS_CODEC_TOO_LONG;
      if (bd->ud_encoding == kEncGsm7) {
        if (h == 0) {
          chars = bd->ud_len;
          kzr_sms_codec_unpack_septets(copy + 1, chars, kUdMax, 0, bd->ud_data);
        } else {
          // The unpacker takes the shift as the distance back from 8, so 1 fill bit is passed as
          // 7.
          kzr_sms_codec_unpack_septets(copy + hdr, chars, kUdMax, fill ? 8 - fill : 0, bd->ud_data);
        }
      } else {
        bd->ud_pad_bits = static_cast<uint8_t>(fill);
        regroup(copy, sizeof copy, 8 * hdr + fill, (7 * chars + 7) / 8, bd->ud_data);
      }
      bd->ud_len = bd->ud_num_fields = static_cast<uint8_t>(chars);
    } else if (bd->ud_encoding == kEncUcs2) {
      // 16-bit characters start at an even offset from the length octet: a header of 7 octets is
      // followed by one pad octet and text at 8.
      uint32_t start = hdr + (hdr % 2);
      uint32_t len = bd->ud_len > start ? bd->ud_len - start : 0;
      memcpy(bd->ud_data, copy + start, len);
      bd->ud_len = static_cast<uint8_t>(len);
      bd->ud_num_fields = static_cast<uint8_t>(len / 2);
      bd->ud_pad_bits = hdr % 2 ? 8 : 0;
    } else {
      uint32_t len = bd->ud_len > hdr ? bd->ud_len - hdr : 0;
      if (len > kUdMax - 1) len = kUdMax - 1;
      memcpy(bd->ud_data, copy + hdr, len);
      bd->ud_len = static_cast<uint8_t>(len);
      bd->ud_num_fields = static_cast<uint8_t>(nf > hdr ? nf - hdr : 0);
    }
  } else if (bd->ud_encoding == kEncGsm7) {
    if (nf > kUdMax) return E_KZR_SMS_CODEC_TOO_LONG;
    kzr_sms_codec_unpack_septets(copy, nf, kUdMax, 0, bd->ud_data);
    bd->ud_len = static_cast<uint8_t>(nf);
  }
  return E_KZR_SMS_CODEC_OK;
}

}  // namespace

uint32_t kzr_sms_codec_scpt_char_bits(uint32_t encoding) {
  if (encoding == 2 || encoding == 3 || encoding == 9) return 7;
  return encoding == 4 ? 16 : 8;
}

int kzr_sms_codec_decode_is91(uint32_t type, uint32_t len, const uint8_t* in,
                              kzr_sms_codec_bearer_data* bd) {
  if (len > kIs91Max) return E_KZR_SMS_CODEC_BAD_FIELD;
  bd->alert_priority = 0;
  // The mask is replaced and not added to, so a caller that needs earlier bits must save them.
  bd->param_mask = bit_of(KZR_SMS_BD_ALERT);
  auto octet = [&](uint32_t i) -> uint8_t { return i < len ? in[i] : 0; };
  uint32_t start = 0;
  switch (type) {
    case kIs91VoiceMail:
      bd->param_mask |= bit_of(KZR_SMS_BD_NUM_MSG);
      // Characters 1 and 2 give 12 messages; just the low nibble of each counts.
      bd->num_messages = static_cast<uint8_t>((octet(0) & 0x0F) * 10 + (octet(1) & 0x0F));
      start = 2;
      // A third character of 0 or 1 is a priority flag and maps to 0 or 2; any other value already
      // belongs to the text.
      if (len > 2 && (in[2] == 1 || in[2] == 0)) {
        bd->priority = in[2] == 1 ? 2 : 0;
        bd->param_mask |= bit_of(KZR_SMS_BD_PRIORITY);
        start = 3;
      }
      break;
    case kIs91ShortMessage:
    case kIs91Sms:
      bd->param_mask |= bit_of(KZR_SMS_BD_USER_DATA);
      break;
    case kIs91Cli:
      bd->param_mask |= bit_of(KZR_SMS_BD_CALLBACK);
      bd->callback = {};
      bd->callback.digit_count = static_cast<uint8_t>(len);
      memcpy(bd->callback.digits, in, len);
      return E_KZR_SMS_CODEC_OK;
    default:
      return E_KZR_SMS_CODEC_BAD_IS91;
  }
  // Voice mail without text leaves the user data bit clear, whereas a short message sets it even
  // when empty.
  if (start < len || type != kIs91VoiceMail) {
    bd->param_mask |= bit_of(KZR_SMS_BD_USER_DATA);
    bd->ud_encoding = kEncIs91;
    bd->is91_type = type == kIs91VoiceMail ? kIs91VoiceMail : kIs91Sms;
    uint32_t n = len > start ? len - start : 0;
    // Six-bit characters start at the space: 0x21 becomes 0x41, "A".
    for (uint32_t i = 0; i < n; i++) bd->ud_data[i] = static_cast<uint8_t>(in[start + i] + 0x20);
    bd->ud_len = bd->ud_num_fields = static_cast<uint8_t>(n);
  }
  return E_KZR_SMS_CODEC_OK;
}

int kzr_sms_codec_decode_is91_format(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_bearer_data* bd) {
  static const uint32_t kTypeOfFormat[] = {0, kIs91Cli, kIs91VoiceMail, kIs91Sms};
  if (raw->format < E_KZR_SMS_FMT_IS91_CLI || raw->format > E_KZR_SMS_FMT_IS91_SMS) {
    return E_KZR_SMS_CODEC_BAD_IS91;
  }
  uint32_t len = raw->data_len < KZR_SMS_CODEC_DATA_MAX ? raw->data_len : KZR_SMS_CODEC_DATA_MAX;
  return kzr_sms_codec_decode_is91(kTypeOfFormat[raw->format], len, raw->data, bd);
}

int kzr_sms_codec_decode_bearer_data(const uint8_t* in, uint32_t len, int keep_other,
                                     kzr_sms_codec_bearer_data* bd) {
  bd->param_mask = 0;
  if (len == 0) return E_KZR_SMS_CODEC_OK;
  if (len == 1) return E_KZR_SMS_CODEC_BAD_FIELD;
  if (len > KZR_SMS_CODEC_DATA_MAX) len = KZR_SMS_CODEC_DATA_MAX;
  uint32_t pos = 0;
  while (len - pos >= 2) {
    uint8_t id = in[pos], plen = in[pos + 1];
    // The stated length must keep the body inside the message, even for the fixed-size ids below.
    if (pos + 2 + plen > len) return E_KZR_SMS_CODEC_BAD_FIELD;
    uint32_t next = pos + 2 + plen;
    uint32_t bit = bit_of(mask_bit(id));
    // The first of a repeated subparameter wins; later ones are stepped over by their stated
    // length.
    if (bd->param_mask & bit) {
      pos = next;
      continue;
    }
    bd->param_mask |= bit;
    // Time stamps and relative times are taken at their fixed size, whatever the length says.
    if (id == 0x03 || id == 0x04 || id == 0x06) {
      next = pos + 8;
      if (next > len) return E_KZR_SMS_CODEC_BAD_FIELD;
      kzr_sms_codec_time* t = id == 0x03   ? &bd->mc_time
                              : id == 0x04 ? &bd->vp_absolute
                                           : &bd->deferred_absolute;
      copy_bcd_time(in + pos + 2, t);
    } else if (id == 0x05 || id == 0x07) {
      next = pos + 3;
      if (next > len) return E_KZR_SMS_CODEC_BAD_FIELD;
      kzr_sms_codec_decode_relative_vp(in[pos + 2],
                                       id == 0x05 ? &bd->vp_relative : &bd->deferred_relative);
    } else {
      int rc = decode_subparameter(id, in + pos + 2, plen, keep_other, bd);
      if (rc != E_KZR_SMS_CODEC_OK) return rc;
    }
    pos = next;
  }
  if (pos != len) return E_KZR_SMS_CODEC_BAD_FIELD;
  if (!(bd->param_mask & bit_of(KZR_SMS_BD_USER_DATA))) return E_KZR_SMS_CODEC_OK;
  if (bd->ud_encoding == kEncIs91) {
    // The copy is the input, because decoding IS-91 overwrites `ud_data`, the counts and the mask
    // in `bd`. Just the message id bit is put back afterwards, so other subparameters are no
    // longer marked unless the IS-91 data marks them itself.
    kzr_sms_codec_bearer_data copy = *bd;
    uint32_t had_id = bd->param_mask & bit_of(KZR_SMS_BD_MSG_ID);
    if (kzr_sms_codec_decode_is91(copy.is91_type, copy.ud_num_fields, copy.ud_data, bd) !=
        E_KZR_SMS_CODEC_OK) {
      return E_KZR_SMS_CODEC_BAD_IS91;
    }
    bd->param_mask |= had_id;
  }
  return finish_user_data(bd);
}

int kzr_sms_codec_decode_bearer_data_keep_other(const uint8_t* in, uint32_t len,
                                                kzr_sms_codec_bearer_data* bd) {
  // The caller sets `other`, `other_size` and a starting `other_count` beforehand, as the decoder
  // adds to that count.
  return kzr_sms_codec_decode_bearer_data(in, len, 1, bd);
}

int kzr_sms_codec_decode_cdma(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_bearer_data* bd) {
  bd->param_mask = 0;
  if (raw->data_len == 0) return E_KZR_SMS_CODEC_OK;
  uint32_t len = raw->data_len < KZR_SMS_CODEC_DATA_MAX ? raw->data_len : KZR_SMS_CODEC_DATA_MAX;
  switch (raw->format) {
    case E_KZR_SMS_FMT_CDMA:
    case E_KZR_SMS_FMT_CDMA_NOCHECK:
      return kzr_sms_codec_decode_bearer_data(raw->data, len, 0, bd);
    case E_KZR_SMS_FMT_MWI:
      bd->param_mask = bit_of(KZR_SMS_BD_NUM_MSG);
      bd->num_messages = raw->data[0];
      return E_KZR_SMS_CODEC_OK;
    default:
      return kzr_sms_codec_decode_is91_format(raw, bd);
  }
}

uint32_t kzr_sms_codec_get_ascii7_text(const kzr_sms_codec_bearer_data* bd, uint32_t size,
                                       char* out) {
  if (size == 0 || out == nullptr) return 0;
  uint32_t n = bd->ud_num_fields < size - 1 ? bd->ud_num_fields : size - 1;
  // Guards against a count larger than the packed data: 5 octets hold 40 / 7 = 5 characters.
  // `ud_data` must still be packed, as 7-bit ASCII is after decoding.
  uint32_t avail = bd->ud_len * 8u / 7;
  if (n > avail) n = avail;
  kzr_sms_bit_reader r = kzr_sms_bit_reader_of(bd->ud_data, bd->ud_len);
  for (uint32_t i = 0; i < n; i++) out[i] = static_cast<char>(r.get(7));
  out[n] = 0;
  return n;
}

// Fills `chars` with one IS-91 character per octet and sets `count` on success alone. Text stops
// once `chars` holds kUdMax characters, the voice mail prefix included.
int kzr_sms_codec_build_is91(const kzr_sms_codec_bearer_data* bd, uint8_t* chars, uint32_t* count) {
  uint32_t n = 0;
  auto text = [&]() {
    for (uint32_t i = 0; i < bd->ud_len && n < kUdMax; i++) {
      // Reverses the + 0x20 of decoding, so text must lie in 0x20 to 0x5F: 0x61 would become 0x41,
      // of which a six-bit field keeps 0x01.
      chars[n++] = static_cast<uint8_t>(bd->ud_data[i] - 0x20);
    }
  };
  switch (bd->is91_type) {
    case kIs91Cli:
      for (uint32_t i = 0; i < bd->callback.digit_count && i < KZR_SMS_CODEC_MAX_DIGITS; i++) {
        chars[n++] = bd->callback.digits[i];
      }
      break;
    case kIs91ShortMessage:
    case kIs91Sms:
      text();
      break;
    case kIs91VoiceMail:
      if (bd->num_messages / 10 > 9) return E_KZR_SMS_CODEC_BAD_IS91;
      chars[n++] = static_cast<uint8_t>(bd->num_messages / 10);
      chars[n++] = static_cast<uint8_t>(bd->num_messages % 10);
      // Written just when priority is marked, this is the third character that decoding looks for:
      // 2 goes out as 1, the rest as 0.
      if (bd->param_mask & bit_of(KZR_SMS_BD_PRIORITY)) chars[n++] = bd->priority == 2 ? 1 : 0;
      text();
      break;
    default:
      return E_KZR_SMS_CODEC_BAD_IS91;
  }
  *count = n;
  return E_KZR_SMS_CODEC_OK;
}

namespace {

// Opens a subparameter: id and a length octet filled in by end_sub.
uint32_t begin_sub(kzr_sms_bit_writer* w, uint8_t id) {
  // The returned octet index is where the body starts; its length octet is the one before.
  w->pad();
  w->put(id, 8);
  w->put(0, 8);
  return w->pos / 8;
}

void end_sub(kzr_sms_bit_writer* w, uint32_t body) {
  w->pad();
  // A body that starts at octet 5 and is written up to octet 8 stores 3 in octet 4. After an
  // overflow `body` may lie outside the buffer, so nothing is written.
  if (!w->over) w->p[body - 1] = static_cast<uint8_t>(w->octets() - body);
}

// Goes through the bit writer because user data starts at bit 13 of its body, where a block copy
// cannot land.
void put_octets(kzr_sms_bit_writer* w, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) w->put(p[i], 8);
}

[[nodiscard]] int encode_user_data_body(kzr_sms_bit_writer* w,
                                        const kzr_sms_codec_bearer_data* bd) {
  uint32_t enc = bd->ud_encoding;
  if (bd->ud_len > kUdMax || bd->ud_num_fields > kUdMax) return E_KZR_SMS_CODEC_TOO_LONG;
  w->put(enc, 5);
  if (enc == kEncIs91) {
    w->put(bd->is91_type, 8);
    if (bd->ud_num_fields != bd->ud_len) return E_KZR_SMS_CODEC_TOO_LONG;
    // IS-91 characters have no room for a header.
    if (bd->has_udh == 1) return E_KZR_SMS_CODEC_BAD_IS91;
    uint8_t chars[kUdMax + 3];
    uint32_t n = 0;
    int rc = kzr_sms_codec_build_is91(bd, chars, &n);
    if (rc != E_KZR_SMS_CODEC_OK) return rc;
    if (n > kUdMax) return E_KZR_SMS_CODEC_TOO_LONG;
    w->put(n, 8);
    for (uint32_t i = 0; i < n; i++) w->put(chars[i], bd->is91_type == kIs91Cli ? 4 : 6);
    return E_KZR_SMS_CODEC_OK;
  }
  if (bd->has_udh != 1) {
    w->put(bd->ud_num_fields, 8);
    if (enc == kEncGsm7) {
      uint8_t packed[kUdMax] = {};
      uint32_t n = kzr_sms_codec_pack_septets(bd->ud_data, bd->ud_num_fields, 0, kUdMax, packed);
      put_octets(w, packed, n);
    } else {
      put_octets(w, bd->ud_data, bd->ud_len);
      // The last octet's pad bits (fewer than 8) are not part of the text.
      if (is_7bit_ascii(enc) && !w->over && bd->ud_len != 0) {
        // For 5 characters decoding recorded 5 pad bits: 13 + 40 = 53 written bits step back to
        // 48, and the body ends at 6 whole octets, as it was read.
        uint32_t back = bd->ud_pad_bits < 8 ? bd->ud_pad_bits : 0;
        w->pos -= back;
        kzr_sms_codec_put_bits_wide(0, w->p, w->pos, back);
      }
    }
    return E_KZR_SMS_CODEC_OK;
  }
  uint8_t hdr[kUdMax + 1] = {};
  uint32_t h = 0;
  // A header too large for `hdr` is not encoded; the zeroed buffer then yields a single length
  // octet of 0.
  if (kzr_sms_codec_udh_size(bd->header_count, bd->headers) < kUdMax + 1) {
    h = kzr_sms_codec_encode_udh(bd->header_count, bd->headers, hdr, kUdMax);
  }
  uint32_t hdr_octets = h + 1, nf;
  if (enc == kEncGsm7 || is_7bit_ascii(enc)) {
    // Fill brings the text to a septet boundary: 6 header octets are 48 bits and need 1, 7 octets
    // are 56 and need none, which the outer % 7 turns from 7 into 0. With 13 characters `nf` is
    // (48 + 1 + 91) / 7 = 20.
    uint32_t fill = (7 - (8 * hdr_octets) % 7) % 7;
    nf = (8 * hdr_octets + fill + 7u * bd->ud_num_fields) / 7;
    if (nf > 255) return E_KZR_SMS_CODEC_TOO_LONG;
    w->put(nf, 8);
    put_octets(w, hdr, hdr_octets);
    if (enc == kEncGsm7) {
      uint8_t packed[kUdMax + 1] = {};
      uint32_t n = kzr_sms_codec_pack_septets(bd->ud_data, bd->ud_num_fields, fill, kUdMax, packed);
      put_octets(w, packed, n);
    } else {
      w->put(0, fill);
      put_octets(w, bd->ud_data, bd->ud_len);
    }
  } else if (enc == kEncUcs2) {
    // Mirrors the decoder's even start; the count is in 16-bit units, so 7 header octets and a pad
    // add 4.
    uint32_t pad = hdr_octets % 2;
    nf = bd->ud_num_fields + (hdr_octets + pad) / 2;
    if (nf > 255) return E_KZR_SMS_CODEC_TOO_LONG;
    w->put(nf, 8);
    put_octets(w, hdr, hdr_octets);
    if (pad) w->put(0, 8);
    put_octets(w, bd->ud_data, bd->ud_len);
  } else {
    nf = bd->ud_num_fields + hdr_octets;
    if (nf > 255) return E_KZR_SMS_CODEC_TOO_LONG;
    w->put(nf, 8);
    put_octets(w, hdr, hdr_octets);
    put_octets(w, bd->ud_data, bd->ud_len);
  }
  return E_KZR_SMS_CODEC_OK;
}

void encode_callback(kzr_sms_bit_writer* w, const kzr_sms_codec_address* a) {
  // The count sent is the limited one, so it always matches the digits that follow.
  uint32_t n =
      a->digit_count < KZR_SMS_CODEC_MAX_DIGITS ? a->digit_count : KZR_SMS_CODEC_MAX_DIGITS;
  w->put(a->digit_mode, 1);
  if (a->digit_mode == 1) {
    w->put(a->number_type, 3);
    w->put(a->number_plan, 4);
  }
  w->put(n, 8);
  for (uint32_t i = 0; i < n; i++) w->put(a->digits[i], a->digit_mode == 1 ? 8 : 4);
}

void encode_scpt_data(kzr_sms_bit_writer* w, const kzr_sms_codec_scpt_data* d) {
  uint32_t char_bits = kzr_sms_codec_scpt_char_bits(d->encoding);
  uint32_t per_char = char_bits == 16 ? 2 : 1;
  w->put(d->encoding, 5);
  for (uint32_t i = 0; i < d->entry_count && i < KZR_SMS_CODEC_SCPT_MAX; i++) {
    const kzr_sms_codec_scpt_entry& e = d->entries[i];
    uint32_t n = e.char_count;
    if (n * per_char > KZR_SMS_CODEC_SCPT_CHARS) n = KZR_SMS_CODEC_SCPT_CHARS / per_char;
    w->put(e.operation_code, 4);
    w->put(e.category, 16);
    w->put(e.language, 8);
    w->put(e.max_messages, 8);
    w->put(e.alert_option, 4);
    w->put(n, 8);
    for (uint32_t k = 0; k < n; k++) {
      uint32_t c = per_char == 2 ? (e.chars[2 * k] << 8 | e.chars[2 * k + 1]) : e.chars[k];
      w->put(c, char_bits);
    }
  }
}

}  // namespace

int kzr_sms_codec_encode_bearer_data(const kzr_sms_codec_bearer_data* bd, kzr_sms_tpdu_raw* raw) {
  raw->data_len = 0;
  uint32_t m = bd->param_mask;
  if (m == 0) return E_KZR_SMS_CODEC_OK;
  auto has = [&](uint32_t bit) { return (m & bit_of(bit)) != 0; };
  uint8_t out[KZR_SMS_CODEC_DATA_MAX] = {};
  kzr_sms_bit_writer w{out, sizeof out, 0, false};
  bool is91 = bd->ud_encoding == kEncIs91;
  // A CLI message has its digits in `callback`, so user data is written for it even without the
  // user data bit.
  bool write_ud = has(KZR_SMS_BD_USER_DATA) || (is91 && bd->is91_type == kIs91Cli);
  // IS-91 characters already carry these.
  bool skip_prio_num = write_ud && is91 && bd->is91_type == kIs91VoiceMail;
  bool skip_callback = write_ud && is91 && bd->is91_type == kIs91Cli;
  uint32_t body;

  if (has(KZR_SMS_BD_MSG_ID)) {
    body = begin_sub(&w, 0x00);
    w.put(bd->message_type, 4);
    w.put(bd->message_id, 16);
    // The header flag travels in this subparameter alone, so user data with a header needs the
    // message id bit set as well.
    w.put(bd->has_udh, 1);
    end_sub(&w, body);
  }
  if (write_ud) {
    body = begin_sub(&w, 0x01);
    int rc = encode_user_data_body(&w, bd);
    if (rc != E_KZR_SMS_CODEC_OK) return rc;
    end_sub(&w, body);
  }
  // Values come ready shifted, because short fields sit in the top bits: priority 2 is passed as 2
  // << 6 = 0x80.
  auto one_octet = [&](uint32_t bit, uint8_t id, uint32_t value) {
    if (!has(bit)) return;
    uint32_t b = begin_sub(&w, id);
    w.put(value, 8);
    end_sub(&w, b);
  };
  auto time = [&](uint32_t bit, uint8_t id, const kzr_sms_codec_time& t) {
    if (!has(bit)) return;
    uint32_t b = begin_sub(&w, id);
    const uint8_t o[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    put_octets(&w, o, 6);
    end_sub(&w, b);
  };
  one_octet(KZR_SMS_BD_USER_RESP, 0x02, bd->user_response);
  time(KZR_SMS_BD_MC_TIME, 0x03, bd->mc_time);
  time(KZR_SMS_BD_VP_ABS, 0x04, bd->vp_absolute);
  one_octet(KZR_SMS_BD_VP_REL, 0x05, kzr_sms_codec_encode_relative_vp(&bd->vp_relative));
  time(KZR_SMS_BD_DEFER_ABS, 0x06, bd->deferred_absolute);
  one_octet(KZR_SMS_BD_DEFER_REL, 0x07, kzr_sms_codec_encode_relative_vp(&bd->deferred_relative));
  if (!skip_prio_num) one_octet(KZR_SMS_BD_PRIORITY, 0x08, (bd->priority & 3) << 6);
  one_octet(KZR_SMS_BD_PRIVACY, 0x09, (bd->privacy & 3) << 6);
  one_octet(
      KZR_SMS_BD_REPLY_OPT, 0x0A,
      (bd->user_ack_req ? 0x80 : 0) | (bd->dak_req ? 0x40 : 0) | (bd->read_ack_req ? 0x20 : 0));
  if (has(KZR_SMS_BD_NUM_MSG) && !skip_prio_num) {
    // Checked because 100 would not fit two BCD digits; 42 goes out as 0x42.
    if (bd->num_messages > 99) return E_KZR_SMS_CODEC_BAD_VALUE;
    one_octet(KZR_SMS_BD_NUM_MSG, 0x0B, (bd->num_messages / 10) << 4 | bd->num_messages % 10);
  }
  if (has(KZR_SMS_BD_ALERT)) {
    body = begin_sub(&w, 0x0C);
    if (bd->alert_priority != 0) w.put(bd->alert_priority, 2);
    end_sub(&w, body);
  }
  one_octet(KZR_SMS_BD_LANGUAGE, 0x0D, bd->lang_code);
  if (has(KZR_SMS_BD_CALLBACK) && !skip_callback) {
    body = begin_sub(&w, 0x0E);
    encode_callback(&w, &bd->callback);
    end_sub(&w, body);
  }
  one_octet(KZR_SMS_BD_DISPLAY_MODE, 0x0F,
            (bd->display_mode & 3) << 6 | (bd->display_mode == 3 ? bd->display_extra & 0x3F : 0));
  if (has(KZR_SMS_BD_SCPT_DATA)) {
    if (bd->scpt_data == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
    body = begin_sub(&w, 0x12);
    encode_scpt_data(&w, bd->scpt_data);
    end_sub(&w, body);
  }
  if (has(KZR_SMS_BD_SCPT_RESULT)) {
    if (bd->scpt_result == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
    body = begin_sub(&w, 0x13);
    const kzr_sms_codec_scpt_result* res = bd->scpt_result;
    for (uint32_t i = 0; i < res->entry_count && i < KZR_SMS_CODEC_SCPT_MAX; i++) {
      w.put(res->entries[i].category, 16);
      w.put(res->entries[i].language, 8);
      w.put(res->entries[i].result << 4, 8);
    }
    end_sub(&w, body);
  }
  if (has(KZR_SMS_BD_DEPOSIT_INDEX)) {
    body = begin_sub(&w, 0x11);
    w.put(bd->deposit_index, 16);
    end_sub(&w, body);
  }
  one_octet(KZR_SMS_BD_MSG_STATUS, 0x14, (bd->status_class & 3) << 6 | (bd->status_code & 0x3F));
  if (has(KZR_SMS_BD_EXT55)) {
    body = begin_sub(&w, 0x55);
    put_octets(&w, bd->ext55_octets, sizeof bd->ext55_octets);
    w.put(bd->ext55_last, 8);
    end_sub(&w, body);
  }
  one_octet(KZR_SMS_BD_EXT56, 0x56, bd->ext56_octet);
  if (has(KZR_SMS_BD_OTHER)) {
    if (bd->other == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
    w.pad();
    // These octets already hold ids and lengths, so they are copied without `begin_sub`. All
    // `other_size` octets go out, whereas decoding uses that field as the buffer's capacity, so it
    // must be set to the length in use before encoding.
    put_octets(&w, bd->other, bd->other_size);
  }
  // `over` stays set once a field did not fit, so one check here covers each write above.
  if (w.over) return E_KZR_SMS_CODEC_BAD_FIELD;
  raw->data_len = w.octets();
  memcpy(raw->data, out, raw->data_len);
  return E_KZR_SMS_CODEC_OK;
}
