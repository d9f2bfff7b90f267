// User data header: UDHL, then information elements {IEI, IEDL, data}. Each element has one decoder
// (from its IEDL octet; the generic one from its IEI octet) and one encoder, found by IEI.
#include <cstring>

#include "kzr_sms_codec.h"

namespace {

// The arrays passed in by callers need this many records. Decoding stops once they are full, and
// the size and encode functions ignore any count beyond it.
constexpr uint32_t kMaxIe = KZR_SMS_CODEC_MAX_IE;

// What an element decoder may look at besides its own octets: the header it sits in.
struct udh_ctx {
  // Zero means there is no header to read. It is passed on so that the extended object decoder can
  // repeat the header scan under the same condition.
  uint32_t gate;
  // Points at the UDHL octet, not at the element being decoded.
  const uint8_t* hdr;
  // Octets available from hdr on, the UDHL octet included.
  uint32_t avail;
};

// Decoders get p at IEDL (p[0]); data octets are p[1..IEDL], all inside the header.
using ie_decoder = uint32_t (*)(const uint8_t* p, kzr_sms_codec_ie* ie, const udh_ctx* ctx);
// Encoders write IEI, IEDL and data; 0 leaves the element out.
using ie_encoder = uint32_t (*)(const kzr_sms_codec_ie* ie, uint8_t* out);

// Parts are numbered from 1, so 2 of 3 is valid while 0 of 3, 3 of 2 and anything of 0 are not.
[[nodiscard]] int parts_ok(uint8_t total, uint8_t seq) {
  return total != 0 && seq != 0 && seq <= total;
}

// Octets 3, 7, 2, 1 give reference 7, part 1 of 2, and a result of 4. Extra octets beyond the
// three are tolerated and skipped. Reference 255 bypasses the part check, so a reader of such a
// record cannot count on the sequence lying within the total.
uint32_t kzr_sms_codec_decode_ie_concat8(const uint8_t* p, kzr_sms_codec_ie* ie, const udh_ctx*) {
  if (p[0] < 3) return 0;
  auto& c = ie->ie.concat8;
  c.msg_ref = p[1];
  c.total_parts = p[2];
  c.seq_num = p[3];
  if (c.msg_ref != 255 && !parts_ok(c.total_parts, c.seq_num)) return 0;
  return p[0] + 1u;
}

// Same as the 8-bit form but with a two-octet reference, high octet first (1, 44 gives 300), and
// with no reference exempt from the part check.
uint32_t kzr_sms_codec_decode_ie_concat16(const uint8_t* p, kzr_sms_codec_ie* ie, const udh_ctx*) {
  if (p[0] < 4) return 0;
  auto& c = ie->ie.concat16;
  c.msg_ref = static_cast<uint16_t>(p[1] << 8 | p[2]);
  c.total_parts = p[3];
  c.seq_num = p[4];
  if (!parts_ok(c.total_parts, c.seq_num)) return 0;
  return p[0] + 1u;
}

// The top bit of the first octet chooses the group and the other seven hold the type: 0x81 is
// group 2, type 1.
uint32_t kzr_sms_codec_decode_ie_special_sms(const uint8_t* p, kzr_sms_codec_ie* ie,
                                             const udh_ctx*) {
  if (p[0] < 2) return 0;
  auto& s = ie->ie.special_sms;
  s.indication_group = (p[1] & 0x80) ? 2 : 1;
  s.indication_type = p[1] & 0x7F;
  s.msg_count = p[2];
  return p[0] + 1u;
}

uint32_t kzr_sms_codec_decode_ie_port8(const uint8_t* p, kzr_sms_codec_ie* ie, const udh_ctx*) {
  if (p[0] < 2) return 0;
  ie->ie.port8.dest_port = p[1];
  ie->ie.port8.orig_port = p[2];
  return p[0] + 1u;
}

// Destination comes before origin, each with the high octet first.
uint32_t kzr_sms_codec_decode_ie_port16(const uint8_t* p, kzr_sms_codec_ie* ie, const udh_ctx*) {
  if (p[0] < 4) return 0;
  ie->ie.port16.dest_port = static_cast<uint16_t>(p[1] << 8 | p[2]);
  ie->ie.port16.orig_port = static_cast<uint16_t>(p[3] << 8 | p[4]);
  return p[0] + 1u;
}

// One octet packs all the style settings. A value of 0x16 gives alignment 2, font size 1 and bold,
// with the other flags clear.
uint32_t kzr_sms_codec_decode_ie_text_format(const uint8_t* p, kzr_sms_codec_ie* ie,
                                             const udh_ctx*) {
  if (p[0] < 3) return 0;
  auto& t = ie->ie.text_format;
  t.start_pos = p[1];
  t.format_len = p[2];
  t.alignment = p[3] & 0x03;
  t.font_size = (p[3] >> 2) & 0x03;
  t.bold = (p[3] >> 4) & 1;
  t.italic = (p[3] >> 5) & 1;
  t.underlined = (p[3] >> 6) & 1;
  t.strikethrough = (p[3] >> 7) & 1;
  // Colour is an optional fourth octet. When IEDL is 3, p[4] would already lie outside the
  // element, so it must not be read.
  t.has_colour = p[0] != 3;
  if (t.has_colour) {
    t.fg_colour = p[4] & 0x0F;
    t.bg_colour = p[4] >> 4;
  }
  return p[0] + 1u;
}

uint32_t kzr_sms_codec_decode_ie_predef_sound(const uint8_t* p, kzr_sms_codec_ie* ie,
                                              const udh_ctx*) {
  if (p[0] < 2) return 0;
  ie->ie.predef_sound.position = p[1];
  ie->ie.predef_sound.number = p[2];
  return p[0] + 1u;
}

// Unlike the predefined sound, which tolerates a longer element, exactly two octets are required
// here.
uint32_t kzr_sms_codec_decode_ie_predef_anim(const uint8_t* p, kzr_sms_codec_ie* ie,
                                             const udh_ctx*) {
  if (p[0] != 2) return 0;
  ie->ie.predef_anim.position = p[1];
  ie->ie.predef_anim.number = p[2];
  return 3;
}

uint32_t kzr_sms_codec_decode_ie_user_sound(const uint8_t* p, kzr_sms_codec_ie* ie,
                                            const udh_ctx*) {
  // One octet of IEDL is the position and the rest is sound, so the sound length is IEDL minus one
  // and has to fit the record.
  if (p[0] < 1 || p[0] - 1u > sizeof ie->ie.user_sound.data) return 0;
  auto& s = ie->ie.user_sound;
  s.data_len = static_cast<uint8_t>(p[0] - 1);
  s.position = p[1];
  // Unused space is filled with 0xFF, not zero; data_len tells how much is real.
  memset(s.data, 0xFF, sizeof s.data);
  memcpy(s.data, p + 2, s.data_len);
  return p[0] + 1u;
}

// Objects of this kind have a fixed size, so the IEDL must equal the position octet plus the full
// data array. Shorter or longer ones are refused, never padded or cut.
uint32_t decode_large_object(const uint8_t* p, kzr_sms_codec_ie_large_object* o) {
  if (p[0] != 1 + sizeof o->data) return 0;
  o->position = p[1];
  memcpy(o->data, p + 2, sizeof o->data);
  return p[0] + 1u;
}

uint32_t decode_small_object(const uint8_t* p, kzr_sms_codec_ie_small_object* o) {
  if (p[0] != 1 + sizeof o->data) return 0;
  o->position = p[1];
  memcpy(o->data, p + 2, sizeof o->data);
  return p[0] + 1u;
}

uint32_t kzr_sms_codec_decode_ie_large_anim(const uint8_t* p, kzr_sms_codec_ie* ie,
                                            const udh_ctx*) {
  return decode_large_object(p, &ie->ie.large_anim);
}

uint32_t kzr_sms_codec_decode_ie_large_picture(const uint8_t* p, kzr_sms_codec_ie* ie,
                                               const udh_ctx*) {
  return decode_large_object(p, &ie->ie.large_picture);
}

uint32_t kzr_sms_codec_decode_ie_small_anim(const uint8_t* p, kzr_sms_codec_ie* ie,
                                            const udh_ctx*) {
  return decode_small_object(p, &ie->ie.small_anim);
}

uint32_t kzr_sms_codec_decode_ie_small_picture(const uint8_t* p, kzr_sms_codec_ie* ie,
                                               const udh_ctx*) {
  return decode_small_object(p, &ie->ie.small_picture);
}

uint32_t kzr_sms_codec_decode_ie_var_picture(const uint8_t* p, kzr_sms_codec_ie* ie,
                                             const udh_ctx*) {
  // Width is sent in octets per row, so the picture takes width times height octets after three
  // leading ones. Width 4 and height 8 need an IEDL of 3 + 32 = 35. The upper limit of 137 holds
  // the copy to 134 octets.
  if (p[0] < 3 || p[0] > 137 || p[0] != 3 + p[2] * p[3]) return 0;
  auto& v = ie->ie.var_picture;
  v.position = p[1];
  // The record keeps the width in pixels, eight to an octet; the encoder divides again.
  v.width = static_cast<uint16_t>(p[2] * 8);
  v.height = p[3];
  memcpy(v.data, p + 4, p[0] - 3u);
  return p[0] + 1u;
}

uint32_t kzr_sms_codec_decode_ie_user_prompt(const uint8_t* p, kzr_sms_codec_ie* ie,
                                             const udh_ctx*) {
  if (p[0] < 1) return 0;
  ie->ie.user_prompt.value = p[1];
  return p[0] + 1u;
}

uint32_t kzr_sms_codec_decode_ie_rfc822(const uint8_t* p, kzr_sms_codec_ie* ie, const udh_ctx*) {
  if (p[0] < 1) return 0;
  ie->ie.rfc822.value = p[1];
  return p[0] + 1u;
}

uint32_t kzr_sms_codec_decode_ie_ext_object(const uint8_t* p, kzr_sms_codec_ie* ie,
                                            const udh_ctx* ctx) {
  if (p[0] < 1) return 0;
  auto& x = ie->ie.ext_object;
  // Whether the object's own fields are present depends on another element, which may stand before
  // or after this one, so the whole header is scanned again from its start.
  kzr_sms_codec_ext_object_first_segment(ctx->gate, ctx->hdr, ctx->avail, &x.is_first);
  uint32_t off = 1, len = p[0];
  if (x.is_first == 1) {
    // A first segment opens with seven octets of reference, length, control, type and position. An
    // IEDL of 20 then leaves 13 octets of data, while in a later segment all 20 would be data.
    if (len < 7) return 0;
    x.obj_ref = p[1];
    x.obj_len = static_cast<uint16_t>(p[2] << 8 | p[3]);
    x.obj_control = p[4];
    x.obj_type = p[5];
    x.obj_position = static_cast<uint16_t>(p[6] << 8 | p[7]);
    off = 8;
    len -= 7;
  }
  // An object segment larger than the record holds is refused rather than cut.
  if (len > sizeof x.data) return 0;
  x.data_len = static_cast<uint8_t>(len);
  memcpy(x.data, p + off, len);
  return p[0] + 1u;
}

// Generic element: p at the IEI octet.
uint32_t kzr_sms_codec_decode_ie_other(const uint8_t* p, kzr_sms_codec_ie* ie, const udh_ctx*) {
  // The IEI is read here as well, so the length is at p[1] and the result counts both leading
  // octets.
  if (p[1] > sizeof ie->ie.other.data) return 0;
  ie->iei = p[0];
  ie->ie.other.id = p[0];
  ie->ie.other.data_len = p[1];
  memcpy(ie->ie.other.data, p + 2, p[1]);
  return p[1] + 2u;
}

// Called last by the encoders, which have by then written their data from out[2] on. Its result is
// the size of the whole element.
uint32_t put_head(uint8_t* out, uint32_t iei, uint32_t iedl) {
  out[0] = static_cast<uint8_t>(iei);
  out[1] = static_cast<uint8_t>(iedl);
  return iedl + 2;
}

// Applies the decoder's part rule, exemption included, and writes an IEDL of exactly 3 even if the
// element was received with a longer one.
uint32_t kzr_sms_codec_encode_ie_concat8(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& c = ie->ie.concat8;
  if (c.msg_ref != 255 && !parts_ok(c.total_parts, c.seq_num)) return 0;
  out[2] = c.msg_ref;
  out[3] = c.total_parts;
  out[4] = c.seq_num;
  return put_head(out, 0x00, 3);
}

uint32_t kzr_sms_codec_encode_ie_concat16(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& c = ie->ie.concat16;
  if (!parts_ok(c.total_parts, c.seq_num)) return 0;
  out[2] = static_cast<uint8_t>(c.msg_ref >> 8);
  out[3] = static_cast<uint8_t>(c.msg_ref);
  out[4] = c.total_parts;
  out[5] = c.seq_num;
  return put_head(out, 0x08, 4);
}

uint32_t kzr_sms_codec_encode_ie_special_sms(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& s = ie->ie.special_sms;
  // Any group other than 2 leaves the top bit clear. The type must fit in seven bits, or it would
  // change the group.
  out[2] = static_cast<uint8_t>((s.indication_group == 2 ? 0x80 : 0) | s.indication_type);
  out[3] = s.msg_count;
  return put_head(out, 0x01, 2);
}

uint32_t kzr_sms_codec_encode_ie_port8(const kzr_sms_codec_ie* ie, uint8_t* out) {
  out[2] = ie->ie.port8.dest_port;
  out[3] = ie->ie.port8.orig_port;
  return put_head(out, 0x04, 2);
}

uint32_t kzr_sms_codec_encode_ie_port16(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& p = ie->ie.port16;
  out[2] = static_cast<uint8_t>(p.dest_port >> 8);
  out[3] = static_cast<uint8_t>(p.dest_port);
  out[4] = static_cast<uint8_t>(p.orig_port >> 8);
  out[5] = static_cast<uint8_t>(p.orig_port);
  return put_head(out, 0x05, 4);
}

uint32_t kzr_sms_codec_encode_ie_text_format(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& t = ie->ie.text_format;
  out[2] = t.start_pos;
  out[3] = t.format_len;
  // Nothing is masked here, so alignment and font size must be at most 3 and each flag 0 or 1; a
  // larger value would spill into its neighbour. Alignment 2, size 1 and bold give 2 + 4 + 16 =
  // 22.
  out[4] = static_cast<uint8_t>(t.alignment | t.font_size << 2 | t.bold << 4 | t.italic << 5 |
                                t.underlined << 6 | t.strikethrough << 7);
  // Leaving the octet out is what tells the decoder that there is no colour.
  if (!t.has_colour) return put_head(out, 0x0A, 3);
  out[5] = static_cast<uint8_t>((t.fg_colour & 0x0F) | t.bg_colour << 4);
  return put_head(out, 0x0A, 4);
}

uint32_t encode_predef(uint32_t iei, const kzr_sms_codec_ie_predef* p, uint8_t* out) {
  out[2] = p->position;
  out[3] = p->number;
  return put_head(out, iei, 2);
}

uint32_t kzr_sms_codec_encode_ie_predef_sound(const kzr_sms_codec_ie* ie, uint8_t* out) {
  return encode_predef(0x0B, &ie->ie.predef_sound, out);
}

uint32_t kzr_sms_codec_encode_ie_predef_anim(const kzr_sms_codec_ie* ie, uint8_t* out) {
  return encode_predef(0x0D, &ie->ie.predef_anim, out);
}

uint32_t kzr_sms_codec_encode_ie_user_sound(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& s = ie->ie.user_sound;
  if (s.data_len > sizeof s.data) return 0;
  out[2] = s.position;
  // Only data_len octets are sent, so the 0xFF filler stays behind.
  memcpy(out + 3, s.data, s.data_len);
  return put_head(out, 0x0C, s.data_len + 1u);
}

uint32_t encode_large_object(uint32_t iei, const kzr_sms_codec_ie_large_object* o, uint8_t* out) {
  out[2] = o->position;
  memcpy(out + 3, o->data, sizeof o->data);
  return put_head(out, iei, 1 + sizeof o->data);
}

uint32_t encode_small_object(uint32_t iei, const kzr_sms_codec_ie_small_object* o, uint8_t* out) {
  out[2] = o->position;
  memcpy(out + 3, o->data, sizeof o->data);
  return put_head(out, iei, 1 + sizeof o->data);
}

uint32_t kzr_sms_codec_encode_ie_large_anim(const kzr_sms_codec_ie* ie, uint8_t* out) {
  return encode_large_object(0x0E, &ie->ie.large_anim, out);
}

uint32_t kzr_sms_codec_encode_ie_large_picture(const kzr_sms_codec_ie* ie, uint8_t* out) {
  return encode_large_object(0x10, &ie->ie.large_picture, out);
}

uint32_t kzr_sms_codec_encode_ie_small_anim(const kzr_sms_codec_ie* ie, uint8_t* out) {
  return encode_small_object(0x0F, &ie->ie.small_anim, out);
}

uint32_t kzr_sms_codec_encode_ie_small_picture(const kzr_sms_codec_ie* ie, uint8_t* out) {
  return encode_small_object(0x11, &ie->ie.small_picture, out);
}

uint32_t kzr_sms_codec_encode_ie_var_picture(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& v = ie->ie.var_picture;
  // The width should be a multiple of 8. Otherwise this count and the width octet below disagree,
  // and the decoder refuses the element: 12 by 8 gives 12 octets here, but a width octet of 1
  // announces 8.
  uint32_t octets = v.width * v.height / 8u;
  if (octets > sizeof v.data) return 0;
  out[2] = v.position;
  out[3] = static_cast<uint8_t>(v.width / 8);
  out[4] = v.height;
  memcpy(out + 5, v.data, octets);
  return put_head(out, 0x12, octets + 3);
}

uint32_t kzr_sms_codec_encode_ie_user_prompt(const kzr_sms_codec_ie* ie, uint8_t* out) {
  out[2] = ie->ie.user_prompt.value;
  return put_head(out, 0x13, 1);
}

uint32_t kzr_sms_codec_encode_ie_rfc822(const kzr_sms_codec_ie* ie, uint8_t* out) {
  out[2] = ie->ie.rfc822.value;
  return put_head(out, 0x20, 1);
}

uint32_t kzr_sms_codec_encode_ie_ext_object(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& x = ie->ie.ext_object;
  uint32_t iedl = x.data_len + (x.is_first == 1 ? 7u : 0u);
  // The IEDL limit covers the seven extra octets too, so a first segment carries at most 124
  // octets of data. The is_first value is taken from the record as it stands and not checked
  // against the other elements.
  if (iedl > 131 || x.data_len > sizeof x.data) return 0;
  uint8_t* p = out + 2;
  if (x.is_first == 1) {
    p[0] = x.obj_ref;
    p[1] = static_cast<uint8_t>(x.obj_len >> 8);
    p[2] = static_cast<uint8_t>(x.obj_len);
    p[3] = x.obj_control;
    p[4] = static_cast<uint8_t>(x.obj_type);
    p[5] = static_cast<uint8_t>(x.obj_position >> 8);
    p[6] = static_cast<uint8_t>(x.obj_position);
    p += 7;
  }
  memcpy(p, x.data, x.data_len);
  return put_head(out, 0x14, iedl);
}

uint32_t kzr_sms_codec_encode_ie_other(const kzr_sms_codec_ie* ie, uint8_t* out) {
  const auto& o = ie->ie.other;
  if (o.data_len > sizeof o.data) return 0;
  memcpy(out + 2, o.data, o.data_len);
  // The IEI written is the record's own id, not the iei that led here; the decoder sets both to
  // the same value.
  return put_head(out, o.id, o.data_len);
}

// Ties an IEI to its pair of functions. Encoders for listed elements write their own literal IEI,
// so it has to match the key of the row.
struct ie_row {
  uint32_t iei;
  ie_decoder decode;
  ie_encoder encode;
};

// Searched from the top by key, so the order is free. An IEI with no row is handled by the generic
// pair.
const ie_row kIeTable[] = {
    {0x00, kzr_sms_codec_decode_ie_concat8, kzr_sms_codec_encode_ie_concat8},
    {0x01, kzr_sms_codec_decode_ie_special_sms, kzr_sms_codec_encode_ie_special_sms},
    {0x04, kzr_sms_codec_decode_ie_port8, kzr_sms_codec_encode_ie_port8},
    {0x05, kzr_sms_codec_decode_ie_port16, kzr_sms_codec_encode_ie_port16},
    {0x08, kzr_sms_codec_decode_ie_concat16, kzr_sms_codec_encode_ie_concat16},
    {0x0A, kzr_sms_codec_decode_ie_text_format, kzr_sms_codec_encode_ie_text_format},
    {0x0B, kzr_sms_codec_decode_ie_predef_sound, kzr_sms_codec_encode_ie_predef_sound},
    {0x0C, kzr_sms_codec_decode_ie_user_sound, kzr_sms_codec_encode_ie_user_sound},
    {0x0D, kzr_sms_codec_decode_ie_predef_anim, kzr_sms_codec_encode_ie_predef_anim},
    {0x0E, kzr_sms_codec_decode_ie_large_anim, kzr_sms_codec_encode_ie_large_anim},
    {0x0F, kzr_sms_codec_decode_ie_small_anim, kzr_sms_codec_encode_ie_small_anim},
    {0x10, kzr_sms_codec_decode_ie_large_picture, kzr_sms_codec_encode_ie_large_picture},
    {0x11, kzr_sms_codec_decode_ie_small_picture, kzr_sms_codec_encode_ie_small_picture},
    {0x12, kzr_sms_codec_decode_ie_var_picture, kzr_sms_codec_encode_ie_var_picture},
    {0x13, kzr_sms_codec_decode_ie_user_prompt, kzr_sms_codec_encode_ie_user_prompt},
    {0x14, kzr_sms_codec_decode_ie_ext_object, kzr_sms_codec_encode_ie_ext_object},
    {0x20, kzr_sms_codec_decode_ie_rfc822, kzr_sms_codec_encode_ie_rfc822},
};

const ie_row* find_ie(uint32_t iei) {
  for (const auto& row : kIeTable) {
    if (row.iei == iei) return &row;
  }
  return nullptr;
}

}  // namespace

