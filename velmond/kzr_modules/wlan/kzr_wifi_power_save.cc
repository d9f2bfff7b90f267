// Power save, transmit power and the LED standby announcement. The automatic switch-off is
// settings only: nothing starts its two timers, so a delay never turns Wi-Fi off.
#include <algorithm>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_timer.h"

namespace {

// The commands of a power level: power save, then the limit of the 2.4 or the 5 GHz main AP.
struct power_row {
  int level;
  const char* power_save;
  const char* limit_2g;
  const char* limit_5g;
};
constexpr power_row kLevels[] = {
    {2, "iw dev wlan0 set power_save on", "iw dev wlan0 set txpower limit 900",
     "iw dev wlan0 set txpower limit 800"},
    {1, "iw dev wlan0 set power_save on", "iw dev wlan0 set txpower limit 10000",
     "iw dev wlan0 set txpower limit 10000"},
};
// The -1 is never compared with a requested level. This row is the fallback, so level 0 or 7
// switches power save off and sends the 10000 limit.
constexpr power_row kOtherLevels = {-1, "iw dev wlan0 set power_save off",
                                    "iw dev wlan0 set txpower limit 10000",
                                    "iw dev wlan0 set txpower limit 10000"};

// The reference points at a constant with static storage, so callers may keep it, and there is no
// failure to check for.
const power_row& level_row(int level) {
  for (const auto& row : kLevels) {
    if (row.level == level) return row;
  }
  return kOtherLevels;
}

}  // namespace

kzr_timer_t auto_off_timer;
kzr_timer_t conn_off_timer;

// The current AP mode picks the band's limit and the main AP entry that keeps the level. Level 2
// in 2.4 GHz mode sends power save on, then limit 900, then stores 2. A mode outside the four
// cases returns 0 with nothing sent or stored.
int kzr_wifi_config_set_power_level(int level) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const power_row& row = level_row(level);
  int32_t ap_id;
  const char* limit;
  switch (info->APMode) {
    case E_KZR_WIFI_MODE_2G:
    case E_KZR_WIFI_MODE_2G_GUEST:
      ap_id = KZR_WIFI_AP_MAIN_2G;
      limit = row.limit_2g;
      break;
    case E_KZR_WIFI_MODE_5G:
    case E_KZR_WIFI_MODE_5G_GUEST:
      ap_id = KZR_WIFI_AP_MAIN_5G;
      limit = row.limit_5g;
      break;
    default:
      return 0;
  }
  // The limit is sent only after the power save command succeeded, and the level is stored only
  // after both did.
  if (kzr_oem_system_call(row.power_save) != 0 || kzr_oem_system_call(limit) != 0) return -1;
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  info->ap[ap_id].PowerLevel = static_cast<uint32_t>(level);
  return 0;
}

void kzr_wifi_power_set_wifi_off() {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_power_set_wifi_off:%d :%d\n", info->AutoOffEnable,
              info->AutoOffTime);
}

void kzr_wifi_power_stop_auto_off_timer() { kzr_timer_stop(&auto_off_timer); }

// The four conditions must hold together: AutoOff is exactly 2, the user enabled it, Wi-Fi is
// switched on, and not one AP is on.
bool kzr_wifi_power_save_holds_off(const kzr_wifi_info& info) {
  return kzr_wifi_config_get_wifi_config_data()->AutoOff == 2 && info.AutoOffEnable &&
         info.Switch && std::none_of(std::begin(info.ap), std::end(info.ap), kzr_wifi_ap_is_on);
}

void kzr_wifi_power_set_auto_off_time(int seconds) {
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    kzr_wifi_config_get_wifi_info()->AutoOffTime = seconds;
  }
  kzr_wifi_power_set_wifi_off();
}

void kzr_wifi_power_set_conn_off() {}

int kzr_wifi_power_set_conn_off_time(int seconds) {
  int32_t& kept = kzr_wifi_config_get_wifi_info()->ConnectionOffTime;
  int32_t before;
  {
    // The old value is read and replaced under one lock, so the rollback after a failed save puts
    // back exactly what this call overwrote.
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    before = kept;
    kept = seconds;
  }
  if (kzr_wifi_config_save_wifi_info(WIFI_INFO_COL_CONNECTION_OFF_TIME) != 0) {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    kept = before;
    return -1;
  }
  kzr_wifi_power_set_conn_off();
  return 0;
}

void kzr_wifi_power_set_both_off() {
  kzr_wifi_power_set_wifi_off();
  kzr_wifi_power_set_conn_off();
}

void kzr_wifi_power_stop_conn_off_timer() { kzr_timer_stop(&conn_off_timer); }

void kzr_wifi_power_led_standby_handle() {
  if (kzr_wifi_config_get_wifi_config_data()->LedOffFeature == 0) return;
  // Stations are counted only if the setting is on, because counting reads driver files or runs a
  // shell pipeline.
  bool standby =
      kzr_wifi_config_get_wifi_info()->LedOffWithNoClient != 0 && kzr_wifi_ind_get_stanum() == 0;
  // The 0 is sent too, so the LED can leave standby when a station joins or the setting is
  // cleared.
  kzr_wifi_ind_send(KZR_WIFI_LED_STANDBY_IND, standby ? 1 : 0);
}
