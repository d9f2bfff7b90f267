// The diagnostic QMI service (0x56) the daemon offers factory tools: message 1 carries a client's
// name or a diag request for the dispatcher, message 2 moves configuration and trace files in
// chunks. It runs on a thread of its own.
#pragma once

#include <cstdint>

#include "kzrsys_v01.h"

typedef kzrsys_req1_msg_v01 qmi_oem_req_msg;
typedef kzrsys_resp1_msg_v01 qmi_oem_resp_msg;
typedef kzrsys_req2_msg_v01 qmi_oem_data_req_msg;
typedef kzrsys_resp2_msg_v01 qmi_oem_data_resp_msg;

// The type-3 payload of message 2, at the start of its data field (unaligned, little-endian).
constexpr uint32_t QMI_OEM_XML_HEAD_SIZE = 10;
constexpr uint32_t QMI_OEM_XML_DATA_MAX = KZRSYS_DATA2_MAX_V01 - QMI_OEM_XML_HEAD_SIZE;  // 2038
constexpr uint32_t QMI_OEM_XML_CHUNK_MAX = 1024;
constexpr uint32_t QMI_OEM_XML_RESP_SIZE = 8 + QMI_OEM_XML_CHUNK_MAX;  // 1032

// Starts the service's thread: 0, or -1 when it cannot be created.
[[nodiscard]] int qmi_oem_create_thread();
// The diag road of message 1 and the file road of message 2, answering into the zeroed response.
void qmi_oem_server_msg(const qmi_oem_req_msg* request, qmi_oem_resp_msg* response);
void qmi_oem_server_data_msg(qmi_oem_data_req_msg* request, qmi_oem_data_resp_msg* response);
