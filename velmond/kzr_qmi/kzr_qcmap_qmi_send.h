// How the mobile-AP client sends: shared by its start and its operations.
#pragma once

#include <cstdint>

// Sends one request on the client while no restart can replace it. With with_handle, the
// request's first word receives the mobile-AP handle. The framework's code.
[[nodiscard]] int kzr_qcmap_send(uint16_t msg_id, void* req, uint32_t req_len, bool with_handle,
                                 void* resp, uint32_t resp_len);

// One operation's request: logs its entry, sends, and on a failed send or a refusal logs
// fail_fmt (with the send code and the error) and stores the error in *qmi_err. 1 or 0.
[[nodiscard]] int kzr_qcmap_request(const char* func, uint16_t msg_id, void* req, uint32_t req_len,
                                    bool with_handle, void* resp, uint32_t resp_len,
                                    const char* fail_fmt, int32_t* qmi_err);
