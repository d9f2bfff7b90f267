// The LED wake lock, autosleep and the delayed power-off.
#include <mutex>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_util.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_timer.h"

namespace {

constexpr const char* kWakeLock = "/sys/power/wake_lock";
constexpr const char* kWakeUnlock = "/sys/power/wake_unlock";
constexpr const char* kAutosleep = "/sys/power/autosleep";
constexpr const char* kLockName = "led_wakelock\n";

// The wake-lock state (-1 none yet, 0 held, 1 released) and the autosleep set-up, one lock.
std::mutex pm_lock;
int32_t curstate = -1;
bool autosleep_done;
kzr_timer_t shutdown_timer;

[[nodiscard]] int autosleep_locked() {
  if (autosleep_done) return 0;
  // Written to the files directly: a failed shell redirect would be reported as success.
  if (kzr_system_write_logged(kWakeLock, kLockName, KZR_OEM_LOG_MEDIAM) != 0 ||
      kzr_system_write_logged(kAutosleep, "mem\n", KZR_OEM_LOG_MEDIAM) != 0)
    return -1;
  autosleep_done = true;
  return 0;
}

[[nodiscard]] int shutdown_cb(void*) {
  int rc = kzr_power_off();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Delayed power-off failed, rc=%d", rc);
  return rc;
}

}  // namespace

int kzr_led_init_autosleep() {
  std::lock_guard<std::mutex> lock(pm_lock);
  return autosleep_locked();
}

int kzr_led_change_wakeup_source(uint32_t state) {
  if (state >= 2) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PM state(%u) is invalid!", state);
    return -1;
  }
  std::lock_guard<std::mutex> lock(pm_lock);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "PM state=%u, *curstate=%d!", state, curstate);
  if (autosleep_locked() != 0) return -1;
  if (static_cast<int32_t>(state) == curstate) return 0;
  // Kept only once written: a failed write is tried again at the next change.
  if (kzr_system_write_logged(state == 0 ? kWakeLock : kWakeUnlock, kLockName,
                              KZR_OEM_LOG_MEDIAM) != 0)
    return -1;
  curstate = static_cast<int32_t>(state);
  return 0;
}

int kzr_led_indication_delay_shutdown(uint32_t ms) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Device will shutdown after %umS", ms);
  if (ms == 0) return kzr_power_off();
  shutdown_timer = {};
  shutdown_timer.expiry_sec = ms / 1000;
  shutdown_timer.expiry_nsec = (ms % 1000) * 1000000u;
  shutdown_timer.cb = shutdown_cb;
  int rc = kzr_timer_start(&shutdown_timer);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start delay shutdown timer(%uS, %unS), rc=%d",
                shutdown_timer.expiry_sec, shutdown_timer.expiry_nsec, rc);
  return rc;
}
