// The data-connection module: the mobile data call over the modem's mobile-AP service. One state
// record (settings, call status, module-wide values) lives on the module's thread; the modem's
// status indications reach that thread as the module's own indications {4,2} and {4,3}, and the
// call status goes out as {4,0} and as web push 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "kzr_result.h"

// IP types of the call, as the profiles number them.
enum kzr_conn_ip_type : int32_t {
  KZR_CONN_IP_V4 = 0,
  KZR_CONN_IP_V6 = 2,
  KZR_CONN_IP_V4V6 = 3,
};

// Web acts of the module.
enum kzr_conn_act : int32_t {
  CONN_ACT_CONNECT = 0,
  CONN_ACT_DISCONNECT = 1,
  CONN_ACT_GET_STATUS = 2,
  CONN_ACT_GET_CONNECT_MODE = 3,
  CONN_ACT_SET_CONNECT_MODE = 4,
  CONN_ACT_GET_IPV4_ADDRESS = 5,
  CONN_ACT_GET_IPV6_ADDRESS = 6,
  CONN_ACT_GET_PRIMARY_DNS = 7,
  CONN_ACT_GET_SECONDARY_DNS = 8,
  CONN_ACT_GET_IPV6_PRIMARY_DNS = 9,
  CONN_ACT_GET_IPV6_SECONDARY_DNS = 10,
  CONN_ACT_EMPTY_11 = 11,
  CONN_ACT_EMPTY_12 = 12,
  CONN_ACT_GET_ROAM_CONN_PROMPT = 13,
  CONN_ACT_SET_ROAM_CONN_PROMPT = 14,
  CONN_ACT_COUNT
};

// Web parameters of the module.
enum kzr_conn_param : int32_t {
  CONN_PARAM_STATUS = 0,
  CONN_PARAM_IPV4_ADDRESS = 1,
  CONN_PARAM_IPV6_ADDRESS = 2,
  CONN_PARAM_IPV4_PRI_DNS = 3,
  CONN_PARAM_IPV4_SEC_DNS = 4,
  CONN_PARAM_IPV6_PRI_DNS = 5,
  CONN_PARAM_IPV6_SEC_DNS = 6,
  CONN_PARAM_CONNECT_MODE = 7,
  CONN_PARAM_ROAMING_CONNECT = 8,
  CONN_PARAM_PROFILE_ERROR = 9,
  CONN_PARAM_ROAM_CONN_PROMPT = 10,
  CONN_PARAM_COUNT
};

// A family status of {4,2} that says nothing about that family.
constexpr int32_t KZR_CONN_NO_STATUS = 4;

// Payload of {4,2}: the status of one family at most.
struct kzr_conn_wwan_status_ind_data {
  int32_t v4_conn_status;  // kzr_wwan_status, or KZR_CONN_NO_STATUS
  int32_t v6_conn_status;
  uint8_t is_end_reason_valid;
  int32_t call_end_type;
  int32_t wwan_call_end_reason_code;
};

// Settings of the table "Connection".
enum kzr_conn_cfg_col : int32_t {
  CONN_CFG_CONN_MODE = 0,
  CONN_CFG_ROAMING_CONN_MODE = 1,
  CONN_CFG_NETWORK_MCC = 2,
  CONN_CFG_RECONNECT_LIMIT_MINUTES = 4,
  CONN_CFG_RECONNECT_LIMIT_TIMES = 5,
  CONN_CFG_ROAM_CONN_PROMPT = 6,
  CONN_CFG_LIMIT_TIMES_APN_FAIL = 7,
  CONN_CFG_COL_COUNT
};

struct kzr_conn_conf {
  int32_t connect_mode;          // 1: the module connects on its own
  int32_t roaming_connect_mode;  // 0 forbid, 1 allow, 2 by the serving MCC
  int32_t wwan_conn_ip_type;     // of the current profile; not stored
  int32_t network_mcc;
  int32_t reconnect_limit_times;  // 0 acts as 255
  int32_t reconnect_limit_minutes;
  int32_t roam_conn_prompt;
  int32_t limit_times_apn_fail;  // counted down in memory
};

struct kzr_conn_end_reason {
  int32_t call_end_type;
  int32_t wwan_call_end_reason_code;
};

