// The network module: the daemon's picture of the mobile network (the network cache), the
// conversions between the modem's network-access values and the module's own, the modem queries
// that fill the cache, the web getters that read it and the indications it publishes.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_timer.h"
#include "qmi_client.h"

// Acts of the module: the numbers the web tables' steps name.
enum kzr_nw_act : uint16_t {
  NW_ACT_SET_SYS_SEL_PREF = 0,
  NW_ACT_GET_SETTINGS = 1,
  NW_ACT_MANUAL_SCAN = 2,
  NW_ACT_GET_SCAN_RESULT = 3,
  NW_ACT_GET_REGIST_STATE = 4,
  NW_ACT_REGISTER = 5,
  NW_ACT_GET_INFO = 6,
  NW_ACT_GET_MODE_LIST_TYPE = 7,
  NW_ACT_GET_DOM_ROAM_GUARD = 8,
  NW_ACT_COUNT
};

// Error numbers of the module's acts.
enum : int32_t {
  NW_ERR_CODE_SCAN = 40201,
  NW_ERR_CODE_REGISTER = 40401,
  NW_ERR_CODE_SET_PREF = 40701,
};

// Radio interfaces of the network-access service.
enum : int32_t {
  NW_RAT_NONE = 0,
  NW_RAT_CDMA_1X = 1,
  NW_RAT_HRPD = 2,
  NW_RAT_GSM = 4,
  NW_RAT_UMTS = 5,
  NW_RAT_LTE = 8,
  NW_RAT_TDSCDMA = 9,
};

// Network types (the modem's data capabilities; 14 is LTE with carrier aggregation active).
enum : int32_t {
  NW_TYPE_UNKNOWN = -1,
  NW_TYPE_LTE = 11,
  NW_TYPE_LTE_CA = 14,
};

constexpr int32_t KZR_NW_UNSET = 255;  // mode, selection mode or band not given / not known
constexpr size_t KZR_NW_NAME_SIZE = 255;
constexpr int KZR_NW_LIST_MAX = 40;
constexpr int KZR_NW_LEVEL_COUNT = 6;

struct kzr_nw_cell_info {
  uint16_t gsm_arfcn;
  uint16_t umts_uarfcn;
  int32_t rscp;  // -1 whenever a reader finds the device off UMTS
  uint16_t cdma_sid;
  uint16_t cdma_nid;
  uint8_t lte_ue_in_idle;
  uint16_t lte_earfcn;
  int32_t lte_ca_status;  // 0 none, 1 configured, 2 active
};

struct kzr_nw_rf_info {
  int32_t tx_pwr;
  int32_t sig_level;  // 0 to 5, -1 unknown
  int16_t rssi;
  int16_t sinr;  // 255: none
  int8_t rsrq;
  float ecio;
  int16_t rsrp;  // -1: none
};

// The serving system; also the exact payload of the serving-system indication.
struct kzr_nw_sys_info {
  int32_t regist_status;  // 1 registered; 2 manual registration pending, 3 failed or automatic
  int32_t rat;
  int32_t roam;  // 1 home, 0 roaming, 2 and up as the modem reports them
  int32_t nw_type;
  int32_t ps_attach;
  uint16_t mcc;
  uint16_t mnc;
  uint16_t enb_id;
  uint32_t cell_id;
  uint16_t lac;
  char long_name[KZR_NW_NAME_SIZE];
  char short_name[KZR_NW_NAME_SIZE];
  char spn_name[KZR_NW_NAME_SIZE];
  char nw_name[KZR_NW_NAME_SIZE];
  char plmn_name[KZR_NW_NAME_SIZE];
};

struct kzr_nw_operator_name_info {
  uint32_t long_nitz_name_len;
  char long_nitz_name[256];
  uint32_t short_nitz_name_len;
  char short_nitz_name[KZR_NW_NAME_SIZE];
  uint8_t display_cond;
  uint8_t eons_sim_flag;
};

struct kzr_nw_setting_param {
  int32_t nw_mode;
  int32_t nw_sel_mode;
  int32_t band_pref;
};

// One network a manual scan found.
struct kzr_nw_scan_entry {
  uint16_t mcc;
  uint16_t mnc;
  uint8_t mnc_pcs_flag;  // 1: three-digit MNC
  char name[KZR_NW_NAME_SIZE];
  uint8_t name_len;
  char short_name[KZR_NW_NAME_SIZE];
  int32_t status;  // 1 available, 2 current, 3 forbidden
  int32_t rat;
};

