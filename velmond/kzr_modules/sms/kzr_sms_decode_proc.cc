/*
 * Turns PDUs into message records and builds the submit TPDUs that are sent or stored. A stored
 * message starts with a service-centre address, which is skipped, while a transferred one starts
 * with the TPDU; both then pass through decode, which runs the codec and fills the record. The
 * stored route keeps what the codec read before an error, and the transfer route takes only a TPDU
 * read whole. In the other direction address, user data and validity are filled in before the
 * codec encodes them. The time-zone setting and the validity octet come from g_sms_data.
 */
#include "kzr_modules/sms/kzr_sms_decode_proc.h"

#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms_coding_proc.h"
#include "kzr_modules/sms/kzr_sms_data.h"
#include "utils/time.h"

namespace {

constexpr uint32_t kIeConcat8 = 0x00;
constexpr uint32_t kIeConcat16 = 0x08;
constexpr uint32_t kIeNationalSingleShift = 0x24;
constexpr uint32_t kIeNationalLockingShift = 0x25;
constexpr uint8_t kLanguagePortuguese = 3;
// User data of one TPDU: 140 octets; a concatenation header takes 6 of them (7 septets).
constexpr uint16_t kUdOctets = 140;
// The header's length octet, the element's id and length, and its reference, total and sequence
// number make six.
constexpr uint16_t kConcatHeaderOctets = 6;
// The 140 octets are 1120 bits, which hold 160 septets of 7 bits.
constexpr uint16_t kUdSeptets = 160;
// Six octets are 48 bits, which take seven septets once rounded up to a septet boundary; 153 are
// left for text.
constexpr uint16_t kConcatHeaderSeptets = 7;

// Read and unread messages came in, sent and not-sent ones went out. Any other tag is decoded as a
// status report.
uint32_t tpdu_type_of(uint32_t tag) {
  switch (tag) {
    case E_KZR_SMS_TAG_READ:
    case E_KZR_SMS_TAG_UNREAD:
      return E_KZR_SMS_TPDU_DELIVER;
    case E_KZR_SMS_TAG_SENT:
    case E_KZR_SMS_TAG_NOT_SENT:
      return E_KZR_SMS_TPDU_SUBMIT;
    default:
      return E_KZR_SMS_TPDU_STATUS_REPORT;
  }
}

uint32_t secs_of(const kzr_sms_codec_time& t) {
  kzr_qmi_timestamp ts = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.timezone};
  // Stays 0 if the conversion writes nothing, since its result is not looked at.
  uint32_t secs = 0;
  kzr_qmi_timestamp_to_secs(ts, &secs);
  return secs;
}

// Delivered 0x00-0x1F, still tried 0x20-0x3F, failed 0x40-0x7F; the reserved rest as delivered.
[[nodiscard]] int32_t report_type_of(uint32_t tp_status) {
  // For example, status 0x30 gives 2, 0x46 gives 3, and both 0x00 and the reserved 0x80 give 1.
  if (tp_status >= 0x20 && tp_status <= 0x3F) return 2;
  if (tp_status >= 0x40 && tp_status <= 0x7F) return 3;
  return 1;
}

// The national tables serve the language they were made for; other languages get the default
// conversion rather than Portuguese characters.
[[nodiscard]] bool portuguese_shift(const kzr_sms_codec_user_data& ud) {
  // Only the first header element is looked at, here and in fill_concat.
  const kzr_sms_codec_ie& ie = ud.headers[0];
  if (ie.iei != kIeNationalSingleShift && ie.iei != kIeNationalLockingShift) return false;
  // The length is tested first, so an element without data does not pass on a stale language
  // octet.
  return ie.ie.other.data_len >= 1 && ie.ie.other.data[0] == kLanguagePortuguese;
}

