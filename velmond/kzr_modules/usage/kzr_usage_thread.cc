// The usage module's record: its indication and act rows and its start-up steps.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_time.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_qmi/kzr_qmi_wds.h"

namespace {

// The module's state: handed to every handler and step, and to the data service's hook below.
kzr_usage_data usage_ctx;

KZR_IND_LIST(usage_publishers, MODULE_USAGE, KZR_USAGE_IND_COUNT);

constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_USIM, KZR_USIM_INFO_IND, kzr_oem_usage_usim_info_ind_cb),
    KZR_IND(MODULE_TIME, KZR_TIME_SYNC_READY_IND, kzr_oem_usage_time_sync_ind_cb),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, kzr_oem_usage_conn_status_ind_cb),
    KZR_IND(MODULE_NETWORK, KZR_NW_INFO_CHG_IND, kzr_oem_usage_nw_info_ind_cb),
    KZR_IND(MODULE_NETWORK, KZR_NW_SIGNAL_CHG_IND, kzr_oem_usage_nw_info_ind_cb),
    KZR_IND(MODULE_USAGE, KZR_USAGE_TIME_CHECK_IND, kzr_oem_usage_check_overtime),
    KZR_IND(MODULE_USAGE, KZR_USAGE_STATISTICS_IND, kzr_oem_update_statistics_ind_cb),
};

// The data service's hook carries its client's data, not this module's: the context is added here.
void wds_ind(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len, void*) {
  wds_qmi_indication_cb(handle, msg_id, buf, len, &usage_ctx);
}

// Before the queue exists: the settings, and the traffic reports routed to this module.
[[nodiscard]] int usage_before_queue(kzr_oem_module* m) {
  kzr_usage_data* ctx = static_cast<kzr_usage_data*>(m->ctx);
  ctx->cfg_data = {};
  ctx->info = {};
  if (kzr_settings_load(&kzr_usage_config_table, &ctx->cfg_data, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, usage module init config data failed. rc:%d", -1);
    return -1;
  }
  if (kzr_settings_load(&kzr_usage_info_table, &ctx->info, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, usage module init user data failed. rc:%d", -1);
    return -1;
  }
  wds_qmi_set_indication_cb(wds_ind);
  return 0;
}

// On the module's thread: the modem reports the call's counters every 5 seconds from now on.
[[nodiscard]] int usage_before_loop(kzr_oem_module* m) {
  kzr_usage_read_modem_totals(static_cast<kzr_usage_data*>(m->ctx));
  kzr_usage_request_reports();
  return 0;
}

kzr_oem_module usage_module = {
    .name = "MODULE_USAGE",
    .module_id = MODULE_USAGE,
    .publishers = &usage_publishers,
    .acts = kzr_usage_acts,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_NEGATIVE_FAILS,
    .ctx = &usage_ctx,
    .before_queue = usage_before_queue,
    .before_loop = usage_before_loop,
};

}  // namespace

int kzr_oem_usage_early_init() { return kzr_oem_module_early_init(&usage_module); }

int kzr_oem_usage_init() { return kzr_oem_module_init(&usage_module); }

const kzr_oem_module* kzr_usage_module_record() { return &usage_module; }
