// The eight point-to-point TPDU types: first octet flags, then the fields in their order. The
// TPDU comes without the service-centre address.
#include <cstring>

#include "kzr_sms_codec.h"

namespace {

// Limit for header and text together, without the TP-UDL octet; finish_user_data applies it.
constexpr uint32_t kMaxUdOctets = 140;

// Bounded reader over the TPDU octets; a field that runs past the end fails the decode.
struct tpdu_reader {
  // The octets belong to the raw TPDU, so a reader must not outlive it.
  const uint8_t* p;
  uint32_t len;
  // pos never passes len. The unsigned len - pos in the methods below and in the decoders relies
  // on this, so check the length before moving pos by hand.
  uint32_t pos;

  // At the end of the data neither *v nor pos changes, which lets a caller treat a missing octet
  // as an optional field.
  [[nodiscard]] bool octet(uint32_t* v) {
    if (pos >= len) return false;
    *v = p[pos++];
    return true;
  }
  [[nodiscard]] bool address(kzr_sms_codec_address* a) {
    // The address coder gets the remaining length and returns 0 for any failure, so pos stays put
    // in that case.
    uint32_t n = kzr_sms_codec_decode_gw_address(p + pos, len - pos, a);
    pos += n;
    return n != 0;
  }
  [[nodiscard]] bool time(kzr_sms_codec_time* t) {
    // The time stamp coder reads seven octets unchecked, so the length test has to be made here.
    if (len - pos < 7) return false;
    pos += kzr_sms_codec_decode_timestamp(p + pos, t);
    return true;
  }
  [[nodiscard]] bool dcs(kzr_sms_codec_dcs* d) {
    if (pos >= len) return false;
    pos += kzr_sms_codec_decode_dcs(p + pos, d);
    return true;
  }
  // A user data field that cannot be read leaves the record empty; it never fails the TPDU.
  void user_data(const kzr_sms_codec_dcs* d, uint8_t has_udh, kzr_sms_codec_user_data* ud) {
    // Even an empty message has its TP-UDL octet, so a missing one counts as damage.
    if (pos >= len) {
      memset(ud, 0, sizeof *ud);
      ud->damaged = 1;
      return;
    }
    uint8_t udl = p[pos];
    // The rest of the TPDU is passed as available, which lets the coder notice surplus octets. pos
    // is not moved, so user data has to be the last thing read.
    kzr_sms_codec_decode_user_data(d, udl, p + pos + 1, len - pos - 1, has_udh, ud);
  }
};

// The length is capped at the size of the data array, so a data_len that is too large cannot lead
// the reader outside it.
tpdu_reader reader_of(const kzr_sms_tpdu_raw* raw) {
  return {raw->data,
          raw->data_len < KZR_SMS_CODEC_DATA_MAX ? raw->data_len : KZR_SMS_CODEC_DATA_MAX, 0};
}

uint8_t bit(uint32_t octet, int n) { return (octet >> n) & 1; }

// Fields announced by TP-PI: bit 0 TP-PID, bit 1 TP-DCS, bit 2 TP-UDL and TP-UD.
[[nodiscard]] int read_by_pi(tpdu_reader* r, uint32_t pi, uint8_t has_udh, uint32_t* pid,
                             kzr_sms_codec_dcs* dcs, kzr_sms_codec_user_data* ud) {
  // The fields follow in the order of their bits. TP-DCS has to come before the user data because
  // its alphabet decides whether TP-UDL counts septets or octets. Fields not announced are left as
  // the caller had them.
  if ((pi & 1) && !r->octet(pid)) return E_KZR_SMS_CODEC_BAD_FIELD;
  if ((pi & 2) && !r->dcs(dcs)) return E_KZR_SMS_CODEC_BAD_FIELD;
  if (pi & 4) r->user_data(dcs, has_udh, ud);
  return E_KZR_SMS_CODEC_OK;
}

// Writer over the zeroed 255 octets; every TPDU type fits them with room to spare.
struct tpdu_writer {
  uint8_t* p;
  // Both the next place to write and, at the end, the data_len of the TPDU. The methods do no
  // bounds check.
  uint32_t pos;
  void octet(uint32_t v) { p[pos++] = static_cast<uint8_t>(v); }
  [[nodiscard]] bool address(const kzr_sms_codec_address* a) {
    // A refused address returns 0 and leaves pos alone; the encoder then gives up.
    uint32_t n = kzr_sms_codec_encode_gw_address(a, p + pos);
    pos += n;
    return n != 0;
  }
  [[nodiscard]] bool time(const kzr_sms_codec_time* t) {
    uint32_t n = kzr_sms_codec_encode_timestamp(t, p + pos);
    pos += n;
    return n != 0;
  }
  void dcs(const kzr_sms_codec_dcs* d) { pos += kzr_sms_codec_encode_dcs(d, p + pos); }
};

// data_len and tpdu_type are not set here but when an encode finishes. An encode that stops at a
// bad field leaves data_len as it was, with the data partly written.
tpdu_writer writer_of(kzr_sms_tpdu_raw* raw) {
  memset(raw->data, 0, sizeof raw->data);
  return {raw->data, 0};
}

// Ends an encode with the user data: 101 when it is over the limit, with data_len the octets
// written before it.
[[nodiscard]] int finish_user_data(tpdu_writer* w, const kzr_sms_codec_dcs* dcs,
                                   const kzr_sms_codec_user_data* ud, uint32_t type,
                                   kzr_sms_tpdu_raw* raw) {
  int rc = E_KZR_SMS_CODEC_OK;
  // The size is tested before anything is written, so text over the limit is refused as a whole
  // and never cut.
  if (kzr_sms_codec_user_data_size(dcs, ud) > kMaxUdOctets) {
    rc = E_KZR_SMS_CODEC_TOO_LONG;
  } else {
    w->pos += kzr_sms_codec_encode_user_data(dcs, ud, w->p + w->pos);
  }
  raw->tpdu_type = type;
  raw->data_len = w->pos;
  return rc;
}

// Counterpart of read_by_pi. The caller has already written the indicator octet, and the same
// value selects the fields here, so the reader finds just what was announced.
[[nodiscard]] int finish_by_pi(tpdu_writer* w, uint32_t pi, uint32_t pid,
                               const kzr_sms_codec_dcs* dcs, const kzr_sms_codec_user_data* ud,
                               uint32_t type, kzr_sms_tpdu_raw* raw) {
  if (pi & 1) w->octet(pid);
  if (pi & 2) w->dcs(dcs);
  // User data ends the TPDU, so finish_user_data also sets the type and length.
  if (pi & 4) return finish_user_data(w, dcs, ud, type, raw);
  raw->tpdu_type = type;
  raw->data_len = w->pos;
  return E_KZR_SMS_CODEC_OK;
}

}  // namespace

