// The SMS module: its acts, parameters, indications and errors by name, the settings table, and
// the operations its files share (store loading, capacity, deleting, the SIM life cycle).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/sms/kzr_sms_api.h"
#include "kzr_modules/sms/kzr_sms_data.h"
#include "kzr_modules/sms/kzr_sms_list_proc.h"
#include "kzr_result.h"

// Acts: the numbers the web tables' steps name.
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
  SMS_ACT_GET_CONTACT_LIST = 16,
  SMS_ACT_GET_CONTENT_LIST = 17,
  SMS_ACT_GET_SIM_LIST = 18,
  SMS_ACT_GET_UNREAD_LIST = 19,
  SMS_ACT_GET_LIST = 20,
  SMS_ACT_GET_PAGE_INFO = 21,
  SMS_ACT_GET_SINGLE_OLD = 22,
  SMS_ACT_SEND = 23,
  SMS_ACT_SAVE = 24,
  SMS_ACT_DELETE = 25,
  SMS_ACT_SET_READ = 26,
  SMS_ACT_GET_REPORT_LIST = 27,
  SMS_ACT_GET_REPORT_PAGE_INFO = 28,
  SMS_ACT_GET_REPORT_SINGLE = 29,
  SMS_ACT_SET_REPORT_DELETE = 30,
  SMS_ACT_GET_FLASH_SMS = 31,
  SMS_ACT_GET_SINGLE_CONV = 32,
  SMS_ACT_SEND_CONVERSATION = 33,
  SMS_ACT_SAVE_CONVERSATION = 34,
  SMS_ACT_DELETE_CONV = 35,
  SMS_ACT_GET_STORE_BY_LOCATION = 36,
  SMS_ACT_IMPORT_TO_DEVICE = 37,
  SMS_ACT_GET_NEW_UNREAD = 38,
  SMS_ACT_GET_STATE_BY_LOCATION = 39,
  // The service centre, storage, report flag and (when given) validity of one request, all or
  // none.
  SMS_ACT_SET_SETTINGS = 40,
  SMS_ACT_COUNT = 41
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

// Module error numbers.
enum : int32_t {
  SMS_ERR_GET_CONTACT_LIST = 60201,
  SMS_ERR_GET_CONTENT_LIST = 60301,
  SMS_ERR_GET_STORAGE = 60401,
  SMS_ERR_DELETE = 60501,
  SMS_ERR_SEND = 60601,
  SMS_ERR_SENDING = 60602,
  SMS_ERR_SEND_FULL = 60603,
  SMS_ERR_SAVE = 60801,
  SMS_ERR_SAVE_FULL = 60802,
  SMS_ERR_GET_SINGLE = 61101,
  SMS_ERR_IMPORT = 51901,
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
  SMS_CFG_REDIRECT_LIST_MAX = 60,
  SMS_CFG_REDIRECT_PART_AGE = 61,
};
extern const kzr_settings_table kzr_sms_config_table;
// The ranges the settings setters take: the storage 0 (SIM) or 1 (device), the status report
// flag 0 or 1, the validity period type 0 to 3.
constexpr int32_t SMS_STORAGE_MAX = 1, SMS_REPORT_MAX = 1, SMS_VALIDITY_MAX = 3;

// Web send results (act 12).
enum : int32_t {
  E_SMS_WEB_SEND_NONE = 0,
  E_SMS_WEB_SENDING = 1,
  E_SMS_WEB_SEND_OK = 2,
  E_SMS_WEB_SEND_BUSY = 3,
  E_SMS_WEB_SEND_FAIL = 5,
};

// Settings: loads every column; saves one by id (the old value back in memory when it fails).
[[nodiscard]] int kzr_sms_config_load();
[[nodiscard]] int kzr_sms_update_db_column(int32_t column_id);

// Store (loading, routes, service centre, tags, copies).
[[nodiscard]] int qmi_geti_msg_list(int storage);
// Files again, by the load's own rule, the message holding part id and those a load groups with
// it, from what the modem's store holds of them now: after a part arrives or a delete is refused
// in part, the lists show what a load of the store would show. 0, or -1 when the store could not
// be read (the lists stay as they were).
[[nodiscard]] int sms_refile_from_store(uint32_t id);
// Logs a stored message that does not decode: it keeps its slot, but no list can show it.
void sms_log_bad_slot(int storage, uint32_t index);
[[nodiscard]] int sms_set_storage_type(int32_t storage);
[[nodiscard]] int sms_modify_tag(const kzr_sms_contact_msg* record, uint32_t tag);
// Marks the conversation's message sent, with the TP-MR each recipient's report-asking part went
// with; 0, or -1 when it is not listed.
[[nodiscard]] int sms_set_contact_msg_sent(uint32_t contact_id, uint32_t msg_id,
                                           const std::vector<kzr_sms_mr_entry>& mrs);