// Writes the text as UTF-8 with a closing NUL that content_len does not count. The converter is
// given one byte less than the field holds, which leaves room for that NUL.
void fill_text(const kzr_sms_codec_user_data& ud, uint32_t alphabet, kzr_sms_msg_record* r) {
  uint16_t len = ud.text_len < sizeof ud.text ? ud.text_len : sizeof ud.text;
  uint16_t out_len = 0;
  auto* out = reinterpret_cast<uint8_t*>(r->content);
  auto convert = portuguese_shift(ud) ? kzr_sms_raw_data_convert_to_utf8_Portuguese
                                      : kzr_sms_raw_data_convert_to_utf8;
  int rc = convert(ud.text, len, static_cast<uint8_t>(alphabet), out, KZR_SMS_CONTENT_SIZE - 1,
                   &out_len);
  // A failed conversion is logged but not passed on: the record keeps the part that was converted.
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "text of %u units cut to %u bytes\n", len, out_len);
  }
  r->content[out_len] = '\0';
  r->content_len = out_len;
}

void fill_concat(const kzr_sms_codec_user_data& ud, kzr_sms_msg_record* r) {
  const kzr_sms_codec_ie& ie = ud.headers[0];
  // decode hands in a zeroed message, so where the codec writes no header the id reads as this
  // one, and reference, total and index are all stored as 0. Any other element leaves these three
  // fields of the record as they were.
  if (ie.iei == kIeConcat8) {
    r->sms_ref = ie.ie.concat8.msg_ref;
    r->sms_total = ie.ie.concat8.total_parts;
    r->index = ie.ie.concat8.seq_num;
  } else if (ie.iei == kIeConcat16) {
    r->sms_ref = ie.ie.concat16.msg_ref;
    r->sms_total = ie.ie.concat16.total_parts;
    r->index = ie.ie.concat16.seq_num;
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid user_data.headers");
  }
}

// The user data the codec read (which also tells of octets past a report's last field), for the
// TPDU types taken from the transfer route.
[[nodiscard]] const kzr_sms_codec_user_data* user_data_of(const kzr_sms_tpdu_msg& msg) {
  // Null means there is no user data to judge, and decode then goes by the codec's result alone.
  if (msg.format != E_KZR_SMS_FMT_GW_PP) return nullptr;
  switch (msg.u.gw_pp.tpdu_type) {
    case E_KZR_SMS_TPDU_DELIVER:
      return &msg.u.gw_pp.u.deliver.user_data;
    case E_KZR_SMS_TPDU_STATUS_REPORT:
      return &msg.u.gw_pp.u.status_report.user_data;
    default:
      return nullptr;
  }
}

// Decodes the TPDU as the tag's type; with `fault` set, only a TPDU the codec reads whole is
// taken, and *fault says why another is not.
[[nodiscard]] int decode(const uint8_t* tpdu, uint32_t len, const kzr_sms_raw_message* raw,
                         uint32_t tag, kzr_sms_msg_record* record,
                         kzr_sms_transfer_fault* fault = nullptr) {
  // Both records are large: kept off the module threads' 64 KiB stacks.
  auto in = std::make_unique<kzr_sms_tpdu_raw>();
  // make_unique zeroes the message, so fields the codec did not reach read as 0 when it stops
  // early.
  auto msg = std::make_unique<kzr_sms_tpdu_msg>();
  in->format = raw->format;
  in->tpdu_type = tpdu_type_of(tag);
  in->data_len = len;
  // No length is checked here: both callers have already held data_len to the size of the raw
  // buffer.
  std::memcpy(in->data, tpdu, len);
  int rc = kzr_sms_codec_decode(in.get(), msg.get());
  // Only the transfer route passes fault. For a stored message a codec error is logged further
  // down, and the record is still filled.
  if (fault != nullptr) {
    const kzr_sms_codec_user_data* ud = user_data_of(*msg);
    *fault = rc != E_KZR_SMS_CODEC_OK       ? E_KZR_SMS_TRANSFER_FIELDS
             : ud != nullptr && ud->damaged ? E_KZR_SMS_TRANSFER_USER_DATA
                                            : E_KZR_SMS_TRANSFER_OK;
    if (*fault != E_KZR_SMS_TRANSFER_OK) return -1;
  }
  // What the codec filled before it stopped still tells the user something.
  if (rc != E_KZR_SMS_CODEC_OK) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "decode tpdu failed: %d\n", rc);
  kzr_qmi_decode_tpdu_gw_pp_message(msg.get(), record);
  return 0;
}

}  // namespace