// The "network" table: every setting the module loads at the start of its thread. The columns of
// kzr_nw_settings_table, by id, in the order they are read.
enum kzr_nw_settings_col : int32_t {
  NW_CFG_ROAM_NET_PLMN = 0,
  NW_CFG_ROAM_SIM_PLMN,
  NW_CFG_CUSTOM_PLMN_NAME,
  NW_CFG_CUSTOM_PLMN,
  NW_CFG_CUSTOM_SIM_PLMN,
  NW_CFG_CUSTOM_SIM_PLMN_NAME,
  NW_CFG_SEARCH_LIST_LONG_NAME,
  NW_CFG_RUN_KVT_ONS_FLAG,
  NW_CFG_FULL_SERVICE,
  NW_CFG_SIGNAL_LEVEL_SUPPORT,
  NW_CFG_LTE_SIGNAL_LEVEL,
  NW_CFG_UMTS_SIGNAL_LEVEL,
  NW_CFG_REGISTRESTORE,
  NW_CFG_SELECTION_CHANGE_MODE,
  NW_CFG_KNOWN_PLMN_RULE,
  NW_CFG_UNKNOWN_PLMN_RULE,
  NW_CFG_SHOW_SPN_WHILE_ROAM,
  NW_CFG_SPEC_PLMN_SPEC_NAME,
  NW_CFG_PLMN,     // read only with spec_plmn_spec_name
  NW_CFG_NW_NAME,  // read only with spec_plmn_spec_name
  NW_CFG_SHOW_ROAMING,
  NW_CFG_FORCE_SPN,
  NW_CFG_SHOW_PNN_SWITCH,
  NW_CFG_COL_COUNT
};
// The three preference columns, written by the set-preference act and read by the restore.
enum kzr_nw_pref_col : int32_t { NW_PREF_MODE = 0, NW_PREF_SEL_MODE, NW_PREF_BAND, NW_PREF_COUNT };

struct kzr_nw_settings {
  char roam_net_plmn[256];
  char roam_sim_plmn[256];
  char custom_plmn_name[256];
  char custom_plmn[256];
  char custom_sim_plmn[256];
  char custom_sim_plmn_name[256];
  uint8_t search_list_long_networkname;
  int32_t run_kvt_ons_flag;
  uint32_t full_service_requested;
  uint8_t Support_sig_level;
  char kzr_oem_lte_signal_level[30];
  char kzr_oem_umts_signal_level[30];
  uint8_t registrestore;
  uint32_t selection_change_mode;
  // The name-display rules.
  uint32_t show_rule;  // "known_plmn_rule"
  uint32_t unknown_plmn_rule;
  uint8_t show_spn_while_roam;
  uint8_t spec_plmn_spec_name;
  int32_t plmn;
  char nw_name[KZR_NW_NAME_SIZE];
  uint32_t show_roaming;
  uint8_t force_to_show_spn_name;
  uint8_t show_pnn_name_switch;
};
struct kzr_nw_pref_settings {
  int32_t nw_mode;
  int32_t nw_sel_mode;
  int32_t network_band;
};
extern const kzr_settings_table kzr_nw_settings_table;
extern const kzr_settings_table kzr_nw_pref_table;
// Its network and selection modes alone: what a request without a band stores.
extern const kzr_settings_table kzr_nw_mode_pref_table;

// The network cache: the module's one state record. It has no lock: the network thread is its
// only writer. Other threads read one field of it: the diagnostic service reads
// sys_info.regist_status (kzr_nw_get_regist_status). What the modem's callback thread needs (the
// signal thresholds, the full-service setting) is copied out of it into atomics when it loads.
struct kzr_nw_cache {
  kzr_nw_cell_info cell_info;
  kzr_nw_rf_info rf_info;
  int32_t active_band;
  uint16_t active_channel;
  float center_freq;  // nothing reports it: always 0
  kzr_nw_sys_info sys_info;
  kzr_nw_operator_name_info operator_name_info;
  kzr_nw_setting_param nw_setting_param;
  uint8_t domestic_roam;
  uint8_t domestic_roam_guard;
  kzr_timer_t scan_timer;
  int32_t search_state;  // 0 idle, 1 searching, 2 list ready, 3 failed or timed out
  int32_t nw_list_len;
  kzr_nw_scan_entry nw_list[KZR_NW_LIST_MAX];
  kzr_timer_t regist_timer;
  int32_t regist_state;  // 0 pending, 1 registered, 2 timed out, 3 settled
  int32_t regist_index;
  kzr_nw_settings settings;
  // The SIM's identity, from the SIM information indication.
  uint16_t sim_mcc;
  uint16_t sim_mnc;
  int32_t sim_plmn;  // MCC digits then MNC digits as one number: 26201, 310260
  char sim_spn[64];
  char sim_pnn[32];
  struct {
    uint16_t lte_mtu, hrpd_mtu, ehrpd_mtu;
  } mtu_value;
};

