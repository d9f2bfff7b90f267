// CDMA transport layer: message type, then parameters {id, length, body} (teleservice, service
// category, addresses, subaddresses, bearer reply option, cause codes, bearer data).
#include <cstring>

#include "kzr_sms_codec.h"
#include "kzr_sms_codec_bitio.h"

namespace {

// Ceiling for the built message in octets, type octet included. The encoder tests it twice: once
// before the short parameters and once after the bearer.
constexpr uint32_t kMaxMessage = 246;
// The client header holds only a yes/no flag, so every request goes out with this one number. It
// is the largest value six bits can hold and becomes 252 once shifted into place.
constexpr uint8_t kReplySeqRequested = 63;

// These are the values of the first octet on the wire. The decoder refuses anything above kAck, so
// a new type must extend the run without gaps.
enum { kP2p = 0, kBroadcast = 1, kAck = 2 };

// Teleservices standing for the formats that carry no transport layer, by format 1, 2, 3, 5.
uint32_t is91_teleservice(uint32_t format) {
  // Each value lies above 65535, so a teleservice read from a two-octet parameter can never be
  // mistaken for one of them. Zero tells the caller that the format does carry a transport layer.
  switch (format) {
    case E_KZR_SMS_FMT_IS91_CLI:
      return 65536;
    case E_KZR_SMS_FMT_IS91_VOICE_MAIL:
      return 131072;
    case E_KZR_SMS_FMT_IS91_SMS:
      return 196608;
    case E_KZR_SMS_FMT_MWI:
      return 262144;
    default:
      return 0;
  }
}

// Reverse test of the mapping above, made by running each format through it, so the numbers live
// in one place. A format added to the switch must also be added to kFormats, or the encoder will
// not recognise its teleservice.
[[nodiscard]] bool is_is91_teleservice(uint32_t teleservice) {
  static const uint32_t kFormats[] = {E_KZR_SMS_FMT_IS91_CLI, E_KZR_SMS_FMT_IS91_VOICE_MAIL,
                                      E_KZR_SMS_FMT_IS91_SMS, E_KZR_SMS_FMT_MWI};
  for (uint32_t f : kFormats) {
    if (is91_teleservice(f) == teleservice) return true;
  }
  return false;
}

}  // namespace

// Reads a packed bit field in wire order: two mode bits, an optional type and plan, an eight-bit
// count, then the digits. Type and plan stay zero when the modes leave them out. On failure the
// output may be partly filled, so it counts only when the result is OK.
int kzr_sms_codec_decode_cdma_address(const uint8_t* b, uint32_t plen, kzr_sms_codec_address* a) {
  kzr_sms_bit_reader r = kzr_sms_bit_reader_of(b, plen);
  *a = {};
  a->digit_mode = r.get(1);
  a->number_mode = r.get(1);
  if (a->digit_mode == 1) {
    a->number_type = r.get(3);
    if (a->number_mode == 0) a->number_plan = r.get(4);
  }
  uint32_t n = r.get(8);
  // The count is eight bits from the message, up to 255, so it is bounded before it drives writes
  // into digits.
  if (n > KZR_SMS_CODEC_MAX_DIGITS) return E_KZR_SMS_CODEC_BAD_FIELD;
  a->digit_count = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++) {
    // Digit mode 1 uses a whole octet per digit, mode 0 only four bits. Ten digits in mode 0 take
    // 2 + 8 + 40 = 50 bits, so the parameter needs 7 octets.
    a->digits[i] = static_cast<uint8_t>(r.get(a->digit_mode == 1 ? 8 : 4));
  }
  // Running out of input is judged once, after the last read, instead of after each field.
  return r.over ? E_KZR_SMS_CODEC_BAD_FIELD : E_KZR_SMS_CODEC_OK;
}

