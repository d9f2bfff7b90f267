// The SMS module's record: the publisher list, the 40 act rows, the five indication rows and the
// start-up steps.
#include <cstdarg>
#include <cstdio>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_coding_proc.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

// The sms_module record points here through .publishers, so the list has to stand above it in the
// file.
KZR_IND_LIST(sms_publishers, MODULE_SMS, KZR_SMS_IND_COUNT);

// The array size is fixed by SMS_ACT_COUNT. One row too many does not compile, but a missing row
// does compile and leaves a value-initialised entry at the end, so a new act needs its row here as
// well as its id. The two acts that send use KZR_ACT_FINAL, the other rows KZR_ACT.
constexpr kzr_module_act kActs[SMS_ACT_COUNT] = {
    KZR_ACT(SMS_ACT_GET_INIT_STATE, kzr_oem_sms_get_init_state),
    KZR_ACT(SMS_ACT_GET_SMS_STATE, kzr_oem_sms_get_sms_state),
    KZR_ACT(SMS_ACT_GET_STORAGE_COUNTS, kzr_oem_sms_get_storage_counts),
    KZR_ACT(SMS_ACT_GET_UNREAD_REPORT, kzr_oem_sms_get_unread_report),
    KZR_ACT(SMS_ACT_GET_CENTER_ADDRESS, kzr_oem_sms_get_center_address),
    KZR_ACT(SMS_ACT_SET_CENTER_ADDRESS, kzr_oem_sms_set_center_address),
    KZR_ACT(SMS_ACT_GET_VALIDITY_PERIOD, kzr_oem_sms_get_validity_period),
    KZR_ACT(SMS_ACT_SET_VALIDITY_PERIOD, kzr_oem_sms_set_validity_period),
    KZR_ACT(SMS_ACT_GET_STORAGE_TYPE, kzr_oem_sms_get_storage_type),
    KZR_ACT(SMS_ACT_SET_STORAGE_TYPE, kzr_oem_sms_set_storage_type),
    KZR_ACT(SMS_ACT_GET_STATUS_REPORT_STATE, kzr_oem_sms_get_status_report_state),
    KZR_ACT(SMS_ACT_SET_STATUS_REPORT_STATE, kzr_oem_sms_set_status_report_state),
    KZR_ACT(SMS_ACT_GET_SEND_RESULT, kzr_oem_sms_get_send_result),
    KZR_ACT(SMS_ACT_SET_REDIRECT_INIT, kzr_oem_sms_set_redirect_init),
    KZR_ACT(SMS_ACT_SET_REDIRECT_SETTING, kzr_set_sms_redirect_setting),
    KZR_ACT(SMS_ACT_GET_REDIRECT_SETTING, kzr_oem_sms_get_redirect_setting),
    KZR_ACT(SMS_ACT_GET_CONTACT_LIST, kzr_oem_sms_get_contact_list),
    KZR_ACT(SMS_ACT_GET_CONTENT_LIST, kzr_oem_sms_get_content_list),
    KZR_ACT(SMS_ACT_GET_SIM_LIST, kzr_oem_sms_get_sim_list_orvelle),
    KZR_ACT(SMS_ACT_GET_UNREAD_LIST, kzr_oem_sms_get_unread_list_orvelle),
    KZR_ACT(SMS_ACT_GET_LIST, kzr_oem_sms_get_list),
    KZR_ACT(SMS_ACT_GET_PAGE_INFO, kzr_oem_sms_get_page_info),
    KZR_ACT(SMS_ACT_GET_SINGLE_OLD, kzr_oem_sms_get_single_msg_old_UI),
    KZR_ACT_FINAL(SMS_ACT_SEND, kzr_oem_sms_send),
    KZR_ACT(SMS_ACT_SAVE, kzr_oem_sms_save),
    KZR_ACT(SMS_ACT_DELETE, kzr_oem_sms_delete),
    KZR_ACT(SMS_ACT_SET_READ, kzr_oem_sms_set_msg_to_read),
    KZR_ACT(SMS_ACT_GET_REPORT_LIST, kzr_oem_sms_get_report_list),
    KZR_ACT(SMS_ACT_GET_REPORT_PAGE_INFO, kzr_oem_sms_get_report_page_info),
    KZR_ACT(SMS_ACT_GET_REPORT_SINGLE, kzr_oem_sms_get_report_single),
    KZR_ACT(SMS_ACT_SET_REPORT_DELETE, kzr_oem_sms_set_report_delete),
    KZR_ACT(SMS_ACT_GET_FLASH_SMS, kzr_oem_sms_get_flash_sms),
    KZR_ACT(SMS_ACT_GET_SINGLE_CONV, kzr_oem_sms_get_single_msg_conv),
    KZR_ACT_FINAL(SMS_ACT_SEND_CONVERSATION, kzr_oem_sms_send_conversation),
    KZR_ACT(SMS_ACT_SAVE_CONVERSATION, kzr_oem_sms_save_conversation),
    KZR_ACT(SMS_ACT_DELETE_CONV, kzr_oem_sms_delete_conv),
    KZR_ACT(SMS_ACT_GET_STORE_BY_LOCATION, kzr_oem_sms_get_store_state_by_location),
    KZR_ACT(SMS_ACT_IMPORT_TO_DEVICE, kzr_oem_sms_import_sms_to_device),
    KZR_ACT(SMS_ACT_GET_NEW_UNREAD, kzr_oem_sms_get_new_unread_message),
    KZR_ACT(SMS_ACT_GET_STATE_BY_LOCATION, kzr_oem_sms_get_sms_state_by_location_json),
    KZR_ACT(SMS_ACT_SET_SETTINGS, kzr_oem_sms_set_settings),
};

