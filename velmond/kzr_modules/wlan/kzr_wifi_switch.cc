// Wi-Fi on, off and restart. A restart stops the access point at once; its timer only posts the
// restart indication, so the settings are applied on the module's own thread.
#include <atomic>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_modules/wlan/kzr_wifi_chip_ops.h"
#include "kzr_time.h"
#include "kzr_timer.h"

namespace {

// One bit per AP the records hold on that is down because its start failed, or because the driver
// did not hold its filter: what is reported and acted on is what runs, and the records keep what
// the user asked for, which the next start or restart tries again.
std::atomic<uint32_t> down_aps{0};

constexpr uint32_t kEveryAp = (1u << KZR_WIFI_AP_COUNT) - 1;

// From a restart's first stage until its second runs, or a switch-on takes its place: a WPS
// exchange started meanwhile would be cut by it.
std::atomic<bool> restart_pending{false};

[[nodiscard]] int restart_wifi_timer_cb(void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel restart_wifi_timer_cb entery\n");
  kzr_wifi_ind_send(KZR_WIFI_RESTART_IND, 0);
  return 0;
}

}  // namespace

kzr_timer_t restart_wifi_timer;

void kzr_wifi_note_start(bool started) {
  if (!started) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Wi-Fi did not start: reported off\n");
  down_aps.store(started ? 0 : kEveryAp);
}

void kzr_wifi_note_ap_start(int32_t ap_id, bool started) {
  if (ap_id < 0 || ap_id >= KZR_WIFI_AP_COUNT) return;
  if (!started) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d is down: reported off\n", ap_id);
  const uint32_t bit = 1u << ap_id;
  if (started)
    down_aps.fetch_and(~bit);
  else
    down_aps.fetch_or(bit);
}

bool kzr_wifi_start_failed() { return down_aps.load() != 0; }

bool kzr_wifi_ap_runs(int32_t ap_id) {
  if (ap_id < 0 || ap_id >= KZR_WIFI_AP_COUNT) return false;
  if (!kzr_wifi_ap_is_on(kzr_wifi_config_get_wifi_info()->ap[ap_id])) return false;
  if (down_aps.load() & (1u << ap_id)) return false;
  // A hostapd gone on its own takes its AP with it, whatever the last start left. Between a
  // restart's stages it is down on purpose; a ps that cannot run leaves the record as it is.
  return kzr_wifi_chip_now()->restart != kzr_wifi_hostapd_restart || kzr_wifi_restart_pending() ||
         kzr_wifi_util_check_app_running("hostapd") != 0;
}

uint32_t kzr_wifi_ap_status_shown(int32_t ap_id) {
  if (!kzr_wifi_ap_runs(ap_id)) return E_KZR_WIFI_STATUS_OFF;
  return kzr_wifi_config_get_wifi_info()->ap[ap_id].APStatus;
}

bool kzr_wifi_restart_pending() { return restart_pending.load(); }

void kzr_wifi_restart_forget() {
  restart_pending.store(false);
  down_aps.store(0);
}

uint32_t kzr_wifi_config_get_wifi_status() {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  bool five = info->APMode == E_KZR_WIFI_MODE_5G || info->APMode == E_KZR_WIFI_MODE_5G_GUEST;
  return kzr_wifi_ap_status_shown(five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G);
}

void kzr_wifi_config_set_wifi_status(int32_t status) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  uint32_t& main = info->ap[KZR_WIFI_AP_MAIN_2G].APStatus;
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  info->RealStatus = status;
  bool wps = main == E_KZR_WIFI_STATUS_WPS;
  kzr_wifi_config_restore_ap_status();
  // Only the exchange's own end takes its mark back: an announcement that the interfaces are up
  // (after a restart, or by the poll) must not end an exchange the user started meanwhile.
  if (wps) main = E_KZR_WIFI_STATUS_WPS;
}