// Twelve bits of type, odd flag and count come first, so the digits straddle octet boundaries and
// cannot be copied with memcpy. Three digits take 12 + 24 = 36 bits, which is 5 octets.
int kzr_sms_codec_decode_cdma_subaddress(const uint8_t* b, uint32_t plen,
                                         kzr_sms_codec_subaddress* s) {
  kzr_sms_bit_reader r = kzr_sms_bit_reader_of(b, plen);
  *s = {};
  s->sub_type = r.get(3);
  s->odd = static_cast<uint8_t>(r.get(1));
  uint32_t n = r.get(8);
  if (n > KZR_SMS_CODEC_MAX_DIGITS) return E_KZR_SMS_CODEC_BAD_FIELD;
  s->digit_count = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++) s->digits[i] = static_cast<uint8_t>(r.get(8));
  return r.over ? E_KZR_SMS_CODEC_BAD_FIELD : E_KZR_SMS_CODEC_OK;
}

// Mirrors the address decoder field by field, so any change in order or width has to be made in
// both. Padding rounds the result up to whole octets, and *len counts them without the parameter's
// id and length.
int kzr_sms_codec_encode_cdma_address(const kzr_sms_codec_address* a, uint8_t* out, uint32_t cap,
                                      uint32_t* len) {
  if (a->digit_count > KZR_SMS_CODEC_MAX_DIGITS) return E_KZR_SMS_CODEC_BAD_FIELD;
  kzr_sms_bit_writer w{out, cap, 0, false};
  w.put(a->digit_mode, 1);
  w.put(a->number_mode, 1);
  if (a->digit_mode == 1) {
    w.put(a->number_type, 3);
    if (a->number_mode == 0) w.put(a->number_plan, 4);
  }
  w.put(a->digit_count, 8);
  for (uint32_t i = 0; i < a->digit_count; i++) w.put(a->digits[i], a->digit_mode == 1 ? 8 : 4);
  w.pad();
  *len = w.octets();
  return w.over ? E_KZR_SMS_CODEC_BAD_FIELD : E_KZR_SMS_CODEC_OK;
}

// Counterpart of the subaddress decoder, with the same twelve leading bits and eight bits per
// digit in every case.
int kzr_sms_codec_encode_cdma_subaddress(const kzr_sms_codec_subaddress* s, uint8_t* out,
                                         uint32_t cap, uint32_t* len) {
  if (s->digit_count > KZR_SMS_CODEC_MAX_DIGITS) return E_KZR_SMS_CODEC_BAD_FIELD;
  kzr_sms_bit_writer w{out, cap, 0, false};
  w.put(s->sub_type, 3);
  w.put(s->odd, 1);
  w.put(s->digit_count, 8);
  for (uint32_t i = 0; i < s->digit_count; i++) w.put(s->digits[i], 8);
  w.pad();
  *len = w.octets();
  return w.over ? E_KZR_SMS_CODEC_BAD_FIELD : E_KZR_SMS_CODEC_OK;
}

