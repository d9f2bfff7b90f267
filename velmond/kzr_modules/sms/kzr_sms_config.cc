// The SMS module's settings: the sms_config row.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms.h"

namespace {

// Stands in for a stored redirect_list_max of zero or less when the settings are loaded.
constexpr int32_t kRedirectListMax = 32;
constexpr int32_t kRedirectPartAge = 86400;

// One name serves twice: storage_type is passed as the string "storage_type" and as the member, so
// renaming a member of kzr_sms_cfg_data also changes its string.
#define SMS_SETTING(id, name, type) KZR_SETTING(id, #name, type, kzr_sms_cfg_data, name)

const kzr_settings_column kConfigColumns[] = {
    SMS_SETTING(SMS_CFG_STORAGE_TYPE, storage_type, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_TIME_FORMAT, time_format, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_VALIDITY_PERIOD_TYPE, validity_period_type, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_DISPLAY_MODE, display_mode, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_STATUS_REPORT_ENABLE, status_report_enable, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_REDIRECT_ENABLE, redirect_enable, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_REDIRECT_NUMBER, redirect_number, KZR_DB_TYPE_STRING),
    SMS_SETTING(SMS_CFG_REDIRECT_IND_ENABLE, redirect_ind_enable, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_REDIRECT_SEND_SMS, redirect_send_sms, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_REDIRECT_SMS_CONTENT, redirect_sms_content, KZR_DB_TYPE_STRING),
    SMS_SETTING(SMS_CFG_NUMBER_PREFIX_IGNORE, number_prefix_ignore, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_NUMBER_PREFIX_COMPARE_LEN, number_prefix_compare_len, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_STORAGE_REPORT, storage_report, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_TRANSFER_TO_TIMEZONE_0, transfer_to_timezone_0, KZR_DB_TYPE_BOOL),
    SMS_SETTING(SMS_CFG_REDIRECT_LIST_MAX, redirect_list_max, KZR_DB_TYPE_INT32),
    SMS_SETTING(SMS_CFG_REDIRECT_PART_AGE, redirect_part_age, KZR_DB_TYPE_INT32),
};

// The settings as their setters store them.
[[nodiscard]] bool config_ok(const kzr_sms_cfg_data& c) {
  // Both ends count as in range: 0 and hi pass, -1 and hi + 1 do not.
  const auto in = [](int32_t v, int32_t hi) { return v >= 0 && v <= hi; };
  // One value out of range is enough to fail the whole set. The other settings are not looked at,
  // so a redirect_list_max of 0 passes here.
  if (in(c.storage_type, SMS_STORAGE_MAX) && in(c.status_report_enable, SMS_REPORT_MAX) &&
      in(c.validity_period_type, SMS_VALIDITY_MAX))
    return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "stored SMS settings refused: storage %d, report %d, period %d",
              c.storage_type, c.status_report_enable, c.validity_period_type);
  return false;
}

}  // namespace

const kzr_settings_table kzr_sms_config_table = {"sms_config", kConfigColumns};
const kzr_settings_rule kzr_sms_config_rule =
    KZR_SETTINGS_RULE(kzr_sms_config_table, kzr_sms_cfg_data, config_ok);

// Clears all of g_sms_data, not just the settings, so it has to run before other state is put
// there. A failed load returns -1 before the redirect defaults and the validity period are set.
int kzr_sms_config_load() {
  g_sms_data = {};
  int rc = kzr_settings_load(&kzr_sms_config_table, &g_sms_data.cfg_data, -1);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, sms module init config data failed. rc:%d", rc);
    return -1;
  }
  // A row from before the redirect list had a bound leaves these at 0.
  kzr_sms_cfg_data& cfg = g_sms_data.cfg_data;
  // Changes the copy in memory without saving it here: 0 or -5 becomes 32, while 1 stays.
  if (cfg.redirect_list_max <= 0) cfg.redirect_list_max = kRedirectListMax;
  if (cfg.redirect_part_age <= 0) cfg.redirect_part_age = kRedirectPartAge;
  // Derived from the loaded type, so it must come after the load.
  g_sms_data.user_data.validity_period =
      sms_convert_to_validity_period(g_sms_data.cfg_data.validity_period_type);
  return 0;
}

// Takes the value from g_sms_data.cfg_data, so the caller changes the member first and then passes
// its column id.
int kzr_sms_update_db_column(int32_t column_id) {
  return kzr_settings_save(&kzr_sms_config_table, &g_sms_data.cfg_data, column_id);
}
