// A log line for a failure a peer repeats (a server that refuses every probe).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"

// A call site's line as it came last and how often it came the same in a row, for
// KZR_OEM_LOG_REPEATED.
struct kzr_log_repeats {
  std::mutex lock;
  uint64_t last = 0;
  uint64_t count = 0;
  char text[256] = {};
};
// Notes one more line of the given content and text (without its line end). True when it differs
// from the last, which is then copied to ended with the count it came (0 when it came once).
[[nodiscard]] bool kzr_log_repeat_note(kzr_log_repeats* r, uint64_t content, const char* text,
                                       char* ended, size_t size, uint64_t* count);

template <typename... A>
void kzr_oem_log_fwd_repeated(kzr_log_repeats* r, int severity, const char* file, const char* func,
                              int line, const char* fmt, const A&... args) {
  kzr_log_content content(fmt);
  (content.add_value(kzr_log_value(args).get()), ...);
  char text[256];
  if (snprintf(text, sizeof text, fmt, kzr_log_value(args).get()...) < 0) return;
  size_t end = strnlen(text, sizeof text);
  if (end > 0 && text[end - 1] == '\n') text[end - 1] = '\0';
  char ended[sizeof text];
  uint64_t count = 0;
  if (!kzr_log_repeat_note(r, content.get(), text, ended, sizeof ended, &count)) return;
  if (count > 1)
    kzr_oem_log_fwd(severity, file, func, line, "%s (%llu times in all)\n",
                    static_cast<const char*>(ended), static_cast<unsigned long long>(count));
  kzr_oem_log_fwd(severity, file, func, line, "%s\n", static_cast<const char*>(text));
}

// For a failure a peer repeats (a server that refuses every probe): written once when it begins;
// when what the line says changes, the one before is written again with how often it came, then
// the new one.
#define KZR_OEM_LOG_REPEATED(severity, ...)                                                     \
  do {                                                                                          \
    if (kzr_oem_log_level.load(std::memory_order_relaxed) <= (severity)) {                      \
      static kzr_log_repeats kzr_log_repeats_here;                                              \
      if (false) kzr_oem_log_format_check(__VA_ARGS__);                                         \
      kzr_oem_log_fwd_repeated(&kzr_log_repeats_here, (severity), __FILE__, __func__, __LINE__, \
                               __VA_ARGS__);                                                    \
    }                                                                                           \
  } while (0)
