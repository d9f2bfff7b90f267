// The usage module's settings: the "usage_config" and "usage_info" rows.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/usage/kzr_usage.h"

namespace {

// Each entry ties a column id to a stored name, a database type and the kzr_usage_config field
// that holds the value. The type has to agree with the field's width: monthlyplan is the one
// 64-bit entry here.
const kzr_settings_column kConfigColumns[] = {
    KZR_SETTING(USAGE_PARAM_BILLING_DAY, "billingday", KZR_DB_TYPE_INT32, kzr_usage_config,
                billingday),
    KZR_SETTING(USAGE_PARAM_THRESHOLD, "threshold", KZR_DB_TYPE_INT32, kzr_usage_config, threshold),
    KZR_SETTING(USAGE_PARAM_UNIT, "unit", KZR_DB_TYPE_INT32, kzr_usage_config, unit),
    KZR_SETTING(USAGE_PARAM_OVERTIME, "overtime", KZR_DB_TYPE_INT32, kzr_usage_config, overtime),
    KZR_SETTING(USAGE_PARAM_OVERTIME_STATE, "overTimeState", KZR_DB_TYPE_INT32, kzr_usage_config,
                overTimeState),
    KZR_SETTING(USAGE_PARAM_OVERFLOW_STATE, "overFlowState", KZR_DB_TYPE_INT32, kzr_usage_config,
                overFlowState),
    KZR_SETTING(USAGE_PARAM_MONTHLY_PLAN, "monthlyplan", KZR_DB_TYPE_INT64, kzr_usage_config,
                monthlyplan),
    KZR_SETTING(USAGE_COL_FD_VALID, "kzr_fast_dormancy_valid", KZR_DB_TYPE_INT32, kzr_usage_config,
                kzr_fast_dormancy_valid),
    KZR_SETTING(USAGE_PARAM_FD_TIMER, "fastdormancy_timer", KZR_DB_TYPE_INT32, kzr_usage_config,
                fastdormancy_timer),
};

// The clear_point entries reach into the nested curr_call_clear_point, so its duration can be
// saved under an id of its own when the usage is cleared.
const kzr_settings_column kInfoColumns[] = {
    KZR_SETTING(USAGE_COL_IMSI, "imsi", KZR_DB_TYPE_STRING, kzr_usage_info, str_imsi),
    KZR_SETTING(USAGE_PARAM_CLEAR_TIME, "clear_history_time", KZR_DB_TYPE_STRING, kzr_usage_info,
                clear_history_time),
    KZR_SETTING(USAGE_COL_CLEAR_POINT_DUR, "clear_point_dur", KZR_DB_TYPE_INT32, kzr_usage_info,
                curr_call_clear_point.duration),
    KZR_SETTING(USAGE_COL_CLEAR_POINT_TX, "clear_point_tx_bytes", KZR_DB_TYPE_INT64, kzr_usage_info,
                curr_call_clear_point.tx_bytes),
    KZR_SETTING(USAGE_COL_CLEAR_POINT_RX, "clear_point_rx_bytes", KZR_DB_TYPE_INT64, kzr_usage_info,
                curr_call_clear_point.rx_bytes),
    KZR_SETTING(USAGE_PARAM_CONN_TIME, "current_point_duration", KZR_DB_TYPE_INT32, kzr_usage_info,
                current_point_duration),
};

}  // namespace

const kzr_settings_table kzr_usage_config_table = {"usage_config", kConfigColumns};
// The SIM handler in kzr_usage_ind.cc loads through this table, so it needs an extern declaration:
// a const at namespace scope is otherwise private to its file.
const kzr_settings_table kzr_usage_info_table = {"usage_info", kInfoColumns};

// Table and struct have to be a matching pair, as the entries describe fields of kzr_usage_config.
int kzr_oem_usage_save_cfg_data(const kzr_usage_data* ctx, int32_t column) {
  return kzr_settings_save(&kzr_usage_config_table, &ctx->cfg_data, column);
}

// Clearing the usage changes the field in memory first and restores it on a non-zero result, so a
// failure has to reach the caller.
int kzr_oem_usage_save_user_data(const kzr_usage_data* ctx, int32_t column) {
  return kzr_settings_save(&kzr_usage_info_table, &ctx->info, column);
}
