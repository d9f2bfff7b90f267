// The module's small web operations: initialisation state, unread-report flag, validity period,
// status-report setting, send result and the redirection settings shown.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"

namespace {

// Only 0 and 1 mean anything for the switches of the settings.
[[nodiscard]] bool is_switch(int32_t v) { return v == 0 || v == 1; }

// Asks for one member while fn writes it, whatever the step's mask.
template <typename Fn>
void answer_always(cmd_data* req, int32_t param_id, Fn fn) {
  // The mask holds 32 members to a word: param_id 37 is bit 5 of word 1. The id must not be
  // negative and must lie within the mask.
  uint32_t& word = req->param_mask[param_id / 32];
  uint32_t saved = word;
  word |= 1u << (param_id % 32);
  fn();
  // The whole word is restored instead of the bit being cleared, so a member the step had asked
  // for itself stays asked for.
  word = saved;
}

}  // namespace

// The lambda may capture by reference because answer_always runs it before returning.
void sms_answer_int(cmd_data* req, int32_t param_id, int64_t value) {
  answer_always(req, param_id, [&] { kzr_web_answer_int(req, MODULE_SMS, param_id, value); });
}

void sms_answer_json(cmd_data* req, int32_t param_id, json_object* value) {
  answer_always(req, param_id, [&] { kzr_web_answer_json(req, MODULE_SMS, param_id, value); });
}

void sms_answer_text(cmd_data* req, int32_t param_id, const char* text) {
  answer_always(req, param_id, [&] { kzr_web_answer_text(req, MODULE_SMS, param_id, text); });
}

// Answers 0 when the lists are loaded and 1 when no card is ready or the load failed; both count
// as success in error_code. With a ready card the request may itself run the load, or wait for one
// in progress, and after a failure the next request tries again.
int kzr_oem_sms_get_init_state(cmd_data* req, kzr_sms_module_data*) {
  int32_t state = 1;
  if (g_sms_data.user_data.usim_ready) state = sms_list_init() == -1 ? 1 : 0;
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_STATE, state);
  return 0;
}

int kzr_oem_sms_get_unread_report(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_UNREAD_REPORT, sms_get_unread_report_flag());
  return 0;
}

// Answers the setting's code from memory, not the period converted from it.
int kzr_oem_sms_get_validity_period(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_VALIDITY, g_sms_data.cfg_data.validity_period_type);
  return 0;
}

int kzr_oem_sms_set_validity_period(cmd_data* req, kzr_sms_module_data*) {
  int32_t value = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_VALIDITY, &value) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get sms_validity fail");
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  // A value such as -1 or 4 is refused before anything changes.
  if (value < 0 || value > 3) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error sms_validity:%d", value);
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  int32_t old = g_sms_data.cfg_data.validity_period_type;
  // kzr_sms_update_db_column is given only the column, so the new value must already be in
  // cfg_data when it is called.
  g_sms_data.cfg_data.validity_period_type = value;
  if (kzr_sms_update_db_column(SMS_CFG_VALIDITY_PERIOD_TYPE) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "save sms_validity failed");
    // Memory returns to the old value, in step with the row that was not written.
    g_sms_data.cfg_data.validity_period_type = old;
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  // Converted only once the setting is stored, so the failure path above has no derived value to
  // undo.
  g_sms_data.user_data.validity_period = sms_convert_to_validity_period(value);
  req->error_code = 0;
  return 0;
}

// Follows the same order as the validity setter: check, change memory, store, and undo memory if
// storing fails. Nothing is derived from this flag here, so success needs no further step.
int kzr_oem_sms_set_status_report_state(cmd_data* req, kzr_sms_module_data*) {
  int32_t value = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_REPORT_FLAG, &value) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get sms_is_report fail");
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  if (!is_switch(value)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error sms_is_report:%d", value);
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  int32_t old = g_sms_data.cfg_data.status_report_enable;
  g_sms_data.cfg_data.status_report_enable = value;
  if (kzr_sms_update_db_column(SMS_CFG_STATUS_REPORT_ENABLE) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# sms_update_database E_SMS_REPORT_STATE false!");
    g_sms_data.cfg_data.status_report_enable = old;
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  req->error_code = 0;
  return 0;
}

// Reading uses up a final result: sms_take_web_send_result resets it to E_SMS_WEB_SEND_NONE, so a
// second request no longer sees it. Other values stay for the next poll.
int kzr_oem_sms_get_send_result(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_SEND_STATUS, sms_take_web_send_result());
  return 0;
}

int kzr_oem_sms_set_redirect_init(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = 0;
  return 0;
}

int kzr_oem_sms_get_redirect_setting(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = 0;
  // The cast keeps the answer within 0 to 255: a stored -1 would be shown as 255.
  sms_answer_int(req, SMS_PARAM_REDIRECT_FLAG,
                 static_cast<uint8_t>(g_sms_data.cfg_data.redirect_enable));
  sms_answer_text(req, SMS_PARAM_REDIRECT_NUMBER, g_sms_data.cfg_data.redirect_number);
  return 0;
}
