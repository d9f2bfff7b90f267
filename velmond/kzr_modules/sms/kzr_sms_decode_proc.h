// Between the modem's raw messages and the message record: decoding what the modem stored or
// handed over (number, UTF-8 text, time, concatenation, PID and class, report fields), and
// building the SMS-SUBMIT TPDU of a message to send or to store. No state of its own; the codec
// serialises its work with its own lock.
#pragma once

#include <cstdint>

#include "kzr_sms_codec.h"
#include "kzr_sms_list_proc.h"

// A raw message as the modem's raw read returns it.
struct kzr_sms_raw_message {
  uint32_t tag_type;
  uint32_t format;
  uint32_t data_len;
  uint8_t data[KZR_SMS_CODEC_DATA_MAX];
};

// What the submit builder hands to the modem client: only the raw TPDU is used.
struct kzr_sms_client_message {
  uint32_t message_mode;
  uint32_t tag_type;
  uint32_t storage_type;
  uint32_t storage_index;
  uint8_t is_broadcast;
  kzr_sms_codec_address sc_address;
  kzr_sms_tpdu_raw raw_ts_data;
};

// Decode into a record cleared by the caller apart from the fields it set (tag, format, storage,
// mode, index, msg id). The tag chooses the TPDU type: 0 and 1 SMS-DELIVER, 2 and 3 SMS-SUBMIT,
// 4 SMS-STATUS-REPORT. 0, or -1 (record untouched) for data that cannot hold a TPDU.
// A stored message begins with the service-centre address.
[[nodiscard]] int kzr_sms_decode_stored_message(const kzr_sms_raw_message* raw, uint32_t tag,
                                                kzr_sms_msg_record* record);
// Why a message handed over directly was not taken.
enum kzr_sms_transfer_fault {
  E_KZR_SMS_TRANSFER_OK = 0,
  E_KZR_SMS_TRANSFER_EMPTY,      // no octet at all
  E_KZR_SMS_TRANSFER_TYPE,       // its TP-MTI names neither a message nor a status report
  E_KZR_SMS_TRANSFER_FIELDS,     // a field runs past its end
  E_KZR_SMS_TRANSFER_USER_DATA,  // its user data does not fit its lengths
  E_KZR_SMS_TRANSFER_ANSWERED,   // a status report filed on its copy already
  E_KZR_SMS_TRANSFER_COPY_FULL,  // a status report on a copy that holds as many as it keeps
};
// A message handed over directly, decoded as what it says it is: an SMS-DELIVER (tag 0) or, only
// when its TP-MTI says so, an SMS-STATUS-REPORT (tag 4), into *tag; and only when every field and
// the user data are whole. A format other than GSM/UMTS point-to-point is a message.
[[nodiscard]] kzr_sms_transfer_fault kzr_sms_decode_transfer_message(const kzr_sms_raw_message* raw,
                                                                     kzr_sms_msg_record* record,
                                                                     uint32_t* tag);
void kzr_qmi_decode_tpdu_gw_pp_message(const kzr_sms_tpdu_msg* msg, kzr_sms_msg_record* record);
// The address as text into `number` (KZR_SMS_NUMBER_SIZE bytes, always terminated): "+" for an
// international number, then the digits; a longer address keeps its first 20 characters.
void kzr_sms_address_to_number(char* number, const kzr_sms_codec_address* address);

// Builds the SMS-SUBMIT of one part into out (cleared by the caller). `data` holds septets (one
// per octet) for alphabet 0, octets for 1 and 2. for_send 1 gives the relative validity of the
// settings, 0 an absolute validity carrying `time`. 0, or -1 when the number or the user data
// cannot be sent (nothing usable is left in out).
[[nodiscard]] int kzr_sms_encode_submit_tpdu(const char* number, const uint8_t* data, uint16_t len,
                                             kzr_sms_client_message* out, uint16_t ref,
                                             uint8_t total, uint8_t seq, uint8_t status_report,
                                             uint8_t alphabet, uint32_t time, int for_send);
// 1, or 0 for a null pointer, a character other than a digit after an optional "+", or more
// characters than a record's number holds. An empty text gives 1 and writes nothing.
[[nodiscard]] int kzr_sms_fill_pdu_address(const char* number, kzr_sms_codec_address* address);
// 1, or 0 for a null record or user data that does not fit one TPDU once packed.
[[nodiscard]] int kzr_sms_fill_pdu_user_data(const uint8_t* data, uint16_t len, uint16_t ref,
                                             uint8_t seq, uint8_t total, uint8_t alphabet,
                                             kzr_sms_codec_submit* submit);
// The time a message written with that time reads back as from the store: the listed copy carries
// it, so that a load lists the message where it stood. Times the stamp cannot hold (before 2000,
// or none) read back otherwise.
[[nodiscard]] uint32_t sms_stored_time(uint32_t time);
[[nodiscard]] int kzr_qmi_wms_fill_pdu_fields(uint8_t total, uint16_t ref, uint32_t time,
                                              int for_send, uint8_t status_report,
                                              kzr_sms_codec_gw_pp* gw_pp);
