// The device management service: operating mode, identities, and the AP software version
// message through which the IMEI or the CS/PS setting is written.
#pragma once

#include <cstdint>

#include "qmi_idl.h"

// Fixes the message ids, length limits and C layouts that callers and the service share for this
// QMI service. A caller fetches the service object by version triple, then exchanges these
// structures, each sent under its message id. A response starts with the QMI result, and an
// optional field follows its own _valid flag. The assertions pin every structure's size, so a
// changed member or limit stops the build instead of silently shifting the layout.
qmi_idl_service_object_type dms_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                int32_t idl_min_version,
                                                                int32_t library_version);

constexpr uint32_t QMI_DMS_SERVICE_ID = 0x02;

constexpr uint16_t QMI_DMS_GET_MSISDN_REQ_V01 = 0x24;
constexpr uint16_t QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01 = 0x25;
constexpr uint16_t QMI_DMS_GET_OPERATING_MODE_REQ_V01 = 0x2D;
constexpr uint16_t QMI_DMS_SET_OPERATING_MODE_REQ_V01 = 0x2E;
constexpr uint16_t QMI_DMS_SET_AP_SW_VERSION_REQ_V01 = 0x56;

constexpr uint32_t QMI_DMS_ESN_MAX_V01 = 32;
constexpr uint32_t QMI_DMS_IMEI_MAX_V01 = 32;
constexpr uint32_t QMI_DMS_MEID_MAX_V01 = 32;
constexpr uint32_t QMI_DMS_IMEISV_MAX_V01 = 32;
constexpr uint32_t QMI_DMS_VOICE_NUMBER_MAX_V01 = 82;
constexpr uint32_t QMI_DMS_AP_SW_VERSION_MAX_V01 = 32;

// Operating modes.
constexpr uint32_t DMS_OP_MODE_ONLINE_V01 = 0;
constexpr uint32_t DMS_OP_MODE_LOW_POWER_V01 = 1;
constexpr uint32_t DMS_OP_MODE_MAX_V01 = 8;

// The sizes add up without hidden padding: 8 for resp, 1 for the flag, 83 for the number and 20
// reserved bytes give 112.
struct dms_get_msisdn_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t voice_number_valid;
  char voice_number[QMI_DMS_VOICE_NUMBER_MAX_V01 + 1];
  uint8_t unused_optional[20];
};
static_assert(sizeof(dms_get_msisdn_resp_msg_v01) == 112);

struct dms_get_device_serial_numbers_resp_msg_v01 {
  qmi_response_type_v01 resp;
  // Each identity takes 34 bytes, a flag and 33 characters, so the four take 136. With 8 before
  // them and 224 reserved after them that is 368.
  uint8_t esn_valid;
  char esn[QMI_DMS_ESN_MAX_V01 + 1];
  uint8_t imei_valid;
  char imei[QMI_DMS_IMEI_MAX_V01 + 1];
  uint8_t meid_valid;
  char meid[QMI_DMS_MEID_MAX_V01 + 1];
  uint8_t imeisv_svn_valid;
  char imeisv_svn[QMI_DMS_IMEISV_MAX_V01 + 1];
  uint8_t unused_optional[224];
};
static_assert(sizeof(dms_get_device_serial_numbers_resp_msg_v01) == 368);

struct dms_get_operating_mode_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint32_t operating_mode;
  uint8_t unused_optional[8];
};
static_assert(sizeof(dms_get_operating_mode_resp_msg_v01) == 20);

struct dms_set_operating_mode_req_msg_v01 {
  uint32_t operating_mode;
};
static_assert(sizeof(dms_set_operating_mode_req_msg_v01) == 4);
typedef qmi_resp_only_msg_v01 dms_set_operating_mode_resp_msg_v01;

struct dms_set_ap_sw_version_req_msg_v01 {
  // One byte longer than the limit, and with no flag before it: this string is not optional.
  char ap_sw_version[QMI_DMS_AP_SW_VERSION_MAX_V01 + 1];
};
static_assert(sizeof(dms_set_ap_sw_version_req_msg_v01) == 33);
typedef qmi_resp_only_msg_v01 dms_set_ap_sw_version_resp_msg_v01;
