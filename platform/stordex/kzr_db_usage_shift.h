// Moving a call's usage records when the clock was stepped under it.
#pragma once

#include <cstdint>

// Moves the start and end of every usage record that starts at `start` by `seconds`. 0 on
// success, also when there is none.
[[nodiscard]] int kzr_db_shift_usage_history_call(int32_t start, int32_t seconds);
