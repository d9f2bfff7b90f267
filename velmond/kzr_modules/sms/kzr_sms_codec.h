// SMS transport codec: GSM/WCDMA point-to-point TPDUs, cell-broadcast pages, CDMA bearer data and
// the CDMA transport layer, between their octets and plain records. A leaf: it calls nothing but
// the C library and logs nothing. Text stays as carried (7-bit user data one septet per octet);
// alphabet conversion lives in kzr_sms_coding_proc.
#pragma once

#include <cstddef>
#include <cstdint>

// Message formats.
enum {
  // The order matters: both entries send formats up to E_KZR_SMS_FMT_MWI to the CDMA coders with
  // one comparison, so a GSM format numbered below that limit would be coded as bearer data.
  E_KZR_SMS_FMT_CDMA = 0,
  E_KZR_SMS_FMT_IS91_CLI = 1,
  E_KZR_SMS_FMT_IS91_VOICE_MAIL = 2,
  E_KZR_SMS_FMT_IS91_SMS = 3,
  E_KZR_SMS_FMT_CDMA_NOCHECK = 4,
  E_KZR_SMS_FMT_MWI = 5,
  E_KZR_SMS_FMT_GW_PP = 6,
  E_KZR_SMS_FMT_GW_CB = 7,
};

// TPDU types of format 6.
enum {
  // The TPDU's own type field has two bits whose meaning depends on the direction, and a report's
  // octets do not name acknowledgement or error. These numbers carry that difference and choose
  // the member of kzr_sms_codec_gw_pp.
  E_KZR_SMS_TPDU_DELIVER = 0,
  E_KZR_SMS_TPDU_DELIVER_REPORT_ACK = 1,
  E_KZR_SMS_TPDU_DELIVER_REPORT_ERROR = 2,
  E_KZR_SMS_TPDU_SUBMIT = 3,
  E_KZR_SMS_TPDU_SUBMIT_REPORT_ACK = 4,
  E_KZR_SMS_TPDU_SUBMIT_REPORT_ERROR = 5,
  E_KZR_SMS_TPDU_STATUS_REPORT = 6,
  E_KZR_SMS_TPDU_COMMAND = 7,
};

// Result codes.
enum {
  // Zero is success. The entries themselves return E_KZR_SMS_CODEC_NO_ARG for a null pointer,
  // before taking the lock, and E_KZR_SMS_CODEC_BAD_FORMAT for a format above 7; other results
  // come from the coders.
  E_KZR_SMS_CODEC_OK = 0,
  E_KZR_SMS_CODEC_BAD_FORMAT = 5,
  E_KZR_SMS_CODEC_BAD_IS91 = 6,
  E_KZR_SMS_CODEC_NO_ARG = 8,
  E_KZR_SMS_CODEC_BAD_FIELD = 100,
  E_KZR_SMS_CODEC_TOO_LONG = 101,
  E_KZR_SMS_CODEC_BAD_VALUE = 102,
  E_KZR_SMS_CODEC_NO_PARAM = 103,
  E_KZR_SMS_CODEC_BAD_TYPE = 200,
  E_KZR_SMS_CODEC_BAD_VPF = 201,
  E_KZR_SMS_CODEC_BAD_PAGE = 202,
};

// Sizes both the encoded message and the decoded text, so a length held in one octet cannot point
// past either array.
#define KZR_SMS_CODEC_DATA_MAX 255
#define KZR_SMS_CODEC_MAX_IE 7
#define KZR_SMS_CODEC_MAX_DIGITS 48
#define KZR_SMS_CODEC_MAX_CMD_DATA 157
#define KZR_SMS_CODEC_CDMA_UD_MAX 229

// Encoded message.
struct kzr_sms_tpdu_raw {
  // The caller sets it before decoding, as it picks the coder. The encode entry fills it from the
  // message, also when the coder fails, so a set format does not prove that data holds a message.
  uint32_t format;
  uint32_t tpdu_type;
  // Octets used in data. The field can count far beyond the array, so whoever fills the record
  // must keep it within KZR_SMS_CODEC_DATA_MAX.
  uint32_t data_len;
  uint8_t data[KZR_SMS_CODEC_DATA_MAX];
};

struct kzr_sms_codec_address {
  uint32_t digit_mode;  // 0: 4-bit digit codes, 1: 8-bit characters
  uint32_t number_mode;
  uint32_t number_type;
  uint32_t number_plan;
  // Entries used in digits, at most KZR_SMS_CODEC_MAX_DIGITS. An 11-digit number takes 11 entries
  // here, though a GSM address packs it into 6 octets.
  uint8_t digit_count;
  uint8_t digits[KZR_SMS_CODEC_MAX_DIGITS];
};

// Six BCD octets (tens digit high) and a binary zone in quarter hours, -79 to 79. Also holds
// durations.
struct kzr_sms_codec_time {
  // Two digits without the century: 2024 is 0x24, not 24. Convert with kzr_sms_codec_bcd_to_int
  // before any arithmetic.
  uint8_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  // Signed quarter hours: two hours ahead of UTC is 8 and five hours behind is -20. The limit of
  // 79 is 19 hours 45 minutes.
  int8_t timezone;
};
// Stops the build when a field is widened or added; the seven one-byte fields match the seven
// octets of a GSM timestamp in number.
static_assert(sizeof(kzr_sms_codec_time) == 7);