int kzr_sms_codec_decode_deliver(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_deliver* d) {
  tpdu_reader r = reader_of(raw);
  uint32_t fo;
  if (!r.octet(&fo)) return E_KZR_SMS_CODEC_BAD_FIELD;
  // The low two bits carry the message type, 0 for a deliver. The other decoders do not test them
  // and go by the type given in the raw record.
  if ((fo & 3) != 0) return E_KZR_SMS_CODEC_BAD_TYPE;
  // The bit on the wire is inverted: set means that no more messages are waiting. The encoder
  // inverts it again.
  d->more_waiting = !bit(fo, 2);
  d->report_indication = bit(fo, 5);
  d->has_udh = bit(fo, 6);
  d->reply_path = bit(fo, 7);
  // The order of this chain is the order of the fields on the wire, since each call starts where
  // the one before it stopped. The first failure ends it.
  if (!r.address(&d->originator) || !r.octet(&d->protocol_id) || !r.dcs(&d->coding) ||
      !r.time(&d->sc_time)) {
    return E_KZR_SMS_CODEC_BAD_FIELD;
  }
  r.user_data(&d->coding, d->has_udh, &d->user_data);
  // A return call message is shown as a voicemail indication.
  if (d->protocol_id == 0x5F && d->coding.indication_type != 0) {
    // Only the decoded indication fields change; dcs_octet keeps the octet as received.
    d->coding.indication_group = 2;
    d->coding.indication_active = 1;
    d->coding.indication_type = 0;
  }
  return E_KZR_SMS_CODEC_OK;
}

