// The debug module: where diagnostic logs are captured (device cache or SD card), starting and
// stopping the two capture programs, the log files and the links through which the web server
// offers them, and whether capture runs. The flag file, not memory, records a running capture.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"

enum kzr_debug_act : uint16_t {
  DEBUG_ACT_GET_LOG_CFG = 0,
  DEBUG_ACT_SAVE_LOG_CFG = 1,
  DEBUG_ACT_START_CATCH_LOG = 2,
  DEBUG_ACT_STOP_CATCH_LOG = 3,
  DEBUG_ACT_IMPORT_LOG_CFG_FILE = 4,
  DEBUG_ACT_GET_QXDM_STATUS = 5,
  DEBUG_ACT_COUNT
};

enum kzr_debug_param : int32_t {
  DEBUG_PARAM_DATA = 0,
  DEBUG_PARAM_LOG_LOCATION = 1,
  DEBUG_PARAM_FILENAME = 2,
  DEBUG_PARAM_QXDM_STATUS = 3,
  DEBUG_PARAM_COUNT
};

// Log locations.
enum : int32_t { DEBUG_LOG_SDCARD = 0, DEBUG_LOG_CACHE = 1 };

constexpr const char* KZR_DEBUG_FLAG_FILE = "/cache/startCatchLog_flag";
constexpr const char* KZR_DEBUG_WEB_LOGS = "/kzr-resource/resource/webrc/www/logs/";

// Only the module's thread reads and writes it.
struct kzr_debug_module_data {
  int32_t log_location;
  char log_dir[32];  // "/cache/" or "/sdcard/"
  int32_t qxdm_status;
};

[[nodiscard]] int kzr_oem_debug_init();
const kzr_oem_module* kzr_debug_module_record();

// Restores the log location from the flag file of a capture left running.
void kzr_oem_debug_restore(kzr_debug_module_data* ctx);

[[nodiscard]] int kzr_oem_get_log_cfg(cmd_data* req, kzr_debug_module_data* ctx);
[[nodiscard]] int kzr_oem_save_log_cfg(cmd_data* req, kzr_debug_module_data* ctx);
[[nodiscard]] int kzr_oem_start_catch_log(cmd_data* req, kzr_debug_module_data* ctx);
[[nodiscard]] int kzr_oem_stop_catch_log(cmd_data* req, kzr_debug_module_data* ctx);
[[nodiscard]] int kzr_oem_import_log_cfg_file(cmd_data* req, kzr_debug_module_data* ctx);
[[nodiscard]] int kzr_oem_get_qxdm_status(cmd_data* req, kzr_debug_module_data* ctx);
