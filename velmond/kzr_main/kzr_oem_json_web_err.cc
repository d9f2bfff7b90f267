// The JSON error table: per module, each error number's code text and message.
#include <json-c/json.h>

#include <cstdio>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_table.h"
#include "kzr_main/kzr_oem_json_web.h"

namespace {

// The lookup compares the first number and hands out the text, so a new row needs both spellings.
// The text is passed in because the number cannot carry its leading zero: 60101 goes out as
// "060101", and writing the literal as 060101 would make it octal, 24641.
#define KZR_ERR(num, text, msg) \
  { num, num, text, msg }
// Closes each list. The scan stops on its first field and never reads the null text and message,
// and a list without it would be read past its end.
constexpr kzr_web_err_info kEnd = {KZR_WEB_ERR_END, 0, nullptr, nullptr};

// These rows are reached only with module id -1. The lookup does not fall back to them, so -32602
// asked for under MODULE_SMS counts as unlisted.
const kzr_web_err_info json_generic_errs[] = {KZR_ERR(-32700, "-32700", "Parse error"),
                                              KZR_ERR(-32600, "-32600", "Invalid Request"),
                                              KZR_ERR(-32601, "-32601", "Method not found"),
                                              KZR_ERR(-32602, "-32602", "Invalid params"),
                                              KZR_ERR(-32603, "-32603", "Internal error"),
                                              KZR_ERR(-32000, "-32000", "Server error"),
                                              kEnd};

// Row order is free, as 51901 between 61101 and 61301 shows, because the list is scanned from the
// top. Messages may repeat: 60603 and 60802 share one, and only the code tells them apart.
const kzr_web_err_info json_sms_errs[] = {
    KZR_ERR(60101, "060101", "Get SMS init status failed."),
    KZR_ERR(60201, "060201", "Get SMS Contact List failed."),
    KZR_ERR(60301, "060301", "Get SMS content list failed."),
    KZR_ERR(60401, "060401", "Get SMS Storage state failed."),
    KZR_ERR(60501, "060501", "Delete SMS failed."),
    KZR_ERR(60601, "060601", "Send SMS failed."),
    KZR_ERR(60602, "060602", "Fail still sending last message."),
    KZR_ERR(60603, "060603", "Fail with store space full."),
    KZR_ERR(60701, "060701", "Get send SMS status failed."),
    KZR_ERR(60801, "060801", "Save SMS failed."),
    KZR_ERR(60802, "060802", "Fail with store space full."),
    KZR_ERR(60901, "060901", "Get short message settings failed."),
    KZR_ERR(61001, "061001", "Set SMS settings failed."),
    KZR_ERR(61101, "061101", "Get single sms failed."),
    KZR_ERR(51901, "051901", "Import SmsToDevice Failed."),
    KZR_ERR(61301, "061301", "Get SMSList By Contact NumberFailed."),
    kEnd};

const kzr_web_err_info json_usim_errs[] = {
    KZR_ERR(204011, "020011", "Get card slot of sim card info failed."),
    KZR_ERR(132501, "132501", "Set my number failed"), kEnd};

// With only the end marker, every error of this module takes the not-found path, and the error
// object shows the plain number with "unknown error".
const kzr_web_err_info json_connection_errs[] = {kEnd};

const kzr_web_err_info json_profile_errs[] = {
    KZR_ERR(150101, "150101", "Get profile list failed."),
    KZR_ERR(150201, "150201", "Add new profile failed."),
    KZR_ERR(150301, "150301", "Edit profile failed."),
    KZR_ERR(150302, "150302", "Profile is not exit."),
    KZR_ERR(150401, "150401", "Delete profile failed."),
    KZR_ERR(150402, "150402", "Profile is not exist."),
    KZR_ERR(150501, "150501", "Set default profile failed."),
    KZR_ERR(150502, "150502", "Profile is not exist."),
    kEnd};

const kzr_web_err_info json_network_errs[] = {
    KZR_ERR(40101, "040101", "Get network information data error."),
    KZR_ERR(40201, "040201", "Search network failed."),
    KZR_ERR(40301, "040301", "Get result failed."),
    KZR_ERR(40401, "040401", "Register network fail."),
    KZR_ERR(40501, "040501", "Get register network state failed."),
    KZR_ERR(40601, "040601", "Get network setting failed."),
    KZR_ERR(40701, "040701", "Set network setting failed."),
    KZR_ERR(40702, "040702", "Just can set when disconnected."),
    KZR_ERR(40801, "040801", "Get NetworkModeListType failed."),
    KZR_ERR(40901, "040901", "Get DomRoamGuardForced failed."),
    kEnd};

// Numbers need to be unique only within one list. The row for 102001 is spelled out without the
// macro because the module's number and the published code differ: 102001 goes in and "110201"
// comes out.
const kzr_web_err_info json_wifi_errs[] = {
    KZR_ERR(50101, "050101", "get wlan state failed."),
    KZR_ERR(50201, "050201", "Set WLAN off failed."),
    KZR_ERR(50202, "050202", "WLAN is off."),
    KZR_ERR(50301, "050301", "Set WLAN on failed."),
    KZR_ERR(50302, "050302", "WLAN is on"),
    KZR_ERR(50401, "050401", "get wlan settings failed."),
    KZR_ERR(50501, "050501", "set wlan settings failed."),
    KZR_ERR(50601, "050601", "set wps pin mode failed."),
    KZR_ERR(50602, "050602", "set wps pin code failed,the security mode not support."),
    KZR_ERR(50603, "050603", "set wps pin fail,wps is active."),
    KZR_ERR(50701, "050701", "set wps pbc failed."),
    KZR_ERR(50702, "050702", "set wps pbc failed, the security mode not support."),
    KZR_ERR(50703, "050703", "set wps pbc failed, wps is active"),
    KZR_ERR(100101, "100101", "get mac filter failed."),
    KZR_ERR(100201, "100201", "set mac filter failed."),
    KZR_ERR(120101, "120101", "get wlan clientinfo failed."),
    KZR_ERR(120201, "120201", "get block device list failed."),
    KZR_ERR(120301, "120301", "set connected device block failed."),
    KZR_ERR(120401, "120401", "set unblock device mac failed."),
    KZR_ERR(120501, "120501", "Set WLAN on failed."),
    KZR_ERR(110101, "110101", "get lan settings failed."),
    {102001, 110201, "110201", "set lan settings failed."},
    KZR_ERR(140101, "140101", "Get DLNA Settings failed."),
    KZR_ERR(140201, "140201", "Set DLNA Settings failed."),
    kEnd};

const kzr_web_err_info json_misc_errs[] = {
    KZR_ERR(160101, "160101", "Get battery state failed"),
    KZR_ERR(160201, "160201", "Get power saving mode failed."),
    KZR_ERR(160301, "160301", "Set power saving mode failed."), kEnd};

// The 14xxxx numbers are split between this list and the wifi list, so the module id decides:
// 140101 is found under MODULE_WIFI but not under MODULE_SDSHARE.
const kzr_web_err_info json_sdshare_errs[] = {
    KZR_ERR(140301, "140301", "Get samba status failed"),
    KZR_ERR(140401, "140401", "Set samba status failed"),
    KZR_ERR(140501, "140501", "Get ftp status failed"),
    KZR_ERR(140601, "140601", "Set ftp status failed"),
    KZR_ERR(140701, "140701", "Get sdshare space failed"),
    KZR_ERR(140801, "140801", "Get sdshare filelist failed"),
    KZR_ERR(140901, "140901", "Get sdcard status failed"),
    KZR_ERR(141001, "141001", "Get usbcard status failed"),
    KZR_ERR(141101, "141101", "Set usbcard status failed"),
    kEnd};

const kzr_web_err_info json_debug_errs[] = {kEnd};

const kzr_web_err_info json_fota_errs[] = {
    KZR_ERR(90501, "090501", "Set check device new version failed."), kEnd};

const kzr_web_err_info json_usage_errs[] = {
    KZR_ERR(70101, "070101", "Get usage record failed."),
    KZR_ERR(70201, "070201", "Clear all usage records failed."),
    KZR_ERR(70301, "070301", "Get usage settings failed."),
    KZR_ERR(70401, "070401", "Set usage settings failed."), kEnd};

// Here 102001 keeps its own text, "102001", while the same number under MODULE_WIFI is answered as
// "110201".
const kzr_web_err_info json_router_errs[] = {
    KZR_ERR(132401, "132401", "Send Ping failed."),
    KZR_ERR(132402, "132402", "Ping operation fails."),
    KZR_ERR(102001, "102001", "Set URL Filter settings failed."),
    KZR_ERR(101901, "101901", "Get URL Filter Settings failed."), kEnd};

#undef KZR_ERR

// One row per module, with -1 standing for errors that belong to no module. Only the first row
// with a given module id is searched, so a second list for the same module would never be reached.
const kzr_web_err_row json_web_err_info_table[] = {
    {-1, json_generic_errs},
    {MODULE_SMS, json_sms_errs},
    {MODULE_USIM, json_usim_errs},
    {MODULE_CONNECTION, json_connection_errs},
    {MODULE_PROFILE, json_profile_errs},
    {MODULE_NETWORK, json_network_errs},
    {MODULE_WIFI, json_wifi_errs},
    {MODULE_MISC, json_misc_errs},
    {MODULE_SDSHARE, json_sdshare_errs},
    {MODULE_DEBUG, json_debug_errs},
    {MODULE_FOTA, json_fota_errs},
    {MODULE_USAGE, json_usage_errs},
    {MODULE_ROUTER, json_router_errs},
};
// Adding or removing a module row stops the build until this count is changed with it.
static_assert(sizeof json_web_err_info_table / sizeof json_web_err_info_table[0] == 13);

// The module errors found missing from the error lists.
kzr_log_conditions unlisted_errors;

}  // namespace

