// The client of the maker's modem service: asks the modem for data by type number and hands
// data to it. Nothing starts it at start-up.
#pragma once

#include <cstdint>

#include "kzr_qmi/kzr_qmi_common.h"
#include "kzrsys_v01.h"

extern kzr_qmi_info* kzr_kzrsys_qmi_info;

[[nodiscard]] int kzr_qmi_kzrsys_init();
[[nodiscard]] int kzr_qmi_kzrsys_exit();

// `out` holds KZRSYS_DATA1_MAX_V01 bytes; an answer claiming more is refused.
[[nodiscard]] int kzr_qmi_kzrsys_request_msg(uint32_t type, uint8_t* out, int32_t* out_len);
// `out` holds KZRSYS_DATA2_MAX_V01 bytes; an answer claiming more is refused.
[[nodiscard]] int kzr_qmi_kzrsys_get_data(uint32_t type, uint8_t* out, uint32_t* out_len);
[[nodiscard]] int kzr_qmi_restore_signal(uint32_t type);
// At most KZRSYS_DATA2_MAX_V01 bytes.
[[nodiscard]] int kzr_qmi_kzrsys_set_data(uint32_t type, const uint8_t* in, uint32_t in_len);
