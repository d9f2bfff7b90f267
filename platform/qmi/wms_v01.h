// The messaging service (WMS): stored and sent short messages, their routes, the service centre
// and the SMS parameters. One structure per message used, in the device's 32-bit layout.
#pragma once

#include <cstdint>

#include "qmi_idl.h"

// Gives the memory images for storing, sending, reading and deleting short messages, and for
// setting where incoming ones go. Routes decide how a new message is handled; the event report
// then names it by storage and index, or carries it whole. That storage and index pair is what the
// read, tag and delete requests take. The members have fixed widths and no pointers, so the images
// do not depend on the pointer size of the build, and the size of each message structure is
// asserted.
qmi_idl_service_object_type wms_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                int32_t idl_min_version,
                                                                int32_t library_version);

constexpr uint32_t QMI_WMS_SERVICE_ID = 0x05;

constexpr uint16_t QMI_WMS_SET_EVENT_REPORT_REQ_V01 = 0x0001;
// Shares its number with the request that switches the reports on, so the id has to be read
// together with the message kind.
constexpr uint16_t QMI_WMS_EVENT_REPORT_IND_V01 = 0x0001;
constexpr uint16_t QMI_WMS_RAW_SEND_REQ_V01 = 0x0020;
constexpr uint16_t QMI_WMS_RAW_WRITE_REQ_V01 = 0x0021;
constexpr uint16_t QMI_WMS_RAW_READ_REQ_V01 = 0x0022;
constexpr uint16_t QMI_WMS_MODIFY_TAG_REQ_V01 = 0x0023;
constexpr uint16_t QMI_WMS_DELETE_REQ_V01 = 0x0024;
constexpr uint16_t QMI_WMS_LIST_MESSAGES_REQ_V01 = 0x0031;
constexpr uint16_t QMI_WMS_SET_ROUTES_REQ_V01 = 0x0032;
constexpr uint16_t QMI_WMS_GET_ROUTES_REQ_V01 = 0x0033;
constexpr uint16_t QMI_WMS_GET_SMSC_ADDRESS_REQ_V01 = 0x0034;
constexpr uint16_t QMI_WMS_SET_SMSC_ADDRESS_REQ_V01 = 0x0035;
constexpr uint16_t QMI_WMS_GET_STORE_MAX_SIZE_REQ_V01 = 0x0036;
constexpr uint16_t QMI_WMS_MEMORY_FULL_IND_V01 = 0x003F;
constexpr uint16_t QMI_WMS_GET_SMS_PARAMETERS_REQ_V01 = 0x004E;
constexpr uint16_t QMI_WMS_SET_SMS_PARAMETERS_REQ_V01 = 0x004F;

// Sizes each raw message array. The lengths beside those arrays are 32 bits wide and could hold
// more, so code filling one must keep the length at 255 or below.
constexpr uint32_t WMS_MESSAGE_LENGTH_MAX_V01 = 255;
constexpr uint32_t WMS_MESSAGE_TUPLE_MAX_V01 = 255;
constexpr uint32_t WMS_ROUTE_TUPLE_MAX_V01 = 10;
constexpr uint32_t WMS_ADDRESS_DIGIT_MAX_V01 = 21;
constexpr uint32_t WMS_ADDRESS_TYPE_MAX_V01 = 3;

// Storage types (-1: none), message modes, formats, tags, receipt actions.
constexpr int32_t WMS_STORAGE_TYPE_UIM_V01 = 0;
constexpr int32_t WMS_STORAGE_TYPE_NV_V01 = 1;
// The negative value is why storage fields are signed. In an unsigned field it would read as
// 4294967295.
constexpr int32_t WMS_STORAGE_TYPE_NONE_V01 = -1;
// CDMA is zero, so a cleared mode field selects it. Code working with GW messages has to set the
// mode to 1 itself.
constexpr uint8_t WMS_MESSAGE_MODE_CDMA_V01 = 0;
constexpr uint8_t WMS_MESSAGE_MODE_GW_V01 = 1;
constexpr uint32_t WMS_MESSAGE_FORMAT_GW_PP_V01 = 6;
// Zero is a real tag, a received message already read. Where a tag is optional, its flag and not
// its value shows whether one was given.
constexpr uint32_t WMS_TAG_TYPE_MT_READ_V01 = 0;
constexpr uint32_t WMS_TAG_TYPE_MT_NOT_READ_V01 = 1;
constexpr uint32_t WMS_TAG_TYPE_MO_SENT_V01 = 2;
constexpr uint32_t WMS_TAG_TYPE_MO_NOT_SENT_V01 = 3;
constexpr uint32_t WMS_MESSAGE_TYPE_POINT_TO_POINT_V01 = 0;
constexpr uint32_t WMS_MESSAGE_CLASS_NONE_V01 = 4;
constexpr uint32_t WMS_ACTION_STORE_AND_NOTIFY_V01 = 1;
constexpr uint32_t WMS_ACTION_TRANSFER_AND_ACK_V01 = 3;

