// The JSON-RPC interface's tables: the method table loaded from the method configuration file
// into tn_json_symtab, the built-in method rows "BuildJsonReqFile" writes out, the parameter
// names and the enumeration map.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_common/kzr_oem_web_table.h"

// Descriptor of the method symbol table; -1 until start-up opened it. A symbol's value is a
// pointer to an array of step pointers ended by a pointer to a step of module id -1.
extern int32_t tn_json_symtab;
constexpr int KZR_JSON_WEB_METHODS = 141;
constexpr const char* KZR_JSON_REQ_CONFIG_FILE =
    "/kzr-resource/resource/kzrcfg/json_req_config_file";
constexpr const char* KZR_JSON_BUILD_FILE = "/json_config_file";

// Opens tn_json_symtab and loads the method configuration file into it; the loader's result.
[[nodiscard]] int kzr_oem_json_web_data_init();

// The step-pointer array of a method, or NULL when the name is not a method.
kzr_web_req_step* const* kzr_oem_json_web_find_method(const char* name);

// Calls fn for every built-in method row, groups and rows in table order.
void kzr_oem_json_web_for_each_row(void (*fn)(const kzr_web_req_row* row, void* arg), void* arg);

// Writes the built-in method rows to "/json_config_file"; 0, or -1 when it cannot be created.
[[nodiscard]] int kzr_oem_build_json_req_config_file();
