// Key press detection: short, long, staged and two-key presses from the records' time stamps,
// and the one key timer that reports a long press while the key is still held.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_timer.h"

namespace {

constexpr int kKeyTypes = 6;
constexpr int32_t kSecondStageMarker = 255;

enum key_stage : int32_t { STAGE_PLAIN = 0, STAGE_FIRST = 2, STAGE_SECOND = 6 };

// Key thread only.
kzr_key_status key_status[kKeyTypes];
uint8_t composite;  // 1 while two keys are held together

// The timer record, the key type of its run and the run counter are shared with the timer
// thread: every start and cancel takes the lock and counts a new run, so a callback of a run
// that was cancelled or replaced meanwhile does nothing.
std::mutex timer_lock;
kzr_timer_t key_timer;
int32_t timer_key_type;
uint32_t timer_run;
std::atomic<int32_t> stage{STAGE_PLAIN};
std::atomic<uint8_t> timeout_pending{0};

[[nodiscard]] int timeout_cb(void* arg);
[[nodiscard]] int first_stage_cb(void* arg);
[[nodiscard]] int second_stage_cb(void* arg);

void clear(kzr_key_status* s) {
  if (s) *s = {};
}

kzr_key_status* status_of(int32_t key_type) {
  if (key_type < 0 || key_type >= kKeyTypes) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Parameters of the cross kzr_key_type = 0x%x", key_type);
    return nullptr;
  }
  key_status[key_type].key_type = key_type;
  return &key_status[key_type];
}

// The first key other than key_type that is down, lowest key type first.
kzr_key_status* other_down(int32_t key_type) {
  for (int32_t t = 0; t < kKeyTypes; t++) {
    if (t != key_type && key_status[t].pressed == 1) return status_of(t);
  }
  return nullptr;
}

uint32_t press_duration_us(const kzr_key_status* s, const kzr_input_event* ev) {
  return static_cast<uint32_t>(ev->sec - s->sec) * 1000000u +
         static_cast<uint32_t>(ev->usec - s->usec);
}

// Arms the timer for `seconds` (the marker 255: the second stage) under the lock.
void timer_start_locked(int32_t seconds, int32_t key_type) {
  const kzr_key_setting* st = kzr_key_setting_get();
  timer_key_type = key_type;
  key_timer = {};
  key_timer.expiry_sec = static_cast<uint32_t>(seconds);
  key_timer.cb = timeout_cb;
  if (st->KzrPresstimer != 0) {
    if (seconds == st->PressLongUsec / 1000000) {
      key_timer.cb = first_stage_cb;
    } else if (seconds == kSecondStageMarker) {
      key_timer.expiry_sec = static_cast<uint32_t>(st->KzrPresstimer);
      key_timer.cb = second_stage_cb;
    }
  }
  key_timer.arg = reinterpret_cast<void*>(static_cast<uintptr_t>(++timer_run));
  int rc = kzr_timer_start(&key_timer);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start key timer(%uS, %unS), rc=%d",
                key_timer.expiry_sec, key_timer.expiry_nsec, rc);
}

void timer_start(int32_t seconds, int32_t key_type) {
  std::lock_guard<std::mutex> lock(timer_lock);
  timer_start_locked(seconds, key_type);
}

void timer_cancel() {
  std::lock_guard<std::mutex> lock(timer_lock);
  ++timer_run;
  kzr_timer_stop(&key_timer);
}

// The pending mark is set before the post, so the key thread sees it when it takes the item, and
// taken back when the post fails.
void post_timeout(int32_t key_type) {
  timeout_pending.store(1);
  const ind_data ind = {MODULE_KEY, KZR_KEY_TIMEOUT_IND, &key_type, sizeof key_type};
  if (kzr_oem_ind_notify(&ind, MODULE_KEY) != 0) {
    timeout_pending.store(0);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "key device indication the event failed");
  }
}

// Runs one expiry on the timer thread: nothing when its run is no longer the current one.
[[nodiscard]] int expire(void* arg, key_stage s) {
  int32_t key_type;
  {
    std::lock_guard<std::mutex> lock(timer_lock);
    if (reinterpret_cast<uintptr_t>(arg) != timer_run) return 0;
    key_type = timer_key_type;
    stage.store(s);
    if (s == STAGE_FIRST) timer_start_locked(kSecondStageMarker, key_type);
  }
  post_timeout(key_type);
  return 0;
}

[[nodiscard]] int timeout_cb(void* arg) { return expire(arg, STAGE_PLAIN); }
[[nodiscard]] int first_stage_cb(void* arg) { return expire(arg, STAGE_FIRST); }
[[nodiscard]] int second_stage_cb(void* arg) { return expire(arg, STAGE_SECOND); }

}  // namespace

