// The Wi-Fi module's record: its publisher list, acts, subscriptions and the start-up on its
// thread.
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

KZR_IND_LIST(wifi_publishers, MODULE_WIFI, KZR_WIFI_IND_COUNT);

// The restart travels as an indication so that a restart asked for on the timer's thread runs on
// the module's own thread, in order with its other work.
[[nodiscard]] int restart_ind(ind_data* ind, kzr_wifi_info*) {
  return kzr_wifi_ind_config_restart_wifi_ind_handler(ind);
}
[[nodiscard]] int country_code_ind(ind_data* ind, kzr_wifi_info*) {
  return kzr_wifi_ind_usim_chg_countrycode_ind_handler(ind);
}
[[nodiscard]] int conn_status_ind(ind_data* ind, kzr_wifi_info*) {
  return kzr_wifi_ind_conn_status_ind_handler(ind);
}
constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_WIFI, KZR_WIFI_RESTART_IND, restart_ind),
    KZR_IND(MODULE_USIM, KZR_USIM_COUNTRY_CODE_IND, country_code_ind),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, conn_status_ind),
};

constexpr kzr_module_act kActs[] = {
    KZR_ACT(WIFI_ACT_GET_WIFI_INFO, kzr_oem_wifi_get_wifi_info),
    KZR_ACT(WIFI_ACT_GET_CLIENT_INFO, kzr_oem_wifi_get_wifi_client_info),
    KZR_ACT(WIFI_ACT_GET_MAC_FILTER, kzr_oem_wifi_get_mac_filter),
    KZR_ACT(WIFI_ACT_GET_BLOCK_LIST, kzr_oem_wifi_get_block_device_list),
    KZR_ACT(WIFI_ACT_SET_WIFI_INFO, kzr_oem_wifi_set_wifi_info),
    KZR_ACT(WIFI_ACT_SET_MAC_FILTER, kzr_oem_wifi_set_mac_filter),
    KZR_ACT(WIFI_ACT_SET_DEVICE_BLOCK, kzr_oem_wifi_set_device_block),
    KZR_ACT(WIFI_ACT_SET_DEVICE_UNBLOCK, kzr_oem_wifi_set_device_unblock),
    KZR_ACT(WIFI_ACT_SET_DEVICE_NAME, kzr_oem_wifi_set_connected_device_name),
    KZR_ACT_FINAL(WIFI_ACT_SET_WPS_PBC, kzr_oem_wifi_set_wps_pbc),
    KZR_ACT_FINAL(WIFI_ACT_SET_WPS_PIN, kzr_oem_wifi_set_wps_pin),
    KZR_ACT(WIFI_ACT_SET_WIFI_ON, kzr_oem_wifi_set_wifi_on),
    KZR_ACT(WIFI_ACT_SET_WIFI_OFF, kzr_oem_wifi_set_wifi_off),
    KZR_ACT(WIFI_ACT_SET_POWER_SAVE_MODE, kzr_oem_wifi_set_power_save_mode),
    KZR_ACT(WIFI_ACT_GET_POWER_SAVE_MODE, kzr_oem_wifi_get_power_save_mode),
    KZR_ACT(WIFI_ACT_GET_MAC_FILTER_OBJECT, kzr_oem_wifi_get_mac_filter_object),
    KZR_ACT(WIFI_ACT_SET_MAC_FILTER_OBJECT, kzr_oem_wifi_set_mac_filter_object),
};

// The chip decides where station counts come from: the "8192" chip is polled, the hostapd chips
// report events. Then the configuration is loaded and applied; requests wait meanwhile.
[[nodiscard]] int wifi_before_loop(kzr_oem_module*) {
  if (kzr_wifi_rtl_get_mod_name() != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get rtl mod_name failed use default sta listen\n");
    kzr_wifi_rtl_conn_info();
  } else if (strstr(wifi_mod_name, "8192")) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "mod_name %s use default sta listen\n", wifi_mod_name);
    kzr_wifi_rtl_conn_info();
  } else if (strstr(wifi_mod_name, "8189") || strstr(wifi_mod_name, "wlan")) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "mod_name %s will start wifi_sta_event_listen_thread\n",
                wifi_mod_name);
    if (kzr_wifi_sta_event_listen_thread() != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "station events are not heard: counts stay as read\n");
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "mod_name %s\n", wifi_mod_name);
  kzr_wifi_config_init();
  return 0;
}

kzr_oem_module wifi_module = {
    .name = "MODULE_WIFI",
    .module_id = MODULE_WIFI,
    .publishers = &wifi_publishers,
    .acts = kActs,
    .inds = kInds,
    // Every act sets its own error; one that fails without an error is answered -1.
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = kzr_wifi_config_get_wifi_info(),
    .before_loop = wifi_before_loop,
};

}  // namespace

int kzr_oem_wifi_early_init() { return kzr_oem_module_early_init(&wifi_module); }

int kzr_oem_wifi_init() { return kzr_oem_module_init(&wifi_module); }

const kzr_oem_module* kzr_wifi_module_record() { return &wifi_module; }