int kzr_sms_codec_encode_deliver(const kzr_sms_codec_deliver* d, kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  // The low two bits stay 0 for a deliver. has_udh only sets the flag, while the user data coder
  // goes by header_count, so the caller must keep the two in agreement.
  w.octet((d->more_waiting ? 0 : 4) | (d->report_indication ? 0x20 : 0) | (d->has_udh ? 0x40 : 0) |
          (d->reply_path ? 0x80 : 0));
  // An address fails when it has more than 20 digits and a time when a field is out of range; the
  // two give different error codes.
  if (!w.address(&d->originator)) return E_KZR_SMS_CODEC_BAD_FIELD;
  w.octet(d->protocol_id);
  w.dcs(&d->coding);
  if (!w.time(&d->sc_time)) return E_KZR_SMS_CODEC_BAD_VALUE;
  return finish_user_data(&w, &d->coding, &d->user_data, E_KZR_SMS_TPDU_DELIVER, raw);
}

int kzr_sms_codec_decode_deliver_report_ack(const kzr_sms_tpdu_raw* raw,
                                            kzr_sms_codec_deliver_report_ack* d) {
  tpdu_reader r = reader_of(raw);
  uint32_t fo;
  if (!r.octet(&fo) || !r.octet(&d->param_ind)) return E_KZR_SMS_CODEC_BAD_FIELD;
  // Taken from the first octet before read_by_pi, which needs it to know whether the user data
  // starts with a header.
  d->has_udh = bit(fo, 6);
  return read_by_pi(&r, d->param_ind, d->has_udh, &d->protocol_id, &d->coding, &d->user_data);
}

int kzr_sms_codec_encode_deliver_report_ack(const kzr_sms_codec_deliver_report_ack* d,
                                            kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  w.octet(d->has_udh ? 0x40 : 0);
  w.octet(d->param_ind);
  // With param_ind 0 the TPDU ends here after two octets.
  return finish_by_pi(&w, d->param_ind, d->protocol_id, &d->coding, &d->user_data,
                      E_KZR_SMS_TPDU_DELIVER_REPORT_ACK, raw);
}

int kzr_sms_codec_decode_deliver_report_error(const kzr_sms_tpdu_raw* raw,
                                              kzr_sms_codec_deliver_report_error* d) {
  tpdu_reader r = reader_of(raw);
  uint32_t fo;
  // The failure cause sits between the first octet and the indicator; in all else the layout is
  // that of the ack.
  if (!r.octet(&fo) || !r.octet(&d->failure_cause) || !r.octet(&d->param_ind)) {
    return E_KZR_SMS_CODEC_BAD_FIELD;
  }
  d->has_udh = bit(fo, 6);
  return read_by_pi(&r, d->param_ind, d->has_udh, &d->protocol_id, &d->coding, &d->user_data);
}

int kzr_sms_codec_encode_deliver_report_error(const kzr_sms_codec_deliver_report_error* d,
                                              kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  w.octet(d->has_udh ? 0x40 : 0);
  // Has to stay ahead of the indicator, as the decoder tells the two octets apart only by
  // position.
  w.octet(d->failure_cause);
  w.octet(d->param_ind);
  return finish_by_pi(&w, d->param_ind, d->protocol_id, &d->coding, &d->user_data,
                      E_KZR_SMS_TPDU_DELIVER_REPORT_ERROR, raw);
}

int kzr_sms_codec_decode_submit(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_submit* s) {
  tpdu_reader r = reader_of(raw);
  uint32_t fo;
  if (!r.octet(&fo)) return E_KZR_SMS_CODEC_BAD_FIELD;
  // Bit 2 means reject duplicates in a submit; in a deliver and a status report the same bit
  // concerns waiting messages.
  s->reject_dup = bit(fo, 2);
  // Two bits: 0 for no validity period, 2 for relative and 3 for absolute. It must be set before
  // decode_validity, which chooses its branch by it.
  s->validity.vp_format = (fo >> 3) & 3;
  s->report_request = bit(fo, 5);
  s->has_udh = bit(fo, 6);
  s->reply_path = bit(fo, 7);
  if (!r.octet(&s->msg_ref) || !r.address(&s->destination) || !r.octet(&s->protocol_id) ||
      !r.dcs(&s->coding)) {
    return E_KZR_SMS_CODEC_BAD_FIELD;
  }
  if (s->validity.vp_format == 1) return E_KZR_SMS_CODEC_BAD_VALUE;
  // The length is settled here because decode_validity returns 0 both for no field and for a short
  // one. Without the check a cut-off period would pass as absent.
  uint32_t want = s->validity.vp_format == 2 ? 1 : s->validity.vp_format == 3 ? 7 : 0;
  if (r.len - r.pos < want) return E_KZR_SMS_CODEC_BAD_FIELD;
  // Called for format 0 as well: it consumes nothing but clears the validity record.
  r.pos += kzr_sms_codec_decode_validity(r.p + r.pos, r.len - r.pos, &s->validity);
  r.user_data(&s->coding, s->has_udh, &s->user_data);
  return E_KZR_SMS_CODEC_OK;
}

