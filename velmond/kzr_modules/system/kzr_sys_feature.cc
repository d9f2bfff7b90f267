// The language check, the variant code and the feature list the web interface builds its menus
// from.
#include <json-c/json.h>

#include <array>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_root.h"

namespace {

// Answers three questions for the system module: whether a language is in a comma-separated list,
// which variant code config.xml carries, and which method names each feature group offers. The
// feature list request asks for the variant code first, since one group depends on it, then turns
// the kFeatures table into a JSON object of arrays for the response. The variant code is kept in
// the module context, so the shell pipeline runs only until it has once yielded a code. The
// language check keeps no state between calls.
constexpr int kMaxLanguages = 20;
// Tries per group before the group is left out of the answer.
constexpr int kArrayAttempts = 3;

struct feature_group {
  const char* name;
  // A shorter list is filled up with NULL, so readers must skip those: "User" names 11 methods and
  // leaves five empty slots. A seventeenth name would not compile.
  std::array<const char*, 16> methods;  // unused slots are NULL
};

// Each name becomes a key of the JSON object, so it must be unique: adding a key twice would
// replace the earlier array.
const feature_group kFeatures[] = {
    {"User",
     {"Login", "Logout", "GetLoginState", "ChangePassword", "HeartBeat", "ForceLogin",
      "jsongetPasswordSaveInfo", "jsonsetPasswordSaveInfo", "SetUIPwState", "GetUIPwState",
      "GetUserNameAndPw"}},
    {"SIM",
     {"GetSimStatus", "UnlockPin", "UnlockPuk", "ChangePinCode", "ChangePinState",
      "GetAutoValidatePinState", "SetAutoValidatePinState"}},
    {"Connection",
     {"GetConnectionState", "Connect", "DisConnect", "GetConnectionSettings",
      "SetConnectionSettings", "GetConnectionHistoryList", "SetConnectionHistoryClear"}},
    {"Network",
     {"GetNetworkInfo", "SearchNetwork", "SearchNetworkResult", "RegisterNetwork",
      "GetNetworkRegisterState", "GetNetworkSettings", "SetNetworkSettings"}},
    {"Wlan",
     {"GetWlanState", "SetWlanOff", "SetWlanOn", "GetWlanSettings", "SetWlanSettings", "SetWPSPin",
      "SetWPSPbc", "GetWlanSupportMode", "ResetWlanSetting"}},
    {"SMS",
     {"GetSMSInitStatus", "GetSMSContactList", "GetSMSContentList", "GetSMSStorageState",
      "DeleteSMS", "SendSMS", "GetSendSMSResult", "SaveSMS", "GetSMSSettings", "SetSMSSettings",
      "GetSingleSMS", "GetSMSList"}},
    {"Statistics",
     {"GetUsageRecord", "SetUsageRecordClear", "GetUsageSettings", "SetUsageSettings",
      "GetUsageSetFlag"}},
    {"USSD", {"SendUSSD", "GetUSSDSendResult", "SetUSSDEnd"}},
    {"Update",
     {"GetDeviceNewVersion", "SetFOTAStartDownload", "GetDeviceUpgradeState",
      "SetDeviceUpdateStop"}},
    {"Firewall", {"GetMacFilterSettings", "SetMacFilterSettings"}},
    {"LAN", {"GetLanSettings", "SetLanSettings"}},
    {"ConnectionDevices",
     {"GetConnectedDeviceList", "GetBlockDeviceList", "SetConnectedDeviceBlock", "SetDeviceUnlock",
      "SetDeviceName"}},
    {"System",
     {"GetSystemInfo", "SetLanguage", "GetCurrentLanguage", "GetSystemStatus", "SetDeviceReboot",
      "SetDeviceReset", "SetDeviceBackup", "SetDeviceRestore", "SetDevicePowerOff", "GetDebugInfo",
      "AccessSqliteDB"}},
    {"Profile",
     {"GetProfileList", "AddNewProfile", "EditProfile", "DeleteProfile", "SetDefaultProfile",
      "GetDataProfile", "EditDataProfile", "CheckMSL"}},
    {"PowerManagement", {"GetBatteryState", "GetPowerSavingMode", "SetPowerSavingMode"}},
};

// A group only devices of variant "V" show; the table holds none today.
constexpr const char* kSharingGroup = "Sharing";

// The group's method names as a JSON array; NULL when it cannot be made.
json_object* group_array(const feature_group& g) {
  json_object* array = json_object_new_array();
  if (!array) return nullptr;
  for (const char* m : g.methods) {
    // The array owns each string once added, so releasing the array also releases the names
    // already in it.
    if (m && json_object_array_add(array, json_object_new_string(m)) != 0) {
      json_object_put(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace

// The return value says whether the check could be made, *invalid what it found. With the list
// "en,fr" and the language "de" it returns 0, sets *invalid to 1 and puts "en" in first. A caller
// that wants no fallback passes NULL and 0. The early -1 exits leave *invalid untouched.
int kzr_sys_check_system_language_validity(const char* list, const char* language, int* invalid,
                                           char* first, int first_size) {
  if (!list || !language || !invalid || first_size > 32) return -1;
  char rows[kMaxLanguages][KZR_SPLIT_ROW_SIZE] = {};
  int count = 0;
  if (kzr_string_split_and_skip_space(list, ',', rows, kMaxLanguages, &count) != 0) return -1;
  if (count == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "INFO,there is no element.");
    return -1;
  }
  for (int i = 0; i < count; i++) {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "INFO,language[%d] is %s .", i, rows[i]);
    // The whole text must match, case included: "en" does not match "EN" or "en-us".
    if (strcmp(rows[i], language) == 0) {
      *invalid = 0;
      return 0;
    }
  }
  *invalid = 1;
  if (first && first_size > 0) {
    memset(first, 0, static_cast<size_t>(first_size));
    // A size of 1 has room only for the terminator, so first stays empty and that is no error.
    if (first_size > 1 && kzr_str_copy(first, static_cast<size_t>(first_size), rows[0]) != 0) {
      first[0] = '\0';
      return -1;
    }
  }
  return 0;
}

// out must have room for 32 bytes; it is cleared first and is empty after any failure. A failed
// read leaves the cache empty, so the next call runs the pipeline again.
int get_variant_code(kzr_sys_module_data* ctx, char* out) {
  memset(out, 0, 32);
  char* cache = ctx->variant_code_bak;
  if (cache[0] == '\0') {
    // From <Variant_Code>V</Variant_Code> the first cut leaves "V</Variant_Code" and the second
    // "V". tr drops the line end, which would otherwise spoil the comparison with "V".
    std::string cmd = "grep 'Variant_Code' " +
                      kzr_shell_quote(kzr_root_path("/kzr-resource/resource/kzrcfg/config.xml")) +
                      " | cut -d '>' -f 2 | cut -d '<' -f 1 | tr -d '\\r\\n'";
    if (FILE* p = kzr_oem_popen(cmd.c_str())) {
      if (!fgets(cache, sizeof ctx->variant_code_bak, p))
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "fgets GET_VARIANT_CODE_VALUE failed");
      // A pipeline that failed leaves no code to trust.
      if (kzr_oem_pclose(p) != 0) cache[0] = '\0';
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "popen GET_VARIANT_CODE_VALUE failed");
    }
  }
  if (cache[0] == '\0') {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "variant_code_bak is null!");
    return -1;
  }
  if (kzr_str_copy(out, 32, cache) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "variant code %s does not fit!", cache);
    out[0] = '\0';
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "copy variant_code:%s", out);
  return 0;
}

