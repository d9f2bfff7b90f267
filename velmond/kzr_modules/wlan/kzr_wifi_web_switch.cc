// Web acts: Wi-Fi on and off (and the settings act's switch), the power-save mode and WPS starts.
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

void set_switch(uint8_t on) {
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  kzr_wifi_config_get_wifi_info()->Switch = on;
}

// Stored by the act with the rest of the record.
void store_auto_off(int32_t mode) {
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  kzr_wifi_config_get_wifi_info()->AutoOffEnable = static_cast<uint8_t>(mode);
}

// The main AP on, and Wi-Fi turned on. A running WPS exchange is ended before its mark on AP 0
// is overwritten here, or the turn-on would no longer find it. A turn-on that fails leaves the
// records as they were after that end: the AP is not reported on.
[[nodiscard]] int turn_main_ap_on(int32_t no_save) {
  // 1 and 2 say none ran; -1 (its daemons would not stop) does not hold the switch back.
  (void)kzr_wifi_config_wps_cancel();
  kzr_wifi_saved_state before;
  kzr_wifi_config_keep(&before);
  kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[KZR_WIFI_AP_MAIN_2G];
  ap.APStatus = ap.BackupAPStatus = E_KZR_WIFI_STATUS_ON;
  if (kzr_wifi_config_wlan_turn_on(no_save) == 0) return 0;
  kzr_wifi_config_put_back(before);
  return -1;
}

// The band's main AP as the user set it, whether or not it runs: what a switch-off takes down, so
// that no restart brings it up while power save holds Wi-Fi off.
[[nodiscard]] bool main_ap_set_on(const kzr_wifi_info* info) {
  bool five = info->APMode == E_KZR_WIFI_MODE_5G || info->APMode == E_KZR_WIFI_MODE_5G_GUEST;
  return kzr_wifi_ap_is_on(info->ap[five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G]);
}

// The no-station variant: the switch-off is settings only (no timer is armed).
[[nodiscard]] int set_auto_off_when_no_sta(int32_t mode) {
  if (mode == 0)
    kzr_wifi_power_stop_auto_off_timer();
  else
    kzr_wifi_power_set_wifi_off();
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "kzr_oem_wifi_set_auto_off_when_no_sta wifi_mode:%d\n", mode);
  store_auto_off(mode);
  return 0;
}

// The connection variant: on at once when turned off by it, off at once without a data call
// (also while WPS runs: the turn-off ends the exchange). Turned on, the main AP is on again even
// when the restart that applied the switch-off backed up its status as off.
[[nodiscard]] int set_auto_off_when_connection_disconnected(int32_t mode) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  if (mode == 0) {
    if (info->AutoOffEnable && kzr_wifi_config_get_wifi_status() == E_KZR_WIFI_STATUS_OFF &&
        info->Switch && turn_main_ap_on(0) != 0)
      return -1;
  } else if (info->AutoOffEnable) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid wifi_mode:%d\n", mode);
    return -1;
  } else if (main_ap_set_on(info) && kzr_wifi_ind_get_conn_status() == 0 &&
             kzr_wifi_config_wlan_turn_off(1) != 0) {
    return -1;
  }
  store_auto_off(mode);
  return 0;
}

// The switch's outcome; the position it moves to is stored at once, so it survives a restart. A
// running WPS exchange is ended by the switch rather than refusing it.
[[nodiscard]] int32_t switch_radio(int32_t position) {
  if (position == 0) {
    kzr_wifi_saved_state before;
    kzr_wifi_config_keep(&before);
    if (kzr_wifi_config_wlan_turn_off(1) != 0) return WIFI_SWITCH_RES_FAILED;
    set_switch(0);
    if (kzr_wifi_config_store(before, -1, false) == 0) return WIFI_SWITCH_RES_DONE;
    // Answered failed either way; a radio that does not come back is reported off.
    (void)kzr_wifi_config_wlan_turn_on(1);
    return WIFI_SWITCH_RES_FAILED;
  }
  kzr_wifi_saved_state before;
  kzr_wifi_config_keep(&before);
  if (turn_main_ap_on(1) != 0) return WIFI_SWITCH_RES_FAILED;
  set_switch(1);
  kzr_wifi_power_set_wifi_off();
  // Stored once here; a store that fails takes the radio back off, as it was.
  if (kzr_wifi_config_store(before, -1, false) == 0) return WIFI_SWITCH_RES_DONE;
  if (!before.info.Switch || !kzr_wifi_ap_is_on(before.info.ap[KZR_WIFI_AP_MAIN_2G])) {
    if (kzr_wifi_config_wlan_turn_off(1) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the radio that was not stored stays on\n");
    kzr_wifi_config_put_back(before);
  }
  return WIFI_SWITCH_RES_FAILED;
}

void wps_answer(cmd_data* req, int32_t res, int32_t error) {
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_SET_WPS_RES, res);
  req->error_code = error;
}

}  // namespace

