// What the web parameter helpers take from the web back-end, which implements it: the
// parameter rows and enumeration maps of each kind of request (form-style and JSON-RPC).
#pragma once

#include <cstdint>
#include <span>

#include "kzr_common/kzr_oem_web_table.h"

// Form-style tables.
// Parameter key and type of (module_id, param_id): 0, or -1 (nothing logged).
[[nodiscard]] int kzr_oem_tn_get_param_info(int32_t module_id, int32_t param_id, uint16_t* type,
                                            char* name, uint8_t len);

// Web text of an enumerated parameter to its internal value (kind number: the text read as a
// decimal number); 0, or -1 when unmapped.
[[nodiscard]] int kzr_oem_tn_get_enum_from_web_data(int32_t module_id, int32_t param_id,
                                                    const char* web_value, int32_t* local_value);

// Internal value to its web number or web text; 0, or -1 when unmapped.
[[nodiscard]] int kzr_oem_tn_get_web_data_from_enum(int32_t module_id, int32_t param_id,
                                                    int32_t local_value,
                                                    kzr_web_enum_value* web_value);

// JSON-RPC tables.
// Parameter key and type of (module_id, param_id): 0, or -1 (nothing logged).
[[nodiscard]] int kzr_oem_json_get_param_info(int32_t module_id, int32_t param_id, uint16_t* type,
                                              char* name, uint8_t len);

// A web number or text (web_value->kind says which) to the internal value: 0, or -1 when
// unmapped; a value of the other kind than the parameter's row matches nothing.
[[nodiscard]] int kzr_oem_json_get_enum_from_web_data(int32_t module_id, int32_t param_id,
                                                      const kzr_web_enum_value* web_value,
                                                      int32_t* local_value);

// Internal value to its web number or web text; 0, or -1 when unmapped.
[[nodiscard]] int kzr_oem_json_get_web_data_from_enum(int32_t module_id, int32_t param_id,
                                                      int32_t local_value,
                                                      kzr_web_enum_value* web_value);

// One parameter by (module id, parameter id), for both kinds of request.
struct kzr_web_param_ref {
  int32_t module_id;
  int32_t param_id;
};
// Parameters whose values are secrets: the traces show them as "***".
std::span<const kzr_web_param_ref> kzr_oem_web_secret_params();

// True for the free-text parameters (message texts) that may hold control characters other than
// NUL (line breaks, tabs, and what the SMS codec maps to a blank); every other text parameter
// refuses control characters.
[[nodiscard]] bool kzr_web_param_is_free_text(int32_t module_id, int32_t param_id);
