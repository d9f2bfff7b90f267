// What start-up calls of the modules: their early-init and init functions, the modem service
// clients' registration and the steps of thread initialisation that belong to other subsystems.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"

// Early initialisation: each registers its module's publisher list.
[[nodiscard]] int kzr_oem_sock_ind_early_init();
[[nodiscard]] int kzr_oem_time_early_init();

// Thread initialisation: each starts its module.
[[nodiscard]] int kzr_oem_time_init();
[[nodiscard]] int kzr_sock_init();

// The other steps of thread initialisation.
void kzr_oem_qmi_init();
[[nodiscard]] int kzr_oem_json_web_data_init();
[[nodiscard]] int kzr_oem_tn_web_data_init();

// The request parsers and the web-indication handler the main dispatcher hands frames to. The
// parsers take the item over.
[[nodiscard]] int kzr_oem_tn_json_data_parser(cmd_q_data* item);
[[nodiscard]] int kzr_oem_tn_web_data_parser(cmd_q_data* item);
[[nodiscard]] int kzr_oem_handle_web_ind(int32_t ind_num);
