// The daemon's wall clock. On the device it is the system clock. On a PC the machine's clock is
// never set: the daemon's clock is the machine's moved by an offset, which starts at the
// KZR_CLOCK_OFFSET environment value (seconds) and which kzr_host_clock_settime moves, so a test
// steps the daemon's clock for real, through a time server's answer, and the machine's stays.
#pragma once

#include <cstdint>
#include <ctime>

[[nodiscard]] int kzr_host_clock_gettime(struct timespec* ts);
time_t kzr_host_time();
// Seconds kzr_host_clock_settime has moved the clock since the start, summed: a reader that keeps
// the last value sees that the clock was stepped under it, and by how much.
int64_t kzr_host_clock_stepped();