void kzr_key_press_reset() {
  timer_cancel();
  for (auto& s : key_status) s = {};
  composite = 0;
  stage.store(STAGE_PLAIN);
  timeout_pending.store(0);
}

void kzr_key_process_event(const kzr_input_event* ev) {
  if (ev->type != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "p_event->type = 0x%x the type value is error", ev->type);
    return;
  }
  if (ev->code == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "p_event->code = 0x%x the code value is error", ev->code);
    return;
  }
  if (kzr_diag_key_test_mode_on()) {
    kzr_diag_test_proc(ev->code, ev->value);
    return;
  }
  int32_t key_type = E_KZR_KEY_TYPE_NONE;
  int32_t press = kzr_process_key_event(ev, &key_type);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "press result:%d,key_type : %d", press, key_type);
  if (press == -1) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "unknow press result.");
    return;
  }
  kzr_key_result_handle(key_type, press);
}

int32_t kzr_process_key_event(const kzr_input_event* ev, int32_t* key_type) {
  const kzr_key_setting* st = kzr_key_setting_get();
  int32_t k = kzr_key_type_of_code(ev->code);
  *key_type = k;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_key_type = %d", k);
  if (k == E_KZR_KEY_TYPE_NONE) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "p_event->code = 0x%x,p_event->value = 0x%x", ev->code,
                ev->value);
    return -1;
  }
  kzr_key_status* r = status_of(k);
  kzr_key_status* o = other_down(k);
  if (ev->value == 1) {
    r->sec = ev->sec;
    r->usec = ev->usec;
    r->pressed = 1;
    if (o) {
      // Two keys together: timed from the second key's press.
      timer_cancel();
      composite = 1;
      o->sec = ev->sec;
      o->usec = ev->usec;
      timer_start(st->PressComLongUsec / 1000000, E_KZR_KEY_TYPE_COMPOSITE);
    } else {
      timer_start(st->PressLongUsec / 1000000, k);
    }
    return E_KZR_KEY_PRESS_DOWN;
  }
  if (ev->value != 0) return -1;  // auto-repeat
  if (r->pressed != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "An invalid operation!!!");
    return -1;
  }
  timer_cancel();
  uint32_t d = press_duration_us(r, ev);
  clear(r);
  if (d < static_cast<uint32_t>(st->PressShortUsec)) {
    if (composite != 1 || !o) return -1;
    // The other key's press now counts from this release.
    o->sec = ev->sec;
    o->usec = ev->usec;
    timer_start(st->PressLongUsec / 1000000, o->key_type);
    composite = 0;
    return -1;
  }
  if (composite == 1) {
    *key_type = E_KZR_KEY_TYPE_COMPOSITE;
    if (d >= static_cast<uint32_t>(st->PressComLongUsec)) return E_KZR_KEY_PRESS_LONG;
    composite = 0;
    clear(o);
    return E_KZR_KEY_PRESS_SHORT;
  }
  if (d < static_cast<uint32_t>(st->PressLongUsec)) return E_KZR_KEY_PRESS_SHORT;
  return st->KzrPresstimer != 0 ? E_KZR_KEY_PRESS_LONG_RELEASE : E_KZR_KEY_PRESS_LONG;
}

void kzr_key_result_handle(int32_t key_type, int32_t press_type) {
  if (press_type == -1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid key press result");
    return;
  }
  if (press_type == E_KZR_KEY_PRESS_LONG || press_type == E_KZR_KEY_PRESS_SECOND_STAGE) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "composite key press type = 0x%x", press_type);
    clear(status_of(key_type));
    if (composite) {
      clear(other_down(key_type));
      composite = 0;
    }
  }
  kzr_oem_key_ind_notify(key_type, press_type);
}

int kzr_oem_key_time_out_ind_handler(ind_data* ind, kzr_key_setting*) {
  int32_t key_type = 0;
  if (!ind->data || ind->len != sizeof key_type) return -1;
  memcpy(&key_type, ind->data, sizeof key_type);
  const bool staged = kzr_key_setting_get()->KzrPresstimer != 0;
  int32_t press = E_KZR_KEY_PRESS_LONG;
  if (staged && stage.load() == STAGE_FIRST) press = E_KZR_KEY_PRESS_FIRST_STAGE;
  if (staged && stage.load() == STAGE_SECOND) press = E_KZR_KEY_PRESS_SECOND_STAGE;
  if (timeout_pending.load() != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid input event pointer");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "key_type:%d", key_type);
  timeout_pending.store(0);
  kzr_key_result_handle(key_type, press);
  return 0;
}
