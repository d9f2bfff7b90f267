// The data service client: start-up with the usage module's indication callback, binding to the
// data port, the traffic report, call duration, rates, packet service status, statistics and
// dormancy. Its client handle is lent to the data-profile client.
#pragma once

#include <cstdint>

#include "qmi_client.h"
#include "wds_v01.h"

extern qmi_client_type wds_qmi_handle;
extern qmi_client_type wds_qmi_notifier;

// The usage module's indication callback; set by that module before the client starts. Unset:
// the indications are dropped.
void wds_qmi_set_indication_cb(qmi_client_ind_cb cb);

[[nodiscard]] int wds_qmi_init();
qmi_client_type wds_qmi_get_handle();
// Binds the client to the data endpoint of "rmnet0" with mux id 1; failures are only logged.
void wds_qmi_bind_mux_data_port();
// The send code when not 0, else the answer's result (-1 when not started).
[[nodiscard]] int wds_set_event_report();
// 0 with the output written (0 when the modem refuses the request); the send code; -1 for a
// missing output.
[[nodiscard]] int wds_qmi_get_call_duration(uint64_t* call_duration);
[[nodiscard]] int wds_qmi_get_cur_channel_rate(uint32_t* max_rx_rate, uint32_t* max_tx_rate);
// The connection status (1 disconnected, 2 connected); the send code; -1 on a refused request.
[[nodiscard]] int wds_qmi_get_pkt_srvc_status();
// 0; the send code; -1 on a refused request.
[[nodiscard]] int wds_qmi_get_statistics(uint64_t* tx_bytes, uint64_t* rx_bytes);
[[nodiscard]] int wds_qmi_go_dormant(uint32_t dormancy_timer);
// The code of releasing the client handle.
[[nodiscard]] int wds_qmi_release();
