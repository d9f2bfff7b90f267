// The voice service, of which this system uses the USSD messages only.
#pragma once

#include <cstdint>

#include "qmi_idl.h"

// Gives the fixed memory images of a USSD exchange. A string goes out in the originate request,
// the network's text comes in as an indication, and a reply goes back in the answer request. Both
// directions carry the same voice_uss_info_type_v02 block, so encoding and length are read alike
// each way. The static_asserts stop the build if an edit changes the size of an image.
qmi_idl_service_object_type voice_get_service_object_internal_v02(int32_t idl_maj_version,
                                                                  int32_t idl_min_version,
                                                                  int32_t library_version);

constexpr uint32_t QMI_VOICE_SERVICE_ID = 0x09;

constexpr uint16_t QMI_VOICE_ANSWER_USSD_REQ_V02 = 59;
constexpr uint16_t QMI_VOICE_CANCEL_USSD_REQ_V02 = 60;
constexpr uint16_t QMI_VOICE_USSD_RELEASE_IND_V02 = 61;
constexpr uint16_t QMI_VOICE_USSD_IND_V02 = 62;
constexpr uint16_t QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02 = 67;
// Has the same number as the request, so a receiver must know the kind of message as well as its
// id.
constexpr uint16_t QMI_VOICE_ORIG_USSD_NO_WAIT_IND_V02 = 67;

constexpr uint32_t QMI_VOICE_USS_DATA_MAX_V02 = 182;

constexpr uint32_t USS_DCS_ASCII_V02 = 1;
constexpr uint32_t USS_DCS_8BIT_V02 = 2;
constexpr uint32_t USS_DCS_UCS2_V02 = 3;

constexpr uint32_t USSD_NOTIFICATION_TYPE_NO_ACTION_REQUIRED_V02 = 1;
constexpr uint32_t USSD_NOTIFICATION_TYPE_ACTION_REQUIRED_V02 = 2;

struct voice_uss_info_type_v02 {
  uint32_t uss_dcs;
  uint32_t uss_data_len;
  uint8_t uss_data[QMI_VOICE_USS_DATA_MAX_V02];
  // 4 + 4 + 182 bytes make 190, and these two bring the block to 192, a multiple of four.
  uint8_t pad[2];
};
static_assert(sizeof(voice_uss_info_type_v02) == 192);

struct voice_orig_ussd_no_wait_req_msg_v02 {
  voice_uss_info_type_v02 uss_info;
};
static_assert(sizeof(voice_orig_ussd_no_wait_req_msg_v02) == 192);

struct voice_orig_ussd_no_wait_resp_msg_v02 {
  qmi_response_type_v01 resp;
  uint8_t unused_optional[792];  // members this system never reads
};
static_assert(sizeof(voice_orig_ussd_no_wait_resp_msg_v02) == 800);

// The service's confirmation that it has taken the string; the client hands on only its id.
struct voice_orig_ussd_no_wait_ind_msg_v02 {
  uint32_t error;
};
static_assert(sizeof(voice_orig_ussd_no_wait_ind_msg_v02) == 4);

struct voice_answer_ussd_req_msg_v02 {
  voice_uss_info_type_v02 uss_info;
};
static_assert(sizeof(voice_answer_ussd_req_msg_v02) == 192);

typedef qmi_resp_only_msg_v01 voice_answer_ussd_resp_msg_v02;
typedef qmi_resp_only_msg_v01 voice_cancel_ussd_resp_msg_v02;

struct voice_ussd_ind_msg_v02 {
  uint32_t notification_type;
  uint8_t uss_info_valid;
  // Puts uss_info at offset 8. With its 192 bytes and the 372 unread ones the image comes to 572.
  uint8_t pad[3];
  voice_uss_info_type_v02 uss_info;
  uint8_t unused_optional[372];
};
static_assert(sizeof(voice_ussd_ind_msg_v02) == 572);