int kzr_sms_decode_stored_message(const kzr_sms_raw_message* raw, uint32_t tag,
                                  kzr_sms_msg_record* record) {
  if (!raw || !record || raw->data_len > sizeof raw->data) return -1;
  // The service-centre address must leave room for a TPDU after it.
  uint32_t sc_len = raw->data_len ? raw->data[0] : 0;
  // The first octet gives the length of the address after it. With a value of 7 the message needs
  // at least 9 octets: the length, seven of address and one of TPDU. With 8 octets it is refused,
  // since 7 + 1 reaches data_len.
  if (raw->data_len == 0 || sc_len + 1 >= raw->data_len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sc address of %u octets in a message of %u\n", sc_len,
                raw->data_len);
    return -1;
  }
  return decode(raw->data + 1 + sc_len, raw->data_len - 1 - sc_len, raw, tag, record);
}

kzr_sms_transfer_fault kzr_sms_decode_transfer_message(const kzr_sms_raw_message* raw,
                                                       kzr_sms_msg_record* record, uint32_t* tag) {
  if (!raw || !record || !tag || raw->data_len > sizeof raw->data) return E_KZR_SMS_TRANSFER_EMPTY;
  if (raw->data_len == 0) return E_KZR_SMS_TRANSFER_EMPTY;
  constexpr uint8_t kMtiMask = 3, kMtiDeliver = 0, kMtiStatusReport = 2;
  // The low two bits of the first octet give the message type: 0x04 is a delivery and 0x06 a
  // status report. The check below applies to the GW_PP format only; other formats go on to the
  // codec and are tagged as read.
  const uint8_t mti = raw->data[0] & kMtiMask;
  if (raw->format == E_KZR_SMS_FMT_GW_PP && mti != kMtiDeliver && mti != kMtiStatusReport)
    return E_KZR_SMS_TRANSFER_TYPE;
  *tag = raw->format == E_KZR_SMS_FMT_GW_PP && mti == kMtiStatusReport ? E_KZR_SMS_TAG_REPORT
                                                                       : E_KZR_SMS_TAG_READ;
  kzr_sms_transfer_fault fault = E_KZR_SMS_TRANSFER_OK;
  // Nothing of a PDU that does not decode whole reaches the record.
  kzr_sms_msg_record decoded = *record;
  // The working copy starts from the caller's record, so fields the decoder does not set keep
  // their values after the copy back. The tag is already written at this point, so the caller must
  // go by the returned fault.
  if (decode(raw->data, raw->data_len, raw, *tag, &decoded, &fault) != 0) return fault;
  *record = decoded;
  return E_KZR_SMS_TRANSFER_OK;
}

void kzr_qmi_decode_tpdu_gw_pp_message(const kzr_sms_tpdu_msg* msg, kzr_sms_msg_record* r) {
  const kzr_sms_codec_gw_pp& pp = msg->u.gw_pp;
  // Each type fills only the fields it has, and an unknown type leaves the record unchanged.
  switch (pp.tpdu_type) {
    case E_KZR_SMS_TPDU_DELIVER: {
      const kzr_sms_codec_deliver& d = pp.u.deliver;
      r->time = secs_of(d.sc_time);
      r->timezone = d.sc_time.timezone;
      if (g_sms_data.cfg_data.transfer_to_timezone_0) {
        // The zone counts quarter hours of 900 seconds, so a stamp at zone 8, two hours ahead,
        // moves back by 7200 seconds; a negative zone moves it forward. Only delivered messages
        // are shifted: submits and reports keep their local time and zone.
        r->time = static_cast<uint32_t>(static_cast<int64_t>(r->time) - 900 * r->timezone);
        r->timezone = 0;
      }
      kzr_sms_address_to_number(r->number, &d.originator);
      fill_text(d.user_data, d.coding.alphabet, r);
      fill_concat(d.user_data, r);
      r->pid = d.protocol_id;
      r->msg_class = d.coding.class_code;
      break;
    }
    case E_KZR_SMS_TPDU_SUBMIT: {
      const kzr_sms_codec_submit& s = pp.u.submit;
      kzr_sms_address_to_number(r->number, &s.destination);
      fill_text(s.user_data, s.coding.alphabet, r);
      // A submit TPDU has no service-centre stamp. A stored one carries the message's time as its
      // absolute validity time, written by kzr_qmi_wms_fill_pdu_fields, and it is read back from
      // there.
      r->time = secs_of(s.validity.vp_time);
      r->timezone = s.validity.vp_time.timezone;
      fill_concat(s.user_data, r);
      break;
    }
    case E_KZR_SMS_TPDU_STATUS_REPORT: {
      const kzr_sms_codec_status_report& s = pp.u.status_report;
      r->time = secs_of(s.sc_time);
      r->timezone = s.sc_time.timezone;
      kzr_sms_address_to_number(r->number, &s.recipient);
      fill_text(s.user_data, s.coding.alphabet, r);
      r->message_id = static_cast<uint16_t>(s.msg_ref);
      fill_concat(s.user_data, r);
      r->tp_mr = s.msg_ref;
      r->discharge_time = secs_of(s.discharge_time);
      r->tp_status = static_cast<uint8_t>(s.tp_status);
      r->report_type = report_type_of(s.tp_status);
      r->sms_report = 1;
      break;
    }
    default:
      break;
  }
}