// Gives the encoded size, IEI and IEDL included, without building the element. The numbers must be
// kept in step with the encoders. Contents are not checked, so an element the encoder would leave
// out is still counted.
uint32_t kzr_sms_codec_ie_size(const kzr_sms_codec_ie* ie) {
  switch (ie->iei) {
    case 0x00:
      return 5;
    case 0x01:
    case 0x04:
    case 0x0B:
    case 0x0D:
      return 4;
    case 0x05:
    case 0x08:
      return 6;
    case 0x0A:
      return ie->ie.text_format.has_colour ? 6 : 5;
    case 0x0C:
      return ie->ie.user_sound.data_len + 3u;
    case 0x0E:
    case 0x10:
      // IEI, IEDL, position and 128 octets of data; the small objects below have 32 octets
      // instead.
      return 131;
    case 0x0F:
    case 0x11:
      return 35;
    case 0x12:
      // The five are IEI, IEDL, position, width and height.
      return ie->ie.var_picture.width * ie->ie.var_picture.height / 8u + 5;
    case 0x13:
    case 0x20:
      return 3;
    case 0x14:
      // Two leading octets, plus seven more for the object's fields in a first segment.
      return ie->ie.ext_object.data_len + (ie->ie.ext_object.is_first == 1 ? 9u : 2u);
    default:
      return ie->ie.other.data_len + 2u;
  }
}

