// The JSON-RPC 2.0 side of the web interface: the request parser that fans a method out into
// step items, the completion callback and formatter that gather the answers into one response,
// and the JSON error table that turns module errors into "error" objects.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_main/kzr_oem_web_req.h"

struct json_object;

// Takes a JSON-RPC frame item from the main module over and frees it (a malformed item is left
// as it is). 0 when every step was sent, -1 when the request failed as a whole (it has then been
// answered with "Parse error").
[[nodiscard]] int kzr_oem_tn_json_data_parser(cmd_q_data* item);

void kzr_json_data_cmd_cb(cmd_q_data* item, void* user_data);
[[nodiscard]] int kzr_oem_json_data_format(web_req_info* info);

// The code text and message of a module's error: 0, or -1 (logged) when the table has none.
// Module -1 holds the JSON-RPC generic codes.
[[nodiscard]] int kzr_oem_get_json_error_code_and_message(int32_t module_id, int32_t error_code,
                                                          const char** code_text,
                                                          const char** message);
// {"code": text, "message": text} for the error; unknown errors carry their decimal code and
// "unknown error". nullptr when the object cannot be made.
json_object* kzr_oem_json_get_error_object(int32_t module_id, int32_t error_code);

// Answers a request that failed as a whole with error -32700 "Parse error"; id nullptr gives "".
void kzr_oem_tn_send_common_error_response(int32_t fd, uint32_t peer_word0, uint32_t peer_word1,
                                           uint32_t peer_word2, const char* id, uint32_t* hdr_tail);