// Service errors of the messaging service besides the common ones.
constexpr uint32_t QMI_ERR_MESSAGE_NOT_SENT_V01 = 0x0029;
constexpr uint32_t QMI_ERR_INVALID_INDEX_V01 = 0x0031;
constexpr uint32_t QMI_ERR_DEVICE_STORAGE_FULL_V01 = 0x0032;

struct wms_set_event_report_req_msg_v01 {
  uint8_t report_mt_message_valid;
  uint8_t report_mt_message;
  uint8_t pad[2];
};
static_assert(sizeof(wms_set_event_report_req_msg_v01) == 4);
typedef qmi_resp_only_msg_v01 wms_set_event_report_resp_msg_v01;

struct wms_raw_send_req_msg_v01 {
  uint32_t format;
  uint32_t raw_message_len;
  uint8_t raw_message[WMS_MESSAGE_LENGTH_MAX_V01];
  // The message ends at offset 263, so this flag needs no padding before it. The timer and three
  // pad bytes then bring the image to 268.
  uint8_t link_timer_valid;
  uint8_t link_timer;  // seconds the link stays up for the next part
  uint8_t pad[3];
};
static_assert(sizeof(wms_raw_send_req_msg_v01) == 268);

struct wms_raw_send_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint16_t message_id;  // TP-MR
  uint8_t cause_code_valid;
  // Keeps cause_code on a 4-byte boundary at offset 12, after the 2-byte id and the flag.
  uint8_t pad;
  uint32_t cause_code;
};
static_assert(sizeof(wms_raw_send_resp_msg_v01) == 16);

struct wms_raw_write_req_msg_v01 {
  int32_t storage_type;
  uint32_t format;
  uint32_t raw_message_len;
  uint8_t raw_message[WMS_MESSAGE_LENGTH_MAX_V01];
  // 12 bytes of header and 255 of message put the flag at 267 and the tag directly after it at
  // 268, without a gap.
  uint8_t tag_type_valid;
  uint32_t tag_type;
};
static_assert(sizeof(wms_raw_write_req_msg_v01) == 272);

struct wms_raw_write_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // The slot the message was written to, which a later read, tag change or delete passes back
  // along with the same storage type.
  uint32_t storage_index;
};
static_assert(sizeof(wms_raw_write_resp_msg_v01) == 12);

struct wms_raw_read_req_msg_v01 {
  int32_t storage_type;
  uint32_t storage_index;
  uint8_t message_mode_valid;
  uint8_t message_mode;
  uint8_t sms_on_ims_valid;
  uint8_t sms_on_ims;
};
static_assert(sizeof(wms_raw_read_req_msg_v01) == 12);

struct wms_raw_message_data_v01 {
  uint32_t tag_type;
  uint32_t format;
  uint32_t data_len;
  uint8_t data[WMS_MESSAGE_LENGTH_MAX_V01];
  // Rounds 12 + 255 bytes up to 268, so the read response comes to 8 + 268 = 276.
  uint8_t pad;
};
static_assert(sizeof(wms_raw_message_data_v01) == 268);

struct wms_raw_read_resp_msg_v01 {
  qmi_response_type_v01 resp;
  wms_raw_message_data_v01 raw_message_data;
};
static_assert(sizeof(wms_raw_read_resp_msg_v01) == 276);

