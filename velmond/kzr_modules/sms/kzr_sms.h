// The SMS module: its acts, parameters, indications and errors by name, the settings table, and
// the operations its files share (store loading, capacity, deleting, the SIM life cycle).
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/sms/kzr_sms_data.h"
#include "kzr_modules/sms/kzr_sms_list_proc.h"

// Acts: the numbers the web tables' steps name. Acts of later parts have no row yet and are
// answered -1.
enum kzr_sms_act : uint16_t {
  SMS_ACT_GET_INIT_STATE = 0,
  SMS_ACT_GET_SMS_STATE = 1,
  SMS_ACT_GET_STORAGE_COUNTS = 2,
  SMS_ACT_GET_UNREAD_REPORT = 3,
  SMS_ACT_GET_CENTER_ADDRESS = 4,
  SMS_ACT_SET_CENTER_ADDRESS = 5,
  SMS_ACT_GET_VALIDITY_PERIOD = 6,
  SMS_ACT_SET_VALIDITY_PERIOD = 7,
  SMS_ACT_GET_STORAGE_TYPE = 8,
  SMS_ACT_SET_STORAGE_TYPE = 9,
  SMS_ACT_GET_STATUS_REPORT_STATE = 10,
  SMS_ACT_SET_STATUS_REPORT_STATE = 11,
  SMS_ACT_GET_SEND_RESULT = 12,
  SMS_ACT_SET_REDIRECT_INIT = 13,
  SMS_ACT_SET_REDIRECT_SETTING = 14,
  SMS_ACT_GET_REDIRECT_SETTING = 15,
  SMS_ACT_GET_LIST = 20,
  SMS_ACT_GET_PAGE_INFO = 21,
  SMS_ACT_SEND = 23,
  SMS_ACT_DELETE = 25,
  SMS_ACT_GET_REPORT_LIST = 27,
  SMS_ACT_GET_REPORT_PAGE_INFO = 28,
  SMS_ACT_GET_REPORT_SINGLE = 29,
  SMS_ACT_SET_REPORT_DELETE = 30,
  SMS_ACT_SEND_CONVERSATION = 33,
  SMS_ACT_DELETE_CONV = 35,
  SMS_ACT_COUNT = 40
};

// Indications the module publishes (and, but for the information, handles itself).
enum kzr_sms_ind : int32_t {
  KZR_SMS_MT_IND = 0,             // the messaging service's event report
  KZR_SMS_INFO_IND = 1,           // kzr_sms_info_ind_data
  KZR_SMS_AUTO_REDIRECT_IND = 2,  // no payload
  KZR_SMS_DEL_MSG_IND = 3,        // u32 msg id
  KZR_SMS_SET_ROUTES_IND = 4,     // no payload
  KZR_SMS_IND_COUNT
};

// Web parameter ids.
enum kzr_sms_param : int32_t {
  SMS_PARAM_STORE_FLAG = 4,
  SMS_PARAM_CENTER = 14,
  SMS_PARAM_REPORT_FLAG = 15,
  SMS_PARAM_SEND_STATUS = 20,
  SMS_PARAM_STATE = 24,
  SMS_PARAM_UNREAD_REPORT = 26,
  SMS_PARAM_REDIRECT_FLAG = 38,
  SMS_PARAM_REDIRECT_NUMBER = 39,
  SMS_PARAM_VALIDITY = 44,
};

// Module error numbers.
enum : int32_t {
  SMS_ERR_DELETE = 60501,
  SMS_ERR_SEND = 60601,
  SMS_ERR_SENDING = 60602,
  SMS_ERR_SEND_FULL = 60603,
  SMS_ERR_SET_SETTINGS = 61001,
};

// Storage numbers besides 0 (SIM) and 1 (device).
enum : int32_t {
  SMS_STORAGE_TYPE_BOTH = 2,
  SMS_STORAGE_TYPE_NONE = -1,
};