struct kzr_sms_codec_dcs {
  // Class 0 is a real class (shown at once), so no class needs its own value. A zeroed record
  // therefore says class 0, and a message without a class must set 4.
  uint32_t class_code;  // 0-3, 4 none
  uint8_t compressed;
  uint32_t alphabet;  // 0 GSM 7-bit, 1 8-bit, 2 UCS-2
  uint32_t indication_group;
  // Within a message-waiting group, 0 means that the indicator is to be cleared, not that there is
  // no indication.
  uint8_t indication_active;
  uint32_t indication_type;
  uint8_t dcs_octet;
};

struct kzr_sms_codec_validity {
  // The numbers equal the two TP-VPF bits of a submit's first octet. In this order the validity
  // field takes 0, 7, 1 or 7 octets, so a wrong value shifts the user data behind it.
  uint32_t vp_format;  // 0 none, 1 enhanced, 2 relative, 3 absolute
  // Holds a length of time for a relative period and a date for an absolute one; vp_format must be
  // read first to tell which.
  kzr_sms_codec_time vp_time;
};

// User data header elements.
struct kzr_sms_codec_ie_concat8 {
  // Parts of one message share the reference and the total, and seq_num starts at 1: the second of
  // three has 2 and 3. The reference repeats after 256 messages, so it identifies a message only
  // together with its sender.
  uint8_t msg_ref, total_parts, seq_num;
};
struct kzr_sms_codec_ie_special_sms {
  uint32_t indication_group;
  uint32_t indication_type;
  uint8_t msg_count;
};
struct kzr_sms_codec_ie_port8 {
  uint8_t dest_port, orig_port;
};
// Plain numbers in the machine's byte order, while the element carries the high octet first; the
// struct cannot be copied straight from or to the octets.
struct kzr_sms_codec_ie_port16 {
  uint16_t dest_port, orig_port;
};
// Joins parts as the 8-bit form does. The two kinds of reference are separate: 5 here and 5 there
// do not name the same message.
struct kzr_sms_codec_ie_concat16 {
  uint16_t msg_ref;
  uint8_t total_parts, seq_num;
};
struct kzr_sms_codec_ie_text_format {
  // Both count characters of the text, not octets. A format_len of 0 makes the format the default
  // for the text.
  uint8_t start_pos, format_len;
  uint32_t alignment, font_size;
  // The colour octet of the element is optional. With has_colour 0, fg_colour and bg_colour carry
  // no meaning.
  uint8_t bold, italic, underlined, strikethrough, has_colour;
  uint32_t fg_colour, bg_colour;
};
// One shape serves two elements; the iei beside the union tells a sound from an animation.
struct kzr_sms_codec_ie_predef {
  uint8_t position, number;  // sound_num or anim_num
};
// A sound varies in length and so needs data_len, unlike the large and small objects below, whose
// size is fixed by their kind.
struct kzr_sms_codec_ie_user_sound {
  uint8_t data_len, position;
  uint8_t data[128];
};
struct kzr_sms_codec_ie_large_object {  // large animation and large picture
  uint8_t position;
  // A picture of 32 by 32 pixels is 1024 bits, or 128 octets; an animation of four 16 by 16 frames
  // takes the same.
  uint8_t data[128];
};
struct kzr_sms_codec_ie_small_object {  // small animation and small picture
  uint8_t position;
  // A quarter of the large form: one picture of 16 by 16 pixels, or four frames of 8 by 8, is 32
  // octets.
  uint8_t data[32];
};
struct kzr_sms_codec_ie_var_picture {
  uint8_t position;
  // One row can be 134 * 8 = 1072 pixels wide, too much for 8 bits. The octets used are width / 8
  // * height, so 24 by 16 pixels take 48, and the product must stay within data.
  uint16_t width;  // pixels: up to 134 octets of eight pixels each
  uint8_t height;
  uint8_t data[134];
};
struct kzr_sms_codec_ie_ext_object {
  uint8_t data_len;
  uint8_t data[131];
  // The object's reference, length, control, type and position travel in its first segment; later
  // ones carry data alone. Check is_first before using those fields.
  uint8_t is_first, obj_ref;
  // Length of the whole object, which may span several messages; data_len counts this segment.
  uint16_t obj_len;
  uint8_t obj_control;
  uint32_t obj_type;
  uint16_t obj_position;
};
struct kzr_sms_codec_ie_value {  // user prompt indicator, RFC 822 header length
  uint8_t value;
};
// Holds an element that has no record of its own as plain octets, under its identifier.
struct kzr_sms_codec_ie_other {
  uint32_t id;
  uint8_t data_len;
  uint8_t data[226];
};

