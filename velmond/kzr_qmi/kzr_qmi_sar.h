// The SAR client: sets the modem's transmit-power RF state. Started by its first request.
#pragma once

#include <cstdint>

#include "kzr_qmi/kzr_qmi_common.h"
#include "sar_v01.h"

extern kzr_qmi_info* kzr_qmi_sar_info;
extern kzr_qmi_msg_list kzr_qmi_sar_msg_list;

[[nodiscard]] int kzr_qmi_sar_init();
[[nodiscard]] int kzr_qmi_sar_exit();
[[nodiscard]] int kzr_qmi_sar_rf_set_state(uint32_t state);
// Logs the modem's RF state; 0 when the modem answered.
[[nodiscard]] int kzr_qmi_sar_rf_get_state();
[[nodiscard]] int kzr_qmi_sar_msg_register(kzr_qmi_msg_cb cb);
[[nodiscard]] int kzr_qmi_sar_msg_unregister(kzr_qmi_msg_cb cb);
