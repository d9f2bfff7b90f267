// Between the client framework and the modem simulator behind it; not for clients.
#pragma once

#include <cstdint>

#include "qmi_client.h"

// Simulator side.
// Whether the service is listed now; starts the simulator on first use.
[[nodiscard]] bool modem_sim_service_listed(uint32_t service_id);
// Counts one request as the client sends it (an asynchronous one is answered later); true when
// it is the one a test armed to fail (`fail_at`), which modem_sim_request then refuses.
[[nodiscard]] bool modem_sim_count_request(qmi_idl_service_object_type obj, uint16_t msg_id);
// Answers one request into resp (already zeroed, resp_len bytes): QMI_NO_ERR when an answer was
// written, or the framework error the exchange ends with. A request to refuse is answered with a
// refusal, the model untouched.
[[nodiscard]] qmi_client_error_type modem_sim_request(qmi_idl_service_object_type obj,
                                                      uint16_t msg_id, const void* req,
                                                      uint32_t req_len, void* resp,
                                                      uint32_t resp_len, bool refuse);

// A client (not a notifier) of the service was released.
void modem_sim_client_released(qmi_idl_service_object_type obj);

// Results of modem_sim_request for an asynchronous request whose answer (already written) the
// modem holds back until qmi_fw_release_held, or never gives. A synchronous request ends in
// QMI_TIMEOUT_ERR instead.
constexpr qmi_client_error_type QMI_FW_ANSWER_HELD = 1000;
constexpr qmi_client_error_type QMI_FW_ANSWER_NEVER = 1001;

// Framework side.
void qmi_fw_start();
// Ends the framework thread, drops what it had not delivered and forgets every client.
void qmi_fw_stop();
// Queues an indication (the image of its structure) for every client of the service.
void qmi_fw_post_ind(uint32_t service_id, uint16_t msg_id, const void* ind, uint32_t len);
// Delivers the oldest held answer of the service on the framework's thread; false when none is.
[[nodiscard]] bool qmi_fw_release_held(uint32_t service_id);
// Wakes the notifiers of a service that has just been listed.
void qmi_fw_service_listed(uint32_t service_id);
