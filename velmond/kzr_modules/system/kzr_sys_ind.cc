// The system module's indications: reboot and power-off on its own thread, keys, chargers, Wi-Fi
// and the SIM's language, and the modem's power mode.
#include <linux/reboot.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_util.h"
#include "kzr_host.h"
#include "kzr_modules/charge/kzr_charge_api.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/system/kzr_sys_al.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

// The wake-lock files are written directly: through the shell a failed redirect would go unseen.
constexpr const char* kWakeLock = "/sys/power/wake_lock";
constexpr const char* kWakeUnlock = "/sys/power/wake_unlock";
constexpr const char* kWakeLockName = "modem_online\n";
constexpr const char* kRbMaster = "RBMaster";
constexpr const char* kRbReleaseDone = "/data/RB_release_done";
constexpr uint32_t kSettleMs = 3000;
constexpr int kRbReleaseChecks = 3;

void publish(int32_t id) {
  const ind_data ind = {MODULE_SYS, id, nullptr, 0};
  kzr_oem_ind(&ind);
}

// The clock survives a power-off in two files the next start reads: the RTC's seconds and the
// UTC time as YYYYMMDDhhmmss.
void save_clock() {
  char rtc[32] = {};
  if (kzr_system_read("/sys/class/rtc/rtc0/since_epoch", rtc, sizeof rtc) == 0 &&
      kzr_system_write_file("/etc/hwclock", rtc) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the RTC time cannot be saved.");
  time_t now = time(nullptr);
  struct tm utc;
  char stamp[32];
  if (gmtime_r(&now, &utc) && strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S\n", &utc) > 0 &&
      kzr_system_write_file("/etc/timestamp", stamp) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the time stamp cannot be saved.");
}

// Gives the virtual-SIM process up to three seconds to hand its SIM back.
void wait_rb_release() {
  if (kzr_wifi_util_check_app_running(kRbMaster) != 1) return;
  int waits = 0;
  for (int i = 0; i < kRbReleaseChecks; i++) {
    if (kzr_system_path_exists(kRbReleaseDone)) {
      unlink(kzr_root_path(kRbReleaseDone).c_str());
      break;
    }
    kzr_time_sleep_ms(1000);
    waits++;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "wait for (%ds) then RBMaster release virtual sim done", waits);
}

// A reboot or power-off goes ahead even when the modem refuses low power: the request was answered
// before it runs, so a refusal could only leave the device up for good, unable to restart or
// switch off, and a restore or reset that waits for its restart holding the settings sealed. True
// when the modem went to low power.
[[nodiscard]] bool modem_low_power_before_going_down() {
  if (kzr_sys_al_set_modem_mode(KZR_SYS_MODEM_MODE_LOW_POWER) == 0) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem to low power mode failed.");
  return false;
}

// The machine refused to go down: the modem goes back online unless the module held it in low
// power before, so the device that stays up until the next try stays reachable, not offline.
void modem_back_as_it_was(const kzr_sys_module_data* ctx) {
  if (ctx->modem_lpm == 0 && kzr_sys_al_set_modem_mode(KZR_SYS_MODEM_MODE_ONLINE) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem to online mode failed.");
}

[[nodiscard]] int reboot_now() {
  kzr_time_sleep_ms(kSettleMs);
  kzr_host_sync();
  return kzr_host_reboot(RB_AUTOBOOT);
}

[[nodiscard]] int power_off_now() {
  save_clock();
  kzr_time_sleep_ms(kSettleMs);
  return kzr_power_off();
}

[[nodiscard]] int reset_and_reboot() {
  const int rc = kzr_sys_reset_process();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, factory reset from the key failed.");
  // Once the settings went, the restart follows even a failed reset.
  if (kzr_settings_sealed()) publish(KZR_SYS_REBOOT_IND);
  return rc;
}

// The module's own indications: what comes before the modem goes to low power, then the machine
// action. One that fails is tried again: the request that asked for it was answered, and after a
// restore or a reset the settings stay sealed until a reboot comes.
struct going_down {
  int32_t ind_id;
  const char* what;
  void (*first)();  // or nullptr
  int (*run)();
  void (*again)(unsigned ms);
};
constexpr going_down kGoingDown[] = {
    {KZR_SYS_REBOOT_IND, "reboot", nullptr, reboot_now, kzr_sys_reboot_must_come},
    {KZR_SYS_POWEROFF_IND, "power-off", wait_rb_release, power_off_now, kzr_sys_poweroff_again},
};

}  // namespace

int kzr_sys_msg_handle(ind_data* ind, kzr_sys_module_data* ctx) {
  for (const going_down& g : kGoingDown) {
    if (g.ind_id != ind->ind_id) continue;
    if (g.first) g.first();
    const bool low_power = modem_low_power_before_going_down();
    if (g.run() == 0) return 0;
    if (low_power) modem_back_as_it_was(ctx);
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "Error, %s failed: tried again in %u s.", g.what,
                        KZR_SYS_GOING_DOWN_RETRY_MS / 1000);
    g.again(KZR_SYS_GOING_DOWN_RETRY_MS);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown sys indication self id:%d.", ind->ind_id);
  return -1;
}

int kzr_sys_fota_ind_handler(ind_data*, kzr_sys_module_data*) {
  return kzr_sys_indication_delay_reboot_handler(KZR_SYS_FOTA_REBOOT_DELAY_MS);
}

int kzr_sys_router_ind_handler(ind_data*, kzr_sys_module_data*) {
  return kzr_sys_indication_delay_reboot_handler(KZR_SYS_REBOOT_DELAY_MS);
}

int kzr_sys_key_ind_handler(ind_data* ind, kzr_sys_module_data* ctx) {
  kzr_key_event ev;
  if (!ind->data || ind->len < sizeof ev) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  memcpy(&ev, ind->data, sizeof ev);
  // Logged inside; the key's own action goes on, and the next key or charger tries again.
  (void)kzr_sys_modem_mode_online_after_left_lpm(ctx);
  const bool shrt = ev.press_type == E_KZR_KEY_PRESS_SHORT;
  const bool lng = ev.press_type == E_KZR_KEY_PRESS_LONG;
  switch (ev.key_type) {
    case E_KZR_KEY_TYPE_POWER:
      if (shrt) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "power short");
      if (lng || ev.press_type == E_KZR_KEY_PRESS_LONG_RELEASE) publish(KZR_SYS_POWEROFF_IND);
      return 0;
    case E_KZR_KEY_TYPE_WPS:
      if (shrt) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s wps short show ssid", __func__);
      if (!lng) return 0;
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s wps long", __func__);
      // The reset goes on whether or not the virtual SIM heard it.
      if (kzr_wifi_util_check_app_running(kRbMaster) == 1)
        (void)kzr_oem_system_call("killall -SIGUSR2 RBMaster");
      return reset_and_reboot();
    case E_KZR_KEY_TYPE_RESET:
      if (shrt) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "reset key short");
      return lng ? reset_and_reboot() : 0;
    case E_KZR_KEY_TYPE_COMPOSITE:
      return lng ? reset_and_reboot() : 0;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter press_type = 0x%x", __func__,
                  ev.press_type);
      return -1;
  }
}

