// The module's record: publisher list, subscriptions, start-up steps, and the state record every
// function of the module reaches through kzr_oem_connection_get_info.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_modules/profile/kzr_profile_api.h"

namespace {

KZR_IND_LIST(connection_publishers, MODULE_CONNECTION, KZR_CONN_IND_COUNT);

kzr_conn_info conn_info;

// Indications of other modules the call follows.
constexpr int32_t kUsageOvertimeInd = 0;  // a usage limit is reached
constexpr int32_t kNwInfoInd = 1;         // network information changed
constexpr int32_t kNwMccInd = 3;          // the serving network's country is known
constexpr int32_t kWifiNoClientInd = 6;   // no Wi-Fi client for the set time
constexpr int32_t kWifiClientBackInd = 7;

constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_PROFILE, KZR_PROFILE_SET_IND, kzr_oem_profile_set_ind_handler),
    KZR_IND(MODULE_USAGE, kUsageOvertimeInd, kzr_oem_overtime_ind_handler),
    KZR_IND(MODULE_NETWORK, kNwInfoInd, kzr_oem_kzr_network_info_chg_ind_handler),
    KZR_IND(MODULE_NETWORK, kNwMccInd, kzr_oem_kzr_network_mcc_ind_handler),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_WWAN_STATUS_IND, kzr_oem_kzr_ext_wwan_status_ind_handler),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_MOBILE_AP_STATUS_IND,
            kzr_oem_kzr_conn_mobile_ap_status_ind_handler),
    KZR_IND(MODULE_WIFI, kWifiNoClientInd, kzr_oem_no_clt_overtime_ind_handler),
    KZR_IND(MODULE_WIFI, kWifiClientBackInd, kzr_oem_bringup_from_clt_overtime_ind_handler),
};

constexpr kzr_module_act kActs[] = {
    // A call made or torn down cannot be put back.
    KZR_ACT_FINAL(CONN_ACT_CONNECT, kzr_oem_connection_connect),
    KZR_ACT_FINAL(CONN_ACT_DISCONNECT, kzr_oem_connection_disconnect),
    KZR_ACT(CONN_ACT_GET_STATUS, kzr_oem_get_connect_status),
    KZR_ACT(CONN_ACT_GET_CONNECT_MODE, kzr_oem_get_connect_mode),
    KZR_ACT_FINAL_CHECKED(CONN_ACT_SET_CONNECT_MODE, kzr_oem_set_connect_mode,
                          kzr_oem_check_connect_mode),
    KZR_ACT(CONN_ACT_GET_IPV4_ADDRESS, kzr_oem_get_IPv4_address),
    KZR_ACT(CONN_ACT_GET_IPV6_ADDRESS, kzr_oem_get_IPv6_address),
    KZR_ACT(CONN_ACT_GET_PRIMARY_DNS, kzr_oem_get_primary_dns),
    KZR_ACT(CONN_ACT_GET_SECONDARY_DNS, kzr_oem_get_secondary_dns),
    KZR_ACT(CONN_ACT_GET_IPV6_PRIMARY_DNS, kzr_oem_get_IPv6_primary_dns),
    KZR_ACT(CONN_ACT_GET_IPV6_SECONDARY_DNS, kzr_oem_get_IPv6_secondary_dns),
    KZR_ACT(CONN_ACT_EMPTY_11, kzr_oem_connection_empty_act),
    KZR_ACT(CONN_ACT_EMPTY_12, kzr_oem_connection_empty_act),
    KZR_ACT(CONN_ACT_GET_ROAM_CONN_PROMPT, kzr_oem_get_roam_conn_prompt),
    KZR_ACT(CONN_ACT_SET_ROAM_CONN_PROMPT, kzr_oem_set_roam_conn_prompt),
};

[[nodiscard]] int connection_before_queue(kzr_oem_module*) {
  conn_info.desc = &kzr_conn_config_table;
  return 0;
}

// On the module's thread, before the first item: the web clients learn the call is down, and the
// settings are loaded before any indication queued meanwhile is handled.
[[nodiscard]] int connection_before_loop(kzr_oem_module*) {
  kzr_redirect_rules_proc(E_WWAN_DISCONNECTED);
  if (kzr_oem_connection_configure_init() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_connection_configure_init faild");
  return 0;
}

kzr_oem_module connection_module = {
    .name = "MODULE_CONNECTION",
    .module_id = MODULE_CONNECTION,
    .pid_name = "kzr_oem_connection_thread",
    .publishers = &connection_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = &conn_info,
    .before_queue = connection_before_queue,
    .before_loop = connection_before_loop,
};

}  // namespace

int kzr_oem_connection_early_init() {
  int rc = kzr_oem_module_early_init(&connection_module);
  if (kzr_thread_judge_disable(MODULE_CONNECTION)) return rc;
  // The modem's status indications reach the module only through its own queue.
  kzr_oem_connection_qcmap_cb_init();
  kzr_qcmap_qmi_set_ind_receiver(kzr_qcmap_ind_cb);
  return rc;
}

int kzr_oem_connection_init() { return kzr_oem_module_init(&connection_module); }

const kzr_oem_module* kzr_connection_module_record() { return &connection_module; }

kzr_conn_info* kzr_oem_connection_get_info() { return &conn_info; }

int32_t kzr_oem_connection_get_intend_connect() { return conn_info.conn_status.intend_connect; }

int32_t kzr_oem_connection_get_dynamic_roaming_connect_mode() {
  return conn_info.dynamic_roaming_connect_mode.load();
}
