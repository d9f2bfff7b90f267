// The daemon's one logging macro and the shell-command helper.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

enum {
  KZR_OEM_LOG_LOW = 0,
  KZR_OEM_LOG_MEDIAM = 1,
  KZR_OEM_LOG_HIGH = 2,
  KZR_OEM_LOG_ERROR = 3,
  KZR_OEM_LOG_FATAL = 4,
  KZR_OEM_LOG_ALWAYS = 5,  // factory-diagnostics lines: always printed, never sent to diag
};

extern std::atomic<int32_t> kzr_oem_log_level;
extern FILE* kzr_oem_log_fp;

// Emits one message; the macro has already tested the level and checked the format.
void kzr_oem_log_emit(int severity, const char* file, const char* func, int line, const char* fmt,
                      ...);
[[gnu::format(printf, 1, 2)]] inline void kzr_oem_log_format_check(const char*, ...) {}

// A text argument of a log line as it is shown: control characters escaped (\n, \xNN ...), so
// outside text (a method name, a key, a value) can never start a line of its own in a log. A char
// array is read up to its size at most, so a field without a terminator is shown bounded.
class kzr_log_text {
 public:
  kzr_log_text(const char* text, size_t max);
  const char* get() const { return escaped_ ? copy_.c_str() : text_; }

 private:
  const char* text_;
  bool escaped_ = false;
  std::string copy_;
};

template <typename T>
struct kzr_log_plain {
  T value;
  T get() const { return value; }
};

template <typename A>
auto kzr_log_value(const A& a) {
  if constexpr (std::is_array_v<A> &&
                std::is_same_v<std::remove_cv_t<std::remove_extent_t<A>>, char>)
    return kzr_log_text(a, sizeof(A));
  else if constexpr (std::is_convertible_v<const A&, const char*>)
    return kzr_log_text(a, SIZE_MAX);
  else
    return kzr_log_plain<A>{a};
}

template <typename... A>
void kzr_oem_log_fwd(int severity, const char* file, const char* func, int line, const char* fmt,
                     const A&... args) {
  kzr_oem_log_emit(severity, file, func, line, fmt, kzr_log_value(args).get()...);
}

#define KZR_OEM_LOG(severity, ...)                                            \
  do {                                                                        \
    if (kzr_oem_log_level.load(std::memory_order_relaxed) <= (severity)) {    \
      if (false) kzr_oem_log_format_check(__VA_ARGS__);                       \
      kzr_oem_log_fwd((severity), __FILE__, __func__, __LINE__, __VA_ARGS__); \
    }                                                                         \
  } while (0)

// What a line says: its format and every value but addresses, which name an object rather than
// tell anything about it. A 64-bit FNV-1a hash, so a call site keeps no text of its own.
class kzr_log_content {
 public:
  explicit kzr_log_content(const char* fmt) { add(fmt, strlen(fmt) + 1); }
  template <typename T>
  void add_value(const T& v) {
    if constexpr (std::is_convertible_v<const T&, const char*>) {
      const char* text = v;
      if (text) add(text, strlen(text));
      add("", 1);
    } else if constexpr (!std::is_pointer_v<T>) {
      add(&v, sizeof v);
    }
  }
  uint64_t get() const { return hash_; }

 private:
  void add(const void* data, size_t n) {
    for (size_t i = 0; i < n; i++)
      hash_ = (hash_ ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  }
  uint64_t hash_ = 14695981039346656037ull;
};

template <typename... A>
void kzr_oem_log_fwd_changed(std::atomic<uint64_t>* last, int severity, const char* file,
                             const char* func, int line, const char* fmt, const A&... args) {
  kzr_log_content content(fmt);
  (content.add_value(kzr_log_value(args).get()), ...);
  if (last->exchange(content.get()) == content.get()) return;
  kzr_oem_log_fwd(severity, file, func, line, fmt, args...);
}

// For a line that a periodic poll repeats: written only when what it says differs from what this
// call site wrote last, so that a running device's log keeps the lines worth reading instead of
// rotating them out with the same few lines every pass.
#define KZR_OEM_LOG_CHANGED(severity, ...)                                                  \
  do {                                                                                      \
    if (kzr_oem_log_level.load(std::memory_order_relaxed) <= (severity)) {                  \
      static std::atomic<uint64_t> kzr_log_last_here{0};                                    \
      if (false) kzr_oem_log_format_check(__VA_ARGS__);                                     \
      kzr_oem_log_fwd_changed(&kzr_log_last_here, (severity), __FILE__, __func__, __LINE__, \
                              __VA_ARGS__);                                                 \
    }                                                                                       \
  } while (0)

// Sets the process-wide log file (NULL: none). The stream is kept open for the whole run.
void kzr_oem_log_set_file(FILE* fp);
// Lines written to the log file in this run.
uint32_t kzr_oem_log_lines();

[[gnu::format(printf, 3, 4)]] [[nodiscard]] int kzr_printf(char* buf, int size, const char* format,
                                                           ...);

// Runs a shell command; 0 unless the shell could not run it (exit 126/127), it ended or stopped on
// a signal, or it could not be started. Safe to call from several threads at once.
[[nodiscard]] int kzr_oem_system_call(const char* cmd);
// Runs a shell command for callers that must know whether it did its work (a firewall rule that
// was refused): 0 only when it exited with status 0; -1 otherwise, logged with the command.
[[nodiscard]] int kzr_oem_system_run(const char* cmd);
// The same for a command that carries a secret (a Wi-Fi key): the log shows `shown` instead.
[[nodiscard]] int kzr_oem_system_call_shown(const char* cmd, const char* shown);
// Reads a shell command's standard output through a pipe; NULL when it did not start. Close the
// stream with kzr_oem_pclose, which returns the shell's wait status or -1.
FILE* kzr_oem_popen(const char* cmd);
[[nodiscard]] int kzr_oem_pclose(FILE* stream);

char kzr_hex_digit_char(uint32_t value);
void kzr_print_free_memory();
