// What the SMS module offers the rest of the daemon: its web parameter numbers, start-up and the
// messaging-service client start-up calls.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"

// Web parameter ids.
enum kzr_sms_param : int32_t {
  SMS_PARAM_CONTACT_LIST = 0,
  SMS_PARAM_CONTENT_LIST = 1,
  SMS_PARAM_NUMBER = 2,
  SMS_PARAM_CONTACT_ID = 3,
  SMS_PARAM_STORE_FLAG = 4,
  SMS_PARAM_TOTAL_USE = 5,
  SMS_PARAM_USED_COUNT = 6,
  SMS_PARAM_LEFT_COUNT = 7,
  SMS_PARAM_MAX_COUNT = 8,
  SMS_PARAM_SIM_USED = 9,
  SMS_PARAM_SIM_TOTAL = 10,
  SMS_PARAM_NEW_COUNT = 11,
  SMS_PARAM_UNREAD_COUNT = 12,
  SMS_PARAM_LONG_NEW_COUNT = 13,
  SMS_PARAM_CENTER = 14,
  SMS_PARAM_REPORT_FLAG = 15,
  SMS_PARAM_SMS_ID = 16,
  SMS_PARAM_SMS_TIME = 17,
  SMS_PARAM_CONTENT = 18,
  SMS_PARAM_DEL_FLAG = 19,
  SMS_PARAM_SEND_STATUS = 20,
  SMS_PARAM_PAGE = 21,
  SMS_PARAM_TOTAL_PAGES = 22,
  SMS_PARAM_SMS_TYPE = 23,
  SMS_PARAM_STATE = 24,
  SMS_PARAM_SMS_STATE = 25,
  SMS_PARAM_UNREAD_REPORT = 26,
  SMS_PARAM_KEY = 27,
  SMS_PARAM_SMS_TAG = 28,
  SMS_PARAM_ACTION_TYPE = 29,
  SMS_PARAM_DATA = 30,
  SMS_PARAM_LIST = 31,
  SMS_PARAM_COUNT = 32,
  SMS_PARAM_REPORT_ID = 33,
  SMS_PARAM_REPORT_NUMBER = 34,
  SMS_PARAM_REPORT_TIME = 35,
  SMS_PARAM_REPORT_CONTENT = 36,
  SMS_PARAM_PAGE_NUM = 37,
  SMS_PARAM_REDIRECT_FLAG = 38,
  SMS_PARAM_REDIRECT_NUMBER = 39,
  SMS_PARAM_GROUP_ID = 40,
  SMS_PARAM_IS_NEW = 41,
  SMS_PARAM_LOCATION = 42,
  SMS_PARAM_REPORT_COUNT = 43,
  SMS_PARAM_VALIDITY = 44,
  SMS_PARAM_PHONE_NUMBER = 53,
  SMS_PARAM_TIMEZONE = 55,
  SMS_PARAM_SMS_REPORT = 56,
};

// Start-up.
[[nodiscard]] int kzr_oem_sms_early_init();
[[nodiscard]] int kzr_oem_sms_init();
const kzr_oem_module* kzr_sms_module_record();

// Waits, without a time-out, until the modem lists the service; 0 when the client runs.
[[nodiscard]] int qmi_wms_init();

// The sms_config row as the setters store it.
extern const kzr_settings_rule kzr_sms_config_rule;
