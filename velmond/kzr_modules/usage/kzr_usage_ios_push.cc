/*
 * Callers leave a billing day, a zone and a pending kind in one shared record and raise a wake-up
 * count. A single thread copies that record under the lock, then reads the devices and runs the
 * push tool with the lock released, so callers do not wait for the tool. A device is due when the
 * period's start sorts after its last push time, and storing a new time after the push is what
 * stops a repeat. The functions that set, get and delete devices go straight to the database and
 * use none of the shared state.
 */
#include "kzr_modules/usage/kzr_usage_ios_push.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_modules/usage/kzr_usage_time_utility.h"
#include "kzr_root.h"

namespace {

// Also bounds the index into each device's last_push and message. PushDeviceInfo names kinds 0 and
// 1 by hand, so a new kind has to be added there too.
constexpr int kKinds = 2;
constexpr int32_t kFirstListRoom = 10;

// Everything the callers and the push thread share, under `lock`. Static storage with trivial
// destruction: the thread may still wait on it while the process exits.
struct push_service {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  pthread_cond_t idle = PTHREAD_COND_INITIALIZER;
  int32_t billing_day = 1;
  char zone[KZR_USAGE_PUSH_ZONE_MAX + 1] = {};
  bool pending[kKinds] = {};
  // Wake-ups sent and wake-ups served: the thread sleeps only while they agree, so a wake-up that
  // arrives during a pass is served by the next pass rather than lost.
  uint64_t requested = 0;
  uint64_t handled = 0;
  // Set only once the thread exists and never cleared, so at most one push thread runs.
  bool started = false;
};
push_service svc;

// What one pass works with, taken from the service when it starts.
struct push_pass {
  int32_t billing_day;
  char zone[KZR_USAGE_PUSH_ZONE_MAX + 1];
  bool pending[kKinds];
};

struct mutex_hold {
  explicit mutex_hold(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~mutex_hold() { pthread_mutex_unlock(m_); }
  pthread_mutex_t* m_;
};

[[nodiscard]] int check_push(const char* last_push, int32_t billing_day, const char* zone) {
  char start[KZR_USAGE_DATE_SIZE] = {};
  get_billing_start_time(start, billing_day, zone);
  // Text order equals time order only while both texts share one format with the largest unit
  // first. Equal texts are not due, a null last push is due for any non-empty start, and an empty
  // start makes nothing due.
  int due = strcmp(start, last_push ? last_push : "") > 0 ? 1 : 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "startTm: %s, pushTime: %s\n", start, last_push ? last_push : "");
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "CheckPush: %d\n", due);
  return due;
}

// The device list, read again with room for all when the first read had too little.
[[nodiscard]] int read_devices(std::vector<kzr_db_push_dev>* devs) {
  devs->assign(kFirstListRoom, kzr_db_push_dev{});
  kzr_db_push_dev_list list = {devs->data(), kFirstListRoom};
  int rc = kzr_db_get_dev_lst(&list);
  // With 12 devices the first read offers room for 10 and reports 12, so the second offers 12. If
  // a 13th appears in between, the list is still cut to 12.
  if (rc == 0 && list.count > kFirstListRoom) {
    devs->assign(static_cast<size_t>(list.count), kzr_db_push_dev{});
    list = {devs->data(), static_cast<int32_t>(devs->size())};
    rc = kzr_db_get_dev_lst(&list);
  }
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "PushDevicePushInfo GetDevicePushInfoList error: %d\n", rc);
    return rc;
  }
  // Devices added between the two reads wait for the next pass.
  devs->resize(std::min(devs->size(), static_cast<size_t>(list.count)));
  return 0;
}

void run_pass(const push_pass& pass) {
  std::vector<kzr_db_push_dev> devs;
  if (read_devices(&devs) != 0) return;
  for (const kzr_db_push_dev& dev : devs) {
    if (!dev.served) continue;
    for (int kind = 0; kind < kKinds; ++kind) {
      // The order matters: the tool runs only for a due, pending kind with a message, and the push
      // time is stored only after call_push returns 0. The log line is reached only when that
      // storing fails.
      if (check_push(dev.last_push[kind], pass.billing_day, pass.zone) == 1 && pass.pending[kind] &&
          dev.message[kind][0] != '\0' && call_push(dev.token, dev.message[kind]) == 0 &&
          kzr_db_update_push_time(&dev, kind) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "push time not stored: the device may be told again");
    }
  }
}

void* PushThread(void*) {
  for (;;) {
    push_pass pass;
    uint64_t serving;
    {
      mutex_hold g(&svc.lock);
      while (svc.handled == svc.requested) pthread_cond_wait(&svc.wake, &svc.lock);
      // Taken under the same lock as the settings it stands for. If 3 is taken and two calls
      // arrive during the pass, handled becomes 3 while requested is 5, so the next pass starts
      // without sleeping.
      serving = svc.requested;
      pass.billing_day = svc.billing_day;
      memcpy(pass.zone, svc.zone, sizeof pass.zone);
      memcpy(pass.pending, svc.pending, sizeof pass.pending);
      // The kinds now belong to this pass; one marked from here on waits for the next.
      memset(svc.pending, 0, sizeof svc.pending);
    }
    run_pass(pass);
    mutex_hold g(&svc.lock);
    svc.handled = serving;
    pthread_cond_broadcast(&svc.idle);
  }
  return nullptr;
}

}  // namespace