struct kzr_sms_codec_ie {
  // Names the valid member of ie. Several members share a type, so the type used to read one
  // proves nothing about which element was present.
  uint32_t iei;
  union {
    kzr_sms_codec_ie_concat8 concat8;
    kzr_sms_codec_ie_special_sms special_sms;
    kzr_sms_codec_ie_port8 port8;
    kzr_sms_codec_ie_port16 port16;
    kzr_sms_codec_ie_concat16 concat16;
    kzr_sms_codec_ie_text_format text_format;
    kzr_sms_codec_ie_predef predef_sound;
    kzr_sms_codec_ie_user_sound user_sound;
    kzr_sms_codec_ie_predef predef_anim;
    kzr_sms_codec_ie_large_object large_anim;
    kzr_sms_codec_ie_small_object small_anim;
    kzr_sms_codec_ie_large_object large_picture;
    kzr_sms_codec_ie_small_object small_picture;
    kzr_sms_codec_ie_var_picture var_picture;
    kzr_sms_codec_ie_value user_prompt;
    kzr_sms_codec_ie_ext_object ext_object;
    kzr_sms_codec_ie_value rfc822;
    kzr_sms_codec_ie_other other;
  } ie;
};

struct kzr_sms_codec_user_data {
  // Entries of headers in use. It can be lower than the number of elements received, so encoding a
  // decoded message again may give a shorter header.
  uint8_t header_count;
  // Each element has room for the largest member of the union, which brings one user data record
  // to nearly 2 KB; pass it by pointer, as the coders do.
  kzr_sms_codec_ie headers[KZR_SMS_CODEC_MAX_IE];
  uint16_t text_len;  // septets for the 7-bit alphabet, octets otherwise
  // Not a C string: code 0 is "@" in the GSM alphabet and the high octet of many UCS-2 characters.
  // Take the length from text_len.
  uint8_t text[KZR_SMS_CODEC_DATA_MAX];
  // Decoding: 1 when TP-UDL or the header does not fit the octets that carry them, or octets
  // follow the user data (or, without it, the TPDU's last field). What could be read is kept.
  uint8_t damaged;
};

// TPDU records.
struct kzr_sms_codec_deliver {
  // has_udh must be known before the user data is read, because nothing in the octets themselves
  // tells a header from text.
  uint8_t more_waiting, reply_path, has_udh, report_indication;
  // A sender can be a name instead of a number, which number_type tells, so digits is not always
  // something that can be dialled.
  kzr_sms_codec_address originator;
  uint32_t protocol_id;
  kzr_sms_codec_dcs coding;
  kzr_sms_codec_time sc_time;
  kzr_sms_codec_user_data user_data;
};
struct kzr_sms_codec_deliver_report_ack {
  uint8_t has_udh;
  // Its low three bits say whether the protocol id, the coding and the user data are present: 0x03
  // means the first two and no text. Fields whose bit is clear hold nothing from the message. The
  // other reports use it alike.
  uint32_t param_ind;
  uint32_t protocol_id;
  kzr_sms_codec_dcs coding;
  kzr_sms_codec_user_data user_data;
};
struct kzr_sms_codec_deliver_report_error {
  uint8_t has_udh;
  uint32_t failure_cause;
  uint32_t param_ind;
  uint32_t protocol_id;
  kzr_sms_codec_dcs coding;
  kzr_sms_codec_user_data user_data;
};
struct kzr_sms_codec_submit {
  uint8_t reject_dup, reply_path, has_udh, report_request;
  // One octet in the TPDU despite the wider field, so the value must stay within 0 to 255.
  uint32_t msg_ref;
  kzr_sms_codec_address destination;
  uint32_t protocol_id;
  kzr_sms_codec_dcs coding;
  // vp_format also sets bits in the first octet, far from the period itself, so the two must be
  // set together.
  kzr_sms_codec_validity validity;
  kzr_sms_codec_user_data user_data;
};
struct kzr_sms_codec_submit_report_ack {
  uint8_t has_udh;
  kzr_sms_codec_time sc_time;
  uint32_t param_ind;
  uint32_t protocol_id;
  kzr_sms_codec_dcs coding;
  kzr_sms_codec_user_data user_data;
};
struct kzr_sms_codec_submit_report_error {
  uint8_t has_udh;
  uint32_t failure_cause;
  kzr_sms_codec_time sc_time;
  uint32_t param_ind;
  uint32_t protocol_id;
  kzr_sms_codec_dcs coding;
  kzr_sms_codec_user_data user_data;
};
struct kzr_sms_codec_status_report {
  uint8_t has_udh, more_waiting, report_qualifier;
  // The reference of the submit reported on. It repeats after 256 messages, so match the recipient
  // as well before marking anything delivered.
  uint32_t msg_ref;
  kzr_sms_codec_address recipient;
  kzr_sms_codec_time sc_time;
  // The delivery time when tp_status tells of success, otherwise the time of the last attempt.
  kzr_sms_codec_time discharge_time;
  // Not a plain success flag: 0x00 to 0x1F are completed, 0x20 to 0x3F mean the centre is still
  // trying, and 0x40 to 0x7F mean it has given up. A value of 0x30 is therefore not final.
  uint32_t tp_status;
  uint32_t param_ind;
  uint32_t protocol_id;
  kzr_sms_codec_dcs coding;
  kzr_sms_codec_user_data user_data;
};
struct kzr_sms_codec_command {
  uint8_t has_udh, report_request;
  uint32_t msg_ref;
  uint32_t protocol_id;
  uint32_t command_type;
  // The reference of the earlier submit the command acts on, while msg_ref numbers the command
  // itself.
  uint32_t msg_number;
  kzr_sms_codec_address destination;
  uint8_t cmd_data_len;
  uint8_t cmd_data[KZR_SMS_CODEC_MAX_CMD_DATA];
};

