// Web acts 0 and 4 in the form-style format: every setting of every AP is a flat key naming its
// AP ("ssid", "ssid_5g", "ssid_2", "ssid_5g_2"); the answer always holds all four APs, and a
// write walks the four records in turn.
#include <cstring>
#include <span>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_modules/wlan/kzr_wifi_web_ap.h"

namespace {

enum : uint8_t { R = 1, W = 2, RW = R | W };

struct tn_key {
  int32_t id;
  kzr_wifi_ap_field field;
  uint8_t use;  // read (answered), written (taken from a request) or both
};

// The keys of each AP record in answer order.
constexpr tn_key kMain2g[] = {
    {WIFI_PARAM_AP_STATUS_MAIN, AP_F_STATUS, W},  // answered with the top-level keys
    {WIFI_PARAM_PHY_MODE, AP_F_PHY_MODE, RW},
    {WIFI_PARAM_SSID, AP_F_SSID, RW},
    {WIFI_PARAM_HIDDEN_SSID, AP_F_HIDDEN_SSID, RW},
    {WIFI_PARAM_CHANNEL, AP_F_CHANNEL, RW},
    {WIFI_PARAM_CHANNEL_LIST, AP_F_CHANNEL_LIST, R},
    {WIFI_PARAM_SECURITY_MODE, AP_F_SECURITY_MODE, RW},
    {WIFI_PARAM_WEP_MODE, AP_F_WEP_MODE, RW},
    {WIFI_PARAM_WEP_KEY, AP_F_WEP_KEY, RW},
    {WIFI_PARAM_WPA_MODE, AP_F_WPA_MODE, RW},
    {WIFI_PARAM_WPA_KEY, AP_F_WPA_KEY, RW},
    {WIFI_PARAM_COUNTRY_CODE, AP_F_COUNTRY_CODE, RW},
    {WIFI_PARAM_AP_ISOLATION, AP_F_AP_ISOLATION, RW},  // "ap_status": isolation, not on/off
    {WIFI_PARAM_MAX_STA, AP_F_MAX_STA, RW},
    {WIFI_PARAM_CURR_NUM, AP_F_CURR_STA, W},
};
constexpr tn_key kMain5g[] = {
    {WIFI_PARAM_PHY_MODE_5G, AP_F_PHY_MODE, RW},
    {WIFI_PARAM_SSID_5G, AP_F_SSID, RW},
    {WIFI_PARAM_HIDDEN_SSID_5G, AP_F_HIDDEN_SSID, RW},
    {WIFI_PARAM_CHANNEL_5G, AP_F_CHANNEL, RW},
    {WIFI_PARAM_MAX_STA_5G, AP_F_MAX_STA, RW},
    {WIFI_PARAM_SECURITY_MODE_5G, AP_F_SECURITY_MODE, RW},
    {WIFI_PARAM_WEP_MODE_5G, AP_F_WEP_MODE, RW},
    {WIFI_PARAM_WEP_KEY_5G, AP_F_WEP_KEY, RW},
    {WIFI_PARAM_WPA_MODE_5G, AP_F_WPA_MODE, RW},
    {WIFI_PARAM_WPA_KEY_5G, AP_F_WPA_KEY, RW},
    {WIFI_PARAM_COUNTRY_CODE_5G, AP_F_COUNTRY_CODE, RW},
    {WIFI_PARAM_AP_ISOLATION_5G, AP_F_AP_ISOLATION, RW},
};
constexpr tn_key kGuest2g[] = {
    {WIFI_PARAM_SSID_2, AP_F_SSID, RW},
    {WIFI_PARAM_AP_STATUS_2, AP_F_STATUS, RW},
    {WIFI_PARAM_HIDDEN_SSID_2, AP_F_HIDDEN_SSID, RW},
    {WIFI_PARAM_MAX_STA_2, AP_F_MAX_STA, RW},
    {WIFI_PARAM_SECURITY_MODE_2, AP_F_SECURITY_MODE, RW},
    {WIFI_PARAM_WEP_MODE_2, AP_F_WEP_MODE, RW},
    {WIFI_PARAM_WEP_KEY_2, AP_F_WEP_KEY, RW},
    {WIFI_PARAM_WPA_KEY_2, AP_F_WPA_KEY, RW},
    {WIFI_PARAM_WPA_MODE_2, AP_F_WPA_MODE, RW},
    {WIFI_PARAM_AP_ISOLATION_2, AP_F_AP_ISOLATION, RW},
    {WIFI_PARAM_CURR_NUM_2, AP_F_CURR_STA, W},
};
constexpr tn_key kGuest5g[] = {
    {WIFI_PARAM_SSID_5G_2, AP_F_SSID, RW},
    {WIFI_PARAM_AP_STATUS_5G_2, AP_F_STATUS, RW},
    {WIFI_PARAM_HIDDEN_SSID_5G_2, AP_F_HIDDEN_SSID, RW},
    {WIFI_PARAM_MAX_STA_5G_2, AP_F_MAX_STA, RW},
    {WIFI_PARAM_SECURITY_MODE_5G_2, AP_F_SECURITY_MODE, RW},
    {WIFI_PARAM_WEP_MODE_5G_2, AP_F_WEP_MODE, RW},
    {WIFI_PARAM_WEP_KEY_5G_2, AP_F_WEP_KEY, RW},
    {WIFI_PARAM_WPA_KEY_5G_2, AP_F_WPA_KEY, RW},
    {WIFI_PARAM_WPA_MODE_5G_2, AP_F_WPA_MODE, RW},
    {WIFI_PARAM_AP_ISOLATION_5G_2, AP_F_AP_ISOLATION, RW},
    {WIFI_PARAM_CURR_NUM_5G_2, AP_F_CURR_STA, W},
};
constexpr std::span<const tn_key> kKeys[KZR_WIFI_AP_COUNT] = {kMain2g, kMain5g, kGuest2g, kGuest5g};

// Added whatever the mask says: the form-style answer always carries these.
void answer_num(cmd_data* req, int32_t id, int32_t v) {
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, id, &v);
}