struct kzr_conn_status {
  kzr_wwan_status wwan_status;  // combined; what {4,0} carries
  kzr_wwan_status v4_status;
  kzr_wwan_status v6_status;
  uint32_t ipv4_address;  // network byte order
  uint32_t ipv4_primary_dns;
  uint32_t ipv4_secondary_dns;
  uint8_t ipv6_address[16];
  uint8_t ipv6_primary_dns[16];
  uint8_t ipv6_secondary_dns[16];
  int32_t intend_connect;  // kept in the temp status file
  int32_t user_act;        // 0 none, 1 disconnect, 2 connect; kept in the file
  uint32_t reconnect_count;
  uint8_t disconnected_for_no_client;  // kept in the file
  int32_t is_roaming;                  // 1 home, anything else roaming
  uint16_t usim_mcc_match;
  kzr_conn_end_reason v4_end_reason;
  kzr_conn_end_reason v6_end_reason;
  uint8_t profile_ready;
  uint8_t network_ready;
  uint8_t mobile_ap_ready;
};

struct kzr_conn_info {
  std::mutex lock;  // around the writes other threads may read
  kzr_conn_conf conn_conf;
  kzr_conn_status conn_status;
  const kzr_settings_table* desc;
  // Module-wide values.
  std::atomic<int32_t> dynamic_roaming_connect_mode;  // also read by the diagnostic test
  kzr_wwan_status last_v4_status;
  kzr_wwan_status last_v6_status;
  int32_t apn_fail_count;
  uint8_t first_network_ready_done;
  uint8_t unexpected_drop;
  int32_t last_pushed_status = -1;  // none pushed yet
};

constexpr const char* KZR_CONN_TEMP_STATUS_FILE = "/kzr-resource/bin/conn_temp_status";

extern const kzr_settings_table kzr_conn_config_table;

// Settings and the temp status file.
kzr_conn_info* kzr_oem_connection_get_info();
[[nodiscard]] int32_t kzr_oem_connection_get_intend_connect();
[[nodiscard]] int kzr_oem_connection_configure_init();
// The writers of the temp status file: 0, or -1 when the file could not be replaced (it then
// still holds the wish before).
[[nodiscard]] int kzr_oem_conn_write_temp_status();
// The first step of that write, for a wish that may count only once something else succeeded
// (kzr_system_replace_begin): 0, or -1.
[[nodiscard]] int kzr_oem_conn_begin_temp_status(kzr_replace_txn* txn);
[[nodiscard]] int kzr_oem_conn_read_temp_status();
// Sets the wish in memory and writes the file.
[[nodiscard]] int kzr_oem_conn_set_intend_connect(int32_t value);

// Status and publication.
void kzr_oem_update_wwan_status();
void kzr_oem_conn_status_ind(int32_t conn_type);
// Pushes a change to up or down to the web clients; one not delivered is logged (the next
// change is pushed again).
void kzr_redirect_rules_proc(int32_t status);

// The mobile-AP adapter. Back-haul results: 0 accepted, 1 refused with QMI error 9 (the client's
// handle is stale), 2 not IP type 0 or 2 (nothing sent), 3 any other failure.
enum kzr_conn_backhaul_result : int32_t {
  KZR_BACKHAUL_OK = 0,
  KZR_BACKHAUL_INVALID_HANDLE = 1,
  KZR_BACKHAUL_BAD_IP_TYPE = 2,
  KZR_BACKHAUL_FAILED = 3,
};
// The service's WWAN status 1 to 12 as a kzr_wwan_status of its family; false for any other.
[[nodiscard]] bool kzr_qcmap_status_to_wwan_status(int32_t qcmap_status, bool* v6,
                                                   kzr_wwan_status* out);
[[nodiscard]] int kzr_get_ip_v4_nw_info(uint32_t* addr, uint32_t* dns1, uint32_t* dns2);
[[nodiscard]] int kzr_get_ip_v6_nw_info(uint8_t* addr, uint8_t* dns1, uint8_t* dns2);
[[nodiscard]] int kzr_connect_back_haul(int32_t ip_type);
[[nodiscard]] int kzr_disconnect_back_haul(int32_t ip_type);
void kzr_oem_connection_reenable_mobile_ap();
void kzr_oem_connection_disable_mobile_ap();
[[nodiscard]] int kzr_judge_mobile_ap_ready();
[[nodiscard]] int kzr_get_v4_wwan_status(kzr_wwan_status* status);
[[nodiscard]] int kzr_get_v6_wwan_status(kzr_wwan_status* status);
[[nodiscard]] int kzr_oem_connection_in_call_end_reason_blacklist(int32_t ip_type,
                                                                  kzr_conn_end_reason v4,
                                                                  kzr_conn_end_reason v6);