// Finds the module's row, then scans its list for the error number. Returns 0 on a match;
// otherwise returns -1 and leaves both outputs as they were, so callers must set defaults or check
// the result. The strings handed out are literals from the tables: they stay valid for the whole
// run and must not be freed.
int kzr_oem_get_json_error_code_and_message(int32_t module_id, int32_t error_code,
                                            const char** code_text, const char** message) {
  for (const kzr_web_err_row& row : json_web_err_info_table) {
    if (row.module_id != module_id) continue;
    // The end marker is tested before the comparison, so KZR_WEB_ERR_END itself can never be found
    // as an error number.
    for (const kzr_web_err_info* e = row.errs; e->module_err != KZR_WEB_ERR_END; e++) {
      if (e->module_err != error_code) continue;
      // Either output may be null when the caller wants only the other one.
      if (code_text) *code_text = e->code_text;
      if (message) *message = e->err_msg;
      return 0;
    }
    // The module's list is exhausted and no later row is consulted, so the search goes straight to
    // the log and the -1.
    break;
  }
  // Every refusal with that error meets the gap again: written once per module and error.
  KZR_OEM_LOG_CHANGED_FOR(&unlisted_errors, kzr_log_key(module_id, error_code), KZR_OEM_LOG_ERROR,
                          "Can't find error info %d for module %d\n", error_code, module_id);
  return -1;
}

// Builds the "code" and "message" pair. SMS error 60101 gives code "060101" with its message; an
// unlisted 60199 gives code "60199", without a leading zero, and "unknown error". The code is a
// JSON string in both cases. The caller owns the returned object and releases it with
// json_object_put; null means it could not be allocated.
json_object* kzr_oem_json_get_error_object(int32_t module_id, int32_t error_code) {
  json_object* obj = json_object_new_object();
  if (!obj) return nullptr;
  const char* code = nullptr;
  const char* message = nullptr;
  // Declared outside the branch because code may point into it until the strings are added below.
  // The longest value, -2147483648, takes 12 bytes with its terminator.
  char number[32];
  if (kzr_oem_get_json_error_code_and_message(module_id, error_code, &code, &message) != 0) {
    snprintf(number, sizeof number, "%d", error_code);
    code = number;
    message = "unknown error";
  }
  // json_object_new_string copies the text, so the local buffer may go out of scope afterwards.
  // The add hands the new string over to obj, which frees it with itself.
  json_object_object_add(obj, "code", json_object_new_string(code));
  json_object_object_add(obj, "message", json_object_new_string(message));
  return obj;
}
