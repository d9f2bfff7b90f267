// The JSON-RPC interface's tables: the method table loaded from the method configuration file
// into tn_json_symtab, the built-in method rows "BuildJsonReqFile" writes out, the parameter
// names and the enumeration map.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_web_table.h"

// Descriptor of the method symbol table; -1 until start-up opened it. A symbol's value is a
// pointer to an array of step pointers ended by a pointer to a step of module id -1.
extern int32_t tn_json_symtab;
constexpr int KZR_JSON_WEB_METHODS = 141;
constexpr const char* KZR_JSON_REQ_CONFIG_FILE =
    "/kzr-resource/resource/kzrcfg/json_req_config_file";
constexpr const char* KZR_JSON_BUILD_FILE = "/json_config_file";

// Opens tn_json_symtab and loads the method configuration file into it; the loader's result.
int kzr_oem_json_web_data_init();

// The step-pointer array of a method, or NULL when the name is not a method.
kzr_web_req_step* const* kzr_oem_json_web_find_method(const char* name);

// Calls fn for every built-in method row, groups and rows in table order.
void kzr_oem_json_web_for_each_row(void (*fn)(const kzr_web_req_row* row, void* arg), void* arg);

// Writes the built-in method rows to "/json_config_file"; 0, or -1 when it cannot be created.
int kzr_oem_build_json_req_config_file();

// Parameter key and type of (module_id, param_id): 0, or -1 (nothing logged).
int kzr_oem_json_get_param_info(int32_t module_id, int32_t param_id, uint16_t* type, char* name,
                                uint8_t len);

// A web number or text (web_value->kind says which) to the internal value: 0, or -1 when
// unmapped; a value of the other kind than the parameter's row matches nothing.
int kzr_oem_json_get_enum_from_web_data(int32_t module_id, int32_t param_id,
                                        const kzr_web_enum_value* web_value, int32_t* local_value);

// Internal value to its web number or web text; 0, or -1 when unmapped.
int kzr_oem_json_get_web_data_from_enum(int32_t module_id, int32_t param_id, int32_t local_value,
                                        kzr_web_enum_value* web_value);