[[nodiscard]] int kzr_oem_connection_is_profile_error(int32_t ip_type, kzr_conn_end_reason v4,
                                                      kzr_conn_end_reason v6);
[[nodiscard]] int kzr_oem_connection_is_requested_end(int32_t code);

// Status fan-out from the modem's indication thread.
typedef void (*kzr_wwan_status_cb)(const kzr_conn_wwan_status_ind_data* status);
typedef void (*kzr_mobile_ap_status_cb)(uint8_t up);
constexpr int KZR_CONN_CB_SLOTS = 8;
// 0, or -1 when the list is full (logged; the other list is left alone).
[[nodiscard]] int kzr_register_wwan_status_cb(kzr_wwan_status_cb cb);
[[nodiscard]] int kzr_register_mobile_ap_status_cb(kzr_mobile_ap_status_cb cb);
void kzr_oem_connection_qcmap_cb_init();
void kzr_qcmap_ind_cb(uint32_t msg_id, kzr_qcmap_ind_data* ind);
void kzr_conn_status_ext_ind_cb(const kzr_conn_wwan_status_ind_data* status);
void kzr_mobile_ap_status_ext_ind_cb(uint8_t up);

// The call's rules (kzr_connection_call.cc). judge_connect: 0 started (or deferred until the
// disconnection completes), 1 nothing to do, 3 conditions not met, 4 the bring-up failed (logged
// there): which way the decision went, for the web connect's answer.
KZR_VALUE int kzr_oem_connection_judge_connect();
// The decision for a call wished up, taken and logged but not carried out: 0 bring it up, 1 nothing
// to do (coming up or up), 2 wait for the disconnection to complete, 3 conditions not met.
KZR_VALUE int kzr_oem_connection_judge_wished();
[[nodiscard]] int if_satisfy_bringup_condition();
[[nodiscard]] int kzr_oem_bringup_call();
void kzr_oem_set_v4_v6_status();
[[nodiscard]] int kzr_oem_teardown_call();
void kzr_oem_connection_judge_and_reconnect();
void kzr_oem_connection_judge_and_redisconnect();
void kzr_oem_kzr_conn_change_profile_ind();
// Reads the wish file (or decides the first one) and whether the mobile AP is up.
void kzr_oem_connection_status_init();
// The roaming rules after a registered and attached network report: `was_roaming_ind` is the
// roaming indicator before it, `mcc_equal` whether its serving MCC equals the SIM's.
void kzr_oem_connection_roaming_rules(int32_t was_roaming_ind, const kzr_conn_status& now,
                                      bool mcc_equal);

// Indication handlers (kzr_connection_ind.cc).
[[nodiscard]] int kzr_oem_profile_set_ind_handler(ind_data* ind, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_overtime_ind_handler(ind_data* ind, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_kzr_network_info_chg_ind_handler(ind_data* ind, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_kzr_network_mcc_ind_handler(ind_data* ind, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_kzr_ext_wwan_status_ind_handler(ind_data* ind, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_kzr_conn_mobile_ap_status_ind_handler(ind_data* ind, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_no_clt_overtime_ind_handler(ind_data* ind, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_bringup_from_clt_overtime_ind_handler(ind_data* ind, kzr_conn_info* ci);

// Web acts (kzr_connection_web.cc); each sets the request's error itself.
[[nodiscard]] int kzr_oem_connection_connect(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_connection_disconnect(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_connect_status(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_connect_mode(cmd_data* req, kzr_conn_info* ci);
// The connect modes a request sets, checked whole without a side effect: refused when either is
// malformed, or when the request carries neither (nor, in a form request, the IP type beside).
[[nodiscard]] int kzr_oem_check_connect_mode(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_set_connect_mode(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_IPv4_address(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_IPv6_address(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_primary_dns(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_secondary_dns(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_IPv6_primary_dns(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_IPv6_secondary_dns(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_connection_empty_act(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_get_roam_conn_prompt(cmd_data* req, kzr_conn_info* ci);
[[nodiscard]] int kzr_oem_set_roam_conn_prompt(cmd_data* req, kzr_conn_info* ci);