int kzr_wifi_config_wlan_turn_on(int32_t no_save) {
  // The user's switch wins over a running WPS exchange, which is ended as a cancel ends it; 1 and
  // 2 say none ran.
  (void)kzr_wifi_config_wps_cancel();
  // The statuses kept at the last switch-off or restart, before the apply that the load runs: the
  // guest AP comes up with the main AP rather than only being reported on.
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    kzr_wifi_config_restore_ap_status();
  }
  // On a hostapd chip whose hostapd runs on its interface up, the AP serves as asked (every
  // settings change stops hostapd first). Any other hostapd is stopped before the start, which
  // would refuse to run beside it; one that does not stop, or that ps cannot see, fails the
  // turn-on, and a restart still pending is left to run. Otherwise that restart would meet the
  // hostapd this start runs on the same settings: it is not needed.
  const bool hostapd = !kzr_wifi_chip_now()->iwpriv;
  const bool serves = hostapd && !kzr_wifi_start_failed() &&
                      kzr_wifi_util_check_app_running("hostapd") == 1 && kzr_wifi_is_running() == 1;
  if (hostapd && !serves && kzr_wifi_hostapd_stop() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wlan_turn_on: hostapd does not stop\n");
    return -1;
  }
  if (hostapd) {
    kzr_timer_stop(&restart_wifi_timer);
    restart_pending.store(false);
  }
  if (!serves && kzr_wifi_enable() == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wlan_turn_on fail!\n");
    return -1;
  }
  kzr_wifi_config_set_wifi_status(E_KZR_WIFI_STATUS_ON);
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    kzr_wifi_config_get_wifi_info()->Switch = 1;
  }
  kzr_wifi_config_check_wlan_start();
  kzr_wifi_ind_send(KZR_WIFI_STATUS_IND, E_KZR_WIFI_STATUS_ON);
  kzr_wifi_power_set_wifi_off();
  if (no_save == 0 && kzr_wifi_config_save_wifi_info(-1) != 0) return -1;
  return 0;
}

int kzr_wifi_config_wlan_turn_off(int32_t mode) {
  // 1 and 2 say no exchange ran.
  (void)kzr_wifi_config_wps_cancel();
  // What runs now is what a turn-on brings back, whoever turns Wi-Fi off (the switch, power save).
  kzr_wifi_config_backup_ap_status();
  if (kzr_wifi_disable() == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_disable fail!\n");
    return -1;
  }
  if (mode == 2) {
    if (kzr_wifi_rtl_remove_mod() != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "remove wifi mod failed\n");
      return -1;
    }
  }
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  for (auto& ap : info->ap) {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    ap.APStatus = E_KZR_WIFI_STATUS_OFF;
  }
  kzr_wifi_config_clear_sta_num();
  kzr_wifi_ind_send(KZR_WIFI_STATUS_IND, E_KZR_WIFI_STATUS_OFF);
  if (mode == 0 && kzr_wifi_config_save_wifi_info(-1) != 0) return -1;
  return 0;
}

int kzr_wifi_config_restart_wifi(int32_t delay) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  if (info->ap[KZR_WIFI_AP_MAIN_2G].APStatus == E_KZR_WIFI_STATUS_WPS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the wps is running or the wifi is off\n");
    return -1;
  }
  // A hostapd that will not stop, or that ps cannot see, keeps its AP up on the old file; the next
  // start would refuse to run beside it, so nothing is taken down and the caller answers the
  // failure. The Realtek driver runs no hostapd.
  if (!kzr_wifi_chip_now()->iwpriv && kzr_wifi_hostapd_stop() != 0) return -1;
  kzr_wifi_config_backup_ap_status();
  restart_pending.store(true);
  // The restart below brings the interface up on the new values whether or not it went down.
  (void)kzr_oem_system_call("ifconfig wlan0 down");
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "morbanel send ind E_KZR_WIFI_STATUS_OFF\n");
  kzr_wifi_ind_send(KZR_WIFI_STATUS_IND, E_KZR_WIFI_STATUS_OFF);
  restart_wifi_timer = {
      static_cast<uint32_t>(delay > 0 ? delay : 0), 0, 0, 0, restart_wifi_timer_cb, nullptr};
  int rc = kzr_timer_start(&restart_wifi_timer);
  if (rc != 0) {
    // The access point is down already: bring it back now rather than leave it down.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Failed to start wifi config restart wifi timer(%dS, %dnS), rc=%d\n", delay, 0, rc);
    kzr_wifi_ind_send(KZR_WIFI_RESTART_IND, 0);
  }
  return 0;
}

int kzr_wifi_config_do_restart() {
  restart_pending.store(false);
  kzr_wifi_config_clear_sta_num();
  // The restart reports each AP as it leaves it. Nothing comes up by itself after a failed start:
  // no poll waits for it.
  if (kzr_wifi_restart() != 1) return -1;
  kzr_wifi_config_check_wlan_start();
  return 0;
}

void kzr_wifi_config_clear_sta_num() { kzr_wifi_sta_count.store(0); }

int kzr_wifi_config_wakeup_wifi() {
  int32_t auto_off = kzr_wifi_config_get_wifi_config_data()->AutoOff;
  bool switched_off = auto_off == 1 || auto_off == 3 || auto_off == 4;
  if (!switched_off || kzr_wifi_is_running() != 0 || kzr_wifi_config_get_wifi_info()->Switch != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel wlan exist don't need wakeup wifi\n");
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "morbanel wifi_off_config %d\n", auto_off);
  kzr_wifi_power_stop_auto_off_timer();
  kzr_wifi_config_restore_ap_status();
  // The user's switch is unchanged: nothing to store.
  return kzr_wifi_config_wlan_turn_on(1);
}
