// The form-style side of the web interface: the request parser (method&key=value&...) that fans a
// method out into step items, and the fan-in and formatter of its one-object answer.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_main/kzr_oem_web_req.h"

struct json_object;

// Items of one form-style list: as many as the longest list an act takes (the SMS ids of one
// delete); a longer list fails the request rather than being cut.
constexpr int KZR_MAX_REQ_PARAM_ARRAY_COUNT = 256;

// Takes a form-style frame item from the main module over and frees it (a malformed item is left
// as it is). 0 when every step was sent, -1 when the request failed as a whole (it has then been
// answered with {"error":1}).
[[nodiscard]] int kzr_oem_tn_web_data_parser(cmd_q_data* item);

// The parameter pieces of a request text (everything after the method name, separated by "&") as
// one object of strings and string lists. 0, or -1 for a malformed list. *params stays nullptr
// when the text has no parameter piece.
[[nodiscard]] int kzr_oem_tn_parse_params(char* pieces, json_object** params);

void kzr_web_data_cmd_cb(cmd_q_data* item, void* user_data);
[[nodiscard]] int kzr_oem_web_data_format(web_req_info* info);
