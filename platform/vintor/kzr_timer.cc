#include "kzr_timer.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "kzr_time.h"

namespace {

constexpr int64_t kNsecPerSec = 1000000000;
constexpr int kMaxTimers = 256;
// Keeps the scaled clock far from overflow for years of uptime.
constexpr double kMaxScale = 1000;
// One wait never sleeps longer than this, so no delay can overflow the wake-up time.
constexpr int64_t kMaxWait = 3600 * kNsecPerSec;

struct Slot {
  kzr_timer_t* rec;  // null: free
  int64_t due;       // library clock, ns
  int64_t period;    // ns; 0 for one-shot
  kzr_timer_cb cb;
  void* arg;
  uint64_t arming;  // which start this is, so a run can tell whether it was restarted meanwhile
};

// Plain globals without destructors: the thread outlives main and must never see them torn down.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake;  // to the library thread: the set of timers or the clock changed
pthread_cond_t g_idle;  // from it: nothing due any more
bool g_started;
pthread_t g_thread;
Slot g_slots[kMaxTimers];
double g_scale = 1.0;
int64_t g_base;            // real monotonic ns at init
int64_t g_offset;          // ns added by the test hook
int64_t g_pending;         // ns the test hook asked for and the clock has not reached yet
bool g_held;               // the test hook holds the clock: real time does not move it
uint64_t g_advance_asked;  // test-hook requests issued and answered
uint64_t g_advance_done;
uint64_t g_armings;
uint64_t g_expiries;

int64_t mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kNsecPerSec + ts.tv_nsec;
}

// The library's clock: real monotonic time stretched by the scale, plus what tests advanced.
int64_t lib_now() {
  if (g_held) return g_offset;
  return g_offset + static_cast<int64_t>(static_cast<double>(mono_ns() - g_base) * g_scale);
}

Slot* find(const kzr_timer_t* rec) {
  for (Slot& s : g_slots)
    if (s.rec == rec) return &s;
  return nullptr;
}

Slot* earliest() {
  Slot* best = nullptr;
  for (Slot& s : g_slots)
    if (s.rec && (!best || s.due < best->due)) best = &s;
  return best;
}

void wait_until(int64_t due) {
  double left = static_cast<double>(due - lib_now()) / g_scale;
  int64_t real =
      mono_ns() + (left < static_cast<double>(kMaxWait) ? static_cast<int64_t>(left) : kMaxWait);
  struct timespec ts = {static_cast<time_t>(real / kNsecPerSec),
                        static_cast<long>(real % kNsecPerSec)};
  pthread_cond_timedwait(&g_wake, &g_lock, &ts);
}

// The test hook moves the clock only as far as the next due timer at a time, so every callback
// runs at its own due time, as it would have had the time really passed.
void step_test_clock(const Slot* next) {
  int64_t step = g_pending;
  if (next) {
    int64_t ahead = next->due - lib_now();
    if (ahead < step) step = ahead > 0 ? ahead : 0;
  }
  g_offset += step;
  g_pending -= step;
}

void run(Slot* s) {
  kzr_timer_t* rec = s->rec;
  kzr_timer_cb cb = s->cb;
  void* arg = s->arg;
  uint64_t arming = s->arming;
  g_expiries++;
  // Re-arm or free before the call, so the callback may stop or restart its own record.
  if (s->period > 0)
    s->due += s->period;
  else
    s->rec = nullptr;
  pthread_mutex_unlock(&g_lock);
  (void)cb(arg);  // its owner handles its own failure: the timer keeps its period either way
  pthread_mutex_lock(&g_lock);
  // A periodic timer that ran past its next due time, by its own run or by waiting behind
  // others, counts again from now: catching up missed periods back to back would keep the
  // earliest-due pick on it and hold every other timer back for as long as the backlog lasts.
  int64_t now = lib_now();
  if (s->rec == rec && s->arming == arming && s->period > 0 && s->due <= now)
    s->due = now + s->period;
}

