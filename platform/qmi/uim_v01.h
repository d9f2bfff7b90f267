// The SIM card service (UIM): the messages the SIM card client sends and receives.
#pragma once

#include <cstdint>

#include "qmi_idl.h"

// Sets out the UIM messages as plain structs whose memory layout has to match what the QMI library
// behind the service object expects. Padding is written out and almost every struct has its size
// checked at compile time, so a changed member or limit stops the build. Optional members come
// with a _valid flag that has to be tested before reading and set when filling. Arrays have a
// separate length that tells how much of the fixed space is in use. Blocks named unused_optional
// keep the total size right without naming what they hold.
qmi_idl_service_object_type uim_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                int32_t idl_min_version,
                                                                int32_t library_version);

constexpr uint32_t QMI_UIM_SERVICE_ID = 0x0B;

constexpr uint16_t QMI_UIM_READ_RECORD_REQ_V01 = 0x21;
constexpr uint16_t QMI_UIM_SET_PIN_PROTECTION_REQ_V01 = 0x25;
constexpr uint16_t QMI_UIM_VERIFY_PIN_REQ_V01 = 0x26;
constexpr uint16_t QMI_UIM_UNBLOCK_PIN_REQ_V01 = 0x27;
constexpr uint16_t QMI_UIM_CHANGE_PIN_REQ_V01 = 0x28;
constexpr uint16_t QMI_UIM_EVENT_REG_REQ_V01 = 0x2E;
constexpr uint16_t QMI_UIM_GET_CARD_STATUS_REQ_V01 = 0x2F;
constexpr uint16_t QMI_UIM_STATUS_CHANGE_IND_V01 = 0x32;

constexpr uint32_t QMI_UIM_SESSION_TYPE_PRIMARY_GW_V01 = 0;
constexpr uint32_t QMI_UIM_PIN_ID_PIN_1_V01 = 1;
constexpr uint32_t QMI_UIM_PIN_ID_PIN_2_V01 = 2;
constexpr uint32_t QMI_UIM_PIN_OPERATION_DISABLE_V01 = 0;
constexpr uint32_t QMI_UIM_PIN_OPERATION_ENABLE_V01 = 1;
// A bit and not a number, meant to be combined into event_mask.
constexpr uint32_t QMI_UIM_EVENT_CARD_STATUS_BIT_V01 = 1u << 0;

// These limits are array dimensions in the structs below, so changing one moves the members that
// follow it.
constexpr uint32_t QMI_UIM_AID_MAX_V01 = 32;
// Counted in bytes: 10 bytes hold five 16-bit path elements.
constexpr uint32_t QMI_UIM_PATH_MAX_V01 = 10;
// Shared by PIN and PUK values.
constexpr uint32_t QMI_UIM_PIN_MAX_V01 = 8;
constexpr uint32_t QMI_UIM_CONTENT_RECORD_MAX_V01 = 255;
constexpr uint32_t QMI_UIM_CARDS_MAX_V01 = 2;
constexpr uint32_t QMI_UIM_APPS_MAX_V01 = 8;
// Cannot clash with a real index, as its high byte would mean slot 255 while there is room for two
// cards.
constexpr uint16_t QMI_UIM_NO_APP_INDEX_V01 = 0xFFFF;

// Card states.
constexpr uint32_t UIM_CARD_STATE_ABSENT_V01 = 0;
constexpr uint32_t UIM_CARD_STATE_PRESENT_V01 = 1;
constexpr uint32_t UIM_CARD_STATE_ERROR_V01 = 2;

// Application types.
constexpr uint32_t UIM_APP_TYPE_UNKNOWN_V01 = 0;
constexpr uint32_t UIM_APP_TYPE_SIM_V01 = 1;
constexpr uint32_t UIM_APP_TYPE_USIM_V01 = 2;
constexpr uint32_t UIM_APP_TYPE_RUIM_V01 = 3;
constexpr uint32_t UIM_APP_TYPE_CSIM_V01 = 4;
constexpr uint32_t UIM_APP_TYPE_ISIM_V01 = 5;