struct kzr_sms_codec_gw_pp {
  // Decides which member of u is valid, so set it before filling the union and check it before
  // reading.
  uint32_t tpdu_type;
  union {
    kzr_sms_codec_deliver deliver;
    kzr_sms_codec_deliver_report_ack deliver_report_ack;
    kzr_sms_codec_deliver_report_error deliver_report_error;
    kzr_sms_codec_submit submit;
    kzr_sms_codec_submit_report_ack submit_report_ack;
    kzr_sms_codec_submit_report_error submit_report_error;
    kzr_sms_codec_status_report status_report;
    kzr_sms_codec_command command;
  } u;
};

// Cell broadcast.
struct kzr_sms_codec_cb_dcs {
  uint32_t coding_group;  // 0 understood, 1 group 0xE0-0xEF, 2 reserved
  uint32_t class_code;
  uint8_t compressed;
  uint32_t alphabet;
  uint32_t language;  // 15 unspecified, 16 given in the content
  // Concerns language 16, where the page's text rather than the coding octet names the language;
  // this is why kzr_sms_codec_decode_cb_dcs takes the content too.
  uint8_t lang_chars[3];
  uint8_t dcs_octet;
};
struct kzr_sms_codec_cb_page {
  uint16_t message_id;
  kzr_sms_codec_cb_dcs cb_coding;
  uint8_t total_pages;
  // Counts from 1 and shares one octet with total_pages, four bits each, so a message has at most
  // 15 pages.
  uint8_t page_number;
  uint32_t geo_scope;
  uint16_t message_code;
  uint8_t update_number;
  // The same 16 bits as geo_scope (2), message_code (10) and update_number (4), from the top:
  // 0x4123 is scope 1, code 0x012, update 3. Change them together or the record contradicts
  // itself.
  uint16_t serial_number;
  kzr_sms_codec_user_data user_data;
};

// CDMA bearer data.
#define KZR_SMS_CODEC_SCPT_MAX 5
#define KZR_SMS_CODEC_SCPT_CHARS 30
struct kzr_sms_codec_scpt_entry {
  uint32_t operation_code;
  uint32_t category;
  uint32_t language;
  uint32_t max_messages;
  uint32_t alert_option;
  uint8_t char_count;
  uint8_t chars[KZR_SMS_CODEC_SCPT_CHARS];
};
struct kzr_sms_codec_scpt_data {
  // One encoding covers the text of all entries, so entries in different encodings cannot share a
  // record.
  uint32_t encoding;
  uint8_t entry_count;
  kzr_sms_codec_scpt_entry entries[KZR_SMS_CODEC_SCPT_MAX];
};
struct kzr_sms_codec_scpt_result_entry {
  uint32_t category;
  uint32_t language;
  uint32_t result;
};
struct kzr_sms_codec_scpt_result {
  uint8_t entry_count;
  kzr_sms_codec_scpt_result_entry entries[KZR_SMS_CODEC_SCPT_MAX];
};

// Mask bits of the bearer data subparameters.
enum {
  // These are bit positions, not masks: a message id with user data gives (1 << 0) | (1 << 1) = 3.
  // The transport layer's values further down are ready masks and must not be shifted.
  KZR_SMS_BD_MSG_ID = 0,
  KZR_SMS_BD_USER_DATA = 1,
  KZR_SMS_BD_USER_RESP = 2,
  KZR_SMS_BD_MC_TIME = 3,
  KZR_SMS_BD_VP_ABS = 4,
  KZR_SMS_BD_VP_REL = 5,
  KZR_SMS_BD_DEFER_ABS = 6,
  KZR_SMS_BD_DEFER_REL = 7,
  KZR_SMS_BD_PRIORITY = 8,
  KZR_SMS_BD_PRIVACY = 9,
  KZR_SMS_BD_REPLY_OPT = 10,
  KZR_SMS_BD_NUM_MSG = 11,
  KZR_SMS_BD_ALERT = 12,
  KZR_SMS_BD_LANGUAGE = 13,
  KZR_SMS_BD_CALLBACK = 14,
  KZR_SMS_BD_DISPLAY_MODE = 15,
  KZR_SMS_BD_SCPT_DATA = 16,
  KZR_SMS_BD_SCPT_RESULT = 17,
  KZR_SMS_BD_DEPOSIT_INDEX = 18,
  KZR_SMS_BD_MSG_STATUS = 19,
  KZR_SMS_BD_EXT55 = 28,
  KZR_SMS_BD_EXT56 = 29,
  KZR_SMS_BD_OTHER = 30,
};