// Counts the UDHL octet as well, so one 8-bit concatenation element gives 1 + 5 = 6, where
// kzr_sms_codec_encode_udh returns 5. No elements means no header at all, hence 0 and not 1.
uint32_t kzr_sms_codec_udh_size(uint8_t count, const kzr_sms_codec_ie* ies) {
  if (count == 0) return 0;
  uint32_t n = count < kMaxIe ? count : kMaxIe, size = 1;
  for (uint32_t i = 0; i < n; i++) size += kzr_sms_codec_ie_size(&ies[i]);
  return size;
}

// Reports 1 unless a 16-bit concatenation element (0x08) with valid part numbers shows a part
// other than the first. A missing or very short header therefore counts as first.
void kzr_sms_codec_ext_object_first_segment(uint32_t gate, const uint8_t* hdr, uint32_t avail,
                                            uint8_t* is_first) {
  *is_first = 1;
  if (gate == 0 || hdr == nullptr || avail == 0 || hdr[0] < 2) return;
  // Takes the smaller of the announced and the available length, because the function can be
  // called on a header that has not been validated.
  uint32_t end = hdr[0] + 1u < avail ? hdr[0] + 1u : avail;
  uint32_t pos = 1;
  for (uint32_t i = 0; i < kMaxIe && pos + 1 < end; i++) {
    uint32_t iedl = hdr[pos + 1];
    // A concatenation element with a bad part number is ignored and so decides nothing.
    if (hdr[pos] == 0x08 && iedl >= 4 && pos + 5 < end && parts_ok(hdr[pos + 4], hdr[pos + 5]) &&
        hdr[pos + 5] != 1) {
      *is_first = 0;
      break;
    }
    // An IEDL that points past the end just ends the loop.
    pos += iedl + 2;
  }
}

