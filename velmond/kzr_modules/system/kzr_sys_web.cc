// The system module's web acts: versions, device and system information, language, backup,
// restore, factory reset, reboot, power-off, the new-page flag and the IMEI/CSPS write.
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_qmi/kzr_qmi_dms.h"
#include "kzr_root.h"

namespace {

constexpr const char* kManufacturer = "Veloran";
constexpr const char* kVersionBanner = "VELMOND_2021_02_02_V1.18";
// Where the web server leaves an uploaded backup file: the only place a restore reads from.
constexpr std::string_view kUploadDir = "/kzr-resource/resource/webrc/www/cfgbak/";

// A restore file named by the request: a plain file directly in the upload directory, given by
// its name or by its whole path there. Anything else could name any file of the device.
[[nodiscard]] bool upload_path(const char* name, std::string* out) {
  std::string_view n(name);
  if (n.starts_with(kUploadDir)) n.remove_prefix(kUploadDir.size());
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string_view::npos ||
      !kzr_str_is_clean(n))
    return false;
  *out = std::string(kUploadDir) + std::string(n);
  struct stat st;
  return lstat(kzr_root_path(*out).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A restore or reset that replaced any setting is followed by the restart, even one that failed
// after: what it replaced is in. One refused before leaves the device as it was, in use.
void finish_replace(cmd_data* req, int rc, int32_t error) {
  req->error_code = rc == 0 ? 0 : error;
  if (kzr_settings_sealed()) kzr_sys_reboot_must_come(KZR_SYS_REBOOT_DELAY_MS);
}

}  // namespace

int kzr_sys_get_version_info(cmd_data* req, kzr_sys_module_data* ctx) {
  const kzr_sys_config_data& c = ctx->cfg;
  const struct {
    int32_t id;
    const char* text;
  } kVersions[] = {
      {SYS_PARAM_SW_VERSION, c.External_Ver},
      {SYS_PARAM_HW_VERSION, c.HardwareVersion},
      {SYS_PARAM_FIRMWARE_VERSION, c.QDSP},
      {SYS_PARAM_WEBUI_VERSION, c.KZRRESOURCE},
      {SYS_PARAM_HTTP_API_VERSION, c.HTTPVersion},
      {SYS_PARAM_SUBSCRIBER_VERSION, c.SubscriberVersion},
      {SYS_PARAM_RELEASE_VERSION, c.ReleaseVersion},
      {SYS_PARAM_APP_VERSION, kVersionBanner},
  };
  for (const auto& v : kVersions) kzr_web_answer_text(req, MODULE_SYS, v.id, v.text);
  return 0;
}

int kzr_sys_get_device_info(cmd_data* req, kzr_sys_module_data* ctx) {
  kzr_sys_identity* id = ctx->cfg.sys_data;
  // Asked of the modem until it answers once.
  if (kzr_web_mask_has(req, SYS_PARAM_IMEI) && id->imei[0] == '\0')
    get_dev_imei_info(id->imei, id->imeisv);
  const struct {
    int32_t id;
    const char* text;
  } kInfo[] = {
      {SYS_PARAM_DEVICE_NAME, ctx->cfg.dev_name},
      {SYS_PARAM_MODEL, ctx->cfg.dev_name},
      {SYS_PARAM_IMEI, id->imei},
      {SYS_PARAM_SN, id->sn},
      {SYS_PARAM_MANUFACTURER, kManufacturer},
  };
  for (const auto& v : kInfo) kzr_web_answer_text(req, MODULE_SYS, v.id, v.text);
  return 0;
}

int kzr_sys_get_system_info(cmd_data* req, kzr_sys_module_data* ctx) {
  kzr_sys_config_data& c = ctx->cfg;
  if (kzr_web_mask_has(req, SYS_PARAM_LANGUAGE)) {
    int invalid = 0;
    char first[16] = {};
    // A stored language that is no longer listed is shown as the first listed one (in memory).
    if (kzr_sys_check_system_language_validity(c.LanguageList, c.SysLanguage, &invalid, first,
                                               sizeof first) == 0 &&
        invalid && kzr_str_copy(c.SysLanguage, sizeof c.SysLanguage, first) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, language %s does not fit.", first);
    kzr_web_answer_text(req, MODULE_SYS, SYS_PARAM_LANGUAGE, c.SysLanguage);
  }
  if (kzr_web_mask_has(req, SYS_PARAM_FEATURES)) return kzr_oem_sys_get_feature_list(req, ctx);
  return 0;
}

int kzr_sys_set_system_language(cmd_data* req, kzr_sys_module_data* ctx) {
  kzr_sys_config_data& c = ctx->cfg;
  const char* language = kzr_web_req_text(req, MODULE_SYS, SYS_PARAM_LANGUAGE);
  int invalid = 1;
  if (!language ||
      kzr_sys_check_system_language_validity(c.LanguageList, language, &invalid, nullptr, 0) != 0 ||
      invalid) {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "INFO, invalid language(%s).", language ? language : "");
    req->error_code = SYS_ERR_LANGUAGE;
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "INFO, Valid and language is %s.", language);
  const kzr_sys_config_data had = c;
  const kzr_sys_user_setting had_user = ctx->user;
  // A listed language cut short would be another one.
  if (kzr_str_copy(c.SysLanguage, sizeof c.SysLanguage, language) != 0) {
    c = had;
    req->error_code = SYS_ERR_LANGUAGE;
    return 0;
  }
  ctx->user.SetLanguage = 1;
  req->error_code = 0;
  if (kzr_settings_save(&kzr_sys_config_table, &c, SYS_CFG_SYS_LANGUAGE) != 0 ||
      kzr_settings_save(&kzr_sys_user_table, &ctx->user, SYS_USER_SET_LANGUAGE) != 0) {
    // Not stored: the language in use stays the stored one.
    c = had;
    ctx->user = had_user;
    if (kzr_settings_save(&kzr_sys_config_table, &c, SYS_CFG_SYS_LANGUAGE) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the language put back cannot be stored.");
    req->error_code = SYS_ERR_LANGUAGE;
  }
  return 0;
}

int kzr_sys_ops_backup_userdata(cmd_data* req, kzr_sys_module_data*) {
  req->error_code = kzr_sys_backup_process(KZR_SYS_BACKUP_WEB_FILE) == 0 ? 0 : SYS_ERR_BACKUP;
  return 0;
}

int kzr_sys_ops_restore_userdata(cmd_data* req, kzr_sys_module_data*) {
  std::string file = KZR_SYS_BACKUP_WEB_FILE;
  if (kzr_web_req_has(req, MODULE_SYS, SYS_PARAM_FILENAME)) {
    const char* name = kzr_web_req_text(req, MODULE_SYS, SYS_PARAM_FILENAME);
    if (!name || !upload_path(name, &file)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get restore file name failed.");
      req->error_code = SYS_ERR_RESTORE;
      return 0;
    }
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "the APP restore filename:%s.", file.c_str());
    int32_t restore_err = 0;  // answered whatever the step asks for
    kzr_oem_add_param_to_resp_object(req, MODULE_SYS, SYS_PARAM_RESTORE_ERR, &restore_err);
  }
  finish_replace(req, kzr_sys_restore_process(file.c_str()), SYS_ERR_RESTORE);
  return 0;
}

int kzr_sys_ops_factory_reset(cmd_data* req, kzr_sys_module_data*) {
  finish_replace(req, kzr_sys_reset_process(), SYS_ERR_RESTORE);
  return 0;
}

int kzr_sys_ops_reboot(cmd_data* req, kzr_sys_module_data*) {
  req->error_code =
      kzr_sys_indication_delay_reboot_handler(KZR_SYS_REBOOT_DELAY_MS) == 0 ? 0 : SYS_ERR_REBOOT;
  return 0;
}

// The power-off runs when the module takes its own indication, after this answer went out.
int kzr_sys_ops_poweroff(cmd_data* req, kzr_sys_module_data*) {
  const ind_data ind = {MODULE_SYS, KZR_SYS_POWEROFF_IND, nullptr, 0};
  kzr_oem_ind(&ind);
  req->error_code = 0;
  return 0;
}

int kzr_sys_get_new_page_flag(cmd_data* req, kzr_sys_module_data* ctx) {
  ctx->cfg.new_page_flag = ctx->new_page_flag;
  kzr_oem_add_param_to_resp_object(req, MODULE_SYS, SYS_PARAM_FLAG_STATE, &ctx->cfg.new_page_flag);
  return 0;
}

int kzr_sys_set_new_page_flag(cmd_data* req, kzr_sys_module_data* ctx) {
  int32_t flag = 0;
  if (kzr_web_req_int(req, MODULE_SYS, SYS_PARAM_FLAG_STATE, &flag) != 0) {
    req->error_code = SYS_ERR_FLAG;
    return 0;
  }
  ctx->cfg.new_page_flag = ctx->new_page_flag = flag;
  req->error_code = 0;
  return 0;
}

int kzr_sys_set_imei_csps_to_modem(cmd_data* req, kzr_sys_module_data*) {
  const char* text = kzr_web_req_text(req, MODULE_SYS, SYS_PARAM_NEW_IMEI);
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get imei_csps param error");
    req->error_code = SYS_ERR_FLAG;
    return 0;
  }
  int rc = kzr_qmi_dms_set_imei_csps_to_modem(text);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "set_imei_csps (%s) rc %d", text, rc);
  req->error_code = rc != 0 ? SYS_ERR_FLAG : 0;
  return 0;
}