int kzr_oem_wifi_set_wifi_on(cmd_data* req, kzr_wifi_info*) {
  kzr_wifi_saved_state before;
  kzr_wifi_config_keep(&before);
  req->error_code = KZR_ERR_WIFI_SET_ON;
  if (turn_main_ap_on(1) != 0) return 0;
  set_switch(1);
  // Stored once here; a store that fails takes the radio back off.
  if (kzr_wifi_config_store(before, -1, false) != 0) {
    if (kzr_wifi_config_wlan_turn_off(1) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the radio that was not stored stays on\n");
    return 0;
  }
  req->error_code = 0;
  return 0;
}

int kzr_oem_wifi_set_wifi_off(cmd_data* req, kzr_wifi_info*) {
  kzr_wifi_saved_state before;
  kzr_wifi_config_keep(&before);
  req->error_code = KZR_ERR_WIFI_SET_OFF;
  if (kzr_wifi_config_wlan_turn_off(1) != 0) return 0;
  set_switch(0);
  if (kzr_wifi_config_store(before, -1, false) != 0) {
    // Answered failed either way; a radio that does not come back is reported off.
    (void)kzr_wifi_config_wlan_turn_on(1);
    return 0;
  }
  req->error_code = 0;
  return 0;
}

int kzr_oem_wifi_set_wifi_switch(cmd_data* req) {
  int32_t position = 0;
  if (kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_WLAN_STATE, &position) != 0) {
    // No position, no switch: a set failure, not an outcome of switching.
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_wifi_switch no WlanState\n");
    req->error_code = KZR_ERR_WIFI_SET_SETTINGS;
    return -1;
  }
  char outcome[] = {static_cast<char>('0' + switch_radio(position)), '\0'};
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_RESULT, outcome);
  req->error_code = 0;
  return 0;
}

int kzr_oem_wifi_set_power_save_mode(cmd_data* req, kzr_wifi_info*) {
  int32_t mode = 0;
  int rc = -1;
  kzr_wifi_saved_state before;
  kzr_wifi_config_keep(&before);
  if (kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_WIFI_MODE, &mode) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_power_save_mode no WiFiMode\n");
  } else if (mode != 0 && mode != 1) {
    // An unknown mode is refused: nothing stored, nothing restarted.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid wifi_mode:%d\n", mode);
  } else if (kzr_wifi_wps_runs()) {
    // Its restart would end the exchange: refused whole, nothing stored.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_power_save_mode refused: WPS is running\n");
  } else {
    switch (kzr_wifi_config_get_wifi_config_data()->AutoOff) {
      case 1:
      case 3:
      case 4:
        rc = set_auto_off_when_no_sta(mode);
        break;
      case 2:
        rc = set_auto_off_when_connection_disconnected(mode);
        break;
      default:
        break;
    }
  }
  if (rc == 0) rc = kzr_wifi_config_store(before, -1, false);
  if (rc == 0) {
    rc = kzr_wifi_config_restart_wifi(5);
    // Not restarted, the AP runs on as before: so does the mode. A radio the connection variant
    // switched runs as its records say, so only the mode goes back.
    if (rc != 0) {
      store_auto_off(before.info.AutoOffEnable);
      if (kzr_wifi_config_save_wifi_info(WIFI_INFO_COL_AUTO_OFF_ENABLE) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the power-saving mode not restarted stays stored\n");
    }
  }
  req->error_code = rc == 0 ? 0 : KZR_ERR_WIFI_SET_SETTINGS;
  return rc == 0 ? 0 : -1;
}

// Both flags are answered whatever the step asks for: the form-style method asks for none.
int kzr_oem_wifi_get_power_save_mode(cmd_data* req, kzr_wifi_info*) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  int32_t mode = info->AutoOffEnable, conn = info->ConnectionOffEnable;
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_WIFI_MODE, &mode);
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_CONN_AUTO_OFF, &conn);
  req->error_code = 0;
  return 0;
}

int kzr_oem_wifi_set_wps_pbc(cmd_data* req, kzr_wifi_info*) {
  const int rc = kzr_wifi_config_get_wifi_status() == E_KZR_WIFI_STATUS_WPS
                     ? KZR_WIFI_WPS_RUNNING
                     : kzr_wifi_config_wps_pbc_set();
  switch (rc) {
    case 0:
      wps_answer(req, WIFI_WPS_RES_STARTED, 0);
      break;
    case KZR_WIFI_WPS_NOT_ALLOWED:
      wps_answer(req, WIFI_WPS_RES_NOT_ALLOWED, KZR_ERR_WIFI_WPS_PBC_NOT_ALLOWED);
      break;
    case KZR_WIFI_WPS_RUNNING:
      wps_answer(req, WIFI_WPS_RES_RUNNING, KZR_ERR_WIFI_WPS_PBC_RUNNING);
      break;
    default:
      wps_answer(req, WIFI_WPS_RES_FAILED, KZR_ERR_WIFI_WPS_PBC);
      break;
  }
  return 0;
}

int kzr_oem_wifi_set_wps_pin(cmd_data* req, kzr_wifi_info*) {
  uint32_t status = kzr_wifi_config_get_wifi_status();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " set wifi pin wifi state!!!!!: %u\n", status);
  if (status == E_KZR_WIFI_STATUS_WPS) {
    wps_answer(req, WIFI_WPS_RES_RUNNING, KZR_ERR_WIFI_WPS_PIN_RUNNING);
    return 0;
  }
  const char* pin = kzr_web_req_text(req, MODULE_WIFI, WIFI_PARAM_WPS_PIN);
  int rc = pin && *pin ? kzr_wifi_config_wps_pin_set(pin) : -1;
  switch (rc) {
    case 0:
      wps_answer(req, WIFI_WPS_RES_STARTED, 0);
      return 0;
    case KZR_WIFI_WPS_NOT_ALLOWED:
      wps_answer(req, WIFI_WPS_RES_NOT_ALLOWED, KZR_ERR_WIFI_WPS_PIN_NOT_ALLOWED);
      return -1;
    case KZR_WIFI_WPS_RUNNING:
      wps_answer(req, WIFI_WPS_RES_RUNNING, KZR_ERR_WIFI_WPS_PIN_RUNNING);
      return -1;
    default:
      wps_answer(req, WIFI_WPS_RES_FAILED, KZR_ERR_WIFI_WPS_PIN);
      return -1;
  }
}
