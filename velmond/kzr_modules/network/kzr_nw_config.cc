// The network module's settings: the "network" table, loaded once when the module's thread
// starts, and the cache's start values.
#include <cstring>
#include <iterator>
#include <span>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/network/kzr_nw.h"

namespace {

// Maps the columns of the "network" settings table onto the module's structs, owns the one cache
// instance and brings it to its start state. Each row ties a column id and name to a type and a
// struct member; kColumns fills the settings held in the cache, kPrefColumns a separate preference
// struct. kzr_nw_init_param clears the cache, sets the start values, loads the columns, passes the
// level and full-service settings to the conversions, and then calls kzr_oem_nw_get_all_params and
// kzr_nw_apply_pending_restore. The order matters, because later steps use what earlier ones
// stored.
const kzr_settings_column kColumns[] = {
    KZR_SETTING(NW_CFG_ROAM_NET_PLMN, "show_roam_specify_net_plmn", KZR_DB_TYPE_STRING,
                kzr_nw_settings, roam_net_plmn),
    KZR_SETTING(NW_CFG_ROAM_SIM_PLMN, "show_roam_specify_sim_plmn", KZR_DB_TYPE_STRING,
                kzr_nw_settings, roam_sim_plmn),
    KZR_SETTING(NW_CFG_CUSTOM_PLMN_NAME, "custom_specify_plmn_name", KZR_DB_TYPE_STRING,
                kzr_nw_settings, custom_plmn_name),
    KZR_SETTING(NW_CFG_CUSTOM_PLMN, "custom_specify_plmn", KZR_DB_TYPE_STRING, kzr_nw_settings,
                custom_plmn),
    KZR_SETTING(NW_CFG_CUSTOM_SIM_PLMN, "custom_sim_plmn", KZR_DB_TYPE_STRING, kzr_nw_settings,
                custom_sim_plmn),
    KZR_SETTING(NW_CFG_CUSTOM_SIM_PLMN_NAME, "custom_sim_plmn_name", KZR_DB_TYPE_STRING,
                kzr_nw_settings, custom_sim_plmn_name),
    KZR_SETTING(NW_CFG_SEARCH_LIST_LONG_NAME, "search_list_long_networkname", KZR_DB_TYPE_BYTE,
                kzr_nw_settings, search_list_long_networkname),
    KZR_SETTING(NW_CFG_RUN_KVT_ONS_FLAG, "run_kvt_ons_flag", KZR_DB_TYPE_INT32, kzr_nw_settings,
                run_kvt_ons_flag),
    KZR_SETTING(NW_CFG_FULL_SERVICE, "full_service_requested", KZR_DB_TYPE_UINT32, kzr_nw_settings,
                full_service_requested),
    KZR_SETTING(NW_CFG_SIGNAL_LEVEL_SUPPORT, "signal_level_support", KZR_DB_TYPE_BOOL,
                kzr_nw_settings, Support_sig_level),
    KZR_SETTING(NW_CFG_LTE_SIGNAL_LEVEL, "lte_signal_level", KZR_DB_TYPE_STRING, kzr_nw_settings,
                kzr_oem_lte_signal_level),
    KZR_SETTING(NW_CFG_UMTS_SIGNAL_LEVEL, "umts_signal_level", KZR_DB_TYPE_STRING, kzr_nw_settings,
                kzr_oem_umts_signal_level),
    KZR_SETTING(NW_CFG_REGISTRESTORE, "registrestore", KZR_DB_TYPE_BYTE, kzr_nw_settings,
                registrestore),
    KZR_SETTING(NW_CFG_SELECTION_CHANGE_MODE, "selection_change_mode", KZR_DB_TYPE_UINT32,
                kzr_nw_settings, selection_change_mode),
    KZR_SETTING(NW_CFG_KNOWN_PLMN_RULE, "known_plmn_rule", KZR_DB_TYPE_UINT32, kzr_nw_settings,
                show_rule),
    KZR_SETTING(NW_CFG_UNKNOWN_PLMN_RULE, "unknown_plmn_rule", KZR_DB_TYPE_UINT32, kzr_nw_settings,
                unknown_plmn_rule),
    KZR_SETTING(NW_CFG_SHOW_SPN_WHILE_ROAM, "show_spn_while_roam", KZR_DB_TYPE_BOOL,
                kzr_nw_settings, show_spn_while_roam),
    KZR_SETTING(NW_CFG_SPEC_PLMN_SPEC_NAME, "spec_plmn_spec_name", KZR_DB_TYPE_BOOL,
                kzr_nw_settings, spec_plmn_spec_name),
    KZR_SETTING(NW_CFG_PLMN, "plmn", KZR_DB_TYPE_INT, kzr_nw_settings, plmn),
    KZR_SETTING(NW_CFG_NW_NAME, "nw_name", KZR_DB_TYPE_STRING, kzr_nw_settings, nw_name),
    KZR_SETTING(NW_CFG_SHOW_ROAMING, "show_roaming", KZR_DB_TYPE_UINT32, kzr_nw_settings,
                show_roaming),
    KZR_SETTING(NW_CFG_FORCE_SPN, "force_to_show_spn_name", KZR_DB_TYPE_BOOL, kzr_nw_settings,
                force_to_show_spn_name),
    KZR_SETTING(NW_CFG_SHOW_PNN_SWITCH, "show_pnn_name_switch", KZR_DB_TYPE_BOOL, kzr_nw_settings,
                show_pnn_name_switch),
};
// The load loop runs over every id below NW_CFG_COL_COUNT, so an id added without a row here must
// not compile. The check covers the number of rows, not their order.
static_assert(std::size(kColumns) == NW_CFG_COL_COUNT);

// Row order matters: kzr_nw_mode_pref_table is a prefix of this array, so the band row must stay
// behind the mode and selection rows.
const kzr_settings_column kPrefColumns[] = {
    KZR_SETTING(NW_PREF_MODE, "nw_mode", KZR_DB_TYPE_INT32, kzr_nw_pref_settings, nw_mode),
    KZR_SETTING(NW_PREF_SEL_MODE, "nw_sel_mode", KZR_DB_TYPE_INT32, kzr_nw_pref_settings,
                nw_sel_mode),
    KZR_SETTING(NW_PREF_BAND, "network_band", KZR_DB_TYPE_INT32, kzr_nw_pref_settings,
                network_band),
};

kzr_nw_cache g_cache;

}  // namespace

