// Plain waits in device time. KZR_TIME_SCALE shortens them exactly as it shortens the timers, so a
// whole-program test can run the daemon's second-long waits in milliseconds.
#pragma once

#include <cstdint>
#include <ctime>

// The factor KZR_TIME_SCALE gives (1 when unset; a faulty value is reported and taken as 1), read
// once per process.
double kzr_time_scale();

// Sleeps ms device milliseconds; a signal does not cut the sleep short.
void kzr_time_sleep_ms(uint32_t ms);

// The instant ms device milliseconds from now on the given clock, for pthread_cond_timedwait and
// the like.
struct timespec kzr_time_deadline(clockid_t clock, uint32_t ms);
