// The form-style web interface's tables: the method table (entered into tn_web_symtab at
// start-up), the parameter names, the enumeration map and the reply codes of module errors.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_common/kzr_oem_web_table.h"

// Descriptor of the method symbol table; -1 until start-up opened it. A symbol's value is a
// pointer to the method's constant step list (kzr_web_req_step[], ended by module id -1).
extern int32_t tn_web_symtab;
constexpr int KZR_TN_WEB_METHODS = 159;

// Opens tn_web_symtab and enters every form-style method; 0, or -1 when the table cannot be
// opened (no method is then known).
[[nodiscard]] int kzr_oem_tn_web_data_init();

// The step list of a method, or NULL when the name is not a method.
const kzr_web_req_step* kzr_oem_tn_web_find_method(const char* name);

// Calls fn for every method row, groups and rows in table order.
void kzr_oem_tn_web_for_each_row(void (*fn)(const kzr_web_req_row* row, void* arg), void* arg);

// Writes the form-style method table to "/tn_config_file"; 0, or -1 when it cannot be created.
[[nodiscard]] int kzr_oem_build_tn_req_config_file();
constexpr const char* KZR_TN_BUILD_FILE = "/tn_config_file";

// The reply code of a module error; an error the table does not list comes back unchanged.
[[nodiscard]] int32_t kzr_oem_get_tn_error_code(int32_t module_id, int32_t module_err);