void answer_ap(cmd_data* req, const kzr_wifi_info* info, int32_t ap_id) {
  kzr_wifi_ap_info ap = info->ap[ap_id];
  for (const tn_key& k : kKeys[ap_id]) {
    if (!(k.use & R)) continue;
    kzr_wifi_ap_field_ref r = kzr_wifi_ap_field_of(&ap, k.field);
    if (r.text)
      kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, k.id, r.text);
    else
      answer_num(req, k.id, *r.num);
  }
}

[[nodiscard]] int sta_num(int32_t ap_id) {
  int count = 0;
  kzr_wifi_get_wlanx_sta_num(static_cast<uint8_t>(ap_id), &count);
  return count;
}

void get_ap_info_list_tn(cmd_data* req, kzr_wifi_info* info) {
  answer_ap(req, info, KZR_WIFI_AP_MAIN_2G);
  info->ap[KZR_WIFI_AP_MAIN_2G].CurrStaNum = kzr_wifi_get_total_stanum();
  answer_num(req, WIFI_PARAM_CURR_NUM, sta_num(KZR_WIFI_AP_MAIN_2G));
  answer_ap(req, info, KZR_WIFI_AP_MAIN_5G);
  answer_ap(req, info, KZR_WIFI_AP_GUEST_2G);
  answer_num(req, WIFI_PARAM_CURR_NUM_2, sta_num(KZR_WIFI_AP_GUEST_2G));
  answer_ap(req, info, KZR_WIFI_AP_GUEST_5G);
}

// An integer key of the request: true when absent (nothing set) or read; false when it is no
// number.
[[nodiscard]] bool read_int(cmd_data* req, int32_t id, bool* present, int32_t* v) {
  int rc = kzr_web_req_int(req, MODULE_WIFI, id, v);
  *present = rc == 0;
  return rc != KZR_WEB_BAD;
}

