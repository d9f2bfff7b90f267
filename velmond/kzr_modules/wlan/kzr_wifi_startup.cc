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

int kzr_wifi_config_init() {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  if (kzr_wifi_config_database_init() != 0) kzr_wifi_config_database_default();
  // A fresh device's table gives WPA2 without a key, which hostapd refuses.
  kzr_wifi_config_default_keys();
  kzr_wifi_config_backup_ap_status();
  kzr_wifi_config_mac_filter_init();
  kzr_wifi_config_device_name_init();
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_enable_wlan_init start\n");
  // A switch left clear while a 2.4 GHz AP is on is repaired on variants with guest APs.
  if (c->GuestAP && !info->Switch &&
      (kzr_wifi_ap_is_on(info->ap[KZR_WIFI_AP_MAIN_2G]) ||
       kzr_wifi_ap_is_on(info->ap[KZR_WIFI_AP_GUEST_2G]))) {
    info->Switch = 1;
    kzr_wifi_config_save_wifi_info(-1);
  }
  if (info->Switch) {
    if (kzr_wifi_is_running())
      kzr_wifi_config_set_sta_num(kzr_wifi_get_total_stanum());
    else
      kzr_wifi_enable();
    kzr_wifi_config_check_wlan_start();
    if (c->PowerLevel != 0)
      kzr_wifi_config_apply_power_level(
          static_cast<int32_t>(info->ap[KZR_WIFI_AP_MAIN_2G].PowerLevel));
  }
  if (c->LedOffFeature != 0) kzr_wifi_power_led_standby_handle();
  return 0;
}

int kzr_wifi_config_check_wlan_start() {
  if (kzr_wifi_is_running() == 1) {
    announce_on();
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Wifi isn't running, check it every 2 seconds!\n");
  check_wlan_timer = {kCheckSeconds, 0, kCheckSeconds, 0, check_wlan_timer_cb, nullptr};
  int rc = kzr_timer_start(&check_wlan_timer);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Failed to start wifi config check wlan timer(%dS, %dnS), rc=%d\n",
                static_cast<int>(kCheckSeconds), 0, rc);
  return 0;
}

void kzr_wifi_config_send_on_ind() {
  kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, kzr_wifi_ind_get_stanum());
  kzr_wifi_ind_send(KZR_WIFI_STATUS_IND, E_KZR_WIFI_STATUS_ON);
}

int kzr_wifi_config_set_sta_num(int32_t count) {
  kzr_wifi_sta_count.store(count <= KZR_WIFI_STA_MAX ? count : KZR_WIFI_STA_MAX);
  return count;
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
    kzr_oem_pclose(p);
    return -1;
  }
  *channel = static_cast<int32_t>(strtol(line, nullptr, 10));
  if (kzr_oem_pclose(p) == -1) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_PCLOSE fd failed\n");
  return 0;
}