// A message sent while the lists did not hold it, from its first part on.
void sms_set_unlisted_msg_sent(const kzr_sms_msg_node* first,
                               const std::vector<kzr_sms_mr_entry>& mrs);
// Keeps the TP-MRs of a send just made, each in the file of the storage its copy went to, beside
// those of the sends before it, for a later load.
void sms_keep_sent_mrs(const std::vector<kzr_sms_mr_entry>& sent);
[[nodiscard]] int32_t sms_take_web_send_result();
void sms_set_web_send_result(int32_t result);
[[nodiscard]] int kzr_write_sms_to_storagetype(int source, int target);
[[nodiscard]] int kzr_oem_write_uimsms_to_nv();

// Capacity and the SMS information.
[[nodiscard]] int sms_check_capacity_info(int32_t storage, uint32_t* total, uint32_t* free_slots);
void sms_refresh_info_state();
// Drops the counted sizes, so the next check asks the modem (a new or absent card).
void sms_clear_capacity();
// Publishes the current SMS information as it stands.
void kzr_sms_publish_info();

// Deleting one record: its stored copies (never a slot the modem has given to another message
// since), then the record. 0 when it is gone; -1 when there is no such record, or when the modem
// kept a copy: the record then names only the copies kept.
[[nodiscard]] int sms_delete_record(uint32_t msg_id);
[[nodiscard]] int sms_delete_contact(uint32_t contact_id);
[[nodiscard]] int sms_delete_all();
void sms_send_auto_redirect_ind();

// Delivery reports: the report files and lists.
[[nodiscard]] int kzr_oem_report_list_init();
// Appends the records of a file to the list; 0, 1 for an empty file, -1 out of memory. A record
// that is cut off or holds a field that does not fit is dropped.
[[nodiscard]] int kzr_init_report_list(FILE* fp, kzr_sms_report_list* list);
[[nodiscard]] int kzr_sync_report_msg_to_reportfile_by_storagetype(const kzr_sms_msg_node* node,
                                                                   int storage);
[[nodiscard]] int kzr_dele_file_report();
[[nodiscard]] int kzr_delete_report_node(uint32_t msg_id);
// Keeps no more reports of the storage than it has message slots: the oldest go from the list,
// the file and their conversations. 0, or -1 when the slots are not known or the file kept one.
[[nodiscard]] int sms_bound_reports(int32_t storage);
// Reads the report lists back from their files, after a change the files did not take. 0, or -1.
[[nodiscard]] int sms_put_back_reports();
[[nodiscard]] int kzr_dele_report_list_report_file();
[[nodiscard]] int sms_get_unread_report_flag();
void sms_set_unread_report_flag(int flag);

// List helpers shared by every SMS list.
// Entries of one page of any web list.
constexpr int KZR_SMS_PAGE_SIZE = 10;
// A time in the format the settings choose.
std::string sms_time_text(uint32_t secs);
// The record's parts joined, whole characters only.
std::string sms_joined_text(const kzr_sms_contact_msg& m);
[[nodiscard]] int get_page_begin_and_end(int total, int per_page, int page, int* begin, int* end);
[[nodiscard]] int kzr_sms_page_count(int count, int per_page);
void kzr_sms_time_text(int time_format, char* out, uint32_t secs);
// Copies at most n bytes of whole characters; no terminator. The bytes copied.
KZR_VALUE int kzr_sms_utf8_copy(char* dst, const char* src, int n);
[[nodiscard]] int kzr_sms_utf8_char_len(uint8_t first);

// Answer members the act always gives, whatever the step's mask asks.
void sms_answer_int(cmd_data* req, int32_t param_id, int64_t value);
void sms_answer_text(cmd_data* req, int32_t param_id, const char* text);
// A ready JSON list, taken over; left out (freed) where the request's table has no JSON row.
void sms_answer_json(cmd_data* req, int32_t param_id, json_object* value);

// Sending. A job to up to ten numbers; 0 (accepted) or 60601, 60602, 60603. delete_id names a
// draft to drop once the job is accepted (0: none). Runs on the SMS thread.
[[nodiscard]] int sms_send_sms(const char* const* numbers, int count, const char* text,
                               uint32_t time, uint32_t delete_id, bool* accepted);
