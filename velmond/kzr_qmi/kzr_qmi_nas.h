// The network access client: start-up with the network module's indication callback, the
// indication and event-report switches, one function per request, and the asynchronous network
// scan and registration whose answers reach the network module's callbacks.
#pragma once

#include <cstdint>

#include "nas_v01.h"
#include "qmi_client.h"

extern qmi_client_type kzr_qmi_nas_notifier;
extern qmi_client_type kzr_qmi_nas_handle;

// The network module's callbacks: its indication handler and the answer callbacks of the scan
// and the registration. Set by that module before the client starts; an unset one drops what it
// would have received.
void kzr_qmi_nas_set_callbacks(qmi_client_ind_cb ind_handler,
                               qmi_client_recv_msg_async_cb search_result_cb,
                               qmi_client_recv_msg_async_cb regist_cb);

// 0 when the client started (indications and event report then asked for), -1 otherwise.
[[nodiscard]] int kzr_oem_qmi_nas_init();
[[nodiscard]] int kzr_qmi_nas_client_init();
// The send code of the indication registration.
[[nodiscard]] int kzr_qmi_nas_func_register_serving_system_indication();
[[nodiscard]] int kzr_qmi_nas_func_set_event_report();

// Results 0 success, 1 the request failed, 2 not started or no buffer.
[[nodiscard]] int kzr_qmi_nas_get_cell_info(nas_get_cell_location_info_resp_msg_v01* out);
[[nodiscard]] int kzr_qmi_nas_get_nw_serving_system(nas_get_serving_system_resp_msg_v01* out);
[[nodiscard]] int kzr_qmi_nas_get_operator_name_info(nas_get_operator_name_data_resp_msg_v01* out);
[[nodiscard]] int kzr_qmi_nas_get_signal_strength(nas_get_signal_strength_resp_msg_v01* out);
[[nodiscard]] int kzr_qmi_nas_get_nw_sys_sel_pref(
    nas_get_system_selection_preference_resp_msg_v01* out);
// Results 0 or -1.
[[nodiscard]] int kzr_qmi_nas_get_rx_tx_info(nas_get_tx_rx_info_req_msg_v01* req,
                                             nas_get_tx_rx_info_resp_msg_v01* out);
[[nodiscard]] int kzr_qmi_nas_get_active_band_info(nas_get_rf_band_info_resp_msg_v01* out);
[[nodiscard]] int kzr_qmi_nas_get_sig_info(nas_get_sig_info_resp_msg_v01* out);
// 0, -1 failure, 2 not started or no request.
[[nodiscard]] int kzr_qmi_nas_set_nw_sys_sel_pref(
    nas_set_system_selection_preference_req_msg_v01* req);
// Asynchronous, each request with answer storage of its own: 0 sent (the answer follows on the
// framework's thread), 1 not sent (also while one of the same kind is awaited), 2 not started or
// no request.
[[nodiscard]] int kzr_qmi_nas_search_network(nas_perform_network_scan_req_msg_v01* req);
[[nodiscard]] int kzr_qmi_nas_regist_nw(nas_initiate_network_register_req_msg_v01* req);
// True while a request of that kind is awaited: sent, not abandoned, its callback not returned.
[[nodiscard]] bool kzr_qmi_nas_scan_outstanding();
[[nodiscard]] bool kzr_qmi_nas_regist_outstanding();
// The caller stopped waiting (its guard timer ended the wait): the awaited request's answer, if it
// ever comes, is dropped, and a new request of that kind may be sent.
void kzr_qmi_nas_scan_abandon();
void kzr_qmi_nas_regist_abandon();