kzr_nw_cache* kzr_nw_get_local_cache();

// Copies an indication's payload, which must be exactly `size` bytes, into out; false (logged)
// for a missing or malformed one.
[[nodiscard]] bool kzr_nw_ind_payload(const ind_data* ind, void* out, size_t size);
template <typename T>
[[nodiscard]] bool kzr_nw_ind_payload(const ind_data* ind, T* out) {
  return kzr_nw_ind_payload(ind, out, sizeof *out);
}

// Settings: clears the cache, gives it its start values, loads the "network" table and refreshes
// the cache from the modem. 0.
[[nodiscard]] int kzr_nw_init_param();

// Conversions between the modem's values and the module's own.
uint16_t kzr_nw_convert_to_nas_mode_pref(uint32_t nw_mode);
[[nodiscard]] int32_t kzr_nw_convert_to_oem_nw_mode(uint16_t mode_pref);
[[nodiscard]] int32_t kzr_nw_convert_nas_band_type(uint64_t band_pref, uint64_t lte_band_pref);
struct kzr_nw_band_row {
  int32_t band_conf;
  uint32_t band_pref_0_15;
  uint32_t band_pref_16_31;
  uint64_t band_pref_32_63;
  uint64_t lte_band_pref;
};
// The row of a band configuration index, or NULL.
const kzr_nw_band_row* kzr_nw_convert_found_band_conf_index(int32_t band_conf);
uint64_t kzr_nw_band_row_gw_pref(const kzr_nw_band_row* row);
uint8_t kzr_nw_convert_to_nas_nw_type(int32_t nw_mode);
[[nodiscard]] int32_t kzr_nw_convert_nw_status(uint8_t network_status);
[[nodiscard]] int32_t kzr_nw_judge_full_service(int32_t state, int32_t cs_attach,
                                                int32_t ps_attach);
[[nodiscard]] int32_t kzr_nw_pick_nw_type(int32_t radio_if, const uint32_t* caps, uint32_t len);
[[nodiscard]] int32_t kzr_nw_refine_nw_type(int32_t nw_type, uint32_t hs_call_status);
// Splits a threshold text into at most six entries of at most six characters. 0, or -1 for no
// text or a seventh entry (the first six are kept).
[[nodiscard]] int kzr_nw_split_level_list(const char* text, char slots[KZR_NW_LEVEL_COUNT][7],
                                          int* count);
// The thresholds from the settings: parsed once when they load, read from any thread after.
void kzr_nw_set_level_config(uint32_t full_service, uint8_t support, const char* lte_text,
                             const char* umts_text);
uint32_t kzr_nw_full_service_setting();
[[nodiscard]] int32_t kzr_nw_convert_nw_sig_level(int32_t value, bool lte);
// Whether a network type is LTE, with or without carrier aggregation: its level follows RSRP.
[[nodiscard]] bool kzr_nw_type_is_lte(int32_t nw_type);
// The level of a measurement on that network type: RSRP on LTE, RSSI otherwise; `otherwise` when
// the measurement is not known (-1 and above).
[[nodiscard]] int32_t kzr_nw_measured_level(int32_t nw_type, int32_t rsrp, int32_t rssi,
                                            int32_t otherwise);
// Ec/Io in dB from the modem's value in steps of -0.5 dB.
float kzr_nw_ecio_db(float raw);

