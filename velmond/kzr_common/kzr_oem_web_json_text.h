// Ready JSON texts inside answers, and the answer as the pieces that go on the wire.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct json_object;

// A ready JSON text (an array an act wrote item by item) as an E_PARAM_JSON value: the answer
// prints it as it is, so a long list goes out without a json-c object per item held at once. It
// takes the text; nullptr when memory is short.
[[nodiscard]] json_object* kzr_oem_web_json_text(std::string&& text);

// The plain text of `top` as pieces that make it one after the other: the print of `top` with each
// ready text of it sent from where it is held, not copied into the print. The pieces stay valid
// while `top` lives and is not printed again. 0, or -1 when printing fails (memory short).
[[nodiscard]] int kzr_oem_web_json_pieces(json_object* top, std::vector<std::string_view>* pieces);
// The text the pieces make, for a trace.
std::string kzr_oem_web_pieces_text(const std::vector<std::string_view>& pieces);