// No size is given, so a new row simply extends the table. The USIM row listens to another module
// and its handler expects an int32_t card state as payload. The routes row is fed by the timer
// that a ready card starts, which brings the routing and the loading of the store from the timer's
// thread to this module's. The redirect row is fed by sms_send_auto_redirect_ind below.
constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_SMS, KZR_SMS_MT_IND, kzr_oem_sms_mt_sms_ind_handler),
    KZR_IND(MODULE_SMS, KZR_SMS_DEL_MSG_IND, kzr_oem_sms_del_msg_ind_handler),
    KZR_IND(MODULE_SMS, KZR_SMS_AUTO_REDIRECT_IND, kzr_oem_sms_auto_redirect_ind_handler),
    KZR_IND(MODULE_USIM, 1, kzr_oem_sms_usim_ind_handler),
    KZR_IND(MODULE_SMS, KZR_SMS_SET_ROUTES_IND, kzr_oem_sms_set_routes_ind_handler),
};

// The codec's and the store's log lines go to the daemon's log.
void coding_log(int severity, const char* line) { KZR_OEM_LOG(severity, "%s", line); }

// The store hands over its own function name and line but no file name, so the emitter is called
// directly with a fixed one and the log shows where the store spoke.
void store_log(int severity, const char* func, int line, const char* text) {
  // A line passes when its severity is at or above the set level: at level 2, severities 2 and 3
  // are written and 1 is dropped. Relaxed order is enough because no other data depends on this
  // load.
  if (kzr_oem_log_level.load(std::memory_order_relaxed) <= severity) {
    // The finished text goes through "%s", so a percent sign in it is not read as a format.
    kzr_oem_log_emit(severity, "kzr_sms_list_proc.cc", func, line, "%s", text);
  }
}

// The hooks are set before the configuration is loaded, so whatever the codec or the store logs
// from then on has somewhere to go.
[[nodiscard]] int sms_before_queue(kzr_oem_module*) {
  kzr_sms_coding_log_hook = coding_log;
  kzr_sms_list_log_hook = store_log;
  // The load's result is the step's result, so a failure to load reaches the caller.
  return kzr_sms_config_load();
}

// On the module's thread: the modem's new-message events.
[[nodiscard]] int sms_before_loop(kzr_oem_module*) {
  // Unlike the configuration load, a refusal here is only logged: the step still returns 0.
  int rc = qmi_set_event_report();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "set event report failed, rc=%d", rc);
  return 0;
}

// The send thread serves the jobs the module's thread prepares.
[[nodiscard]] int sms_after_start(kzr_oem_module*) { return kzr_sms_send_thread_start(); }

// One record ties the tables, the start-up steps and g_sms_data together. It is not const, as both
// init calls take it by plain pointer. Handlers report failure in two ways: the setters return 0
// and fill error_code, while kzr_oem_sms_get_storage_type returns -1 and leaves error_code alone.
// Check both before changing answer_rule.
kzr_oem_module sms_module = {
    .name = "MODULE_SMS",
    .module_id = MODULE_SMS,
    .pid_name = "kzr_oem_sms_thread",
    .publishers = &sms_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_NEGATIVE_FAILS,
    .ctx = &g_sms_data,
    .before_queue = sms_before_queue,
    .before_loop = sms_before_loop,
    .after_start = sms_after_start,
};

}  // namespace

// Works on the same record as kzr_oem_sms_init, so what this call leaves in it is what the later
// one finds.
int kzr_oem_sms_early_init() { return kzr_oem_module_early_init(&sms_module); }

int kzr_oem_sms_init() { return kzr_oem_module_init(&sms_module); }

// Gives read access to a record that is otherwise private to this file; it has static storage, so
// the pointer stays valid for the whole run.
const kzr_oem_module* kzr_sms_module_record() { return &sms_module; }

// Posts the event to the module itself, to be handled through its row in kInds. It carries no
// payload, so the handler gets a null pointer and length 0. A failed post is logged and the caller
// is not told.
void sms_send_auto_redirect_ind() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ind redirect to sms module");
  const ind_data ind = {MODULE_SMS, KZR_SMS_AUTO_REDIRECT_IND, nullptr, 0};
  if (kzr_oem_ind_notify(&ind, MODULE_SMS) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect not posted");
}