// Queries of the modem into the cache.
[[nodiscard]] int kzr_get_nw_serving_system(kzr_nw_sys_info* sys_info);
[[nodiscard]] int kzr_get_cell_info(kzr_nw_cell_info* cell_info);
[[nodiscard]] int kzr_get_operator_name_info(kzr_nw_operator_name_info* info);
[[nodiscard]] int kzr_get_signal_strength(kzr_nw_rf_info* rf_info);
[[nodiscard]] int kzr_get_rx_tx_info(kzr_nw_rf_info* rf_info, int32_t radio_if);
[[nodiscard]] int kzr_get_active_band_info(int32_t* active_band);
[[nodiscard]] int kzr_get_nw_sys_sel_pref(kzr_nw_setting_param* out);
// The cell information read again; a modem that does not answer leaves the last one (logged).
void kzr_nw_refresh_cell_info(kzr_nw_cell_info* cell_info);
// Unpacks a network description ('$' or a length, then the name, three times: short, long and
// service-provider name) into the serving system's names.
void kzr_nw_unpack_description(const char* desc, size_t size, kzr_nw_sys_info* sys_info);
// Statics shared with the indication decoders.
[[nodiscard]] int32_t kzr_nw_last_roam_ind();
[[nodiscard]] int32_t kzr_nw_last_nw_type();
void kzr_nw_set_last_roam_ind(int32_t roam);
void kzr_nw_set_last_nw_type(int32_t nw_type);

// The modem's indications, decoded on its callback thread and published as {6,8} to {6,12}.
void kzr_qmi_nas_ind_handler(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len,
                             void* data);
// Payload of {6,11}: fields the modem did not report are all-ones (ecio 0).
struct kzr_nw_event_report_ind_data {
  int32_t tx_pwr;  // never reported: all-ones
  int32_t sig_level;
  int16_t rssi;
  int16_t sinr;
  int8_t rsrq;
  float ecio;
  int16_t rsrp;
  uint16_t reserved;
};
static_assert(sizeof(kzr_nw_event_report_ind_data) == 24);
// Payload of {6,12}.
struct kzr_nw_band_info_ind_data {
  int32_t active_band;
  uint16_t active_channel;
  uint8_t reserved[6];
};
static_assert(sizeof(kzr_nw_band_info_ind_data) == 12);
// Handlers on the network thread.
[[nodiscard]] int kzr_nw_handle_serving_sys_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_operat_name_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_usim_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_lte_ca_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_event_report_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_band_info_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_connect_status_ind(ind_data* ind, kzr_nw_cache* cache);
// The modem link's MTUs from "system_config"; 0 there gives 1500. 0, or -1 for a NULL pointer.
[[nodiscard]] int kzr_sys_al_get_modem_mtu_value(uint16_t* lte_mtu, uint16_t* hrpd_mtu,
                                                 uint16_t* ehrpd_mtu);

// The roaming display rules: the roaming indicator to store for the serving network, and the
// configured home pairs (0 listed, -1 not).
[[nodiscard]] int32_t kzr_get_check_roam_state(int32_t roam, int32_t nw_type, uint16_t mcc,
                                               uint16_t mnc);
[[nodiscard]] int kzr_show_roam_specify_handle(int32_t sim_plmn, int32_t net_plmn);
// The operator name to show, into a 255-byte buffer; an unknown rule writes the long name (logged).
void kzr_nw_run_nw_name_rule(char* nw_name);
// The K-Vantor rule: fixed home networks and names on GSM.
void kzr_nw_run_kvt_nos_rule();

// Publishes {6, id} from the cache; any other id is logged and not published.
void kzr_nw_info_chg_ind(int32_t ind_id);

// Selection preferences.
[[nodiscard]] int kzr_nw_allow_set_band_para(int32_t nw_mode, int32_t band);
// Writes the preference to the modem; 255 leaves an item out. 0 accepted, -1 otherwise.
[[nodiscard]] int kzr_set_nw_sys_sel_pref(int32_t nw_mode, int32_t sel_mode, int32_t band);
// The band rule, then the modem; the cache keeps what was written. 0, or 40701.
[[nodiscard]] int kzr_nw_set_nw_sys_sel_pref(int32_t nw_mode, int32_t sel_mode, int32_t band);
[[nodiscard]] int kzr_nw_set_nw_sys_sel_pref_ext(cmd_data* req, kzr_nw_cache* cache);
// Back to automatic selection, and the network mode back after a manual registration; on the
// network thread. Nothing can be done about a modem that refuses: that is logged.
void kzr_nw_apply_set_auto();
void kzr_nw_recover_network_mode();
[[nodiscard]] int kzr_nw_handle_set_auto_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_restore_ind(ind_data* ind, kzr_nw_cache* cache);
// At start: the stored choice a restore or reset marked pending, to the modem and the cache; the
// mark goes once the modem took it. 0 (also with no mark) or -1.
[[nodiscard]] int kzr_nw_apply_pending_restore();