// Splits a raw message into transport fields and a bearer, walking the parameters in whatever
// order they come. A field of tl means something only if its bit in param_mask is set. The caller
// should pass a zeroed tl, since absent parameters are not written, nor is message_type for
// formats without a transport layer.
int kzr_sms_codec_decode_transport(const kzr_sms_codec_transport_raw* raw,
                                   kzr_sms_codec_transport* tl, kzr_sms_tpdu_raw* bearer) {
  uint32_t len = raw->length;
  if (len == 0) return E_KZR_SMS_CODEC_NO_ARG;
  if (len > KZR_SMS_CODEC_DATA_MAX) return E_KZR_SMS_CODEC_BAD_FIELD;
  // A single octet is accepted only for the MWI format; elsewhere it is refused before any
  // parsing.
  if (len == 1 && raw->format != E_KZR_SMS_FMT_MWI) return E_KZR_SMS_CODEC_BAD_FIELD;
  bearer->data_len = 0;
  uint32_t tele = is91_teleservice(raw->format);
  // No parameters exist in these formats, so all the octets become the bearer. The format is
  // remembered as a teleservice number, which lets the encoder undo the step.
  if (tele != 0) {
    tl->to_network = 0;
    tl->param_mask = KZR_SMS_TL_TELESERVICE;
    tl->teleservice_id = tele;
    bearer->format = raw->format;
    bearer->data_len = len;
    memcpy(bearer->data, raw->data, len);
    return E_KZR_SMS_CODEC_OK;
  }
  const uint8_t* d = raw->data;
  // Length 1 was turned away above, and length 2 would leave one octet after the type, too little
  // for a parameter's id and length.
  if (d[0] > kAck || len == 2) return E_KZR_SMS_CODEC_BAD_FIELD;
  tl->message_type = d[0];
  tl->param_mask = 0;
  uint32_t pos = 1;
  while (pos < len) {
    if (len - pos < 2) return E_KZR_SMS_CODEC_BAD_FIELD;
    uint8_t id = d[pos], plen = d[pos + 1];
    const uint8_t* b = d + pos + 2;
    // The body must end within the message before any case reads it. With len 10 and pos 5, a body
    // of 3 octets ends exactly at 10 and passes, while one of 4 is refused.
    if (pos + 2 + plen > len) return E_KZR_SMS_CODEC_BAD_FIELD;
    // Advancing here, before the body is looked at, lets the continue below skip a parameter
    // without looping on it forever.
    pos += 2 + plen;
    // Indexed by parameter id, so the order matters. Ids 2 and 4 share the address bit and ids 3
    // and 5 the subaddress bit, because each pair fills the same field.
    static const uint16_t kMaskOfId[] = {
        KZR_SMS_TL_TELESERVICE, KZR_SMS_TL_CATEGORY, KZR_SMS_TL_ADDRESS,
        KZR_SMS_TL_SUBADDRESS,  KZR_SMS_TL_ADDRESS,  KZR_SMS_TL_SUBADDRESS,
        KZR_SMS_TL_REPLY,       KZR_SMS_TL_CAUSE,    KZR_SMS_TL_BEARER};
    // Unknown ids are skipped, and testing the id first also keeps the table index in range. When
    // a parameter is repeated, the first one stands.
    if (id > 8 || (tl->param_mask & kMaskOfId[id])) continue;
    tl->param_mask = static_cast<uint16_t>(tl->param_mask | kMaskOfId[id]);
    int rc = E_KZR_SMS_CODEC_OK;
    switch (id) {
      case 0:
      case 1:
        // Both are 16-bit numbers with the high octet first: octets 16 and 2 give 4098.
        if (plen != 2) return E_KZR_SMS_CODEC_BAD_FIELD;
        (id == 0 ? tl->teleservice_id : tl->service_category) =
            static_cast<uint32_t>(b[0] << 8 | b[1]);
        break;
      case 2:
      case 4:
        // Direction has no field of its own on the wire; the id carries it, 4 and 5 meaning
        // towards the network.
        tl->to_network = id == 4;
        rc = kzr_sms_codec_decode_cdma_address(b, plen, &tl->address);
        break;
      case 3:
      case 5:
        tl->to_network = id == 5;
        rc = kzr_sms_codec_decode_cdma_subaddress(b, plen, &tl->subaddress);
        break;
      case 6:
        if (plen != 1) return E_KZR_SMS_CODEC_BAD_FIELD;
        // The number sits in the upper six bits, so an octet of 252 gives 63.
        tl->reply_seq = b[0] >> 2;
        break;
      case 7:
        if (plen < 1 || plen > 2) return E_KZR_SMS_CODEC_BAD_FIELD;
        tl->cause_reply_seq = b[0] >> 2;
        tl->error_class = b[0] & 3;
        // A non-zero class must come with a cause code. An octet of 22 holds sequence 5 and class
        // 2, so a second octet is required.
        if (plen == 1 && tl->error_class != 0) return E_KZR_SMS_CODEC_BAD_FIELD;
        tl->cause_code = plen == 2 ? b[1] : 0;
        break;
      // Only id 8 gets here, since larger ids were skipped above.
      default:
        if (plen < 1) return E_KZR_SMS_CODEC_BAD_FIELD;
        bearer->format = E_KZR_SMS_FMT_CDMA;
        bearer->data_len = plen;
        memcpy(bearer->data, b, plen);
        break;
    }
    if (rc != E_KZR_SMS_CODEC_OK) return rc;
  }
  // Each message type has one parameter it cannot do without, and this can be judged only after
  // the whole walk because order is free. A missing bearer is not an error; it leaves data_len at
  // 0.
  if (raw->format == E_KZR_SMS_FMT_CDMA) {
    if ((tl->message_type == kP2p && !(tl->param_mask & KZR_SMS_TL_ADDRESS)) ||
        (tl->message_type == kBroadcast && !(tl->param_mask & KZR_SMS_TL_CATEGORY)) ||
        (tl->message_type == kAck && !(tl->param_mask & KZR_SMS_TL_CAUSE))) {
      return E_KZR_SMS_CODEC_NO_PARAM;
    }
  }
  return E_KZR_SMS_CODEC_OK;
}

