// The usage module's wall clock, its date texts ("YYYY-MM-DD hh:mm:ss", always UTC), zone texts
// ("+h:m" / "-h:m") and the first and last day of the current billing period.
//
// Times are seconds since 1970 in a signed 32-bit value, as the history records store them: dates
// after 2038-01-19 03:14:07 UTC cannot be represented.
#pragma once

#include <cstdint>
#include <ctime>

// A date text and its terminator.
constexpr int KZR_USAGE_DATE_SIZE = 20;

// Every reading of the current time in the usage module goes through kzr_usage_now, so a test can
// put the module on any date. A null clock restores the system clock.
typedef time_t (*kzr_usage_clock_fn)(void);
time_t kzr_usage_now(void);
void kzr_usage_set_clock(kzr_usage_clock_fn clock);
// Milliseconds on a clock that a step of the wall clock does not move (the boot time): the length
// of a call and its time limit are measured on it. A test can replace it, in whole seconds, as it
// replaces the wall clock.
int64_t kzr_usage_uptime_ms(void);
void kzr_usage_set_uptime_clock(kzr_usage_clock_fn clock);

// Writes the time as a UTC date text into buf (size bytes, more than 10); buf, or null when the
// buffer is unusable or the time has no date.
char* time2str(int32_t time, char* buf, int32_t size);
// Reads a date text as UTC (hour 24 and day 0 are normalised); -1 for a null text or one without
// all six numbers, or a date outside the 32-bit range.
[[nodiscard]] int32_t str2time(const char* text);
// Writes src moved by `seconds` into dst (KZR_USAGE_DATE_SIZE bytes). Returns dst, which is left
// as it was when src is not a date text.
char* time_str_add(int32_t seconds, char* dst, const char* src);

// Offset of a zone text in seconds: "+5:30" 19800, "-5:30" -19800; 0 for any other text.
[[nodiscard]] int32_t GetSecondsOfTimeZone(const char* zone);

// First day of the current billing period at 00:00:00, and its last day with the hour 24, as date
// texts into out (KZR_USAGE_DATE_SIZE bytes). "Now" is the clock moved into the zone; the period
// begins on billing_day of a month (day 1 when the previous month is shorter).
void get_billing_start_time(char* out, int32_t billing_day, const char* zone);
void get_billing_end_time(char* out, int32_t billing_day, const char* zone);