void* timer_thread(void*) {
  pthread_mutex_lock(&g_lock);
  for (;;) {
    Slot* s = earliest();
    if (g_pending > 0) step_test_clock(s);
    if (s && s->due <= lib_now()) {
      run(s);
      continue;
    }
    if (g_advance_done != g_advance_asked) {
      g_advance_done = g_advance_asked;
      pthread_cond_broadcast(&g_idle);
    }
    // A held clock moves only when a test advances it, which wakes this thread.
    if (s && !g_held)
      wait_until(s->due);
    else
      pthread_cond_wait(&g_wake, &g_lock);
  }
  return nullptr;
}

int64_t span_ns(uint32_t sec, uint32_t nsec) { return int64_t{sec} * kNsecPerSec + nsec; }

}  // namespace

double kzr_timer_scale_from_text(const char* text) {
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double v = strtod(text, &end);
  if (*end != '\0' || !(v > 0 && v <= kMaxScale)) return 0;
  return v;
}

int kzr_timer_init(void) {
  pthread_mutex_lock(&g_lock);
  int rc = 0;
  if (!g_started) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_wake, &attr);
    pthread_condattr_destroy(&attr);
    pthread_cond_init(&g_idle, nullptr);
    g_scale = kzr_time_scale();
    g_base = mono_ns();
    pthread_attr_t tattr;
    pthread_attr_init(&tattr);
    pthread_attr_setdetachstate(&tattr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&g_thread, &tattr, timer_thread, nullptr) == 0)
      g_started = true;
    else
      rc = -1;
    pthread_attr_destroy(&tattr);
  }
  pthread_mutex_unlock(&g_lock);
  return rc;
}

int kzr_timer_start(kzr_timer_t* timer) {
  if (!timer || !timer->cb || timer->expiry_nsec >= kNsecPerSec ||
      timer->repeat_nsec >= kNsecPerSec)
    return -EINVAL;
  pthread_mutex_lock(&g_lock);
  int rc = 0;
  Slot* s = g_started ? find(timer) : nullptr;
  if (!g_started) {
    rc = -ESRCH;
  } else if (!s && !(s = find(nullptr))) {
    rc = -ENOSPC;
  } else {
    *s = {timer,
          lib_now() + span_ns(timer->expiry_sec, timer->expiry_nsec),
          span_ns(timer->repeat_sec, timer->repeat_nsec),
          timer->cb,
          timer->arg,
          ++g_armings};
    pthread_cond_signal(&g_wake);
  }
  pthread_mutex_unlock(&g_lock);
  return rc;
}

void kzr_timer_stop(kzr_timer_t* timer) {
  if (!timer) return;
  pthread_mutex_lock(&g_lock);
  if (Slot* s = find(timer)) s->rec = nullptr;
  pthread_mutex_unlock(&g_lock);
}

int kzr_timer_is_already_start(kzr_timer_t* timer) {
  if (!timer) return 0;
  pthread_mutex_lock(&g_lock);
  int armed = find(timer) != nullptr;
  pthread_mutex_unlock(&g_lock);
  return armed;
}

int kzr_timer_test_hold(int held) {
  pthread_mutex_lock(&g_lock);
  if (!g_started) {
    pthread_mutex_unlock(&g_lock);
    return -1;
  }
  if (held && !g_held) {
    g_offset = lib_now();
    g_held = true;
  } else if (!held && g_held) {
    // The clock goes on from where it was held.
    g_held = false;
    g_base = mono_ns();
  }
  pthread_cond_signal(&g_wake);
  pthread_mutex_unlock(&g_lock);
  return 0;
}

int kzr_timer_test_advance(uint32_t sec, uint32_t nsec) {
  pthread_mutex_lock(&g_lock);
  if (!g_started || pthread_equal(pthread_self(), g_thread)) {
    pthread_mutex_unlock(&g_lock);
    return -1;
  }
  g_pending += span_ns(sec, nsec);
  uint64_t ticket = ++g_advance_asked;
  pthread_cond_signal(&g_wake);
  while (g_advance_done < ticket) pthread_cond_wait(&g_idle, &g_lock);
  pthread_mutex_unlock(&g_lock);
  return 0;
}

uint64_t kzr_timer_test_expiries(void) {
  pthread_mutex_lock(&g_lock);
  uint64_t n = g_expiries;
  pthread_mutex_unlock(&g_lock);
  return n;
}