int kzr_sms_codec_encode_submit(const kzr_sms_codec_submit* s, kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  // Only two bits are free for the format; a larger value shifted by 3 would spill into the report
  // request flag.
  if (s->validity.vp_format > 3) return E_KZR_SMS_CODEC_BAD_VPF;
  // The enhanced format has no coding here; writing its flag without its octets would make a
  // TPDU that no one can read.
  if (s->validity.vp_format == 1) return E_KZR_SMS_CODEC_BAD_VALUE;
  // The low bits 01 mark a submit. With relative validity and no other flag the octet is 1 | 2 <<
  // 3 = 0x11.
  w.octet(1 | (s->reject_dup ? 4 : 0) | s->validity.vp_format << 3 |
          (s->report_request ? 0x20 : 0) | (s->has_udh ? 0x40 : 0) | (s->reply_path ? 0x80 : 0));
  w.octet(s->msg_ref);
  if (!w.address(&s->destination)) return E_KZR_SMS_CODEC_BAD_FIELD;
  w.octet(s->protocol_id);
  w.dcs(&s->coding);
  // Format 0 is skipped so that a result of 0 can only mean failure, such as an absolute time with
  // a field out of range.
  if (s->validity.vp_format != 0) {
    uint32_t n = kzr_sms_codec_encode_validity(&s->validity, w.p + w.pos);
    if (n == 0) return E_KZR_SMS_CODEC_BAD_VALUE;
    w.pos += n;
  }
  return finish_user_data(&w, &s->coding, &s->user_data, E_KZR_SMS_TPDU_SUBMIT, raw);
}

int kzr_sms_codec_decode_submit_report_ack(const kzr_sms_tpdu_raw* raw,
                                           kzr_sms_codec_submit_report_ack* s) {
  tpdu_reader r = reader_of(raw);
  uint32_t fo;
  // The time stamp is not announced by the indicator: it is always present, after the indicator
  // and before the optional fields.
  if (!r.octet(&fo) || !r.octet(&s->param_ind) || !r.time(&s->sc_time)) {
    return E_KZR_SMS_CODEC_BAD_FIELD;
  }
  s->has_udh = bit(fo, 6);
  return read_by_pi(&r, s->param_ind, s->has_udh, &s->protocol_id, &s->coding, &s->user_data);
}

int kzr_sms_codec_encode_submit_report_ack(const kzr_sms_codec_submit_report_ack* s,
                                           kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  // The low bits are 01, the same as for a submit, so the first octet alone does not tell the two
  // apart; tpdu_type does.
  w.octet(1 | (s->has_udh ? 0x40 : 0));
  w.octet(s->param_ind);
  if (!w.time(&s->sc_time)) return E_KZR_SMS_CODEC_BAD_VALUE;
  return finish_by_pi(&w, s->param_ind, s->protocol_id, &s->coding, &s->user_data,
                      E_KZR_SMS_TPDU_SUBMIT_REPORT_ACK, raw);
}

int kzr_sms_codec_decode_submit_report_error(const kzr_sms_tpdu_raw* raw,
                                             kzr_sms_codec_submit_report_error* s) {
  tpdu_reader r = reader_of(raw);
  uint32_t fo;
  // Failure cause, indicator and time stamp are all required; only what read_by_pi handles may be
  // absent.
  if (!r.octet(&fo) || !r.octet(&s->failure_cause) || !r.octet(&s->param_ind) ||
      !r.time(&s->sc_time)) {
    return E_KZR_SMS_CODEC_BAD_FIELD;
  }
  s->has_udh = bit(fo, 6);
  return read_by_pi(&r, s->param_ind, s->has_udh, &s->protocol_id, &s->coding, &s->user_data);
}