// One AP record's keys into its working record, then the AP check. A record the request leaves
// alone is not checked: it stays as stored.
[[nodiscard]] bool apply_section(cmd_data* req, kzr_wifi_ap_edit* e, int32_t ap_id) {
  for (const tn_key& k : kKeys[ap_id]) {
    if (!(k.use & W) || !kzr_web_req_has(req, MODULE_WIFI, k.id)) continue;
    if (kzr_wifi_ap_field_of(&e->ap[ap_id], k.field).text) {
      const char* text = kzr_web_req_text(req, MODULE_WIFI, k.id);
      if (!text || !kzr_wifi_ap_edit_text(e, ap_id, k.field, text)) return false;
    } else {
      int32_t v = 0;
      if (kzr_web_req_int(req, MODULE_WIFI, k.id, &v) != 0 ||
          !kzr_wifi_ap_edit_num(e, ap_id, k.field, v))
        return false;
    }
  }
  return !e->set[ap_id] || kzr_wifi_ap_edit_check(e, ap_id);
}

// True when the step asks for a key the writer takes: "wlan_mode", "Bandwidth" or an AP key.
[[nodiscard]] bool asks_for_settings(const cmd_data* req) {
  if (kzr_web_mask_has(req, WIFI_PARAM_AP_MODE) || kzr_web_mask_has(req, WIFI_PARAM_BANDWIDTH))
    return true;
  for (std::span<const tn_key> keys : kKeys) {
    for (const tn_key& k : keys) {
      if ((k.use & W) && kzr_web_mask_has(req, k.id)) return true;
    }
  }
  return false;
}

// The request's changes on a working copy; wifi_info and wifi_config change only when every
// section passes. False when a key cannot be read or a section fails its check.
[[nodiscard]] bool set_ap_info_list_tn(cmd_data* req) {
  kzr_wifi_ap_edit e;
  kzr_wifi_ap_edit_begin(&e);
  bool has = false;
  int32_t mode = 0, bandwidth = 0;
  if (!read_int(req, WIFI_PARAM_AP_MODE, &has, &mode)) return false;
  if (has) {
    if (!kzr_wifi_ap_mode_ok(mode)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_ap_info_list_tn bad wlan_mode %d\n", mode);
      return false;
    }
    e.APMode = static_cast<uint32_t>(mode);
    e.mode_set = true;
    // Switched off, the mode is kept for the next turn-on, which brings its AP up.
    if ((mode == E_KZR_WIFI_MODE_2G || mode == E_KZR_WIFI_MODE_5G) &&
        kzr_wifi_config_get_wifi_info()->Switch) {
      if (!kzr_wifi_ap_edit_num(&e, KZR_WIFI_AP_MAIN_2G, AP_F_STATUS, mode == E_KZR_WIFI_MODE_2G) ||
          !kzr_wifi_ap_edit_num(&e, KZR_WIFI_AP_MAIN_5G, AP_F_STATUS, mode == E_KZR_WIFI_MODE_5G))
        return false;
    }
  }
  bool has_bandwidth = false;
  if (!read_int(req, WIFI_PARAM_BANDWIDTH, &has_bandwidth, &bandwidth)) return false;
  if (has_bandwidth && !kzr_wifi_bandwidth_ok(bandwidth)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_ap_info_list_tn bad Bandwidth %d\n",
                bandwidth);
    return false;
  }
  if (has_bandwidth) {
    if (!kzr_wifi_ap_edit_num(&e, KZR_WIFI_AP_MAIN_2G, AP_F_BANDWIDTH, bandwidth)) return false;
    // A guest AP never named has no record that could pass its check: it keeps its width, and
    // the width asked for still applies to the main AP.
    if (e.ap[KZR_WIFI_AP_GUEST_2G].SSID[0] &&
        !kzr_wifi_ap_edit_num(&e, KZR_WIFI_AP_GUEST_2G, AP_F_BANDWIDTH, bandwidth))
      return false;
  }
  for (int32_t ap_id = 0; ap_id < KZR_WIFI_AP_COUNT; ap_id++) {
    if (!apply_section(req, &e, ap_id)) return false;
  }
  if (!kzr_wifi_ap_edit_commit(&e)) return false;
  if (has_bandwidth) kzr_wifi_config_get_wifi_config_data()->Bandwidth = bandwidth;
  // A 5 GHz AP record takes effect at once while the mode runs the 5 GHz AP alone.
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  if (info->APMode == E_KZR_WIFI_MODE_5G) {
    for (uint32_t ap_id : {KZR_WIFI_AP_MAIN_5G, KZR_WIFI_AP_GUEST_5G})
      if (kzr_wifi_update_config(ap_id, info->ap[ap_id]) != 0) return false;
  }
  return true;
}

}  // namespace