// Inverse of the decoder: writes the parameters flagged in param_mask in rising id order. The
// message is assembled in a local buffer, so raw is left untouched on every error return.
int kzr_sms_codec_encode_transport(const kzr_sms_codec_transport* tl,
                                   const kzr_sms_tpdu_raw* bearer,
                                   kzr_sms_codec_transport_raw* raw) {
  if (tl->message_type == kBroadcast && !(tl->param_mask & KZR_SMS_TL_CATEGORY)) {
    return E_KZR_SMS_CODEC_NO_PARAM;
  }
  // These numbers must not reach the two-octet parameter below, where 65536 would be cut to 0. The
  // bearer goes out bare in its own format instead.
  if ((tl->param_mask & KZR_SMS_TL_TELESERVICE) && is_is91_teleservice(tl->teleservice_id)) {
    if (bearer == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
    uint32_t n =
        bearer->data_len < KZR_SMS_CODEC_DATA_MAX ? bearer->data_len : KZR_SMS_CODEC_DATA_MAX;
    raw->format = bearer->format;
    raw->length = static_cast<uint16_t>(n);
    memcpy(raw->data, bearer->data, n);
    return E_KZR_SMS_CODEC_OK;
  }
  uint8_t out[2 * KZR_SMS_CODEC_DATA_MAX] = {};
  uint32_t pos = 0;
  out[pos++] = static_cast<uint8_t>(tl->message_type);
  // Each parameter: id, length, body; bodies are at most 255 octets, so `out` never overflows
  // before the size check at the end.
  auto param = [&](uint8_t id, const uint8_t* body, uint32_t n) {
    out[pos] = id;
    out[pos + 1] = static_cast<uint8_t>(n);
    memcpy(out + pos + 2, body, n);
    pos += 2 + n;
  };
  uint8_t body[KZR_SMS_CODEC_DATA_MAX];
  uint32_t n;
  if (tl->param_mask & KZR_SMS_TL_TELESERVICE) {
    const uint8_t t[2] = {static_cast<uint8_t>(tl->teleservice_id >> 8),
                          static_cast<uint8_t>(tl->teleservice_id)};
    param(0, t, 2);
  }
  if (tl->param_mask & KZR_SMS_TL_CATEGORY) {
    const uint8_t c[2] = {static_cast<uint8_t>(tl->service_category >> 8),
                          static_cast<uint8_t>(tl->service_category)};
    param(1, c, 2);
  }
  if (tl->param_mask & KZR_SMS_TL_ADDRESS) {
    memset(body, 0, sizeof body);
    int rc = kzr_sms_codec_encode_cdma_address(&tl->address, body, sizeof body, &n);
    if (rc != E_KZR_SMS_CODEC_OK) return rc;
    // The id puts the direction back on the wire, as the decoder expects.
    param(tl->to_network ? 4 : 2, body, n);
  }
  if (tl->param_mask & KZR_SMS_TL_SUBADDRESS) {
    // The buffer was already used for the address, so it is cleared to give the bit writer zeroed
    // octets again.
    memset(body, 0, sizeof body);
    int rc = kzr_sms_codec_encode_cdma_subaddress(&tl->subaddress, body, sizeof body, &n);
    if (rc != E_KZR_SMS_CODEC_OK) return rc;
    param(tl->to_network ? 5 : 3, body, n);
  }
  // Stops over-long addresses before the bearer is examined. Reply and cause add at most 3 + 4
  // octets after this point, so pos is no more than 253 when the bearer's turn comes.
  if (pos > kMaxMessage) return E_KZR_SMS_CODEC_BAD_FIELD;
  if (tl->param_mask & KZR_SMS_TL_REPLY) {
    const uint8_t r = static_cast<uint8_t>(tl->reply_seq << 2);
    param(6, &r, 1);
  }
  if (tl->param_mask & KZR_SMS_TL_CAUSE) {
    const uint8_t c[2] = {static_cast<uint8_t>(tl->cause_reply_seq << 2 | (tl->error_class & 3)),
                          static_cast<uint8_t>(tl->cause_code)};
    // The cause code is sent only with a non-zero class, matching the decoder's rule on length.
    param(7, c, tl->error_class != 0 ? 2 : 1);
  }
  if (tl->param_mask & KZR_SMS_TL_BEARER) {
    // A null bearer is acceptable as long as the mask does not ask for one.
    if (bearer == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
    if (bearer->data_len == 0 || bearer->data_len > KZR_SMS_CODEC_DATA_MAX) {
      return E_KZR_SMS_CODEC_BAD_VALUE;
    }
    if (pos + 2 + bearer->data_len > sizeof out) return E_KZR_SMS_CODEC_BAD_FIELD;
    param(8, bearer->data, bearer->data_len);
  }
  // The bearer has to share the limit with everything before it. Type, teleservice and a 7-octet
  // address use 1 + 4 + 9 = 14 octets, leaving 246 - 14 - 2 = 230 for bearer data.
  if (pos > kMaxMessage) return E_KZR_SMS_CODEC_BAD_FIELD;
  raw->format = E_KZR_SMS_FMT_CDMA;
  raw->length = static_cast<uint16_t>(pos);
  memcpy(raw->data, out, pos);
  return E_KZR_SMS_CODEC_OK;
}

// Turns the client header into flagged transport fields for the encoder. The type is derived from
// the teleservice and is never kAck, so acknowledgements cannot be produced this way.
void kzr_sms_codec_client_to_transport(const kzr_sms_codec_cdma_message* msg,
                                       kzr_sms_codec_transport* tl) {
  const kzr_sms_codec_cdma_header& h = msg->header;
  *tl = {};
  tl->to_network = h.to_network;
  tl->teleservice_id = h.teleservice_id;
  tl->message_type = h.teleservice_id == KZR_SMS_TELESERVICE_BROADCAST ? kBroadcast : kP2p;
  // Broadcast is expressed by the message type alone, so its teleservice number is not sent.
  if (tl->message_type == kP2p && h.teleservice_id != KZR_SMS_TELESERVICE_NONE) {
    tl->param_mask |= KZR_SMS_TL_TELESERVICE;
  }
  tl->param_mask |= KZR_SMS_TL_ADDRESS;
  tl->address = h.address;
  // An empty subaddress means there is none; the address above is flagged even when it has no
  // digits.
  if (h.subaddress.digit_count != 0) {
    tl->param_mask |= KZR_SMS_TL_SUBADDRESS;
    tl->subaddress = h.subaddress;
  }
  if (h.reply_requested) {
    tl->param_mask |= KZR_SMS_TL_REPLY;
    tl->reply_seq = kReplySeqRequested;
  }
  // A broadcast without a category gets no flag here and is then refused by the encoder with
  // NO_PARAM.
  if (h.has_category) {
    tl->param_mask |= KZR_SMS_TL_CATEGORY;
    tl->service_category = h.service_category;
  }
  // Flagging an empty bearer would make the encoder fail with BAD_VALUE, so it is left out.
  if (msg->raw.data_len != 0) tl->param_mask |= KZR_SMS_TL_BEARER;
}

void kzr_sms_codec_transport_to_client(const kzr_sms_codec_transport* tl,
                                       const kzr_sms_tpdu_raw* bearer,
                                       kzr_sms_codec_cdma_message* msg) {
  kzr_sms_codec_cdma_header& h = msg->header;
  h = {};
  h.to_network = tl->to_network;
  // An acknowledgement leaves the header cleared apart from its direction; its cause fields have
  // no place in the client form.
  if (tl->message_type != kAck) {
    if (tl->message_type == kBroadcast) {
      h.teleservice_id = KZR_SMS_TELESERVICE_BROADCAST;
    } else {
      h.teleservice_id =
          (tl->param_mask & KZR_SMS_TL_TELESERVICE) ? tl->teleservice_id : KZR_SMS_TELESERVICE_NONE;
    }
    if (tl->param_mask & KZR_SMS_TL_ADDRESS) h.address = tl->address;
    if (tl->param_mask & KZR_SMS_TL_SUBADDRESS) h.subaddress = tl->subaddress;
    h.reply_requested = (tl->param_mask & KZR_SMS_TL_REPLY) != 0;
    h.has_category = (tl->param_mask & KZR_SMS_TL_CATEGORY) != 0;
    h.service_category = tl->service_category;
  }
  // Replaces the whole struct, format included. Since decoding takes its input format from
  // msg->raw.format, a caller reusing msg must set that again first.
  msg->raw = *bearer;
}

// Takes msg->raw.format as input, so the caller has to set it before the call. On any error msg
// keeps its earlier contents, because it is written only after the transport layer has decoded.
int kzr_sms_codec_decode_cdma_message(const uint8_t* octets, uint32_t len,
                                      kzr_sms_codec_cdma_message* msg) {
  if (octets == nullptr || msg == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
  kzr_sms_codec_transport_raw raw{};
  raw.format = msg->raw.format;
  // Must come before the length is narrowed to 16 bits and used for the copy.
  if (len > KZR_SMS_CODEC_DATA_MAX) return E_KZR_SMS_CODEC_BAD_FIELD;
  raw.length = static_cast<uint16_t>(len);
  memcpy(raw.data, octets, len);
  kzr_sms_codec_transport tl{};
  kzr_sms_tpdu_raw bearer{};
  int rc = kzr_sms_codec_decode_transport(&raw, &tl, &bearer);
  if (rc != E_KZR_SMS_CODEC_OK) return rc;
  kzr_sms_codec_transport_to_client(&tl, &bearer, msg);
  return E_KZR_SMS_CODEC_OK;
}

// Runs the client-to-transport step and then the encoder into a local message, so out and *out_len
// change only when everything succeeded and the result fits in size.
int kzr_sms_codec_encode_cdma_message(const kzr_sms_codec_cdma_message* msg, uint8_t* out,
                                      uint32_t size, uint32_t* out_len) {
  if (msg == nullptr || out == nullptr || out_len == nullptr) return E_KZR_SMS_CODEC_NO_ARG;
  kzr_sms_codec_transport tl;
  kzr_sms_codec_client_to_transport(msg, &tl);
  kzr_sms_codec_transport_raw raw{};
  int rc = kzr_sms_codec_encode_transport(&tl, &msg->raw, &raw);
  if (rc != E_KZR_SMS_CODEC_OK) return rc;
  if (raw.length > size) return E_KZR_SMS_CODEC_BAD_FIELD;
  memcpy(out, raw.data, raw.length);
  *out_len = raw.length;
  return E_KZR_SMS_CODEC_OK;
}
