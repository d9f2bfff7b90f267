// What every service definition shares: the service object the clients are handed, the message
// tables behind it, and the result and error words that begin every response.
//
// Messages travel inside this process as the images of their C structures. The structures use
// fixed-width types and explicit padding so that their images are the device's 32-bit ARM
// layouts; each header pins its sizes with static_assert.
#pragma once

#include <cstdint>

// Kinds of message, as qmi_client_message_decode is asked for them.
enum qmi_idl_type_of_message_type : uint32_t {
  QMI_IDL_REQUEST = 0,
  QMI_IDL_RESPONSE = 1,
  QMI_IDL_INDICATION = 2,
};

// One request/response pair of a service: the sizes of their decoded structures. A request size
// of 0 means the message has no request fields.
struct qmi_idl_msg_desc {
  uint16_t msg_id;
  uint32_t req_size;
  uint32_t resp_size;
};

struct qmi_idl_ind_desc {
  uint16_t msg_id;
  uint32_t ind_size;
};

struct qmi_idl_service_object {
  uint32_t library_version;
  uint32_t idl_major;
  uint32_t idl_minor;
  uint32_t service_id;
  uint32_t max_msg_len;
  const qmi_idl_msg_desc* msgs;
  uint32_t n_msgs;
  const qmi_idl_ind_desc* inds;
  uint32_t n_inds;
  const char* name;  // short name the simulator and its control commands use
};
typedef const qmi_idl_service_object* qmi_idl_service_object_type;

// Message tables of one service object.
const qmi_idl_msg_desc* qmi_idl_find_msg(qmi_idl_service_object_type obj, uint16_t msg_id);
const qmi_idl_ind_desc* qmi_idl_find_ind(qmi_idl_service_object_type obj, uint16_t msg_id);

// The service object of a service id, or none.
qmi_idl_service_object_type qmi_idl_service_by_id(uint32_t service_id);
// The service object of a short name ("uim", "voice", …), or none.
qmi_idl_service_object_type qmi_idl_service_by_name(const char* name);

constexpr uint32_t QMI_RESULT_SUCCESS_V01 = 0;
constexpr uint32_t QMI_RESULT_FAILURE_V01 = 1;

// Errors a service answers with. The simulator uses these; a test can ask it for any other.
constexpr uint32_t QMI_ERR_NONE_V01 = 0;
constexpr uint32_t QMI_ERR_MALFORMED_MSG_V01 = 1;
constexpr uint32_t QMI_ERR_INTERNAL_V01 = 3;
constexpr uint32_t QMI_ERR_INCORRECT_PIN_V01 = 12;
constexpr uint32_t QMI_ERR_NO_EFFECT_V01 = 26;  // already so, or nothing to report
constexpr uint32_t QMI_ERR_PIN_BLOCKED_V01 = 13;
constexpr uint32_t QMI_ERR_PIN_PERM_BLOCKED_V01 = 14;
constexpr uint32_t QMI_ERR_INVALID_ARG_V01 = 48;
constexpr uint32_t QMI_ERR_DEVICE_NOT_READY_V01 = 52;
constexpr uint32_t QMI_ERR_ACCESS_DENIED_V01 = 82;  // also: no such file on the card
constexpr uint32_t QMI_ERR_INCOMPATIBLE_STATE_V01 = 90;
constexpr uint32_t QMI_ERR_NOT_SUPPORTED_V01 = 94;

struct qmi_response_type_v01 {
  uint32_t result;
  uint32_t error;
};
static_assert(sizeof(qmi_response_type_v01) == 8);

// A message made only of the common response (answers that carry nothing else).
struct qmi_resp_only_msg_v01 {
  qmi_response_type_v01 resp;
};
static_assert(sizeof(qmi_resp_only_msg_v01) == 8);
