// Helpers the router's act handlers share: module 8's parameters and saving router_info.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/router/kzr_router.h"

// Module 8's method rows ask for no parameter ids: an act answers all of its members. Its integer
// parameters are 32-bit in both tables.
inline void kzr_router_answer_int(cmd_data* req, int32_t id, int32_t value) {
  kzr_oem_add_param_to_resp_object(req, MODULE_ROUTER, id, &value);
}
inline void kzr_router_answer_text(cmd_data* req, int32_t id, const char* text) {
  kzr_oem_add_param_to_resp_object(req, MODULE_ROUTER, id, const_cast<char*>(text));
}
// Saves every router_info column (or one); 0, or -1 (logged).
[[nodiscard]] int kzr_router_save_info(int32_t column = -1);
