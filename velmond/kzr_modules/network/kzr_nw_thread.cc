// The network module's record: its acts, the indications it serves, its start-up steps.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_qmi/kzr_qmi_nas.h"

namespace {

KZR_IND_LIST(nw_publishers, MODULE_NETWORK, KZR_NW_IND_COUNT);

// The reading acts all share kzr_nw_get_params_ext, which looks at the request's parameter mask
// and not at the act. A new value to read therefore needs a getter in kzr_nw_param_getters, not a
// handler of its own.
constexpr kzr_module_act kActs[] = {
    KZR_ACT(NW_ACT_SET_SYS_SEL_PREF, kzr_nw_set_nw_sys_sel_pref_ext),
    KZR_ACT(NW_ACT_GET_SETTINGS, kzr_nw_get_params_ext),
    KZR_ACT(NW_ACT_MANUAL_SCAN, kzr_nw_manual_scan_ext),
    KZR_ACT(NW_ACT_GET_SCAN_RESULT, kzr_nw_get_params_ext),
    KZR_ACT(NW_ACT_GET_REGIST_STATE, kzr_nw_get_params_ext),
    KZR_ACT(NW_ACT_REGISTER, kzr_nw_register_ext),
    KZR_ACT(NW_ACT_GET_INFO, kzr_nw_get_params_ext),
    KZR_ACT(NW_ACT_GET_MODE_LIST_TYPE, kzr_nw_get_params_ext),
    KZR_ACT(NW_ACT_GET_DOM_ROAM_GUARD, kzr_nw_get_params_ext),
};

// Besides its own indications the module listens to the SIM and connection modules. Searching and
// registering each have two rows, one for the result and one for the timeout, because either may
// end the operation.
constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_NETWORK, KZR_NW_SERVING_SYS_IND, kzr_nw_handle_serving_sys_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_OPERATOR_NAME_IND, kzr_nw_handle_operat_name_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_LTE_CA_IND, kzr_nw_handle_lte_ca_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_EVENT_REPORT_IND, kzr_nw_handle_event_report_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_BAND_INFO_IND, kzr_nw_handle_band_info_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_SEARCH_RESULT_IND, kzr_nw_handle_search_result_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_REGIST_RESULT_IND, kzr_nw_handle_regist_result_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_SEARCH_TIMEOUT_IND, kzr_nw_handle_search_timout_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_REGIST_TIMEOUT_IND, kzr_nw_handle_regist_timout_ind),
    KZR_IND(MODULE_USIM, KZR_USIM_INFO_IND, kzr_nw_handle_usim_ind),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, kzr_nw_handle_connect_status_ind),
    // Work other modules' threads hand to this one.
    KZR_IND(MODULE_NETWORK, KZR_NW_SET_AUTO_IND, kzr_nw_handle_set_auto_ind),
    KZR_IND(MODULE_NETWORK, KZR_NW_RESTORE_IND, kzr_nw_handle_restore_ind),
};

// On the module's thread, before the first item: settings and the first read of the modem.
[[nodiscard]] int nw_before_loop(kzr_oem_module*) { return kzr_nw_init_param(); }

// Early start, start and kzr_nw_module_record all use this one object. Its ctx is the same cache
// the web getters fetch through kzr_nw_get_local_cache(), so a handler given the context and a
// getter that ignores it work on the same state.
kzr_oem_module nw_module = {
    .name = "MODULE_NETWORK",
    .module_id = MODULE_NETWORK,
    .pid_name = "kzr_nw_thread",
    .publishers = &nw_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = kzr_nw_get_local_cache(),
    .before_loop = nw_before_loop,
};

}  // namespace

// The modem's answers reach the module from the client, which starts after this.
int kzr_oem_nw_early_init() {
  int rc = kzr_oem_module_early_init(&nw_module);
  // The callbacks are set only once the early start has succeeded. After a failure none are set
  // here, and the caller gets the error code unchanged.
  if (rc == 0)
    kzr_qmi_nas_set_callbacks(kzr_qmi_nas_ind_handler, kzr_qmi_nas_search_result_cb,
                              kzr_qmi_nas_regist_cb);
  return rc;
}

int kzr_oem_nw_init() { return kzr_oem_module_init(&nw_module); }

// The record has static storage, so the pointer stays valid for the life of the program; the const
// keeps callers from changing it.
const kzr_oem_module* kzr_nw_module_record() { return &nw_module; }