int kzr_sys_wifi_ind_handler(ind_data* ind, kzr_sys_module_data* ctx) {
  kzr_wifi_ind_data wifi;
  if (!ind->data || ind->len < sizeof wifi) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  memcpy(&wifi, ind->data, sizeof wifi);
  if (ind->ind_id == KZR_WIFI_MODEM_LPM_IND)
    return wifi.modem_lpm ? kzr_sys_modem_mode_lpm_indicated_by_wifi(ctx) : 0;
  if (wifi.wifi_status == 1 || wifi.wifi_status == 2)
    return kzr_sys_modem_mode_online_after_left_lpm(ctx);
  return 0;
}

int kzr_sys_ind_usb_ac_changed_ind_handler(ind_data* ind, kzr_sys_module_data* ctx) {
  kzr_charge_info info;
  if (!ind->data || ind->len < sizeof info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, invalid charge indication.");
    return -1;
  }
  memcpy(&info, ind->data, sizeof info);
  if (info.usb_online || info.ac_online) return kzr_sys_modem_mode_online_after_left_lpm(ctx);
  return 0;
}

int kzr_sys_usim_language_ind_handler(ind_data* ind, kzr_sys_module_data* ctx) {
  kzr_usim_info_ind_data info;
  if (!ind->data || ind->len < sizeof info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invalid param, pointer is NULL.");
    return -1;
  }
  memcpy(&info, ind->data, sizeof info);
  char language[sizeof info.language + 1] = {};
  memcpy(language, info.language, sizeof info.language);
  kzr_sys_config_data& c = ctx->cfg;
  int invalid = 1;
  if (ctx->user.SetLanguage == 1 || c.SimLanguage == 0 || strcmp(language, "dl") == 0 ||
      kzr_sys_check_system_language_validity(c.LanguageList, language, &invalid, nullptr, 0) != 0 ||
      invalid)
    return 0;
  // Taken only whole: a listed language cut short would be another one.
  if (kzr_str_copy(c.SysLanguage, sizeof c.SysLanguage, language) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, SIM language %s does not fit.", language);
    c.SysLanguage[0] = '\0';
    return -1;
  }
  return 0;
}

int kzr_sys_modem_mode_lpm_indicated_by_wifi(kzr_sys_module_data* ctx) {
  if (kzr_sys_al_set_modem_mode(KZR_SYS_MODEM_MODE_LOW_POWER) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem to low power mode failed.");
    return -1;
  }
  ctx->modem_lpm = 1;
  return kzr_system_write_logged(kWakeUnlock, kWakeLockName);
}

int kzr_sys_modem_mode_online_after_left_lpm(kzr_sys_module_data* ctx) {
  if (ctx->modem_lpm == 0) return 0;
  if (kzr_sys_al_set_modem_mode(KZR_SYS_MODEM_MODE_ONLINE) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem to online mode failed.");
    return -1;
  }
  ctx->modem_lpm = 0;
  return kzr_system_write_logged(kWakeLock, kWakeLockName);
}

int kzr_sys_modem_mode_manager_init(kzr_sys_module_data* ctx) {
  // Logged where it fails; the device only sleeps sooner without the lock.
  (void)kzr_system_write_logged(kWakeLock, kWakeLockName);
  int mode = -1;
  if (kzr_sys_al_get_modem_mode(&mode) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get modem to online mode failed.");
    return -1;
  }
  ctx->modem_lpm = 0;
  if (mode != KZR_SYS_MODEM_MODE_LOW_POWER) return 0;
  if (kzr_sys_al_set_modem_mode(KZR_SYS_MODEM_MODE_ONLINE) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem to online mode failed.");
    ctx->modem_lpm = 1;
    return -1;
  }
  return 0;
}
