/*
 * Turns device milliseconds into real waits by dividing them by a factor taken from the
 * environment; sleeps are built on the same deadlines.
 */
#include "kzr_time.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kzr_timer.h"

namespace {

constexpr int64_t kNsecPerSec = 1000000000;

}  // namespace

double kzr_time_scale() {
  static const double scale = [] {
    const char* text = getenv("KZR_TIME_SCALE");
    double s = kzr_timer_scale_from_text(text);
    // Unset or empty text gives 1, so text is not null here.
    if (s == 0) {
      fprintf(stderr, "KZR_TIME_SCALE \"%s\" is not a number in (0, 1000]; using 1\n", text);
      s = 1.0;
    }
    return s;
  }();
  return scale;
}

struct timespec kzr_time_deadline(clockid_t clock, uint32_t ms) {
  struct timespec at;
  clock_gettime(clock, &at);
  // At scale 1000, 60000 ms become 60,000,000 ns.
  auto ns = static_cast<int64_t>(std::llround(static_cast<double>(ms) * 1e6 / kzr_time_scale()));
  ns += at.tv_nsec;
  at.tv_sec += static_cast<time_t>(ns / kNsecPerSec);
  at.tv_nsec = static_cast<long>(ns % kNsecPerSec);
  return at;
}

void kzr_time_sleep_ms(uint32_t ms) {
  struct timespec until = kzr_time_deadline(CLOCK_MONOTONIC, ms);
  // The deadline is absolute, so retrying after a signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
