/*
 * Wraps calls that change the machine: built for the device they reach the system, and under
 * KZR_HOST they leave a line in a text file instead. The clock functions share an offset added to
 * the machine's real-time clock. Setting the clock on a PC replaces that offset, on the device it
 * sets the system clock, and both add the size of the step to a running total.
 */
#include "kzr_host.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kzr_host_clock.h"
#include "kzr_root.h"

// Text over 255 characters is cut. The file is opened and closed for each line, so a reader finds
// the line once the call returns; if it cannot be opened, the line is dropped.
void kzr_host_record(const char* fmt, ...) {
  static std::mutex lock;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> guard(lock);
  std::string path = kzr_root_path("/var/host_actions");
  FILE* f = fopen(path.c_str(), "ae");
  if (!f) return;
  fprintf(f, "%s\n", line);
  fclose(f);
}

namespace {

#ifdef KZR_HOST
// A machine action fails on demand as a program stand-in does: the first line "CODE PATTERN" of
// "/var/cmdfail" whose shell pattern matches the action's line, with a CODE other than 0.
[[nodiscard]] bool refused_on_demand(const char* action) {
  FILE* f = fopen(kzr_root_path("/var/cmdfail").c_str(), "re");
  if (!f) return false;
  char line[512];
  bool refused = false;
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    char* end = nullptr;
    const long code = strtol(line, &end, 10);
    if (end == line || (*end != ' ' && *end != '\t')) continue;  // blank, a comment or no code
    const char* pattern = end + strspn(end, " \t");
    // The first match decides, so a CODE of 0 can shield an action from later lines: with "0
    // reboot*" above "1 *", a reboot goes through.
    if (fnmatch(pattern, action, 0) == 0) {
      refused = code != 0;
      break;
    }
  }
  fclose(f);
  return refused;
}
#endif

}  // namespace

int kzr_host_reboot(int cmd) {
#ifdef KZR_HOST
  char action[32];
  snprintf(action, sizeof action, "reboot 0x%x", static_cast<unsigned>(cmd));
  if (refused_on_demand(action)) {
    kzr_host_record("refused reboot(0x%x)", static_cast<unsigned>(cmd));
    errno = EPERM;
    return -1;
  }
  kzr_host_record("%s", action);
  return 0;
#else
  return reboot(cmd);
#endif
}

namespace {

constexpr int64_t kNsPerSec = 1000000000;

int64_t ns_of(const struct timespec& ts) { return int64_t{ts.tv_sec} * kNsPerSec + ts.tv_nsec; }

// Nanoseconds the daemon's clock is ahead of the machine's (always 0 on the device).
std::atomic<int64_t>& clock_offset() {
  // The environment is read once, at the first use; a value of 90 becomes 90000000000 ns.
  static std::atomic<int64_t> offset{[] {
#ifdef KZR_HOST
    const char* text = getenv("KZR_CLOCK_OFFSET");
    return text ? strtoll(text, nullptr, 10) * kNsPerSec : int64_t{0};
#else
    return int64_t{0};
#endif
  }()};
  return offset;
}

// Kept in nanoseconds so that short steps add up: two steps of 600 ms are reported as 1 second.
std::atomic<int64_t> stepped_ns{0};

}  // namespace

int kzr_host_clock_gettime(struct timespec* ts) {
  if (!ts) return -1;
  struct timespec real;
  if (clock_gettime(CLOCK_REALTIME, &real) != 0) return -1;
  const int64_t ns = ns_of(real) + clock_offset().load();
  ts->tv_sec = static_cast<time_t>(ns / kNsPerSec);
  ts->tv_nsec = static_cast<long>(ns % kNsPerSec);
  return 0;
}

time_t kzr_host_time() {
  struct timespec now;
  return kzr_host_clock_gettime(&now) == 0 ? now.tv_sec : time(nullptr);
}

int64_t kzr_host_clock_stepped() { return stepped_ns.load() / kNsPerSec; }

int kzr_host_clock_settime(const struct timespec* ts) {
  if (!ts) return -1;
  struct timespec before;
  // Read before anything changes, since the step is measured from this time.
  if (kzr_host_clock_gettime(&before) != 0) return -1;
#ifdef KZR_HOST
  kzr_host_record("clock_settime %lld.%09ld", static_cast<long long>(ts->tv_sec), ts->tv_nsec);
  struct timespec real;
  if (clock_gettime(CLOCK_REALTIME, &real) != 0) return -1;
  // Measured from the machine's clock, so the old offset is replaced and not added to: with the
  // machine at 1000 s, setting 1500 s stores 500 s.
  clock_offset().store(ns_of(*ts) - ns_of(real));
#else
  if (clock_settime(CLOCK_REALTIME, ts) != 0) return -1;
#endif
  // Measured from the daemon's clock: if the offset had been 90 s in that example, the clock went
  // from 1090 s to 1500 s and 410 s is added.
  stepped_ns += ns_of(*ts) - ns_of(before);
  return 0;
}

int kzr_host_adjtimex(struct timex* tx) {
  if (!tx) return -1;
#ifdef KZR_HOST
  // A query (no mode bits) reads the real clock state and changes nothing.
  if (tx->modes == 0) return adjtimex(tx);
  kzr_host_record("adjtimex modes=0x%x offset=%ld freq=%ld", tx->modes, tx->offset, tx->freq);
  return TIME_OK;
#else
  return adjtimex(tx);
#endif
}

void kzr_host_sync() {
#ifdef KZR_HOST
  kzr_host_record("sync");
#else
  sync();
#endif
}

int kzr_host_mount(const char* source, const char* target, const char* fstype,
                   unsigned long flags) {
  if (!source || !target || !fstype) return -1;
#ifdef KZR_HOST
  kzr_host_record("mount %s %s %s 0x%lx", source, target, fstype, flags);
  return 0;
#else
  return mount(source, target, fstype, flags, nullptr);
#endif
}

int kzr_host_statfs(const char* device_path, struct statfs* out) {
  if (!device_path || !out) return -1;
  const std::string path = kzr_root_path(device_path);
  if (statfs(path.c_str(), out) != 0) return -1;
#ifdef KZR_HOST
  // The real statfs must succeed first; fields the sidecar does not name keep their real values.
  FILE* f = fopen((path + ".statfs").c_str(), "re");
  if (!f) return 0;
  char key[16];
  unsigned long long value;
  while (fscanf(f, "%15s %llu", key, &value) == 2) {
    if (strcmp(key, "bsize") == 0) out->f_bsize = static_cast<long>(value);
    if (strcmp(key, "blocks") == 0) out->f_blocks = value;
    if (strcmp(key, "bfree") == 0) out->f_bfree = out->f_bavail = value;
  }
  fclose(f);
#endif
  return 0;
}
