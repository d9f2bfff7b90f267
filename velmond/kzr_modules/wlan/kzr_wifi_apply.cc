// Applying the stored settings to the chip: one AP, or the whole soft AP with its interfaces.
#include <algorithm>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_modules/wlan/kzr_wifi_chip_ops.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

// 0, or 1 when the command could not be run.
[[nodiscard]] int ifconfig(const char* ifc, const char* what) {
  std::string cmd = std::string("ifconfig ") + ifc + " " + what;
  return kzr_oem_system_call(cmd.c_str()) != 0;
}

[[nodiscard]] int apply_hostapd(uint32_t ap_id, const kzr_wifi_ap_info& ap) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "mod_name :%s ap_id %u\n", wifi_mod_name, ap_id);
  // One that may run (ps cannot tell) is not started beside either.
  if (kzr_wifi_util_check_app_running("hostapd") != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error hostapd have been started, or may have been\n");
    return -1;
  }
  if (kzr_wifi_hostapd_conf_setting(static_cast<int32_t>(ap_id), ap) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_hostapd_conf_setting %s error\n", KZR_WIFI_HOSTAPD_CONF);
    return -1;
  }
  kzr_time_sleep_ms(1000);
  std::string cmd = "hostapd " + kzr_shell_quote(kzr_root_path(KZR_WIFI_HOSTAPD_CONF)) + " -B";
  return kzr_oem_system_call(cmd.c_str()) == 0 ? 0 : -1;
}

// The APs a restart applies on a hostapd chip: the band's main AP, none with guest APs.
std::vector<int32_t> hostapd_restart_aps(const kzr_wifi_info* info, const kzr_wifi_config_data* c) {
  if (c->GuestAP) return {};
  bool five = kzr_wifi_chip_now()->applies_5g && info->APMode == E_KZR_WIFI_MODE_5G;
  return {five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G};
}

// Whether the chip's writer refuses an AP's settings.
[[nodiscard]] bool refused(int32_t id, const kzr_wifi_ap_info& ap) {
  std::string text;
  if (kzr_wifi_chip_now()->iwpriv)
    return kzr_wifi_util_check_ssid_key(ap) != 0 || !kzr_wifi_radio_ok(ap);
  return kzr_wifi_hostapd_conf_build(id, ap, &text) != 0;
}

// Applies an AP's settings: 1 when it is on and may be brought up, 0 when it stays off, -1 when
// the chip did not take them (the AP is not brought up on half of them). One the writer refuses
// is off, whatever its setting says: reported off and never brought up. The setting stays as
// stored.
[[nodiscard]] int apply_on(kzr_wifi_info* info, int32_t id) {
  kzr_wifi_ap_info& ap = info->ap[id];
  if (!refused(id, ap)) {
    {
      std::lock_guard<std::mutex> guard(wifi_info_lock);
      ap.Refused = 0;
    }
    if (kzr_wifi_update_config(static_cast<uint32_t>(id), ap) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d was not applied\n", id);
      return -1;
    }
    return kzr_wifi_ap_is_on(ap) ? 1 : 0;
  }
  if (!kzr_wifi_ap_is_on(ap)) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d was refused: it stays off\n", id);
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  ap.APStatus = E_KZR_WIFI_STATUS_OFF;
  ap.BackupAPStatus = E_KZR_WIFI_STATUS_OFF;
  // Marked, so that a change that mends its settings brings it back.
  ap.Refused = 1;
  return 0;
}

// Brings the interface up after its AP's apply: 0, or 1 when the apply or the command failed.
[[nodiscard]] int bring_up(const char* ifc, int applied) {
  if (applied < 0) return 1;
  return applied > 0 ? ifconfig(ifc, "up") : 0;
}

}  // namespace

int kzr_wifi_check_restart(const kzr_wifi_info* info) {
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  const kzr_wifi_chip* chip = kzr_wifi_chip_now();
  std::vector<int32_t> aps;
  if (chip->iwpriv)
    aps = c->GuestAP ? std::vector<int32_t>{KZR_WIFI_AP_MAIN_2G, KZR_WIFI_AP_GUEST_2G}
                     : std::vector<int32_t>{KZR_WIFI_AP_MAIN_2G};
  else if (chip->restart == kzr_wifi_hostapd_restart)
    aps = hostapd_restart_aps(info, c);
  for (int32_t id : aps) {
    const kzr_wifi_ap_info& ap = info->ap[id];
    if (kzr_wifi_ap_is_on(ap) && refused(id, ap)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d could not be applied\n", id);
      return -1;
    }
  }
  return 0;
}

int kzr_wifi_update_config(uint32_t ap_id, kzr_wifi_ap_info ap) {
  if (ap_id >= KZR_WIFI_AP_COUNT) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_write_hostapd_conf ap id out of range\n");
    return -1;
  }
  int32_t id = static_cast<int32_t>(ap_id);
  if (!kzr_wifi_rtl_get_ifc(id)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "There is no configure file for %d\n", id);
    return -1;
  }
  if (!kzr_wifi_chip_now()->iwpriv) return apply_hostapd(ap_id, ap);
  // Refused before the first command: the driver keeps the AP it has rather than half of one.
  if (kzr_wifi_util_check_ssid_key(ap) != 0 || !kzr_wifi_radio_ok(ap)) return -1;
  // Every step is tried, in this order, so that the driver holds all it takes; one that fails
  // fails the apply.
  const int steps[] = {kzr_wifi_base_setting(id, ap), kzr_wifi_mutiSsid_config_wlan0(id),
                       kzr_wifi_rtl_security_setting(id, ap), kzr_wifi_acl_setting2(id, ap)};
  return std::ranges::all_of(steps, [](int rc) { return rc == 0; }) ? 0 : -1;
}