int kzr_sms_codec_encode_submit_report_error(const kzr_sms_codec_submit_report_error* s,
                                             kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  w.octet(1 | (s->has_udh ? 0x40 : 0));
  w.octet(s->failure_cause);
  w.octet(s->param_ind);
  // Written before the optional fields, in the place where the decoder expects it. A bad time ends
  // the encode with raw->data_len unset.
  if (!w.time(&s->sc_time)) return E_KZR_SMS_CODEC_BAD_VALUE;
  return finish_by_pi(&w, s->param_ind, s->protocol_id, &s->coding, &s->user_data,
                      E_KZR_SMS_TPDU_SUBMIT_REPORT_ERROR, raw);
}

int kzr_sms_codec_decode_status_report(const kzr_sms_tpdu_raw* raw,
                                       kzr_sms_codec_status_report* s) {
  tpdu_reader r = reader_of(raw);
  // The indicator may announce neither field, so both get defaults first and do not keep values
  // from an earlier decode.
  s->protocol_id = 0;
  s->user_data.text_len = 0;
  uint32_t fo;
  if (!r.octet(&fo)) return E_KZR_SMS_CODEC_BAD_FIELD;
  s->more_waiting = !bit(fo, 2);
  s->report_qualifier = bit(fo, 5);
  s->has_udh = bit(fo, 6);
  // The two time stamps stand side by side in the same format, so swapping the calls would swap
  // their meaning without any error.
  if (!r.octet(&s->msg_ref) || !r.address(&s->recipient) || !r.time(&s->sc_time) ||
      !r.time(&s->discharge_time) || !r.octet(&s->tp_status)) {
    return E_KZR_SMS_CODEC_BAD_FIELD;
  }
  // TP-PI is optional here; absent, 0 or 0xFF all mean no optional field follows.
  if (!r.octet(&s->param_ind) || s->param_ind == 0xFF) s->param_ind = 0;
  // With param_ind 0 this reads nothing and succeeds, so a report that ends after its status is
  // valid.
  const int rc =
      read_by_pi(&r, s->param_ind, s->has_udh, &s->protocol_id, &s->coding, &s->user_data);
  // Without user data nothing may follow the last field.
  if (!(s->param_ind & 4)) s->user_data.damaged = r.pos != r.len;
  return rc;
}

int kzr_sms_codec_encode_status_report(const kzr_sms_codec_status_report* s,
                                       kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  // The low bits 10 mark a status report, and bit 2 is inverted as in a deliver.
  w.octet(2 | (s->more_waiting ? 0 : 4) | (s->report_qualifier ? 0x20 : 0) |
          (s->has_udh ? 0x40 : 0));
  w.octet(s->msg_ref);
  if (!w.address(&s->recipient)) return E_KZR_SMS_CODEC_BAD_FIELD;
  if (!w.time(&s->sc_time) || !w.time(&s->discharge_time)) return E_KZR_SMS_CODEC_BAD_VALUE;
  w.octet(s->tp_status);
  // Written even when it is 0, although the decoder also accepts a report without it.
  w.octet(s->param_ind);
  return finish_by_pi(&w, s->param_ind, s->protocol_id, &s->coding, &s->user_data,
                      E_KZR_SMS_TPDU_STATUS_REPORT, raw);
}

int kzr_sms_codec_decode_command(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_command* c) {
  tpdu_reader r = reader_of(raw);
  uint32_t fo, cdl;
  if (!r.octet(&fo)) return E_KZR_SMS_CODEC_BAD_FIELD;
  c->report_request = bit(fo, 5);
  c->has_udh = bit(fo, 6);
  if (!r.octet(&c->msg_ref) || !r.octet(&c->protocol_id) || !r.octet(&c->command_type) ||
      !r.octet(&c->msg_number) || !r.address(&c->destination) || !r.octet(&cdl)) {
    return E_KZR_SMS_CODEC_BAD_FIELD;
  }
  // Data beyond the size of cmd_data is dropped without an error. The cap comes before the length
  // check, so only the octets kept have to be present.
  if (cdl > KZR_SMS_CODEC_MAX_CMD_DATA) cdl = KZR_SMS_CODEC_MAX_CMD_DATA;
  if (r.len - r.pos < cdl) return E_KZR_SMS_CODEC_BAD_FIELD;
  c->cmd_data_len = static_cast<uint8_t>(cdl);
  memcpy(c->cmd_data, r.p + r.pos, cdl);
  return E_KZR_SMS_CODEC_OK;
}