struct wms_modify_tag_req_msg_v01 {
  int32_t storage_type;
  uint32_t storage_index;
  uint32_t tag_type;
  uint8_t message_mode_valid;
  uint8_t message_mode;
  uint8_t pad[2];
};
static_assert(sizeof(wms_modify_tag_req_msg_v01) == 16);
typedef qmi_resp_only_msg_v01 wms_modify_tag_resp_msg_v01;

struct wms_delete_req_msg_v01 {
  int32_t storage_type;
  // The index and the tag are separate optional selectors. Index 0 and tag 0 are both ordinary
  // values, so a caller must set the flag of the one it means and clear the other.
  uint8_t index_valid;
  uint32_t index;
  uint8_t tag_type_valid;
  uint32_t tag_type;
  uint8_t message_mode_valid;
  uint8_t message_mode;
  uint8_t pad[2];
};
static_assert(sizeof(wms_delete_req_msg_v01) == 24);
typedef qmi_resp_only_msg_v01 wms_delete_resp_msg_v01;

struct wms_list_messages_req_msg_v01 {
  int32_t storage_type;
  // Narrows the list to one tag. Without it, a zero in tag_type must not be taken for a request
  // for read messages.
  uint8_t tag_type_valid;
  uint32_t tag_type;
  uint8_t message_mode_valid;
  uint8_t message_mode;
  uint8_t pad[2];
};
static_assert(sizeof(wms_list_messages_req_msg_v01) == 16);

struct wms_message_tuple_type_v01 {
  uint32_t message_index;
  uint32_t tag_type;
};
struct wms_list_messages_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // The number of tuples filled, at most 255. The whole array is part of the image even for a
  // short list: 12 + 255 * 8 = 2052.
  uint32_t message_tuple_len;
  wms_message_tuple_type_v01 message_tuple[WMS_MESSAGE_TUPLE_MAX_V01];
};
static_assert(sizeof(wms_list_messages_resp_msg_v01) == 2052);

struct wms_route_tuple_type_v01 {
  uint32_t message_type;
  uint32_t message_class;
  // Signed like the other storage fields, so that a route can name no storage with -1.
  int32_t route_storage;
  uint32_t receipt_action;
};
struct wms_set_routes_req_msg_v01 {
  uint32_t route_list_tuple_len;
  // All ten 16-byte tuples are always present in the image, and route_list_tuple_len says how many
  // count: 4 + 160 + 4 = 168.
  wms_route_tuple_type_v01 route_list_tuple[WMS_ROUTE_TUPLE_MAX_V01];
  uint8_t transfer_ind_valid;
  uint8_t transfer_ind;
  uint8_t pad[2];
};
static_assert(sizeof(wms_set_routes_req_msg_v01) == 168);
typedef qmi_resp_only_msg_v01 wms_set_routes_resp_msg_v01;

struct wms_get_routes_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint32_t route_list_len;
  wms_route_tuple_type_v01 route_list[WMS_ROUTE_TUPLE_MAX_V01];
  uint8_t transfer_ind_valid;
  uint8_t transfer_ind;
  uint8_t pad[2];
};
static_assert(sizeof(wms_get_routes_resp_msg_v01) == 176);

struct wms_smsc_address_type_v01 {
  char smsc_address_type[WMS_ADDRESS_TYPE_MAX_V01 + 1];
  uint32_t smsc_address_digits_len;
  // Has no room for a terminator when all 21 digits are used, so read it by
  // smsc_address_digits_len and never as a C string.
  char smsc_address_digits[WMS_ADDRESS_DIGIT_MAX_V01];
  uint8_t pad[3];
};
struct wms_get_smsc_address_resp_msg_v01 {
  qmi_response_type_v01 resp;
  wms_smsc_address_type_v01 smsc_address;
};
static_assert(sizeof(wms_get_smsc_address_resp_msg_v01) == 40);