// Application states.
constexpr uint32_t UIM_APP_STATE_UNKNOWN_V01 = 0;
constexpr uint32_t UIM_APP_STATE_DETECTED_V01 = 1;
constexpr uint32_t UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01 = 2;
constexpr uint32_t UIM_APP_STATE_PUK1_OR_PUK_REQ_V01 = 3;
constexpr uint32_t UIM_APP_STATE_PERSON_CHECK_REQ_V01 = 4;
constexpr uint32_t UIM_APP_STATE_PIN1_PERM_BLOCKED_V01 = 5;
constexpr uint32_t UIM_APP_STATE_ILLEGAL_V01 = 6;
constexpr uint32_t UIM_APP_STATE_READY_V01 = 7;

// PIN states.
constexpr uint32_t UIM_PIN_STATE_UNKNOWN_V01 = 0;
constexpr uint32_t UIM_PIN_STATE_ENABLED_NOT_VERIFIED_V01 = 1;
constexpr uint32_t UIM_PIN_STATE_ENABLED_VERIFIED_V01 = 2;
constexpr uint32_t UIM_PIN_STATE_DISABLED_V01 = 3;
constexpr uint32_t UIM_PIN_STATE_BLOCKED_V01 = 4;
constexpr uint32_t UIM_PIN_STATE_PERMANENTLY_BLOCKED_V01 = 5;

struct uim_session_information_type_v01 {
  uint32_t session_type;
  // Number of bytes in use at the start of aid; the struct keeps its 40 bytes whatever the length.
  uint32_t aid_len;
  uint8_t aid[QMI_UIM_AID_MAX_V01];
};
static_assert(sizeof(uim_session_information_type_v01) == 40);

// Each 16-bit path element is stored low byte first: 3F00 7FFF is 00 3F FF 7F.
struct uim_file_id_type_v01 {
  uint16_t file_id;
  // Puts path_len on a 4-byte boundary after the 2-byte file_id.
  uint8_t pad0[2];
  // Counts bytes, not path elements: 3F00 7FFF has length 4.
  uint32_t path_len;
  uint8_t path[QMI_UIM_PATH_MAX_V01];
  uint8_t pad1[2];
};
static_assert(sizeof(uim_file_id_type_v01) == 20);

struct uim_pin_info_type_v01 {
  uint32_t pin_state;
  uint8_t pin_retries;
  uint8_t puk_retries;
  uint8_t pad[2];
};
static_assert(sizeof(uim_pin_info_type_v01) == 8);

// The two pads keep the 32-bit members after the single bytes aligned. The parts add up as 16 + 4
// + 4 + 32 + 4 + 8 + 8 = 76.
struct uim_app_info_type_v01 {
  uint32_t app_type;
  uint32_t app_state;
  uint32_t perso_state;
  uint32_t perso_feature;
  uint8_t perso_retries;
  uint8_t perso_unblock_retries;
  uint8_t pad0[2];
  uint32_t aid_value_len;
  uint8_t aid_value[QMI_UIM_AID_MAX_V01];
  uint8_t univ_pin;
  uint8_t pad1[3];
  uim_pin_info_type_v01 pin1;
  uim_pin_info_type_v01 pin2;
};
static_assert(sizeof(uim_app_info_type_v01) == 76);

struct uim_card_info_type_v01 {
  uint32_t card_state;
  uim_pin_info_type_v01 upin;
  uint32_t error_code;
  // Number of entries in use in app_info; the array takes its full 8 * 76 = 608 bytes even for a
  // card with one application.
  uint32_t app_info_len;
  uim_app_info_type_v01 app_info[QMI_UIM_APPS_MAX_V01];
};
static_assert(sizeof(uim_card_info_type_v01) == 628);

