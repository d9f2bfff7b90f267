// Timer library: caller-owned timer records, one library thread that runs every callback, the
// monotonic clock. Records are matched by address; what the library keeps per timer lives beside
// the record, so a caller may refill or clear a record at any time without corrupting the library.
#pragma once

#include <cstdint>

typedef int (*kzr_timer_cb)(void* arg);

// One static record per timer, kept by the caller for the timer's whole life.
typedef struct kzr_timer {
  uint32_t expiry_sec;   // first expiry after the start
  uint32_t expiry_nsec;  // below 1,000,000,000
  uint32_t repeat_sec;   // period of later expiries; 0 s and 0 ns: one-shot. A run that ends past
                         // the next expiry skips the missed ones: the next is a period after it
  uint32_t repeat_nsec;  // below 1,000,000,000
  kzr_timer_cb cb;       // called with arg on the library's thread at every expiry
  void* arg;
} kzr_timer_t;

// Starts the library thread and takes KZR_TIME_SCALE (kzr_time_scale: a positive factor, 60 makes
// a 60 s timer fire after one real second). Once per process; later calls do nothing. 0, or -1.
[[nodiscard]] int kzr_timer_init(void);

// Arms the timer from the record: the delay, period, callback and argument as they are now. A
// record that is still armed is re-armed with the new values. 0 when armed; -EINVAL for a bad
// record, -ENOSPC when too many timers run, -ESRCH before kzr_timer_init.
[[nodiscard]] int kzr_timer_start(kzr_timer_t* timer);

// Disarms the timer; harmless on a record that is not armed, also from its own callback.
void kzr_timer_stop(kzr_timer_t* timer);

// 1 while the timer is armed, else 0. A one-shot timer is disarmed when its callback is called.
[[nodiscard]] int kzr_timer_is_already_start(kzr_timer_t* timer);

// Test hook: moves the library's clock forward and returns once every callback due by then has
// run (on the library's thread, each with the clock at its due time, a periodic one once per
// period passed). -1 before kzr_timer_init
// or when called from a callback.
[[nodiscard]] int kzr_timer_test_advance(uint32_t sec, uint32_t nsec);

// Test hook: held (non-zero), the library's clock stands still but for kzr_timer_test_advance,
// so a test can shorten plain waits with KZR_TIME_SCALE while its timers fire only when it moves
// the clock; released (0), the clock goes on from where it stood. 0, or -1 before kzr_timer_init.
[[nodiscard]] int kzr_timer_test_hold(int held);

// Test hook: the callbacks run since kzr_timer_init, so a test can tell that nothing woke the
// library's thread while its clock moved.
uint64_t kzr_timer_test_expiries(void);

// The factor a KZR_TIME_SCALE text stands for: 1 for none or "", 0 unless a number in (0, 1000].
double kzr_timer_scale_from_text(const char* text);