struct wms_set_smsc_address_req_msg_v01 {
  // Here the digits have no length beside them and the array has a 22nd byte for the terminator,
  // so an address from the get response cannot be copied over as one block.
  char smsc_address_digits[WMS_ADDRESS_DIGIT_MAX_V01 + 1];
  uint8_t smsc_address_type_valid;
  char smsc_address_type[WMS_ADDRESS_TYPE_MAX_V01 + 1];
  uint8_t pad;
};
static_assert(sizeof(wms_set_smsc_address_req_msg_v01) == 28);
typedef qmi_resp_only_msg_v01 wms_set_smsc_address_resp_msg_v01;

struct wms_get_store_max_size_req_msg_v01 {
  int32_t storage_type;
  uint8_t message_mode_valid;
  uint8_t message_mode;
  uint8_t pad[2];
};
static_assert(sizeof(wms_get_store_max_size_req_msg_v01) == 8);

struct wms_get_store_max_size_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint32_t mem_store_max_size;
  // The maximum is given without a flag but the free count is optional, so a zero in free_slots
  // means a full store only when this is set.
  uint8_t free_slots_valid;
  uint32_t free_slots;
};
static_assert(sizeof(wms_get_store_max_size_resp_msg_v01) == 20);

struct wms_get_sms_parameters_req_msg_v01 {
  // Has no flag, so a zeroed request asks for the CDMA parameters; set it to the GW mode to get
  // the others.
  uint8_t message_mode;
  uint8_t pad[3];
};
static_assert(sizeof(wms_get_sms_parameters_req_msg_v01) == 4);

// The SMS parameters of the modem's own defaults (the EF-SMSP record).
struct wms_sms_parameters_v01 {
  // Each parameter has its own flag, because zero is a possible value for all three.
  uint8_t pid_valid;
  uint8_t pid;
  uint8_t dcs_valid;
  uint8_t dcs;
  uint8_t validity_valid;
  uint8_t validity;  // TP-VP, relative format
  uint8_t pad[2];
};
static_assert(sizeof(wms_sms_parameters_v01) == 8);

struct wms_get_sms_parameters_resp_msg_v01 {
  qmi_response_type_v01 resp;
  wms_sms_parameters_v01 params;
};
static_assert(sizeof(wms_get_sms_parameters_resp_msg_v01) == 16);

struct wms_set_sms_parameters_req_msg_v01 {
  uint8_t message_mode;
  uint8_t pad[3];
  wms_sms_parameters_v01 params;
};
static_assert(sizeof(wms_set_sms_parameters_req_msg_v01) == 12);
typedef qmi_resp_only_msg_v01 wms_set_sms_parameters_resp_msg_v01;

struct wms_mt_message_type_v01 {
  int32_t storage_type;
  uint32_t storage_index;
};
struct wms_transfer_route_mt_message_type_v01 {
  // Together with the transaction id, identifies the handed-over message to whoever has to
  // acknowledge it.
  uint32_t ack_indicator;
  uint32_t transaction_id;
  uint32_t format;
  uint32_t data_len;
  uint8_t data[WMS_MESSAGE_LENGTH_MAX_V01];
  uint8_t pad;
};
// The new-message event: a stored message by storage and index, or one handed over whole. The
// parts the daemon does not read (broadcast, ETWS and the like) are kept as one reserved block so
// the image has the size the decoder expects.
struct wms_event_report_ind_msg_v01 {
  uint8_t mt_message_valid;
  // Spells out the padding the compiler would add anyway, so mt_message starts at 4 and the second
  // flag at 12.
  uint8_t pad0[3];
  wms_mt_message_type_v01 mt_message;
  uint8_t transfer_route_mt_message_valid;
  uint8_t pad1[3];
  wms_transfer_route_mt_message_type_v01 transfer_route_mt_message;
  uint8_t message_mode_valid;
  uint8_t message_mode;
  uint8_t pad2[2];
  // The named members end at 292, and 292 + 1560 gives 1852. Naming another member means taking
  // its bytes from this block.
  uint8_t reserved[1560];
};
static_assert(sizeof(wms_event_report_ind_msg_v01) == 1852);

struct wms_memory_full_ind_msg_v01 {
  int32_t storage_type;
  // The mode is 32 bits wide here but one byte in the requests, so convert the value and do not
  // copy the bytes.
  uint32_t message_mode;
};
static_assert(sizeof(wms_memory_full_ind_msg_v01) == 8);
