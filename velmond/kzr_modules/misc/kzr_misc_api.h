// What the misc module offers the rest of the daemon: its act and web parameter numbers, start-up
// and the SAR sensor's files and RF state the factory diagnostics use.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"

// Acts of the module: the numbers the web tables' steps name.
enum kzr_misc_act : uint16_t {
  MISC_ACT_GET_LOG_LEVEL = 0,
  MISC_ACT_SET_LOG_LEVEL = 1,
  MISC_ACT_GET_USB_MODE = 2,
  MISC_ACT_SET_USB_MODE = 3,
  MISC_ACT_BUILD_TN_REQ_FILE = 4,
  MISC_ACT_BUILD_JSON_REQ_FILE = 5,
  MISC_ACT_GET_LAST_URL = 6,
  MISC_ACT_SET_POPUP_FLAG = 7,
  MISC_ACT_GET_POPUP_FLAG = 8,
  MISC_ACT_COUNT
};

// Web parameter ids of the module.
enum kzr_misc_param : int32_t {
  MISC_PARAM_LOG_LEVEL = 0,
  MISC_PARAM_ADSU = 1,
  MISC_PARAM_LAST_URL = 2,
  MISC_PARAM_POPUP_FLAG = 3,
  MISC_PARAM_COUNT
};

// The SAR sensor's state files.
constexpr const char* KZR_MISC_CHIP_STATE_FILE = "/sys/devices/soc:azoteq,iqs229/chip_state";
constexpr const char* KZR_MISC_SENSOR_STATE_FILE = "/sys/devices/soc:azoteq,iqs229/sensor_state";

// Start-up.
[[nodiscard]] int kzr_misc_early_init();
[[nodiscard]] int kzr_misc_init();
const kzr_oem_module* kzr_misc_module_record();

// Sets the log level a run starts at: the one last set from the web, kept in the level file, or
// KZR_OEM_LOG_ERROR when none was, so that serving requests writes nothing to a device's flash
// while the full log stays one setLogLevel away. 0 when the file gave it, -1 otherwise.
[[nodiscard]] int kzr_misc_start_log_level();

// Sends the SAR RF state (0 to 8) to the modem, every time. 0 accepted, -1 refused.
[[nodiscard]] int kzr_misc_al_set_rf_state(unsigned state);
