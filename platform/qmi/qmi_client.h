// The QMI client framework: clients find a service, start a client of it, send requests
// synchronously or asynchronously, and receive indications and asynchronous answers on the
// framework's own thread. Behind it, in this build, is the modem simulator (modem_sim.h).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qmi_idl.h"

typedef int qmi_client_error_type;

// Codes of the framework itself (a service's refusal travels in the response's result word).
constexpr qmi_client_error_type QMI_NO_ERR = 0;
constexpr qmi_client_error_type QMI_INTERNAL_ERR = -1;
constexpr qmi_client_error_type QMI_SERVICE_ERR = -2;  // service not listed
constexpr qmi_client_error_type QMI_TIMEOUT_ERR = -3;
constexpr qmi_client_error_type QMI_CLIENT_PARAM_ERR = -4;
constexpr qmi_client_error_type QMI_CLIENT_INVALID_CLNT = -5;
constexpr qmi_client_error_type QMI_CLIENT_ALLOC_FAILURE = -6;

struct qmi_client_struct;
typedef qmi_client_struct* qmi_client_type;
typedef void* qmi_txn_handle;

// One listed instance of a service.
struct qmi_service_info {
  uint32_t service_id;
  uint32_t idl_major;
  uint32_t instance;
};

// The caller's signal: the notifier sets `sig_set` and signals `cond` under `mutex` when the
// service it watches is listed.
struct qmi_client_os_params {
  int sig_set;
  pthread_cond_t cond;
  pthread_mutex_t mutex;
};

void qmi_client_os_signal_init(qmi_client_os_params* sig);
void qmi_client_os_signal_deinit(qmi_client_os_params* sig);
// Waits until the signal is set (timeout_ms 0: no time-out) and clears it. 0, or -1 on time-out.
[[nodiscard]] int qmi_client_os_signal_wait(qmi_client_os_params* sig, uint32_t timeout_ms);

typedef void (*qmi_client_ind_cb)(qmi_client_type user_handle, unsigned int msg_id, void* ind_buf,
                                  unsigned int ind_buf_len, void* ind_cb_data);
typedef void (*qmi_client_recv_msg_async_cb)(qmi_client_type user_handle, unsigned int msg_id,
                                             void* resp_c_struct, unsigned int resp_c_struct_len,
                                             void* resp_cb_data, qmi_client_error_type transp_err);

[[nodiscard]] qmi_client_error_type qmi_client_notifier_init(
    qmi_idl_service_object_type service_obj, qmi_client_os_params* os_params,
    qmi_client_type* user_handle);

// num_entries: in, the capacity of service_info_array; out, the entries written. Either may be
// none when only the count is wanted. 0 when the service is listed.
[[nodiscard]] qmi_client_error_type qmi_client_get_service_list(
    qmi_idl_service_object_type service_obj, qmi_service_info* service_info_array,
    unsigned int* num_entries, unsigned int* num_services);

[[nodiscard]] qmi_client_error_type qmi_client_init(qmi_service_info* service_info,
                                                    qmi_idl_service_object_type service_obj,
                                                    qmi_client_ind_cb ind_cb, void* ind_cb_data,
                                                    qmi_client_os_params* os_params,
                                                    qmi_client_type* user_handle);

[[nodiscard]] qmi_client_error_type qmi_client_send_msg_sync(
    qmi_client_type user_handle, unsigned int msg_id, void* req_c_struct,
    unsigned int req_c_struct_len, void* resp_c_struct, unsigned int resp_c_struct_len,
    unsigned int timeout_msecs);

// The answer is written into resp_c_struct, which must stay valid until resp_cb has run.
[[nodiscard]] qmi_client_error_type qmi_client_send_msg_async(
    qmi_client_type user_handle, unsigned int msg_id, void* req_c_struct,
    unsigned int req_c_struct_len, void* resp_c_struct, unsigned int resp_c_struct_len,
    qmi_client_recv_msg_async_cb resp_cb, void* resp_cb_data, qmi_txn_handle* txn_handle);

[[nodiscard]] qmi_client_error_type qmi_client_message_decode(
    qmi_client_type user_handle, qmi_idl_type_of_message_type req_resp_ind, unsigned int message_id,
    const void* msg_buf, unsigned int msg_buf_len, void* c_struct, unsigned int c_struct_len);

[[nodiscard]] qmi_client_error_type qmi_client_release(qmi_client_type user_handle);