void kzr_sms_address_to_number(char* number, const kzr_sms_codec_address* address) {
  if (!number || !address) return;
  size_t n = 0, room = KZR_SMS_NUMBER_SIZE - 1;
  if (address->number_type == 1) number[n++] = '+';
  // Capped at the size of the digit array, whatever count the address states.
  uint32_t count =
      address->digit_count < sizeof address->digits ? address->digit_count : sizeof address->digits;
  for (uint32_t i = 0; i < count && n < room; i++) {
    uint8_t d = address->digits[i];
    // Digits arrive either as values or as characters: 5 becomes '5', and a '5' stays as it is.
    // The digits 1, 2, 3 with number type 1 give "+123".
    number[n++] = static_cast<char>(d <= 9 ? '0' + d : d);
  }
  number[n] = '\0';
  if ((address->number_type == 1 ? 1 : 0) + count > room) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "address of %u digits cut to %zu characters\n", count, room);
  }
}

// Returns 1 when the number is usable and 0 when it is refused. An empty number is accepted and
// leaves the address as the caller prepared it.
int kzr_sms_fill_pdu_address(const char* number, kzr_sms_codec_address* address) {
  if (!number || !address) return 0;
  size_t len = strnlen(number, KZR_SMS_NUMBER_SIZE);
  if (len == 0) return 1;
  // The number comes back into a record's field, which keeps 20 characters and a NUL.
  if (len >= KZR_SMS_NUMBER_SIZE) return 0;
  bool plus = number[0] == '+';
  const char* digits = number + (plus ? 1 : 0);
  size_t count = len - (plus ? 1 : 0);
  for (size_t i = 0; i < count; i++) {
    // A plus is allowed only in front; any other character that is not a digit refuses the whole
    // number.
    if (digits[i] < '0' || digits[i] > '9') return 0;
  }
  address->digit_mode = 0;
  address->number_mode = 1u << 28;
  address->number_type = plus ? 1 : 0;
  address->number_plan = 1;
  address->digit_count = static_cast<uint8_t>(count);
  // Copied as characters and not as digit values; kzr_sms_address_to_number accepts both forms.
  std::memcpy(address->digits, digits, count);
  return 1;
}

int kzr_sms_fill_pdu_user_data(const uint8_t* data, uint16_t len, uint16_t ref, uint8_t seq,
                               uint8_t total, uint8_t alphabet, kzr_sms_codec_submit* submit) {
  if (!submit || (len && !data) || alphabet > 2) return 0;
  // A draft gets the header even when it has a single part, because the reference that marks it as
  // a draft has no other place in the TPDU.
  bool header = total > 1 || ref == KZR_SMS_REF_DRAFT;
  // The length counts septets for alphabet 0 and octets for the others. The limits are 160 or,
  // with a header, 153 septets, and 140 or 134 octets. Longer data is refused and not cut, so the
  // caller must split it beforehand.
  uint16_t room = alphabet == 0 ? kUdSeptets - (header ? kConcatHeaderSeptets : 0)
                                : kUdOctets - (header ? kConcatHeaderOctets : 0);
  if (len > room) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "user data of %u units over %u\n", len, room);
    return 0;
  }
  submit->coding = {};
  submit->coding.class_code = 4;
  submit->coding.alphabet = alphabet;
  kzr_sms_codec_user_data& ud = submit->user_data;
  ud.text_len = len;
  if (len) std::memcpy(ud.text, data, len);
  ud.header_count = 0;
  if (header) {
    ud.header_count = 1;
    ud.headers[0].iei = kIeConcat8;
    // Only the low eight bits of the reference are written: 0x1234 goes out as 0x34.
    ud.headers[0].ie.concat8 = {static_cast<uint8_t>(ref & 0xFF), total, seq};
  }
  submit->reject_dup = 0;
  submit->reply_path = 0;
  submit->has_udh = header ? 1 : 0;
  submit->msg_ref = 1;
  submit->protocol_id = 0;
  return 1;
}

