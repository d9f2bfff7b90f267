// The SMS settings of one web request as one act: every value is checked before any applies, the
// modem's centre and routes are set, the settings row is stored in one write, and what a later
// failure leaves changed is put back, so an error answer leaves the settings as they were.
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

struct Wanted {
  const char* center = nullptr;
  int32_t storage = 0, report = 0, validity = 0;
};

// The request's values, all of them valid; false (logged) otherwise. The validity period is
// optional: one request kind carries it, the other does not.
[[nodiscard]] bool read_wanted(cmd_data* req, Wanted* w) {
  w->validity = g_sms_data.cfg_data.validity_period_type;
  if (kzr_web_req_str(req, MODULE_SMS, SMS_PARAM_CENTER, &w->center) != 0 ||
      !sms_center_valid(w->center)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "service centre missing or no number");
    return false;
  }
  const int storage =
      kzr_web_req_range(req, MODULE_SMS, SMS_PARAM_STORE_FLAG, 0, SMS_STORAGE_MAX, &w->storage);
  const int report =
      kzr_web_req_range(req, MODULE_SMS, SMS_PARAM_REPORT_FLAG, 0, SMS_REPORT_MAX, &w->report);
  if (storage != 0 || report != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "storage or report flag missing or out of range");
    return false;
  }
  const int validity =
      kzr_web_req_range(req, MODULE_SMS, SMS_PARAM_VALIDITY, 0, SMS_VALIDITY_MAX, &w->validity);
  if (validity != 0 && validity != KZR_WEB_ABSENT) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "validity period refused");
    return false;
  }
  // Routes need a ready card.
  if (!g_sms_data.user_data.usim_ready) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no card ready: settings refused");
    return false;
  }
  return true;
}

void put_back_center(const char* old) {
  if (qmi_set_smsc_address(old) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "service centre not put back");
}

void put_back_routes(int32_t old) {
  if (sms_set_storage_type(old) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "routes of storage %d not put back", old);
  }
}

}  // namespace

int kzr_oem_sms_set_settings(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = SMS_ERR_SET_SETTINGS;
  Wanted w;
  if (!read_wanted(req, &w)) return 0;
  // The centre before the change: without it a later failure could not put it back.
  char old_center[32] = {};
  if (qmi_get_smsc_address(old_center, sizeof old_center) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "service centre not read: settings left alone");
    return 0;
  }
  if (qmi_set_smsc_address(w.center) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "service centre refused by the modem");
    return 0;
  }
  const kzr_sms_cfg_data old = g_sms_data.cfg_data;
  if (sms_set_storage_type(w.storage) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "routes of storage %d refused", w.storage);
    put_back_routes(old.storage_type);
    put_back_center(old_center);
    return 0;
  }
  g_sms_data.cfg_data.status_report_enable = w.report;
  g_sms_data.cfg_data.validity_period_type = w.validity;
  if (kzr_sms_update_db_column(-1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "SMS settings not stored");
    g_sms_data.cfg_data = old;
    put_back_routes(old.storage_type);
    put_back_center(old_center);
    return 0;
  }
  g_sms_data.user_data.validity_period = sms_convert_to_validity_period(w.validity);
  req->error_code = 0;
  return 0;
}
