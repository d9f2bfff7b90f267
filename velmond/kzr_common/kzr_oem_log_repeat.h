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

// What was said last about each of a family of conditions (a station table per interface, an
// enumeration per module and parameter), for KZR_OEM_LOG_CHANGED_FOR: conditions that alternate do
// not take turns at one memory. A family is small; past kSlots the oldest condition is forgotten.
struct kzr_log_conditions {
  static constexpr int kSlots = 32;
  std::mutex lock;
  uint64_t key[kSlots] = {};
  uint64_t last[kSlots] = {};
  int used = 0;
  int next = 0;  // the slot a new condition takes once all are used
};
// Notes what the condition `key` says now (0: it is over); true when it said something else
// before, or nothing.
[[nodiscard]] bool kzr_log_condition_changed(kzr_log_conditions* c, uint64_t key, uint64_t content);
// Notes that a condition is over, so that its next beginning is written again.
inline void kzr_log_condition_ended(kzr_log_conditions* c, uint64_t key) {
  (void)kzr_log_condition_changed(c, key, 0);  // an end writes nothing
}

// A condition's identity from the values that name it (an interface's name; a module and a
// parameter).
template <typename... A>
uint64_t kzr_log_key(const A&... names) {
  kzr_log_content key("");
  (key.add_value(kzr_log_value(names).get()), ...);
  return key.get();
}

template <typename... A>
void kzr_oem_log_fwd_changed_for(kzr_log_conditions* c, uint64_t key, int severity,
                                 const char* file, const char* func, int line, const char* fmt,
                                 const A&... args) {
  kzr_log_content content(fmt);
  (content.add_value(kzr_log_value(args).get()), ...);
  if (!kzr_log_condition_changed(c, key, content.get())) return;
  kzr_oem_log_fwd(severity, file, func, line, fmt, args...);
}

// For a condition a poll or a reader meets again and again: written when it begins and when what
// it says changes, remembered per condition (`key`, from kzr_log_key, in the family `conditions`)
// rather than per call site.
#define KZR_OEM_LOG_CHANGED_FOR(conditions, key, severity, ...)                                  \
  do {                                                                                           \
    if (kzr_oem_log_level.load(std::memory_order_relaxed) <= (severity)) {                       \
      if (false) kzr_oem_log_format_check(__VA_ARGS__);                                          \
      kzr_oem_log_fwd_changed_for((conditions), (key), (severity), __FILE__, __func__, __LINE__, \
                                  __VA_ARGS__);                                                  \
    }                                                                                            \
  } while (0)

// For a refusal a client can repeat at will with any text (an unknown method name): written the
// first time its kind (`key`) comes, naming what came then; later ones of that kind are not.
#define KZR_OEM_LOG_FIRST_FOR(conditions, key, severity, ...) \
  do {                                                        \
    if (kzr_log_condition_changed((conditions), (key), 1)) {  \
      KZR_OEM_LOG((severity), __VA_ARGS__);                   \
    }                                                         \
  } while (0)
