// The maker's modem service (0x55), and the diagnostic service (0x56) that has the same messages
// and that the daemon offers itself.
#pragma once

#include <cstdint>

#include "qmi_idl.h"

// The 0x55 object for (1, 1, 6), none otherwise.
qmi_idl_service_object_type kzrsys_get_service_object_internal_v01(uint32_t idl_maj_version,
                                                                   uint32_t idl_min_version,
                                                                   uint32_t library_version);
// The 0x56 object for (2, 1, 6), none otherwise.
qmi_idl_service_object_type qmi_oem_get_service_object_internal_v02(uint32_t idl_maj_version,
                                                                    uint32_t idl_min_version,
                                                                    uint32_t library_version);

constexpr uint32_t QMI_KZRSYS_SERVICE_ID = 0x55;
constexpr uint32_t QMI_OEM_DIAG_SERVICE_ID = 0x56;

constexpr uint16_t QMI_KZRSYS_MSG1_V01 = 0x0001;  // request, response and indication 1
constexpr uint16_t QMI_KZRSYS_MSG2_V01 = 0x0002;  // request and response 2
constexpr uint16_t QMI_KZRSYS_IND3_V01 = 0x0003;  // indication 3, laid out as request 2

constexpr uint32_t KZRSYS_DATA1_MAX_V01 = 64;
constexpr uint32_t KZRSYS_DATA2_MAX_V01 = 2048;
constexpr uint32_t KZRSYS_CLIENT_NAME_MAX_V01 = 32;

// The array has a fixed size whatever name_len says, so the structure takes 4 + 32 = 36 bytes in
// each message that embeds it.
struct kzrsys_client_name_type_v01 {
  uint32_t name_len;
  uint8_t name[KZRSYS_CLIENT_NAME_MAX_V01];
};
static_assert(sizeof(kzrsys_client_name_type_v01) == 36);

// One byte is enough for len, as data holds at most 64. The explicit pad brings client_name to a
// multiple of four: 4 + 1 + 64 + 1 + 2 = 72, and 72 + 36 = 108.
struct kzrsys_req1_msg_v01 {
  uint32_t type;
  uint8_t len;
  uint8_t data[KZRSYS_DATA1_MAX_V01];
  uint8_t client_name_valid;
  uint8_t pad[2];
  kzrsys_client_name_type_v01 client_name;
};
static_assert(sizeof(kzrsys_req1_msg_v01) == 108);
typedef kzrsys_req1_msg_v01 kzrsys_ind1_msg_v01;

// The 8-byte result takes the place of the request's 4-byte type, which makes this 4 bytes longer
// than request 1: 112 against 108.
struct kzrsys_resp1_msg_v01 {
  qmi_response_type_v01 resp;
  uint8_t len;
  uint8_t data[KZRSYS_DATA1_MAX_V01];
  uint8_t client_name_valid;
  uint8_t pad[2];
  kzrsys_client_name_type_v01 client_name;
};
static_assert(sizeof(kzrsys_resp1_msg_v01) == 112);

// Here len needs more than a byte, since data holds up to 2048. Three pad bytes align client_name:
// 4 + 4 + 2048 + 1 + 3 = 2060, and 2060 + 36 = 2096.
struct kzrsys_req2_msg_v01 {
  uint32_t type;
  uint32_t len;
  uint8_t data[KZRSYS_DATA2_MAX_V01];
  uint8_t client_name_valid;
  uint8_t pad[3];
  kzrsys_client_name_type_v01 client_name;
};
static_assert(sizeof(kzrsys_req2_msg_v01) == 2096);
typedef kzrsys_req2_msg_v01 kzrsys_ind3_msg_v01;

// As with message 1, result for type adds 4 bytes: 2100 against 2096.
struct kzrsys_resp2_msg_v01 {
  qmi_response_type_v01 resp;
  uint32_t len;
  uint8_t data[KZRSYS_DATA2_MAX_V01];
  uint8_t client_name_valid;
  uint8_t pad[3];
  kzrsys_client_name_type_v01 client_name;
};
static_assert(sizeof(kzrsys_resp2_msg_v01) == 2100);
