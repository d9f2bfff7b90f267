// The configuration start-up: settings, lists and names loaded, the access point brought up when
// the switch is on, and the check that announces Wi-Fi on once its interfaces are up.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"
#include "kzr_timer.h"

namespace {

constexpr uint32_t kCheckSeconds = 2;
constexpr const char* kImproveScript = "/kzr-resource/resource/wlan/shell/wifi_improve_tp";

// What follows the interfaces being seen up, on the module's thread or the poll's.
void announce_on() {
  kzr_wifi_config_send_on_ind();
  kzr_wifi_config_set_wifi_status(E_KZR_WIFI_STATUS_ON);
  // The device image's throughput tuning, left running in the background; Wi-Fi works without it.
  (void)kzr_oem_system_call((kzr_shell_quote(kzr_root_path(kImproveScript)) + " &").c_str());
  kzr_wifi_power_set_wifi_off();
}

[[nodiscard]] int check_wlan_timer_cb(void*) {
  // Switched off since the poll began (by the user or the power save): nothing is to come up, and
  // an announcement would put the statuses of before back over the off.
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  if (std::none_of(std::begin(info->ap), std::end(info->ap), kzr_wifi_ap_is_on)) {
    kzr_timer_stop(&check_wlan_timer);
    return 0;
  }
  if (kzr_wifi_is_running() != 1) return 0;
  announce_on();
  kzr_timer_stop(&check_wlan_timer);
  return 0;
}

}  // namespace

kzr_timer_t check_wlan_timer;

void kzr_wifi_config_init() {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  if (kzr_wifi_config_database_init() != 0 && kzr_wifi_config_database_default() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Wi-Fi settings neither loaded nor defaulted\n");
  // A fresh device's table gives WPA2 without a key, which hostapd refuses; an AP that keeps
  // such a key is refused by its writer and stays off.
  if (kzr_wifi_config_default_keys() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "default keys not given or not stored\n");
  kzr_wifi_config_backup_ap_status();
  // Without their files the lists start empty; without names, devices show their addresses.
  if (kzr_wifi_config_mac_filter_init() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "MAC filter lists not read\n");
  if (kzr_wifi_config_device_name_init() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "device names not read\n");
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_enable_wlan_init start\n");
  // A switch left clear while a 2.4 GHz AP is on is repaired on variants with guest APs.
  if (c->GuestAP && !info->Switch &&
      (kzr_wifi_ap_is_on(info->ap[KZR_WIFI_AP_MAIN_2G]) ||
       kzr_wifi_ap_is_on(info->ap[KZR_WIFI_AP_GUEST_2G]))) {
    info->Switch = 1;
    // Repaired again at the next start while it is not stored.
    if (kzr_wifi_config_save_wifi_info(-1) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "repaired switch not stored\n");
  }
  if (info->Switch) {
    // A start that fails is reported off by the enable; nothing comes up for the poll to see.
    bool up = true;
    if (kzr_wifi_is_running())
      kzr_wifi_config_set_sta_num(kzr_wifi_get_total_stanum());
    else
      up = kzr_wifi_enable() == 1;
    if (up) kzr_wifi_config_check_wlan_start();
    if (c->PowerLevel != 0 && kzr_wifi_config_apply_power_level(static_cast<int32_t>(
                                  info->ap[KZR_WIFI_AP_MAIN_2G].PowerLevel)) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "power level not applied\n");
  }
  if (c->LedOffFeature != 0) kzr_wifi_power_led_standby_handle();
}

void kzr_wifi_config_check_wlan_start() {
  if (kzr_wifi_is_running() == 1) {
    announce_on();
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Wifi isn't running, check it every 2 seconds!\n");
  check_wlan_timer = {kCheckSeconds, 0, kCheckSeconds, 0, check_wlan_timer_cb, nullptr};
  int rc = kzr_timer_start(&check_wlan_timer);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Failed to start wifi config check wlan timer(%dS, %dnS), rc=%d\n",
                static_cast<int>(kCheckSeconds), 0, rc);
}

void kzr_wifi_config_send_on_ind() {
  kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, kzr_wifi_ind_get_stanum());
  kzr_wifi_ind_send(KZR_WIFI_STATUS_IND, E_KZR_WIFI_STATUS_ON);
}

void kzr_wifi_config_set_sta_num(int32_t count) {
  kzr_wifi_sta_count.store(count <= KZR_WIFI_STA_MAX ? count : KZR_WIFI_STA_MAX);
}

int kzr_wifi_config_apply_power_level(int32_t level) {
  if (level == 2) return kzr_oem_system_call("iw dev wlan0 set txpower limit 900") == 0 ? 0 : -1;
  if (level == 0) return kzr_oem_system_call("iw dev wlan0 set power_save off") == 0 ? 0 : -1;
  return 0;
}

int kzr_wifi_info_get_current_channel(int32_t* channel) {
  if (!channel) return -1;
  FILE* p = kzr_oem_popen("iwpriv wlan0 get_mib channel|cut -d ':' -f 2");
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_info_get_current_channel fd error\n");
    return -1;
  }
  char line[32] = {};
  if (!fgets(line, 31, p)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_info_get_current_channel KZR_FGETS error\n");
    (void)kzr_oem_pclose(p);  // failed already: only the stream is closed
    return -1;
  }
  *channel = static_cast<int32_t>(strtol(line, nullptr, 10));
  if (kzr_oem_pclose(p) == -1) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_PCLOSE fd failed\n");
  return 0;
}
