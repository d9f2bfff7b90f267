// Web act 4 over JSON-RPC: an AP list or an AP mode, checked whole on a working copy, stored and
// applied by a restart; or the radio switch.
#include <json-c/json.h>

#include <cstdint>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_modules/wlan/kzr_wifi_web_ap.h"

namespace {

// "WlanAPMode", which also indexes the AP records: false when it cannot be read or names no mode.
[[nodiscard]] bool read_ap_mode(cmd_data* req, uint32_t* mode) {
  int32_t m = 0;
  if (kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_AP_MODE, &m) != 0 || !kzr_wifi_ap_mode_ok(m)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_wifi_info bad WlanAPMode\n");
    return false;
  }
  *mode = static_cast<uint32_t>(m);
  return true;
}

// One AP object into the working records: members it carries change their fields, the others keep
// theirs. -1 for a member that cannot be read, a text that is refused or an AP id outside 0-3.
[[nodiscard]] int apply_ap_object(cmd_data* req, kzr_wifi_ap_edit* e, json_object* obj,
                                  int32_t* ap_id) {
  *ap_id = KZR_WIFI_AP_MAIN_2G;
  if (kzr_web_item_int(req, obj, MODULE_WIFI, WIFI_PARAM_AP_ID, ap_id) == KZR_WEB_BAD ||
      *ap_id < 0 || *ap_id >= KZR_WIFI_AP_COUNT) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_ap_info_list bad WlanAPID\n");
    return -1;
  }
  constexpr kzr_wifi_ap_member kBandwidth = {WIFI_PARAM_BANDWIDTH, AP_F_BANDWIDTH};
  auto apply = [&](const kzr_wifi_ap_member& m) {
    if (kzr_wifi_ap_field_of(&e->ap[0], m.field).text) {
      const char* v = nullptr;
      int rc = kzr_web_item_str(req, obj, MODULE_WIFI, m.id, &v);
      return rc == 0 ? kzr_wifi_ap_edit_text(e, *ap_id, m.field, v) : rc == KZR_WEB_ABSENT;
    }
    int32_t n = 0;
    int rc = kzr_web_item_int(req, obj, MODULE_WIFI, m.id, &n);
    return rc == 0 ? kzr_wifi_ap_edit_num(e, *ap_id, m.field, n) : rc == KZR_WEB_ABSENT;
  };
  for (const kzr_wifi_ap_member& m : kzr_wifi_json_ap_members) {
    if (!apply(m)) return -1;
  }
  return apply(kBandwidth) ? 0 : -1;
}

// The AP list of a request (and its mode) into the working records, each object checked as it is
// applied; nothing reaches wifi_info unless every object passes.
[[nodiscard]] int set_ap_info_list(cmd_data* req) {
  kzr_wifi_ap_edit e;
  kzr_wifi_ap_edit_begin(&e);
  if (kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_AP_MODE)) {
    if (!read_ap_mode(req, &e.APMode)) return -1;
    e.mode_set = true;
  }
  for (int32_t i = 0;; i++) {
    json_object* obj = nullptr;
    int32_t ap_id = 0;
    int rc = kzr_web_elem_object(req, MODULE_WIFI, WIFI_PARAM_AP_LIST, i, &obj);
    if (rc == KZR_WEB_ABSENT) break;
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_ap_info_list parse json object rc:%d\n", rc);
      return -1;
    }
    if (apply_ap_object(req, &e, obj, &ap_id) != 0 || !kzr_wifi_ap_edit_check(&e, ap_id)) return -1;
    if (ap_id == KZR_WIFI_AP_MAIN_2G || ap_id == KZR_WIFI_AP_MAIN_5G) {
      // The other main AP takes the name and key too: one that passed its check must still pass
      // (an open AP takes any key, which a WPA AP cannot use).
      int32_t other = kzr_wifi_ap_other_main(ap_id);
      bool other_ok = kzr_wifi_util_check_ap_info(e.ap[other]) == 0;
      kzr_wifi_ap_edit_mirror(&e, ap_id);
      if (other_ok && !kzr_wifi_ap_edit_check(&e, other)) return -1;
    }
  }
  return kzr_wifi_ap_edit_commit(&e) ? 0 : -1;
}

// "WlanAPMode" alone: that mode, and its AP on.
[[nodiscard]] int set_ap_mode(cmd_data* req) {
  kzr_wifi_ap_edit e;
  kzr_wifi_ap_edit_begin(&e);
  if (!read_ap_mode(req, &e.APMode)) return -1;
  e.mode_set = true;
  return kzr_wifi_ap_edit_num(&e, static_cast<int32_t>(e.APMode), AP_F_STATUS,
                              E_KZR_WIFI_STATUS_ON) &&
                 kzr_wifi_ap_edit_commit(&e)
             ? 0
             : -1;
}

}  // namespace

int kzr_oem_wifi_set_wifi_info(cmd_data* req, kzr_wifi_info*) {
  if (kzr_oem_get_web_msg_type(req) == E_TN_MSG_REQ) return kzr_oem_wifi_set_wifi_info_tn(req);
  int rc = 0;
  bool apply = false;
  kzr_wifi_saved_state before;
  kzr_wifi_config_keep(&before);
  // An empty list is no list: the mode alone, or the switch alone, is what such a request sets.
  json_object* first = nullptr;
  int has_list = kzr_web_elem_object(req, MODULE_WIFI, WIFI_PARAM_AP_LIST, 0, &first);
  bool changes =
      has_list != KZR_WEB_ABSENT || kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_AP_MODE);
  if (changes && kzr_wifi_wps_runs()) {
    // Refused whole, the switch too: nothing is stored while the exchange runs on.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_wifi_info refused: WPS is running\n");
    rc = -1;
  } else if (has_list != KZR_WEB_ABSENT) {
    rc = has_list == 0 ? set_ap_info_list(req) : -1;
    if (rc != 0) KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_ap_info failed\n");
    apply = rc == 0;
  } else if (kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_AP_MODE)) {
    rc = set_ap_mode(req);
    apply = rc == 0;
  }
  bool restarted = false;
  // Stored before the radio restarts on it: a change the store lost is not run either.
  if (apply && kzr_wifi_config_store(before, -1, false) != 0) {
    rc = -1;
  } else if (apply) {
    rc = kzr_wifi_config_restart_wifi(5);
    restarted = rc == 0;
    // Not restarted, the AP runs on as before: so do its settings.
    if (!restarted && kzr_wifi_config_restore(before, false) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "settings not restarted stay stored\n");
  }
  bool do_switch = kzr_web_mask_has(req, WIFI_PARAM_WLAN_STATE);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "switch:%d, restart_wifi:%d\n", do_switch, restarted);
  // A refused list or mode refuses the switch with it.
  if (rc == 0 && !restarted && do_switch && kzr_oem_wifi_set_wifi_switch(req) != 0) rc = -1;
  req->error_code = rc == 0 ? 0 : KZR_ERR_WIFI_SET_SETTINGS;
  return rc == 0 ? 0 : -1;
}