// Unlike the GSM records this is no union: any mix of subparameters can be present at once, and
// param_mask tells which fields count. A field whose bit is clear must not be read as a received
// zero.
struct kzr_sms_codec_bearer_data {
  uint32_t param_mask;
  uint32_t message_type;
  uint32_t message_id;
  uint8_t has_udh;
  uint8_t header_count;
  kzr_sms_codec_ie headers[KZR_SMS_CODEC_MAX_IE];
  uint32_t ud_encoding;
  uint32_t is91_type;
  // Can count to 255 while ud_data ends at KZR_SMS_CODEC_CDMA_UD_MAX, so a new length has to be
  // checked against the array.
  uint8_t ud_len;
  uint8_t ud_pad_bits;
  uint8_t ud_data[KZR_SMS_CODEC_CDMA_UD_MAX];
  uint8_t ud_num_fields;
  uint8_t user_response;
  kzr_sms_codec_time mc_time;
  kzr_sms_codec_time vp_absolute;
  // The relative fields hold durations and the absolute ones dates in the same type, so the two
  // cannot be compared directly.
  kzr_sms_codec_time vp_relative;
  kzr_sms_codec_time deferred_absolute;
  kzr_sms_codec_time deferred_relative;
  uint32_t priority;
  uint32_t privacy;
  uint8_t user_ack_req, dak_req, read_ack_req;
  uint8_t num_messages;
  uint32_t alert_priority;
  uint32_t lang_code;
  kzr_sms_codec_address callback;
  uint32_t display_mode;
  uint32_t display_extra;
  uint32_t status_class;
  uint32_t status_code;
  uint32_t deposit_index;
  // This, scpt_result and other are pointers: assigning the record copies no entries, and what
  // they point to must outlive every copy that is still read.
  kzr_sms_codec_scpt_data* scpt_data;
  kzr_sms_codec_scpt_result* scpt_result;
  uint8_t ext55_octets[4];
  uint8_t ext55_last;
  uint8_t ext56_octet;
  uint8_t other_size;
  uint8_t other_count;
  uint8_t* other;
};

// Decoded message.
struct kzr_sms_tpdu_msg {
  // Chooses the member of u, with formats 0 to 5 sharing cdma. The decode entry writes it even
  // after an error, and an unknown format leaves u untouched, so test the result before reading u.
  uint32_t format;
  union {
    kzr_sms_codec_gw_pp gw_pp;
    kzr_sms_codec_cb_page gw_cb;
    kzr_sms_codec_bearer_data cdma;
  } u;
};

// CDMA transport layer.
enum {
  // Ready masks for param_mask: teleservice, address and bearer data together are 0x1 | 0x4 |
  // 0x100 = 0x105.
  KZR_SMS_TL_TELESERVICE = 0x1,
  KZR_SMS_TL_CATEGORY = 0x2,
  KZR_SMS_TL_ADDRESS = 0x4,
  KZR_SMS_TL_SUBADDRESS = 0x8,
  KZR_SMS_TL_REPLY = 0x40,
  KZR_SMS_TL_CAUSE = 0x80,
  KZR_SMS_TL_BEARER = 0x100,
};
// This and the next value lie above 65535, the largest identifier the 16-bit teleservice field can
// carry, so neither can be mistaken for a received one.
#define KZR_SMS_TELESERVICE_BROADCAST 327680u
#define KZR_SMS_TELESERVICE_NONE 268435455u

struct kzr_sms_codec_subaddress {
  uint32_t sub_type;
  uint8_t odd;
  uint8_t digit_count;
  uint8_t digits[KZR_SMS_CODEC_MAX_DIGITS];
};
struct kzr_sms_codec_transport {
  uint8_t to_network;
  uint32_t message_type;  // 0 point-to-point, 1 broadcast, 2 acknowledge
  // Tells which of the fields below were present; the highest flag, 0x100, needs nine bits, so 8
  // would not do.
  uint16_t param_mask;
  uint32_t teleservice_id;
  kzr_sms_codec_address address;
  kzr_sms_codec_subaddress subaddress;
  uint8_t reply_seq;
  uint32_t service_category;
  // Repeats the reply_seq of the message being answered, which lets its sender pair the two.
  uint8_t cause_reply_seq;
  // With class 0 (no error) the parameter ends there, and cause_code carries nothing.
  uint32_t error_class;
  uint32_t cause_code;
};
struct kzr_sms_codec_transport_raw {
  uint32_t format;
  uint16_t length;
  uint8_t data[KZR_SMS_CODEC_DATA_MAX];
};
struct kzr_sms_codec_cdma_header {
  uint8_t to_network;
  uint32_t teleservice_id;
  kzr_sms_codec_address address;
  kzr_sms_codec_subaddress subaddress;
  // The client form has flag bytes here in place of a parameter mask.
  uint8_t reply_requested;
  uint8_t has_category;
  uint32_t service_category;
};
struct kzr_sms_codec_cdma_message {
  kzr_sms_codec_cdma_header header;
  // The bearer data, still encoded; reading its text takes a further call of kzr_sms_codec_decode.
  // As raw.format is an input to the message decoder, clearing the record just before that call
  // would lose it.
  kzr_sms_tpdu_raw raw;
};

