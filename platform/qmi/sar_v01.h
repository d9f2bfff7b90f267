// The SAR service: the modem's transmit-power RF state.
#pragma once

#include <cstdint>

#include "qmi_idl.h"

// Returns null unless the major version is 1, the minor is 0 to 3 and the library version is 6.
qmi_idl_service_object_type sar_get_service_object_internal_v01(int32_t idl_maj_version,
                                                                int32_t idl_min_version,
                                                                int32_t library_version);

constexpr uint32_t QMI_SAR_SERVICE_ID = 0x11;

constexpr uint16_t QMI_SAR_RF_SET_STATE_REQ_V01 = 0x0001;
constexpr uint16_t QMI_SAR_RF_GET_STATE_REQ_V01 = 0x0002;

constexpr uint32_t QMI_SAR_RF_STATE_MAX_V01 = 8;

// The padding puts compatibility_key at offset 8: 4 bytes of state, 1 flag, 3 of padding. The key
// counts only when its flag is set.
struct sar_rf_set_state_req_msg_v01 {
  uint32_t sar_rf_state;
  uint8_t compatibility_key_valid;
  uint8_t pad[3];
  uint32_t compatibility_key;
};
static_assert(sizeof(sar_rf_set_state_req_msg_v01) == 12);
typedef qmi_resp_only_msg_v01 sar_rf_set_state_resp_msg_v01;

// 8 bytes of result, then flag and padding, place the state at offset 12.
struct sar_rf_get_state_resp_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t sar_rf_state_valid;
  uint8_t pad[3];
  uint32_t sar_rf_state;
};
static_assert(sizeof(sar_rf_get_state_resp_msg_v01) == 16);