int kzr_wifi_restart() {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  const uint32_t down = kzr_wifi_chip_now()->restart(info, c);
  // Each AP is reported as it runs: a guest AP that did not come up takes the main AP with it
  // neither in what is shown nor in what the other requests act on.
  for (int32_t id = 0; id < KZR_WIFI_AP_COUNT; id++)
    kzr_wifi_note_ap_start(id, !(down & (1u << id)));
  return down & ((1u << KZR_WIFI_AP_MAIN_2G) | (1u << KZR_WIFI_AP_MAIN_5G)) ? 0 : 1;
}

uint32_t kzr_wifi_rtl_restart(kzr_wifi_info* info, const kzr_wifi_config_data* c) {
  constexpr uint32_t kMain = 1u << KZR_WIFI_AP_MAIN_2G;
  constexpr uint32_t kGuest = 1u << KZR_WIFI_AP_GUEST_2G;
  if (!c->GuestAP) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ap_mode %u(0: E_KZR_WIFI_MODE_2G, 1: E_KZR_WIFI_MODE_5G)\n",
                info->APMode);
    const char* ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_MAIN_2G);
    int failed = ifconfig(ifc, "down");
    failed |= bring_up(ifc, apply_on(info, KZR_WIFI_AP_MAIN_2G));
    return failed ? kMain : 0;
  }
  const char* main_ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_MAIN_2G);
  const char* guest_ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_GUEST_2G);
  // Each AP's own interface steps are its own; those of wlan0 under both are both APs'.
  uint32_t down = ifconfig(main_ifc, "down") ? kMain : 0;
  down |= ifconfig(guest_ifc, "down") ? kGuest : 0;
  down |= ifconfig("wlan0", "down") ? kMain | kGuest : 0;
  const int main_on = apply_on(info, KZR_WIFI_AP_MAIN_2G);
  const int guest_on = apply_on(info, KZR_WIFI_AP_GUEST_2G);
  // Both APs off (by the power save, or by their statuses) leaves the user's switch as it is.
  if (main_on > 0 || guest_on > 0) {
    down |= ifconfig("wlan0", "up") ? kMain | kGuest : 0;
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "wifi is all off, don't restart any wlan\n");
  }
  down |= bring_up(main_ifc, main_on) ? kMain : 0;
  down |= bring_up(guest_ifc, guest_on) ? kGuest : 0;
  return down;
}

uint32_t kzr_wifi_hostapd_restart(kzr_wifi_info* info, const kzr_wifi_config_data* c) {
  if (c->GuestAP) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "8189es not support guset ap\n");
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ap_mode %u(0: E_KZR_WIFI_MODE_2G, 1: E_KZR_WIFI_MODE_5G)\n",
              info->APMode);
  uint32_t down = 0;
  for (int32_t id : hostapd_restart_aps(info, c)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "ap_status %u(0: E_KZR_WIFI_STATUS_OFF, 1: E_KZR_WIFI_STATUS_ON)\n",
                info->ap[id].APStatus);
    // hostapd brings its interface up itself.
    if (kzr_wifi_ap_is_on(info->ap[id]) && apply_on(info, id) < 0) down |= 1u << id;
  }
  return down;
}

uint32_t kzr_wifi_no_restart(kzr_wifi_info*, const kzr_wifi_config_data*) { return 0; }

int kzr_wifi_rtl_ifc_up(int32_t ap_id) {
  const char* ifc = kzr_wifi_rtl_get_ifc(ap_id);
  if (!ifc) return -1;
  return ifconfig(ifc, "up ") ? -1 : 0;
}

int kzr_wifi_rtl_ifc_down(int32_t ap_id) {
  const char* ifc = kzr_wifi_rtl_get_ifc(ap_id);
  if (!ifc) return -1;
  return ifconfig(ifc, "down") ? -1 : 0;
}

int kzr_wifi_wlan0_va0_init() {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_wlan0_va0_init ap_status=%u\n",
              info->ap[KZR_WIFI_AP_GUEST_2G].APStatus);
  int applied =
      kzr_wifi_ap_is_on(info->ap[KZR_WIFI_AP_GUEST_2G]) ? apply_on(info, KZR_WIFI_AP_GUEST_2G) : 0;
  if (applied < 0) return -1;
  return applied > 0 ? kzr_wifi_rtl_ifc_up(KZR_WIFI_AP_GUEST_2G)
                     : kzr_wifi_rtl_ifc_down(KZR_WIFI_AP_GUEST_2G);
}

int kzr_wifi_rtl_disable() {
  return kzr_wifi_rtl_ifc_down(
             static_cast<int32_t>(kzr_wifi_config_get_wifi_info()->APMode & 0xff)) == 0
             ? 1
             : 0;
}