// Entry points: the only operations that take the codec lock.
[[nodiscard]] int kzr_sms_codec_decode(const kzr_sms_tpdu_raw* raw, kzr_sms_tpdu_msg* msg);
// A coder must not call either entry: the lock is not recursive, so the thread would wait for
// itself. Calling the coders below directly skips the lock.
[[nodiscard]] int kzr_sms_codec_encode(const kzr_sms_tpdu_msg* msg, kzr_sms_tpdu_raw* raw);

// Bit, BCD and septet helpers. Bit offset 0 is the most significant bit of octet 0.
void kzr_sms_codec_put_bits(uint8_t value, uint8_t* buf, uint32_t bit_off, uint32_t width);
void kzr_sms_codec_put_bits_wide(uint16_t value, uint8_t* buf, uint32_t bit_off, uint32_t width);
// A field may cross octets: four bits at offset 6 of 0x03 0x80 are the last two of the first octet
// and the first two of the second, 1110, or 14. The result type limits width to 8.
uint8_t kzr_sms_codec_get_bits(const uint8_t* buf, uint32_t bit_off, uint32_t width);
uint16_t kzr_sms_codec_get_bits_wide(const uint8_t* buf, uint32_t bit_off, uint32_t width);
[[nodiscard]] int kzr_sms_codec_bcd_to_int(uint8_t octet, uint8_t* value);
// Two decimal digits fit one octet, so the value must be below 100: 45 becomes 0x45.
uint8_t kzr_sms_codec_int_to_bcd(uint8_t value);
// DTMF digits as CDMA addresses carry them: '1'-'9' are 1-9, '0' is 10, '*' 11 and '#' 12. Both
// return 1, or 0 at the first character or code outside that set (the ones before it are written).
[[nodiscard]] int kzr_sms_codec_ascii_to_dtmf(const char* text, uint32_t len, uint8_t* out);
// Zero is code 10, so 2, 10, 2, 5 reads "2025".
[[nodiscard]] int kzr_sms_codec_dtmf_to_ascii(const uint8_t* codes, uint32_t len, char* out);
// Packs septets LSB first after `fill` bits (mod 7) of octet 0, which is OR-ed; returns octets.
uint32_t kzr_sms_codec_pack_septets(const uint8_t* septets, uint32_t count, uint32_t fill,
                                    uint32_t max_octets, uint8_t* out);
// Unpacks min(count, max_septets) septets; shift is 0, or 8 minus the fill bits in front.
// Returns the input octets consumed; never writes past the septets asked for.
uint32_t kzr_sms_codec_unpack_septets(const uint8_t* octets, uint32_t count, uint32_t max_septets,
                                      uint32_t shift, uint8_t* out);

// GSM element coders. Decoders take the octets available from `in`.
uint32_t kzr_sms_codec_encode_gw_address(const kzr_sms_codec_address* addr, uint8_t* out);
// The address's first octet counts digits, not octets. Eleven digits fill 6 octets with a filler
// in the last half, and with the length and type octets the address takes 8.
uint32_t kzr_sms_codec_decode_gw_address(const uint8_t* in, uint32_t avail,
                                         kzr_sms_codec_address* addr);
uint32_t kzr_sms_codec_encode_dcs(const kzr_sms_codec_dcs* dcs, uint8_t* out);
// Takes no available length, so the caller must know that the octet is there. 0x00 is the 7-bit
// alphabet without a class, 0x10 the same alphabet with class 0, and 0x08 is UCS-2.
uint32_t kzr_sms_codec_decode_dcs(const uint8_t* in, kzr_sms_codec_dcs* dcs);
uint32_t kzr_sms_codec_encode_timestamp(const kzr_sms_codec_time* t, uint8_t* out);
// Needs seven octets at in, which the caller must ensure. They carry the units digit in the high
// half, so minute 45 arrives as 0x54 and is held as 0x45.
uint32_t kzr_sms_codec_decode_timestamp(const uint8_t* in, kzr_sms_codec_time* t);
uint8_t kzr_sms_codec_encode_relative_vp(const kzr_sms_codec_time* duration);
// Steps grow with the value: up to 143 it is (vp + 1) * 5 minutes, so 11 is one hour; 167 is 12
// hours plus 24 * 30 minutes, one day. A duration between two steps does not survive encoding
// unchanged.
void kzr_sms_codec_decode_relative_vp(uint8_t vp, kzr_sms_codec_time* duration);
uint32_t kzr_sms_codec_encode_validity(const kzr_sms_codec_validity* v, uint8_t* out);
uint32_t kzr_sms_codec_decode_validity(const uint8_t* in, uint32_t avail,
                                       kzr_sms_codec_validity* v);
uint32_t kzr_sms_codec_user_data_size(const kzr_sms_codec_dcs* dcs,
                                      const kzr_sms_codec_user_data* ud);
// Gets no limit for out, so the caller must have checked the size beforehand.
uint32_t kzr_sms_codec_encode_user_data(const kzr_sms_codec_dcs* dcs,
                                        const kzr_sms_codec_user_data* ud, uint8_t* out);
