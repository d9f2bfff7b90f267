// What the firmware-update module offers the rest of the daemon: its act and web parameter
// numbers and start-up.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"

// Acts of the module: the numbers the web tables' steps name.
enum kzr_fota_act : int32_t {
  FOTA_ACT_GET_FOTA_INFO = 0,
  FOTA_ACT_SET_FOTA_INFO = 1,
  FOTA_ACT_SET_FOTA_CHECK = 2,
  FOTA_ACT_SET_FOTA_DOWNLOAD = 3,
  FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD = 4,
  FOTA_ACT_SET_FOTA_UPDATE = 5,
  FOTA_ACT_COUNT
};

// Web parameter ids of the module.
enum kzr_fota_param : int32_t {
  FOTA_PARAM_BATT_IS_ENOUGH = 0,
  FOTA_PARAM_CHECK_STATE = 1,
  FOTA_PARAM_SERVER_VERSION = 2,
  FOTA_PARAM_DL_PROCESS = 3,
  FOTA_PARAM_DL_STATUS = 4,
  FOTA_PARAM_TOTAL_SIZE = 5,
  FOTA_PARAM_AUTO_CHECK_FLAG = 6,
  FOTA_PARAM_AUTO_CHECK_CYCLE = 7,
  FOTA_PARAM_CHECK_CONDITION = 8,
  FOTA_PARAM_COUNT
};

// Start-up. Nothing in the daemon's start-up lists calls these; a program that wants the module
// calls the early init with the other early inits and the init with the other inits.
[[nodiscard]] int kzr_oem_fota_early_init();
[[nodiscard]] int kzr_oem_fota_init();
const kzr_oem_module* kzr_fota_module_record();

// The settings table's row as the web setter would store it.
extern const kzr_settings_rule kzr_fota_config_rule;
