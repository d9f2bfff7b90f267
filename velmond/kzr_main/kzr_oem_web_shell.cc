// The web method tables are not built yet: no method is known and no parameter has a key.
#include <cstring>

#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "utils/url_decode.h"

int32_t tn_json_symtab = -1;
int32_t tn_web_symtab = -1;

int kzr_oem_json_web_data_init() { return -1; }
int kzr_oem_tn_web_data_init() { return -1; }
// Null for every name, so a caller must test the result before following a step.
kzr_web_req_step* const* kzr_oem_json_web_find_method(const char*) { return nullptr; }
const kzr_web_req_step* kzr_oem_tn_web_find_method(const char*) { return nullptr; }
int kzr_oem_json_get_param_info(int32_t, int32_t, uint16_t*, char*, uint8_t) { return -1; }
int kzr_oem_tn_get_param_info(int32_t, int32_t, uint16_t*, char*, uint8_t) { return -1; }
int kzr_oem_json_get_enum_from_web_data(int32_t, int32_t, const kzr_web_enum_value*, int32_t*) {
  return -1;
}
int kzr_oem_json_get_web_data_from_enum(int32_t, int32_t, int32_t, kzr_web_enum_value*) {
  return -1;
}
int kzr_oem_tn_get_enum_from_web_data(int32_t, int32_t, const char*, int32_t*) { return -1; }
int kzr_oem_tn_get_web_data_from_enum(int32_t, int32_t, int32_t, kzr_web_enum_value*) { return -1; }
// With no table to map through, the module's own error comes back unchanged: 7 gives 7.
int32_t kzr_oem_get_tn_error_code(int32_t, int32_t module_err) { return module_err; }
// Copies the text undecoded, so %20 stays %20, and memmove lets dst overlap src. The + 1 takes the
// terminator along: "abc" with len 10 moves 4 bytes, and dst needs room for up to len + 1.
void kzr_url_decode(char* dst, const char* src, int32_t len) {
  memmove(dst, src, strnlen(src, static_cast<size_t>(len)) + 1);
}