namespace {

kzr_sms_codec_time stamp_of(uint32_t time) {
  kzr_qmi_timestamp ts = {};
  kzr_qmi_secs_to_timestamp(time, &ts);
  return {ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, 0};
}

}  // namespace

// Sends the time through the seven-octet stamp and back, which gives the value a message stored
// with this time yields when it is decoded. A time that cannot be encoded is returned unchanged.
uint32_t sms_stored_time(uint32_t time) {
  const kzr_sms_codec_time stamp = stamp_of(time);
  uint8_t octets[7] = {};
  kzr_sms_codec_time read = {};
  if (kzr_sms_codec_encode_timestamp(&stamp, octets) == 0) return time;
  (void)kzr_sms_codec_decode_timestamp(octets, &read);  // always the seven octets given
  return secs_of(read);
}

int kzr_qmi_wms_fill_pdu_fields(uint8_t /*total*/, uint16_t /*ref*/, uint32_t time, int for_send,
                                uint8_t status_report, kzr_sms_codec_gw_pp* gw_pp) {
  if (!gw_pp) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sms fill invalid pdu fields!");
    return 0;
  }
  if (gw_pp->tpdu_type != E_KZR_SMS_TPDU_SUBMIT) return 1;
  kzr_sms_codec_submit& s = gw_pp->u.submit;
  s.report_request = status_report;
  // A message to be sent carries the relative validity chosen in the settings; one to be stored
  // carries its own time in that field instead.
  if (for_send) {
    s.validity.vp_format = 2;
    kzr_sms_codec_decode_relative_vp(g_sms_data.user_data.validity_period, &s.validity.vp_time);
  } else {
    s.validity.vp_format = 3;
    s.validity.vp_time = stamp_of(time);
  }
  return 1;
}

int kzr_sms_encode_submit_tpdu(const char* number, const uint8_t* data, uint16_t len,
                               kzr_sms_client_message* out, uint16_t ref, uint8_t total,
                               uint8_t seq, uint8_t status_report, uint8_t alphabet, uint32_t time,
                               int for_send) {
  if (!out) return -1;
  auto msg = std::make_unique<kzr_sms_tpdu_msg>();
  msg->format = E_KZR_SMS_FMT_GW_PP;
  // Must be set before the validity fields are filled, since kzr_qmi_wms_fill_pdu_fields accepts
  // any other type without writing anything.
  msg->u.gw_pp.tpdu_type = E_KZR_SMS_TPDU_SUBMIT;
  kzr_sms_codec_submit& s = msg->u.gw_pp.u.submit;
  if (!kzr_sms_fill_pdu_address(number, &s.destination)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "destination of %zu characters refused\n",
                number ? strnlen(number, KZR_SMS_NUMBER_SIZE) : 0);
    return -1;
  }
  if (!kzr_sms_fill_pdu_user_data(data, len, ref, seq, total, alphabet, &s) ||
      !kzr_qmi_wms_fill_pdu_fields(total, ref, time, for_send, status_report, &msg->u.gw_pp)) {
    return -1;
  }
  kzr_sms_tpdu_raw raw = {};
  int rc = kzr_sms_codec_encode(msg.get(), &raw);
  // An empty or oversized result counts as a failure even when the codec reports success.
  if (rc != E_KZR_SMS_CODEC_OK || raw.data_len == 0 || raw.data_len > sizeof raw.data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "encode submit failed: %d\n", rc);
    return -1;
  }
  // Written only after the encoding succeeded, so every -1 return leaves the caller's message
  // untouched.
  out->is_broadcast = 0;
  out->raw_ts_data = raw;
  return 0;
}
