// Where a request frame goes, known before it is handed on: the socket server counts each request
// against the share of the budget of every module its steps go to.
#pragma once

#include <cstdint>

// The modules a frame's method sends steps to, one bit per module id, as the parsers would find
// them. body: the frame from its nine header words on, len its length. 0 for a frame that names
// no method (the parser answers it at once, without a module).
[[nodiscard]] uint32_t kzr_web_frame_modules(const uint8_t* body, uint32_t len);