const kzr_settings_table kzr_nw_settings_table = {"network", kColumns};
const kzr_settings_table kzr_nw_pref_table = {"network", kPrefColumns};
// The prefix length is a template argument, so shortening kPrefColumns below it fails at compile
// time.
const kzr_settings_table kzr_nw_mode_pref_table = {"network",
                                                   std::span(kPrefColumns).first<NW_PREF_BAND>()};

kzr_nw_cache* kzr_nw_get_local_cache() { return &g_cache; }

// Returns 0 whatever happens on the way: a column that cannot be read or a restore that fails does
// not stop the module from starting.
int kzr_nw_init_param() {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  // Clears the settings as well, so it has to come before every start value below. The struct must
  // stay plain data for this to be valid.
  memset(c, 0, sizeof *c);
  c->sys_info.roam = 1;
  c->sys_info.regist_status = -1;
  c->sys_info.nw_type = NW_TYPE_UNKNOWN;
  c->rf_info.sig_level = -1;
  // kzr_nw_measured_level takes only values below -1 as readings, so -1 yields no signal level
  // until the modem reports one.
  c->rf_info.rsrp = -1;
  c->rf_info.sinr = 255;
  c->cell_info.rscp = -1;
  c->active_band = -1;
  c->nw_setting_param = {KZR_NW_UNSET, KZR_NW_UNSET, KZR_NW_UNSET};
  // complete_registration acts only on state 0 with an index of 0 or more, so these two values
  // keep it idle until a manual registration begins.
  c->regist_state = 3;
  c->regist_index = -1;
  // A value the table does not hold keeps its start value.
  kzr_nw_settings& s = c->settings;
  // Columns load in id order, so the id of spec_plmn_spec_name must be lower than those of plmn
  // and nw_name, whose loading depends on it.
  for (int32_t col = 0; col < NW_CFG_COL_COUNT; col++) {
    if ((col == NW_CFG_PLMN || col == NW_CFG_NW_NAME) && !s.spec_plmn_spec_name) continue;
    (void)kzr_settings_load(&kzr_nw_settings_table, &s,
                            col);  // logged; one not read keeps its start value
  }
  // The conversions read their own copies of these settings, not the cache, so this has to follow
  // the loop and come before any reading is converted.
  kzr_nw_set_level_config(s.full_service_requested, s.Support_sig_level, s.kzr_oem_lte_signal_level,
                          s.kzr_oem_umts_signal_level);
  kzr_oem_nw_get_all_params();
  if (kzr_nw_apply_pending_restore() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the restored network choice is tried again at the next start");
  return 0;
}

// Gives -1 after start until a state is known. The relaxed load orders nothing else: a caller must
// not conclude from the status that other cache fields are already up to date.
int kzr_nw_get_regist_status() {
  // One aligned word, read whole from any thread.
  return __atomic_load_n(&kzr_nw_get_local_cache()->sys_info.regist_status, __ATOMIC_RELAXED);
}