// Returns the UDHL, so the header occupies one octet more than the result, or 0 when the header is
// ignored. Octets 5, 0, 3, 7, 2, 1 give one element and return 5. After a result of 0, *count is 0
// and the contents of ies mean nothing.
uint32_t kzr_sms_codec_decode_udh_into(uint32_t gate, const uint8_t* hdr, uint32_t avail,
                                       uint8_t* count, kzr_sms_codec_ie* ies) {
  *count = 0;
  // Two octets are the least an element can take. The test of avail precedes the read of hdr[0].
  if (gate == 0 || hdr == nullptr || avail == 0 || hdr[0] < 2) return 0;
  uint32_t udhl = hdr[0], end = udhl + 1;
  // The header must lie inside the user data that carries it.
  if (end > avail) return 0;
  udh_ctx ctx{gate, hdr, avail};
  uint32_t pos = 1, n = 0;
  while (pos < end && n < kMaxIe) {
    // Every element, its IEDL octet and data included, stays inside the header; one that does
    // not leaves no way to find the next, so the whole header is ignored.
    if (pos + 2 > end || pos + 2 + hdr[pos + 1] > end) return 0;
    kzr_sms_codec_ie* ie = &ies[n];
    // Gives the decoder a cleared record, since decoders set only the fields of their own element.
    memset(ie, 0, sizeof *ie);
    ie->iei = hdr[pos];
    const ie_row* row = find_ie(hdr[pos]);
    uint32_t took = row ? row->decode(hdr + pos + 1, ie, &ctx)
                        : kzr_sms_codec_decode_ie_other(hdr + pos, ie, &ctx);
    // An element whose contents break its rules (a bad part number, a length its type cannot
    // have) is ignored alone: its IEDL still says where the next one starts.
    if (took != 0) {
      n++;
    } else {
      // Since n did not move, the next element reuses this slot; clearing it removes what the
      // refusing decoder had already stored.
      memset(ie, 0, sizeof *ie);
    }
    pos += 2u + hdr[pos + 1];
  }
  // Running out of records is not an error: the remaining elements are dropped, and the full UDHL
  // is still returned so the caller can step over the entire header.
  if (n < kMaxIe && pos != end) return 0;
  *count = static_cast<uint8_t>(n);
  return udhl;
}

