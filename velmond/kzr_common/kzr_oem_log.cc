#include "kzr_common/kzr_oem_log.h"

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "diag.h"
#include "ds.h"
#include "kzr_root.h"

std::atomic<int32_t> kzr_oem_log_level{KZR_OEM_LOG_LOW};
FILE* kzr_oem_log_fp = nullptr;

namespace {

constexpr uint32_t kRotateLines = 10240;
constexpr uint16_t kDiagSubsystem = 7;

std::mutex log_file_lock;  // one line, its count and a rotation go together
uint32_t log_line_count = 0;

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The first rotation of a run keeps a copy of the main log file. It is copied here rather than
// with the shell because the shell helper logs, and logging is what is rotating.
void log_keep_first_copy() {
  std::ifstream in(kzr_root_path("/data/velmond.log"), std::ios::binary);
  if (!in) return;
  char name[64];
  snprintf(name, sizeof name, "/data/velmond_%02d.log", 1);
  std::ofstream out(kzr_root_path(name), std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

void log_to_file(const char* file, const char* func, int line, const char* fmt, va_list ap) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char text[1280];
  int n = snprintf(text, sizeof text,
                   "[%04d-%02d-%02d %02d:%02d:%02d.%03d] %s %s(%d): ", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(tv.tv_usec / 1000), base_name(file), func, line);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof text) vsnprintf(text + n, sizeof text - n, fmt, ap);

  std::lock_guard<std::mutex> guard(log_file_lock);
  FILE* fp = kzr_oem_log_fp;
  if (!fp) return;
  // The line that reaches a multiple of the rotation count opens the emptied file, so no line
  // is lost to the truncation.
  if (++log_line_count % kRotateLines == 0) {
    fflush(fp);
    if (log_line_count == kRotateLines) log_keep_first_copy();
    if (ftruncate(fileno(fp), 0) == 0) lseek(fileno(fp), 0, SEEK_SET);
  }
  fputs(text, fp);
  fflush(fp);
}

}  // namespace

void kzr_oem_log_set_file(FILE* fp) {
  std::lock_guard<std::mutex> guard(log_file_lock);
  kzr_oem_log_fp = fp;
  log_line_count = 0;
}

uint32_t kzr_oem_log_lines() {
  std::lock_guard<std::mutex> guard(log_file_lock);
  return log_line_count;
}

void kzr_oem_log_emit(int severity, const char* file, const char* func, int line, const char* fmt,
                      ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list diag_ap, file_ap;
  va_copy(diag_ap, ap);
  va_copy(file_ap, ap);

  flockfile(stdout);
  printf("%s(%d) ", func, line);
  vprintf(fmt, ap);
  funlockfile(stdout);

  if (severity != KZR_OEM_LOG_ALWAYS) {
    char buf[256] = {};
    vsnprintf(buf, sizeof buf, fmt, diag_ap);
    const diag_msg_const desc = {static_cast<uint16_t>(line), kDiagSubsystem,
                                 severity == KZR_OEM_LOG_ERROR ? 8u : 4u, "%s", file};
    msg_sprintf(&desc, buf);
  }
  log_to_file(file, func, line, fmt, file_ap);

  va_end(file_ap);
  va_end(diag_ap);
  va_end(ap);
}

int kzr_printf(char* buf, int size, const char* format, ...) {
  if (!buf || size <= 0) return -1;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, static_cast<size_t>(size), format, ap);
  va_end(ap);
  return n;
}

namespace {

// SIGCHLD is ignored between commands (children are reaped by the kernel) and set to its default
// while any command runs, so that each caller can collect its own child's status. A count of
// running commands keeps one thread from ignoring SIGCHLD under another's running command.
std::mutex sigchld_lock;
int sigchld_users = 0;

void sigchld_set(void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
}

void sigchld_acquire() {
  std::lock_guard<std::mutex> guard(sigchld_lock);
  if (sigchld_users++ == 0) sigchld_set(SIG_DFL);
}

void sigchld_release() {
  std::lock_guard<std::mutex> guard(sigchld_lock);
  if (--sigchld_users == 0) sigchld_set(SIG_IGN);
}

// Runs the command through the shell: its wait status, or -1 when it could not be started.
int system_status(const char* cmd) {
  sigchld_acquire();
  int status = ds_system_call(cmd, static_cast<int>(strlen(cmd)));
  sigchld_release();
  return status;
}

}  // namespace

int kzr_oem_system_call(const char* cmd) { return kzr_oem_system_call_shown(cmd, cmd); }

int kzr_oem_system_call_shown(const char* cmd, const char* shown) {
  if (!cmd) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cmd is NULL!");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "cmd:%s\n", shown ? shown : cmd);
  int status = system_status(cmd);
  if (status == -1) return -1;
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "exit code is %d\n", code);
    return (code == 126 || code == 127) ? -1 : 0;
  }
  if (WIFSIGNALED(status)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "signal_code is %d\n", WTERMSIG(status));
    return -1;
  }
  if (WIFSTOPPED(status)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "stop_signal_code is %d\n", WSTOPSIG(status));
    return -1;
  }
  return -1;
}

int kzr_oem_system_run(const char* cmd) {
  if (!cmd) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "cmd:%s\n", cmd);
  int status = system_status(cmd);
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "command failed (status %d): %s\n", status, cmd);
  return -1;
}

FILE* kzr_oem_popen(const char* cmd) {
  if (!cmd) return nullptr;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "popen:%s\n", cmd);
  // The child must stay waitable until the stream is closed.
  sigchld_acquire();
  FILE* p = kzr_popen(cmd, "r");
  if (!p) sigchld_release();
  return p;
}

int kzr_oem_pclose(FILE* stream) {
  if (!stream) return -1;
  int status = kzr_pclose(stream);
  sigchld_release();
  return status;
}

char kzr_hex_digit_char(uint32_t value) {
  if (value <= 9) return static_cast<char>('0' + value);
  if (value <= 15) return static_cast<char>('a' + value - 10);
  return ' ';
}

void kzr_print_free_memory() {
  long long bytes = static_cast<long long>(sysconf(_SC_PAGESIZE)) *
                    static_cast<long long>(sysconf(_SC_AVPHYS_PAGES));
  printf("%sfree: %lld bytes\n", std::string(113, '*').c_str(), bytes);
}