// The sms_config columns by id (the ids the settings declaration names).
enum kzr_sms_config_col : int32_t {
  SMS_CFG_STORAGE_TYPE = 4,
  SMS_CFG_STATUS_REPORT_ENABLE = 15,
  SMS_CFG_REDIRECT_ENABLE = 38,
  SMS_CFG_REDIRECT_NUMBER = 39,
  SMS_CFG_VALIDITY_PERIOD_TYPE = 44,
  SMS_CFG_DISPLAY_MODE = 45,
  SMS_CFG_TIME_FORMAT = 46,
  SMS_CFG_REDIRECT_IND_ENABLE = 47,
  SMS_CFG_REDIRECT_SEND_SMS = 48,
  SMS_CFG_REDIRECT_SMS_CONTENT = 49,
  SMS_CFG_NUMBER_PREFIX_IGNORE = 50,
  SMS_CFG_NUMBER_PREFIX_COMPARE_LEN = 51,
  SMS_CFG_STORAGE_REPORT = 58,
  SMS_CFG_TRANSFER_TO_TIMEZONE_0 = 59,
};
extern const kzr_settings_table kzr_sms_config_table;

// Web send results (act 12).
enum : int32_t {
  E_SMS_WEB_SEND_NONE = 0,
  E_SMS_WEB_SENDING = 1,
  E_SMS_WEB_SEND_OK = 2,
  E_SMS_WEB_SEND_BUSY = 3,
  E_SMS_WEB_SEND_FAIL = 5,
};

int kzr_oem_sms_early_init();
int kzr_oem_sms_init();
const kzr_oem_module* kzr_sms_module_record();

// Settings: loads every column; saves one by id (the old value back in memory when it fails).
int kzr_sms_config_load();
int kzr_sms_update_db_column(int32_t column_id);

// Store (loading, routes, service centre, tags, copies).
int qmi_geti_msg_list(int storage);
int sms_set_storage_type(int32_t storage);
int sms_modify_tag(const kzr_sms_contact_msg* record, uint32_t tag);
int sms_set_contact_msg_sent(uint32_t contact_id, uint32_t msg_id, uint32_t tp_mr);
int32_t sms_take_web_send_result();
void sms_set_web_send_result(int32_t result);
int kzr_write_sms_to_storagetype(int source, int target);
int kzr_oem_write_uimsms_to_nv();

// Capacity and the SMS information.
int sms_check_capacity_info(int32_t storage, uint32_t* total, uint32_t* free_slots);
void sms_refresh_info_state();
// Drops the counted sizes, so the next check asks the modem (a new or absent card).
void sms_clear_capacity();
// Publishes the current SMS information as it stands.
void kzr_sms_publish_info();

// Deleting.
int sms_delete_for_webs(uint32_t msg_id);
int sms_send_auto_redirect_ind();

// Delivery reports (their files come with the report lists).
int kzr_oem_report_list_init();
int sms_get_unread_report_flag();

// Answer members the act always gives, whatever the step's mask asks.
int sms_answer_int(cmd_data* req, int32_t param_id, int64_t value);
int sms_answer_text(cmd_data* req, int32_t param_id, const char* text);

// Act handlers.
int kzr_oem_sms_get_init_state(cmd_data* req, void* ctx);
int kzr_oem_sms_get_unread_report(cmd_data* req, void* ctx);
int kzr_oem_sms_get_center_address(cmd_data* req, void* ctx);
int kzr_oem_sms_set_center_address(cmd_data* req, void* ctx);
int kzr_oem_sms_get_validity_period(cmd_data* req, void* ctx);
int kzr_oem_sms_set_validity_period(cmd_data* req, void* ctx);
int kzr_oem_sms_get_storage_type(cmd_data* req, void* ctx);
int kzr_oem_sms_set_storage_type(cmd_data* req, void* ctx);
int kzr_oem_sms_set_status_report_state(cmd_data* req, void* ctx);
int kzr_oem_sms_get_send_result(cmd_data* req, void* ctx);
int kzr_oem_sms_set_redirect_init(cmd_data* req, void* ctx);
int kzr_oem_sms_get_redirect_setting(cmd_data* req, void* ctx);

// Indication handlers.
int kzr_oem_sms_usim_ind_handler(ind_data* ind, void* ctx);
int kzr_oem_sms_set_routes_ind_handler(ind_data* ind, void* ctx);
int kzr_oem_sms_del_msg_ind_handler(ind_data* ind, void* ctx);
int kzr_oem_sms_mt_sms_ind_handler(ind_data* ind, void* ctx);
int kzr_oem_sms_auto_redirect_ind_handler(ind_data* ind, void* ctx);