// The index names an application: high byte the card slot, low byte its position in that card's
// list; 0xFFFF none.
struct uim_card_status_type_v01 {
  // For example, 0x0102 means the card in slot 1 and position 2 in its app_info, both counted from
  // 0. Compare with QMI_UIM_NO_APP_INDEX_V01 before splitting the value.
  uint16_t index_gw_pri;
  uint16_t index_1x_pri;
  uint16_t index_gw_sec;
  uint16_t index_1x_sec;
  // Number of entries in use in card_info. The two cards take 2 * 628 bytes, which with the 12
  // bytes before them makes 1268.
  uint32_t card_info_len;
  uim_card_info_type_v01 card_info[QMI_UIM_CARDS_MAX_V01];
};
static_assert(sizeof(uim_card_status_type_v01) == 1268);

struct uim_read_record_type_v01 {
  uint16_t record;
  uint16_t length;  // 0: the whole record
};
static_assert(sizeof(uim_read_record_type_v01) == 4);

// Made of single bytes, so it needs no alignment and can follow directly after a flag in the read
// response.
struct uim_card_result_type_v01 {
  uint8_t sw1;
  uint8_t sw2;
};

struct uim_read_record_result_type_v01 {
  uint32_t content_len;
  uint8_t content[QMI_UIM_CONTENT_RECORD_MAX_V01];
  // Rounds the 255 content bytes up to 256, giving 260 with the length.
  uint8_t pad;
};
static_assert(sizeof(uim_read_record_result_type_v01) == 260);

// The parts add up as 40 + 20 + 4 + 12 = 76.
struct uim_read_record_req_msg_v01 {
  uim_session_information_type_v01 session_information;
  uim_file_id_type_v01 file_id;
  uim_read_record_type_v01 read_record;
  uint8_t unused_optional[12];  // members this system never sends
};
static_assert(sizeof(uim_read_record_req_msg_v01) == 76);

// With an 8-byte resp, card_result sits at offset 9 and read_result at 16. pad0 and pad1 make up
// the gaps, so neither can be dropped by itself.
struct uim_read_record_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t card_result_valid;
  uim_card_result_type_v01 card_result;
  uint8_t pad0;
  uint8_t read_result_valid;
  uint8_t pad1[3];
  uim_read_record_result_type_v01 read_result;
  uint8_t unused_optional[4108];  // members this system never reads
};
static_assert(sizeof(uim_read_record_resp_msg_v01) == 4384);

struct uim_set_pin_protection_type_v01 {
  uint32_t pin_id;
  uint32_t pin_operation;
  uint32_t pin_value_len;
  // A value of eight characters fills the array and leaves no room for a terminating zero, so use
  // pin_value_len and not string functions. The same holds for the other PIN and PUK arrays.
  char pin_value[QMI_UIM_PIN_MAX_V01];
};
static_assert(sizeof(uim_set_pin_protection_type_v01) == 20);

struct uim_set_pin_protection_req_msg_v01 {
  uim_session_information_type_v01 session_information;
  uim_set_pin_protection_type_v01 set_pin_protection;
  uint8_t unused_optional[16];
};
static_assert(sizeof(uim_set_pin_protection_req_msg_v01) == 76);

struct uim_verify_pin_type_v01 {
  uint32_t pin_id;
  uint32_t pin_value_len;
  char pin_value[QMI_UIM_PIN_MAX_V01];
};
static_assert(sizeof(uim_verify_pin_type_v01) == 16);

struct uim_verify_pin_req_msg_v01 {
  uim_session_information_type_v01 session_information;
  uim_verify_pin_type_v01 verify_pin;
  // Much larger than in the other PIN requests: 40 + 16 + 280 = 336.
  uint8_t unused_optional[280];
};
static_assert(sizeof(uim_verify_pin_req_msg_v01) == 336);