// For the 7-bit alphabet udl counts septets, header included. A 6-octet header is 48 bits, which
// one fill bit rounds up to 7 septets, so a udl of 160 leaves 153 characters.
void kzr_sms_codec_decode_user_data(const kzr_sms_codec_dcs* dcs, uint8_t udl, const uint8_t* in,
                                    uint32_t avail, uint8_t has_udh, kzr_sms_codec_user_data* ud);

// TPDU coders by type, reached through the entries.
[[nodiscard]] int kzr_sms_codec_decode_deliver(const kzr_sms_tpdu_raw* raw,
                                               kzr_sms_codec_deliver* rec);
[[nodiscard]] int kzr_sms_codec_encode_deliver(const kzr_sms_codec_deliver* rec,
                                               kzr_sms_tpdu_raw* raw);
[[nodiscard]] int kzr_sms_codec_decode_deliver_report_ack(const kzr_sms_tpdu_raw* raw,
                                                          kzr_sms_codec_deliver_report_ack* rec);
[[nodiscard]] int kzr_sms_codec_encode_deliver_report_ack(
    const kzr_sms_codec_deliver_report_ack* rec, kzr_sms_tpdu_raw* raw);
[[nodiscard]] int kzr_sms_codec_decode_deliver_report_error(
    const kzr_sms_tpdu_raw* raw, kzr_sms_codec_deliver_report_error* rec);
[[nodiscard]] int kzr_sms_codec_encode_deliver_report_error(
    const kzr_sms_codec_deliver_report_error* rec, kzr_sms_tpdu_raw* raw);
[[nodiscard]] int kzr_sms_codec_decode_submit(const kzr_sms_tpdu_raw* raw,
                                              kzr_sms_codec_submit* rec);
[[nodiscard]] int kzr_sms_codec_encode_submit(const kzr_sms_codec_submit* rec,
                                              kzr_sms_tpdu_raw* raw);
[[nodiscard]] int kzr_sms_codec_decode_submit_report_ack(const kzr_sms_tpdu_raw* raw,
                                                         kzr_sms_codec_submit_report_ack* rec);
[[nodiscard]] int kzr_sms_codec_encode_submit_report_ack(const kzr_sms_codec_submit_report_ack* rec,
                                                         kzr_sms_tpdu_raw* raw);
[[nodiscard]] int kzr_sms_codec_decode_submit_report_error(const kzr_sms_tpdu_raw* raw,
                                                           kzr_sms_codec_submit_report_error* rec);
[[nodiscard]] int kzr_sms_codec_encode_submit_report_error(
    const kzr_sms_codec_submit_report_error* rec, kzr_sms_tpdu_raw* raw);
[[nodiscard]] int kzr_sms_codec_decode_status_report(const kzr_sms_tpdu_raw* raw,
                                                     kzr_sms_codec_status_report* rec);
[[nodiscard]] int kzr_sms_codec_encode_status_report(const kzr_sms_codec_status_report* rec,
                                                     kzr_sms_tpdu_raw* raw);
[[nodiscard]] int kzr_sms_codec_decode_command(const kzr_sms_tpdu_raw* raw,
                                               kzr_sms_codec_command* rec);
[[nodiscard]] int kzr_sms_codec_encode_command(const kzr_sms_codec_command* rec,
                                               kzr_sms_tpdu_raw* raw);
// The entry's target for format 6; it runs with the codec lock held.
[[nodiscard]] int kzr_sms_codec_decode_gw_pp(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_gw_pp* pp);
[[nodiscard]] int kzr_sms_codec_encode_gw_pp(const kzr_sms_codec_gw_pp* pp, kzr_sms_tpdu_raw* raw);

// User data header.
uint32_t kzr_sms_codec_ie_size(const kzr_sms_codec_ie* ie);
// An 8-bit concatenation element takes 5 octets (identifier, length, three values), so UDHL is 5
// and the header 6 with the UDHL octet. The 16-bit form makes that 6 and 7.
uint32_t kzr_sms_codec_udh_size(uint8_t count, const kzr_sms_codec_ie* ies);
// Decodes the header at its UDHL octet, no further than `avail` octets; UDHL, or 0 when the
// header cannot be walked. An element that breaks its own rules is left out of the count alone.
uint32_t kzr_sms_codec_decode_udh(uint32_t gate, const uint8_t* hdr, uint32_t avail,
                                  kzr_sms_codec_user_data* ud);
// Takes the count and the array separately, which also suits the bearer data record, where the
// headers are not inside a kzr_sms_codec_user_data.
uint32_t kzr_sms_codec_decode_udh_into(uint32_t gate, const uint8_t* hdr, uint32_t avail,
                                       uint8_t* count, kzr_sms_codec_ie* ies);
// Writes UDHL and the elements that fit `room` octets; returns UDHL.
uint32_t kzr_sms_codec_encode_udh(uint8_t count, const kzr_sms_codec_ie* ies, uint8_t* out,
                                  uint32_t room);