// Returns 0 in every case; failure is told through req->error_code.
int kzr_oem_sys_get_feature_list(cmd_data* req, kzr_sys_module_data* ctx) {
  json_object* features = json_object_new_object();
  if (!features) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create module_object fail!");
    req->error_code = -1;
    return 0;
  }
  char variant[32];
  // A variant code that cannot be read counts as not "V", so the list is still built.
  bool sharing = get_variant_code(ctx, variant) == 0 && strcmp(variant, "V") == 0;
  for (const auto& g : kFeatures) {
    if (!sharing && strcmp(g.name, kSharingGroup) == 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Not support Sharing features!");
      continue;
    }
    json_object* array = nullptr;
    for (int i = 0; i < kArrayAttempts && !array; i++) {
      array = group_array(g);
      if (!array) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create feature_array fail!");
    }
    // The object takes over the array. A group that failed every try is missing from the answer,
    // while error_code still becomes 0.
    if (array) json_object_object_add(features, g.name, array);
  }
  if (kzr_web_mask_has(req, SYS_PARAM_FEATURES)) {
    kzr_oem_add_param_to_resp_object(req, MODULE_SYS, SYS_PARAM_FEATURES, features);
  } else {
    // Nobody asked for the list, so the object is released here instead of going to the response.
    json_object_put(features);
  }
  req->error_code = 0;
  return 0;
}