int kzr_sms_codec_encode_command(const kzr_sms_codec_command* c, kzr_sms_tpdu_raw* raw) {
  tpdu_writer w = writer_of(raw);
  // The low bits 10 are shared with the status report; tpdu_type tells them apart.
  w.octet(2 | (c->report_request ? 0x20 : 0) | (c->has_udh ? 0x40 : 0));
  w.octet(c->msg_ref);
  w.octet(c->protocol_id);
  w.octet(c->command_type);
  w.octet(c->msg_number);
  if (!w.address(&c->destination)) return E_KZR_SMS_CODEC_BAD_FIELD;
  // The capped length is used both for the length octet and for the copy, so the two cannot
  // disagree.
  uint32_t cdl =
      c->cmd_data_len < KZR_SMS_CODEC_MAX_CMD_DATA ? c->cmd_data_len : KZR_SMS_CODEC_MAX_CMD_DATA;
  w.octet(cdl);
  memcpy(w.p + w.pos, c->cmd_data, cdl);
  w.pos += cdl;
  // A command carries its own counted data instead of user data, so it sets the type and length
  // itself and does not go through the finish functions.
  raw->tpdu_type = E_KZR_SMS_TPDU_COMMAND;
  raw->data_len = w.pos;
  return E_KZR_SMS_CODEC_OK;
}

namespace {

// One row per TPDU type, indexed by type; each adapts the union case to its coder.
struct tpdu_row {
  // Both functions take the whole union record, which gives coders with different parameter types
  // one signature.
  int (*decode)(const kzr_sms_tpdu_raw*, kzr_sms_codec_gw_pp*);
  int (*encode)(const kzr_sms_codec_gw_pp*, kzr_sms_tpdu_raw*);
};

// name is pasted into both coder names and also picks the union member, so all three must be
// spelled alike. The lambdas capture nothing, which is what lets them convert to plain function
// pointers.
#define KZR_TPDU_ROW(name)                                      \
  {                                                             \
    [](const kzr_sms_tpdu_raw* r, kzr_sms_codec_gw_pp* p) {     \
      return kzr_sms_codec_decode_##name(r, &p->u.name);        \
    },                                                          \
        [](const kzr_sms_codec_gw_pp* p, kzr_sms_tpdu_raw* r) { \
          return kzr_sms_codec_encode_##name(&p->u.name, r);    \
        }                                                       \
  }

// The type is used as the index, so the rows must stay in the order of the type values; a row out
// of place would read one type as another.
const tpdu_row kTpduTable[8] = {
    KZR_TPDU_ROW(deliver),
    KZR_TPDU_ROW(deliver_report_ack),
    KZR_TPDU_ROW(deliver_report_error),
    KZR_TPDU_ROW(submit),
    KZR_TPDU_ROW(submit_report_ack),
    KZR_TPDU_ROW(submit_report_error),
    KZR_TPDU_ROW(status_report),
    KZR_TPDU_ROW(command),
};

#undef KZR_TPDU_ROW

}  // namespace

int kzr_sms_codec_decode_gw_pp(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_gw_pp* pp) {
  // The type is copied before the check, so pp names it even when the decode fails. On success
  // only the union member for that type has been filled.
  pp->tpdu_type = raw->tpdu_type;
  // Keeps the index inside the table, whose last row is the command. A new type needs both a row
  // and a new limit, here and in the encoder.
  if (raw->tpdu_type > E_KZR_SMS_TPDU_COMMAND) return E_KZR_SMS_CODEC_BAD_TYPE;
  return kTpduTable[raw->tpdu_type].decode(raw, pp);
}

// The type in pp selects the union member to read, so it must match the one the caller filled.
int kzr_sms_codec_encode_gw_pp(const kzr_sms_codec_gw_pp* pp, kzr_sms_tpdu_raw* raw) {
  raw->tpdu_type = pp->tpdu_type;
  if (pp->tpdu_type > E_KZR_SMS_TPDU_COMMAND) return E_KZR_SMS_CODEC_BAD_TYPE;
  return kTpduTable[pp->tpdu_type].encode(pp, raw);
}