[[nodiscard]] int kzr_sms_send_thread_start();

// Automatic redirection. Files a received message (or part) for forwarding; 0 or -1 (a repeated
// part, a bad index, no room or memory).
[[nodiscard]] int sms_add_new_to_auto_redirect_list(const kzr_sms_msg_node* msg);
[[nodiscard]] int kzr_sms_redirect_pending_count();
void kzr_sms_redirect_list_clear();

// Act handlers.
[[nodiscard]] int kzr_oem_sms_get_init_state(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_unread_report(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_center_address(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_center_address(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_validity_period(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_validity_period(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_storage_type(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_storage_type(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_settings(cmd_data* req, kzr_sms_module_data* ctx);
// A service-centre number the modem takes: digits after an optional "+".
[[nodiscard]] bool sms_center_valid(const char* center);
[[nodiscard]] int kzr_oem_sms_set_status_report_state(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_send_result(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_redirect_init(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_redirect_setting(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_set_sms_redirect_setting(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_status_report_state(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_list(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_list_old_UI(cmd_data* req);
[[nodiscard]] int kzr_oem_sms_get_list_orvelle(cmd_data* req);
[[nodiscard]] int kzr_oem_sms_get_list_combine_contact_by_content(cmd_data* req);
[[nodiscard]] int kzr_oem_sms_get_contact_list(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_content_list(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_sim_list_orvelle(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_unread_list_orvelle(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_flash_sms(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_single_msg_old_UI(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_single_msg_conv(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_msg_to_read(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_new_unread_message(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_sms_state(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_storage_counts(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_sms_state_by_location_json(cmd_data* req,
                                                             kzr_sms_module_data* ctx);
// The storage a request's "location" names (0 SIM, 1 device), else the configured one.
[[nodiscard]] int32_t sms_location_storage(cmd_data* req);
// Messages of the storage's records, counted once per number, and those received unread.
[[nodiscard]] int kzr_oem_sms_save(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_save_old_UI(cmd_data* req);
[[nodiscard]] int kzr_oem_sms_save_conversation(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_store_state_by_location(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_import_sms_to_device(cmd_data* req, kzr_sms_module_data* ctx);
// Stores a draft to up to ten numbers (tag 3, reference 255) and files its record: 0, 60601 (a
// number), -1 (the text), 60802 (no room) or 60801 (a write failed; nothing stays).
[[nodiscard]] int sms_write_sms(const char* const* numbers, const char* text, uint32_t time,
                                int count);
[[nodiscard]] int sms_check_count_deal_long_sms(int32_t storage, int* used_count, int* new_count);
// An id list's element index is 8 bits wide: a longer list is refused whole (logged).
#define KZR_SMS_MAX_ID_ELEMENTS 256
// The request's message ids, all of them: -1 (logged) for none, a longer list than an act takes,
// or an element that is no id; nothing is done with a list that is refused.
[[nodiscard]] int sms_read_ids(cmd_data* req, std::vector<uint32_t>* ids);
// The request's phone numbers, up to KZR_SMS_MAX_NUMBERS, into numbers (texts of the request) and
// their count into *count; -1 (logged) when an element is no clean text, wherever it stands.
[[nodiscard]] int sms_read_numbers(cmd_data* req, const char* (&numbers)[KZR_SMS_MAX_NUMBERS],
                                   int* count);
// The type the web shows for a record: its tag, but 6 for a saved draft (a failed send stays 3).
[[nodiscard]] int32_t sms_type_of(const kzr_sms_contact_msg& m);
// Bytes of a conversation preview to show: never ending on the first byte of a backslash pair.
[[nodiscard]] int get_preview_length_of_content(const char* content, int max_preview_len);
[[nodiscard]] int kzr_oem_sms_get_page_info(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_delete(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_report_list(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_report_page_info(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_get_report_single(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_report_delete(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_delete_conv(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_send(cmd_data* req, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_send_old_UI(cmd_data* req);
[[nodiscard]] int kzr_oem_sms_send_conversation(cmd_data* req, kzr_sms_module_data* ctx);

// Indication handlers.
[[nodiscard]] int kzr_oem_sms_usim_ind_handler(ind_data* ind, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_set_routes_ind_handler(ind_data* ind, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_del_msg_ind_handler(ind_data* ind, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_mt_sms_ind_handler(ind_data* ind, kzr_sms_module_data* ctx);
[[nodiscard]] int kzr_oem_sms_auto_redirect_ind_handler(ind_data* ind, kzr_sms_module_data* ctx);
