#include "kzr_common/kzr_oem_log.h"

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "diag.h"
#include "ds.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_root.h"

std::atomic<int32_t> kzr_oem_log_level{KZR_OEM_LOG_LOW};
FILE* kzr_oem_log_fp = nullptr;

namespace {

constexpr uint32_t kRotateLines = 10240;
constexpr uint16_t kDiagSubsystem = 7;

std::mutex log_file_lock;  // one line, its count and a rotation go together
uint32_t log_line_count = 0;
// Whether a log file is set, read without the lock so that no file line is made for nothing.
std::atomic<bool> log_file_set{false};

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

// The file line: a time-stamped head and the message, cut to the line buffer as before.
void log_to_file(const char* file, const char* func, int line, const char* msg) {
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
  if (static_cast<size_t>(n) < sizeof text) snprintf(text + n, sizeof text - n, "%s", msg);
  // A line cut to the buffer, or at a NUL inside the message, keeps its end.
  size_t len = strnlen(text, sizeof text);
  if (len == sizeof text - 1 && text[len - 1] != '\n') text[len - 1] = '\n';
  if (len < sizeof text - 1 && (len == 0 || text[len - 1] != '\n')) {
    text[len] = '\n';
    text[len + 1] = '\0';
  }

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

kzr_log_text::kzr_log_text(const char* text, size_t max) : text_(text) {
  if (!text) return;
  size_t n = strnlen(text, max);
  bool plain = n < max;  // a terminated text
  for (size_t i = 0; plain && i < n; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    plain = c >= 0x20 && c != 0x7f;
  }
  if (plain) return;
  escaped_ = true;
  copy_.reserve(n + 16);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) {
      copy_.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      copy_ += "\\n";
    } else if (c == '\r') {
      copy_ += "\\r";
    } else if (c == '\t') {
      copy_ += "\\t";
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      copy_ += hex;
    }
  }
}

void kzr_oem_log_set_file(FILE* fp) {
  std::lock_guard<std::mutex> guard(log_file_lock);
  kzr_oem_log_fp = fp;
  log_line_count = 0;
  log_file_set.store(fp != nullptr, std::memory_order_relaxed);
}

bool kzr_log_repeat_note(kzr_log_repeats* r, uint64_t content, const char* text, char* ended,
                         size_t size, uint64_t* count) {
  std::lock_guard<std::mutex> guard(r->lock);
  if (r->last == content) {
    r->count++;
    return false;
  }
  snprintf(ended, size, "%s", r->text);
  *count = r->count;
  r->last = content;
  r->count = 1;
  snprintf(r->text, sizeof r->text, "%s", text);
  return true;
}

bool kzr_log_condition_changed(kzr_log_conditions* c, uint64_t key, uint64_t content) {
  std::lock_guard<std::mutex> guard(c->lock);
  for (int i = 0; i < c->used; i++) {
    if (c->key[i] != key) continue;
    const bool changed = c->last[i] != content;
    c->last[i] = content;
    return changed;
  }
  int slot = c->used < kzr_log_conditions::kSlots ? c->used++ : c->next;
  if (c->used == kzr_log_conditions::kSlots) c->next = (slot + 1) % kzr_log_conditions::kSlots;
  c->key[slot] = key;
  c->last[slot] = content;
  return true;
}

uint32_t kzr_oem_log_lines() {
  std::lock_guard<std::mutex> guard(log_file_lock);
  return log_line_count;
}

void kzr_oem_log_emit(int severity, const char* file, const char* func, int line, const char* fmt,
                      ...) {
  // The message is formatted once and the same text goes to every output.
  char stack[1280];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(stack, sizeof stack, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  std::unique_ptr<char[]> heap;
  char* msg = stack;
  // One more byte than the text, for a line end that the format may lack.
  if (static_cast<size_t>(n) + 1 >= sizeof stack) {  // standard output gets the whole message
    heap.reset(new (std::nothrow) char[static_cast<size_t>(n) + 2]);
    if (heap) {
      va_start(ap, fmt);
      vsnprintf(heap.get(), static_cast<size_t>(n) + 1, fmt, ap);
      va_end(ap);
      msg = heap.get();
    } else {
      n = sizeof stack - 2;
    }
  }
  // Every message is a line of its own, whether or not its format ends with one. Diagnostics
  // take the text without it: they end each message themselves.
  const size_t text_len = static_cast<size_t>(n);
  if (n == 0 || msg[n - 1] != '\n') {
    msg[n++] = '\n';
    msg[n] = '\0';
  }

  // "%s(%d) " and the message, put together by hand: printf would parse a format for it.
  char num[16];
  num[0] = '(';
  char* end = std::to_chars(num + 1, num + sizeof num - 2, line).ptr;
  *end++ = ')';
  *end++ = ' ';
  flockfile(stdout);
  fputs_unlocked(func, stdout);
  fwrite_unlocked(num, 1, static_cast<size_t>(end - num), stdout);
  fwrite_unlocked(msg, 1, static_cast<size_t>(n), stdout);
  // Redirected to a file, standard output is written a buffer at a time: once the polls stop
  // repeating their lines, a quiet daemon's last lines would wait there for hours, and be lost
  // with it on a crash. Each message reaches the file whole when it is logged.
  fflush_unlocked(stdout);
  funlockfile(stdout);

  if (severity != KZR_OEM_LOG_ALWAYS) {
    char buf[256] = {};
    memcpy(buf, msg, std::min(text_len, sizeof buf - 1));
    const diag_msg_const desc = {static_cast<uint16_t>(line), kDiagSubsystem,
                                 severity == KZR_OEM_LOG_ERROR ? 8u : 4u, "%s", file};
    msg_sprintf(&desc, buf);
  }
  if (log_file_set.load(std::memory_order_relaxed)) log_to_file(file, func, line, msg);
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
[[nodiscard]] int system_status(const char* cmd) {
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
    // A command that succeeded is no error: only the debug log tells of it.
    KZR_OEM_LOG(code == 0 ? KZR_OEM_LOG_LOW : KZR_OEM_LOG_ERROR, "exit code is %d\n", code);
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