uint32_t kzr_sms_codec_decode_udh(uint32_t gate, const uint8_t* hdr, uint32_t avail,
                                  kzr_sms_codec_user_data* ud) {
  return kzr_sms_codec_decode_udh_into(gate, hdr, avail, &ud->header_count, ud->headers);
}

// Writes the elements after a gap for the UDHL octet and returns the UDHL. With nothing to encode
// it still writes a zero octet if there is room for one.
uint32_t kzr_sms_codec_encode_udh(uint8_t count, const kzr_sms_codec_ie* ies, uint8_t* out,
                                  uint32_t room) {
  if (room == 0) return 0;
  uint32_t n = count < kMaxIe ? count : kMaxIe, pos = 1;
  // Each element is built in scratch first, so one that does not fit is left out whole.
  uint8_t scratch[2 + 255];
  for (uint32_t i = 0; i < n; i++) {
    const ie_row* row = find_ie(ies[i].iei);
    uint32_t len =
        row ? row->encode(&ies[i], scratch) : kzr_sms_codec_encode_ie_other(&ies[i], scratch);
    // The limit of 256 keeps the UDHL within its single octet. An element that is refused or too
    // long is passed over, and a shorter one after it may still go in.
    if (len == 0 || pos + len > room || pos + len > 256) continue;
    memcpy(out + pos, scratch, len);
    pos += len;
  }
  // Filled in last, when it is known which elements went in.
  out[0] = static_cast<uint8_t>(pos - 1);
  return pos - 1;
}
