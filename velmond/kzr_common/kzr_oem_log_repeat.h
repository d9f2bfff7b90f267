// A log line for a failure a peer repeats (a server that refuses every probe).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"

// How often a call site's line has come the same in a row, for KZR_OEM_LOG_REPEATED.
struct kzr_log_repeats {
  std::atomic<uint64_t> last{0};
  std::atomic<uint64_t> count{0};
};
// Notes one more line of the given content: 1 when it differs from the last (the count starts
// again), the count when it reached a power of ten, 0 when nothing is to be written.
uint64_t kzr_log_repeat_note(kzr_log_repeats* r, uint64_t content);

template <typename... A>
void kzr_oem_log_fwd_repeated(kzr_log_repeats* r, int severity, const char* file, const char* func,
                              int line, const char* fmt, const A&... args) {
  kzr_log_content content(fmt);
  (content.add_value(kzr_log_value(args).get()), ...);
  uint64_t n = kzr_log_repeat_note(r, content.get());
  if (n == 0) return;
  if (n == 1) return kzr_oem_log_fwd(severity, file, func, line, fmt, args...);
  char text[512];
  int len = snprintf(text, sizeof text, fmt, kzr_log_value(args).get()...);
  if (len < 0) return;
  size_t end = strnlen(text, sizeof text);
  if (end > 0 && text[end - 1] == '\n') text[end - 1] = '\0';
  kzr_oem_log_fwd(severity, file, func, line, "%s (%llu times)\n", static_cast<const char*>(text),
                  static_cast<unsigned long long>(n));
}

// For a failure a peer repeats (a server that refuses every probe): written when what it says
// changes, and again with the count each time that reaches 10, 100, 1000 and so on, so that a
// peer that fails for a day leaves a few lines that still tell how often.
#define KZR_OEM_LOG_REPEATED(severity, ...)                                                     \
  do {                                                                                          \
    if (kzr_oem_log_level.load(std::memory_order_relaxed) <= (severity)) {                      \
      static kzr_log_repeats kzr_log_repeats_here;                                              \
      if (false) kzr_oem_log_format_check(__VA_ARGS__);                                         \
      kzr_oem_log_fwd_repeated(&kzr_log_repeats_here, (severity), __FILE__, __func__, __LINE__, \
                               __VA_ARGS__);                                                    \
    }                                                                                           \
  } while (0)
