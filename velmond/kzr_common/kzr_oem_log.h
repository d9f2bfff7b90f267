// The daemon's one logging macro and the shell-command helper.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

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

// Emits one message; the macro has already tested the level.
[[gnu::format(printf, 5, 6)]] void kzr_oem_log_emit(int severity, const char* file,
                                                    const char* func, int line, const char* fmt,
                                                    ...);

#define KZR_OEM_LOG(severity, ...)                                             \
  do {                                                                         \
    if (kzr_oem_log_level.load(std::memory_order_relaxed) <= (severity))       \
      kzr_oem_log_emit((severity), __FILE__, __func__, __LINE__, __VA_ARGS__); \
  } while (0)

// Sets the process-wide log file (NULL: none). The stream is kept open for the whole run.
void kzr_oem_log_set_file(FILE* fp);
// Lines written to the log file in this run.
uint32_t kzr_oem_log_lines();

[[gnu::format(printf, 3, 4)]] int kzr_printf(char* buf, int size, const char* format, ...);

// Runs a shell command; 0 unless the shell could not run it (exit 126/127), it ended or stopped on
// a signal, or it could not be started. Safe to call from several threads at once.
int kzr_oem_system_call(const char* cmd);
// Runs a shell command for callers that must know whether it did its work (a firewall rule that
// was refused): 0 only when it exited with status 0; -1 otherwise, logged with the command.
int kzr_oem_system_run(const char* cmd);
// The same for a command that carries a secret (a Wi-Fi key): the log shows `shown` instead.
int kzr_oem_system_call_shown(const char* cmd, const char* shown);
// Reads a shell command's standard output through a pipe; NULL when it did not start. Close the
// stream with kzr_oem_pclose, which returns the shell's wait status or -1.
FILE* kzr_oem_popen(const char* cmd);
int kzr_oem_pclose(FILE* stream);

char kzr_hex_digit_char(uint32_t value);
void kzr_print_free_memory();