int kzr_oem_wifi_get_wifi_info_tn(cmd_data* req) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_WLAN_STATE, kzr_wifi_web_main_ap_status(info));
  answer_num(req, WIFI_PARAM_AP_STATUS_MAIN,
             static_cast<int32_t>(info->ap[KZR_WIFI_AP_MAIN_2G].APStatus));
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_AP_MODE, info->APMode);
  kzr_web_answer_text(req, MODULE_WIFI, WIFI_PARAM_DEVICE_MAC, info->MacAddress);
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_WIFI_MODE, info->AutoOffEnable ? 1 : 0);
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_WIFI_OFF_TIME,
                     kzr_wifi_web_minutes(info->AutoOffTime));
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_CONN_AUTO_OFF, info->ConnectionOffEnable ? 1 : 0);
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_POWER_LEVEL,
                     info->ap[KZR_WIFI_AP_MAIN_2G].PowerLevel);
  if (kzr_web_mask_has(req, WIFI_PARAM_CURR_NUM))
    kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_CURR_NUM, kzr_wifi_get_total_stanum());
  answer_num(req, WIFI_PARAM_BANDWIDTH, info->ap[KZR_WIFI_AP_MAIN_2G].Bandwidth);
  get_ap_info_list_tn(req, info);
  req->error_code = 0;
  return 0;
}

int kzr_oem_wifi_set_wifi_info_tn(cmd_data* req) {
  // A method whose step asks for none of the settings ("setWifiPerformance", "setPowerSaveTime")
  // would store and restart for nothing.
  if (!asks_for_settings(req)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_wifi_info_tn: no setting it takes\n");
    req->error_code = KZR_ERR_WIFI_SET_SETTINGS;
    return -1;
  }
  if (kzr_wifi_wps_runs()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_wifi_info_tn refused: WPS is running\n");
    req->error_code = KZR_ERR_WIFI_SET_SETTINGS;
    return -1;
  }
  kzr_wifi_saved_state before;
  kzr_wifi_config_keep(&before);
  if (!set_ap_info_list_tn(req)) {
    // A step after the commit may have failed: the records are as before.
    kzr_wifi_config_put_back(before);
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_ap_info failed\n");
    req->error_code = KZR_ERR_WIFI_SET_SETTINGS;
    return -1;
  }
  if (kzr_wifi_config_store(before, -1, true) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_ap_info failed\n");
    req->error_code = KZR_ERR_WIFI_SET_SETTINGS;
    return -1;
  }
  int rc = kzr_wifi_config_restart_wifi(5);
  // Not restarted, the AP runs on as before: so do its settings.
  if (rc != 0 && kzr_wifi_config_restore(before, true) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "settings not restarted stay stored\n");
  req->error_code = rc == 0 ? 0 : KZR_ERR_WIFI_SET_SETTINGS;
  return rc == 0 ? 0 : -1;
}