int PushDeviceInfo(int32_t billing_day, const char* zone, int32_t kind) {
  if (!zone) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "PushDevicePushInfo invalidate parameters\n");
    return -1;
  }
  // The scan stops after 10 bytes: 9 characters pass and fit the buffer with their terminator, 10
  // or more are refused.
  if (strnlen(zone, KZR_USAGE_PUSH_ZONE_MAX + 1) > KZR_USAGE_PUSH_ZONE_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "PushDevicePushInfo time zone too long\n");
    return -1;
  }
  // Held through thread creation, so two first callers cannot both start a thread, and the new
  // thread cannot look at the counts before they are final.
  mutex_hold g(&svc.lock);
  svc.billing_day = billing_day;
  if (zone[0] != '\0' && kzr_str_copy(svc.zone, sizeof svc.zone, zone) != 0) return -1;
  if (kind == 0 || kind == 1) svc.pending[kind] = true;
  if (!svc.started) {
    kzr_thread thread = {};
    thread.start = PushThread;
    // On failure the settings and the pending kind stay stored, but requested is not raised, so
    // kzr_usage_push_wait_idle does not wait for a pass nobody will run.
    if (kzr_thread_create(&thread) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "pthread_create error\n");
      // Nobody will serve this wake-up; the next call tries again.
      return -1;
    }
    svc.started = true;
  }
  svc.requested++;
  pthread_cond_signal(&svc.wake);
  return 0;
}

int SetDevicePushInfo(const kzr_db_push_dev* dev) {
  if (!dev) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "SetDevicePushInfo invalidate parameters\n");
    return -1;
  }
  return kzr_db_set_dev(dev);
}

int GetDevicePushInfo(const char* token, kzr_db_push_dev* dev) {
  if (!token || !dev) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "GetDevicePushInfo invalidate parameters\n");
    return -1;
  }
  return kzr_db_get_dev(token, dev);
}

// A pass that has already read its list still goes through the deleted device.
int DeleteDevicePushInfo(const char* token) {
  if (!token) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "DeleteDevicePushInfo invalidate parameters\n");
    return -1;
  }
  return kzr_db_del_dev_by_token(token);
}

int CheckPush(const char* last_push) {
  int32_t billing_day;
  char zone[KZR_USAGE_PUSH_ZONE_MAX + 1];
  {
    // Copied out so that the date work and logging in check_push run without the lock.
    mutex_hold g(&svc.lock);
    billing_day = svc.billing_day;
    memcpy(zone, svc.zone, sizeof zone);
  }
  return check_push(last_push, billing_day, zone);
}

int call_push(const char* token, const char* message) {
  if (!token || !message) return -1;
  // Both texts come from what client devices registered: each stays one shell word.
  std::string cmd =
      "apple_push_tool -d " + kzr_shell_quote(token) + " -m " + kzr_shell_quote(message);
  char now[KZR_USAGE_DATE_SIZE] = {};
  time2str(static_cast<int32_t>(kzr_usage_now()), now, sizeof now);
  // Written before the tool runs, so a line records an attempt and not a success.
  WritePushInfoLog(("Push Info: " + cmd + "  time:" + now + "\n").c_str());
  int rc = kzr_oem_system_call(cmd.c_str());
  // A result of 256 is logged as 256/1, the second number being the next byte up. It still counts
  // as pushed, as only -1 is a failure.
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "[CMD] PUSH(%d/%d): %s\n", rc, (rc >> 8) & 0xff, cmd.c_str());
  // A tool that could not run has pushed nothing: the device stays due.
  return rc == -1 ? -1 : 0;
}

void WritePushInfoLog(const char* text) {
  if (!text) return;
  // The pointer closes the file on each return and skips fclose when the open failed.
  std::unique_ptr<FILE, decltype(&fclose)> f(fopen(kzr_root_path(KZR_USAGE_PUSH_LOG).c_str(), "a"),
                                             &fclose);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to open log file!\n");
    return;
  }
  if (fseek(f.get(), 0, SEEK_END) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to seek!\n");
    return;
  }
  fwrite(text, 1, strlen(text), f.get());
}

int kzr_usage_push_wait_idle(int timeout_ms) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  // pthread_cond_timedwait needs nanoseconds below one second. For 1500 ms from a clock at 0.7 s,
  // the sum of 1 s and 1200000000 ns becomes 2 s and 200000000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000L;
  }
  mutex_hold g(&svc.lock);
  // Rechecked after each wake, as waits can end early. A wake-up sent meanwhile extends the wait,
  // but the deadline stays fixed.
  while (svc.handled != svc.requested)
    if (pthread_cond_timedwait(&svc.idle, &svc.lock, &until) == ETIMEDOUT) return -1;
  return 0;
}