void kzr_sms_codec_ext_object_first_segment(uint32_t gate, const uint8_t* hdr, uint32_t avail,
                                            uint8_t* is_first);

// Cell broadcast.
[[nodiscard]] int kzr_sms_codec_decode_cb_page(const kzr_sms_tpdu_raw* raw,
                                               kzr_sms_codec_cb_page* page);
[[nodiscard]] int kzr_sms_codec_encode_cb_page(const kzr_sms_codec_cb_page* page,
                                               kzr_sms_tpdu_raw* raw);
// No length is passed: the caller must provide the six header octets, two each for serial number
// and message id and one each for coding and page.
uint32_t kzr_sms_codec_decode_cb_header(const uint8_t* in, kzr_sms_codec_cb_page* page);
uint32_t kzr_sms_codec_encode_cb_header(const kzr_sms_codec_cb_page* page, uint8_t* out);
uint32_t kzr_sms_codec_decode_cb_dcs(uint8_t octet, const uint8_t* content,
                                     kzr_sms_codec_cb_dcs* dcs);

// CDMA bearer data.
[[nodiscard]] int kzr_sms_codec_decode_cdma(const kzr_sms_tpdu_raw* raw,
                                            kzr_sms_codec_bearer_data* bd);
[[nodiscard]] int kzr_sms_codec_decode_bearer_data(const uint8_t* in, uint32_t len, int keep_other,
                                                   kzr_sms_codec_bearer_data* bd);
[[nodiscard]] int kzr_sms_codec_decode_bearer_data_keep_other(const uint8_t* in, uint32_t len,
                                                              kzr_sms_codec_bearer_data* bd);
[[nodiscard]] int kzr_sms_codec_decode_is91_format(const kzr_sms_tpdu_raw* raw,
                                                   kzr_sms_codec_bearer_data* bd);
[[nodiscard]] int kzr_sms_codec_decode_is91(uint32_t type, uint32_t len, const uint8_t* in,
                                            kzr_sms_codec_bearer_data* bd);
// The encode entry calls this for formats 0 to 5 and sets raw->format afterwards, so the choice of
// coding has to come from the fields of bd, not from the format.
[[nodiscard]] int kzr_sms_codec_encode_bearer_data(const kzr_sms_codec_bearer_data* bd,
                                                   kzr_sms_tpdu_raw* raw);
// Builds the IS-91 characters into chars (room for the user data maximum); sets *count.
[[nodiscard]] int kzr_sms_codec_build_is91(const kzr_sms_codec_bearer_data* bd, uint8_t* chars,
                                           uint32_t* count);
uint32_t kzr_sms_codec_scpt_char_bits(uint32_t encoding);
uint32_t kzr_sms_codec_get_ascii7_text(const kzr_sms_codec_bearer_data* bd, uint32_t size,
                                       char* out);

// CDMA transport layer. The decode entry reads the transport format from msg->raw.format.
[[nodiscard]] int kzr_sms_codec_decode_cdma_message(const uint8_t* octets, uint32_t len,
                                                    kzr_sms_codec_cdma_message* msg);
[[nodiscard]] int kzr_sms_codec_encode_cdma_message(const kzr_sms_codec_cdma_message* msg,
                                                    uint8_t* out, uint32_t size, uint32_t* out_len);
// Separates the envelope from its content: tl receives the addressing, while bearer stays encoded
// for a later decode.
[[nodiscard]] int kzr_sms_codec_decode_transport(const kzr_sms_codec_transport_raw* raw,
                                                 kzr_sms_codec_transport* tl,
                                                 kzr_sms_tpdu_raw* bearer);
[[nodiscard]] int kzr_sms_codec_encode_transport(const kzr_sms_codec_transport* tl,
                                                 const kzr_sms_tpdu_raw* bearer,
                                                 kzr_sms_codec_transport_raw* raw);
void kzr_sms_codec_transport_to_client(const kzr_sms_codec_transport* tl,
                                       const kzr_sms_tpdu_raw* bearer,
                                       kzr_sms_codec_cdma_message* msg);
[[nodiscard]] int kzr_sms_codec_decode_cdma_address(const uint8_t* body, uint32_t len,
                                                    kzr_sms_codec_address* addr);
// Unlike the GSM address encoder it is given the room at out, in cap, and reports the length
// through len.
[[nodiscard]] int kzr_sms_codec_encode_cdma_address(const kzr_sms_codec_address* addr, uint8_t* out,
                                                    uint32_t cap, uint32_t* len);
[[nodiscard]] int kzr_sms_codec_decode_cdma_subaddress(const uint8_t* body, uint32_t len,
                                                       kzr_sms_codec_subaddress* sub);
[[nodiscard]] int kzr_sms_codec_encode_cdma_subaddress(const kzr_sms_codec_subaddress* sub,
                                                       uint8_t* out, uint32_t cap, uint32_t* len);
// Passes on the header alone; the encoded bearer data in msg->raw goes to
// kzr_sms_codec_encode_transport as a separate argument.
void kzr_sms_codec_client_to_transport(const kzr_sms_codec_cdma_message* msg,
                                       kzr_sms_codec_transport* tl);