// Each value has its own length directly before it, so the old and new PIN may differ in length.
struct uim_change_pin_type_v01 {
  uint32_t pin_id;
  uint32_t old_pin_value_len;
  char old_pin_value[QMI_UIM_PIN_MAX_V01];
  uint32_t new_pin_value_len;
  char new_pin_value[QMI_UIM_PIN_MAX_V01];
};
static_assert(sizeof(uim_change_pin_type_v01) == 28);

struct uim_change_pin_req_msg_v01 {
  uim_session_information_type_v01 session_information;
  uim_change_pin_type_v01 change_pin;
  uint8_t unused_optional[16];
};
static_assert(sizeof(uim_change_pin_req_msg_v01) == 84);

// Has the same layout as uim_change_pin_type_v01, with the PUK in the place of the old PIN.
struct uim_unblock_pin_type_v01 {
  uint32_t pin_id;
  uint32_t puk_value_len;
  char puk_value[QMI_UIM_PIN_MAX_V01];
  uint32_t new_pin_value_len;
  char new_pin_value[QMI_UIM_PIN_MAX_V01];
};
static_assert(sizeof(uim_unblock_pin_type_v01) == 28);

struct uim_unblock_pin_req_msg_v01 {
  uim_session_information_type_v01 session_information;
  uim_unblock_pin_type_v01 unblock_pin;
  uint8_t unused_optional[16];
};
static_assert(sizeof(uim_unblock_pin_req_msg_v01) == 84);

struct uim_pin_retries_left_type_v01 {
  uint8_t verify_left;
  uint8_t unblock_left;
};
static_assert(sizeof(uim_pin_retries_left_type_v01) == 2);

// The answer of every PIN operation (set protection, verify, unblock, change).
struct uim_pin_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // Tells whether retries_left was filled in; without it a zero there does not mean that no tries
  // are left.
  uint8_t retries_left_valid;
  uim_pin_retries_left_type_v01 retries_left;
  // Follows at offset 11 without padding because its neighbours are single bytes: 8 + 1 + 2 + 273
  // = 284.
  uint8_t unused_optional[273];
};
static_assert(sizeof(uim_pin_resp_msg_v01) == 284);
// The four names are aliases of one type, so they cannot be told apart by overloading, and a
// change to the struct reaches all four operations.
typedef uim_pin_resp_msg_v01 uim_set_pin_protection_resp_msg_v01;
typedef uim_pin_resp_msg_v01 uim_verify_pin_resp_msg_v01;
typedef uim_pin_resp_msg_v01 uim_unblock_pin_resp_msg_v01;
typedef uim_pin_resp_msg_v01 uim_change_pin_resp_msg_v01;

struct uim_event_reg_req_msg_v01 {
  uint32_t event_mask;
};
static_assert(sizeof(uim_event_reg_req_msg_v01) == 4);

struct uim_event_reg_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // Says whether event_mask below holds a value; the three pad bytes bring that mask to offset 12.
  uint8_t event_mask_valid;
  uint8_t pad[3];
  uint32_t event_mask;
};
static_assert(sizeof(uim_event_reg_resp_msg_v01) == 16);

// The status starts at offset 12, after the 8-byte result and the padded flag: 12 + 1268 + 7808 =
// 9088.
struct uim_get_card_status_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t card_status_valid;
  uint8_t pad[3];
  uim_card_status_type_v01 card_status;
  uint8_t unused_optional[7808];
};
static_assert(sizeof(uim_get_card_status_resp_msg_v01) == 9088);

// An indication answers no request and so has no resp member. The status therefore starts at
// offset 4 and not 12 as in the get card status response, so share code through card_status and do
// not cast one message to the other.
struct uim_status_change_ind_msg_v01 {
  uint8_t card_status_valid;
  uint8_t pad[3];
  uim_card_status_type_v01 card_status;
  uint8_t unused_optional[7748];
};
static_assert(sizeof(uim_status_change_ind_msg_v01) == 9020);