// Manual scan and registration.
struct kzr_nw_search_result_ind_data {
  int32_t status;  // 2 list ready, 3 failed
  int32_t count;
  kzr_nw_scan_entry entries[KZR_NW_LIST_MAX];
};
// 0 scan sent (or sent and failed: search_state 3), 3 no network mode, 6 a scan is awaited (sent,
// neither answered nor given up by its guard timer).
[[nodiscard]] int kzr_nw_manual_scan_nw();
// 0 request sent, -1 index out of range, 40401 not sent (also while one is outstanding).
[[nodiscard]] int kzr_nw_register(int32_t index);
[[nodiscard]] int kzr_nw_manual_scan_ext(cmd_data* req, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_register_ext(cmd_data* req, kzr_nw_cache* cache);
[[nodiscard]] int kzr_search_network(int32_t nw_mode);
[[nodiscard]] int kzr_regist_nw(kzr_nw_scan_entry entry);
// The modem's answers (its callback thread) and the module's handlers.
void kzr_qmi_nas_search_result_cb(qmi_client_type handle, unsigned msg_id, void* resp, unsigned len,
                                  void* data, qmi_client_error_type err);
void kzr_qmi_nas_regist_cb(qmi_client_type handle, unsigned msg_id, void* resp, unsigned len,
                           void* data, qmi_client_error_type err);
// Fills one scan entry from the modem's list entry: names from the two length-prefixed names.
void kzr_nw_scan_entry_names(const char* desc, size_t size, kzr_nw_scan_entry* e);
[[nodiscard]] int kzr_nw_handle_begin_search_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_search_result_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_search_timout_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_regist_result_ind(ind_data* ind, kzr_nw_cache* cache);
[[nodiscard]] int kzr_nw_handle_regist_timout_ind(ind_data* ind, kzr_nw_cache* cache);
// The registration is settled (confirmed, or its guard ended): the timer stops and the modem's
// answer, if it is still to come, will be dropped.
void kzr_nw_end_regist_wait(kzr_nw_cache* cache);

// Operator-name overrides of one name for a PLMN number; the buffer holds 255 bytes.
void kzr_nw_custom_nw_name(const char* spn, int32_t plmn, char* name);

// Utilities: the PLMN-pair table, the operator group (circle) lookup, the comma-list splitter.
constexpr int KZR_NW_SPLIT_MAX = 33;
// A PLMN as one number: MCC x 100 + MNC for a two-digit MNC, else MCC x 1000 + MNC (26202,
// 310260), as shown and as the configured name lists write it.
[[nodiscard]] int32_t kzr_nw_plmn_number(uint16_t mcc, uint16_t mnc);
// MCC x 1000 + MNC, as the pair table and the circle lists write every PLMN.
[[nodiscard]] int32_t kzr_nw_plmn_key(uint16_t mcc, uint16_t mnc);
[[nodiscard]] int kzr_network_compare_simplmn_netplmn(int32_t sim_plmn, int32_t net_plmn);
[[nodiscard]] int kzr_nw_plmn_group(int32_t plmn);
// Splits a comma-separated text into the caller's slots of 32 bytes, each token cut to 31 bytes
// and terminated; an empty token takes a slot. 0, or -1 for no text or more tokens than
// min(slot_count, 33) (those that fit stay stored).
[[nodiscard]] int kzr_network_split_plmn_name_code(const char* text, char (*slots)[32],
                                                   int slot_count, int* count);

// Web getters and the act of the read-only steps.
typedef int (*kzr_nw_getter)(cmd_data* req);
extern const kzr_nw_getter kzr_nw_param_getters[NW_PARAM_COUNT];
[[nodiscard]] int kzr_nw_get_params_ext(cmd_data* req, kzr_nw_cache* cache);
[[nodiscard]] int kzr_get_param_roam_state(cmd_data* req);
// Reads everything from the modem into the cache and publishes what changed. A value the modem
// does not give keeps the cache's (logged): the indications bring it later.
void kzr_oem_nw_get_all_params();
