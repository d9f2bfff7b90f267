// The misc module: the daemon's log level, the web pop-up flag, the redirect address the browser
// is sent back to, the method-file writers, and the proximity sensor deciding the modem's SAR RF
// state.
#pragma once

#include <atomic>
#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_modules/misc/kzr_misc_api.h"

// Indication {10, 0} exists but is never published.
enum kzr_misc_ind : int32_t { KZR_MISC_IND_COUNT = 1 };

// Error numbers of the module's acts.
enum : int32_t {
  MISC_ERR_GET_LOG_LEVEL = 210011,
  MISC_ERR_SET_LOG_LEVEL = 210021,
  MISC_ERR_GET_USB_MODE = 210031,
};

// The proximity sensor's event values.
enum : int32_t { KZR_MISC_DEV_P_SENSOR_PRESSURE = 0, KZR_MISC_DEV_P_SENSOR_DISTANCE = 1 };

constexpr int KZR_MISC_IMEI_LEN = 32;
constexpr int KZR_MISC_URL_LEN = 128;

struct misc_data {
  char imei[KZR_MISC_IMEI_LEN];  // always terminated: at most 31 characters
  char usb_mode[4];              // never written: an empty text
};

// The module's context: the block, and whether it could be filled at start (the IMEI read). Until
// then every request is answered with an error and sensor events are dropped.
struct kzr_misc_module_data {
  misc_data* data;
  std::atomic<bool> ready;
};

constexpr const char* KZR_MISC_LOG_LEVEL_FILE = "/kzr-resource/bin/log_level";
constexpr const char* KZR_MISC_POPUP_FLAG_FILE = "/kzr-resource/resource/kzr_popup_flag";

// Fills the block at start: the IMEI. 0 or -1.
[[nodiscard]] int kzr_misc_data_init(misc_data** data);

// Web acts.
[[nodiscard]] int kzr_misc_get_log_level(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_misc_set_log_level(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_misc_get_usb_mode(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_misc_set_usb_mode(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_misc_build_tn_req_file(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_misc_build_json_req_file(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_oem_misc_get_last_url_for_redirect(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_oem_misc_set_popup_flag(cmd_data* req, kzr_misc_module_data* ctx);
[[nodiscard]] int kzr_oem_misc_get_popup_flag(cmd_data* req, kzr_misc_module_data* ctx);

// The level file: written by the set act; the reader has no caller at start, so every start
// begins at level 0. 0 or -1.
[[nodiscard]] int kzr_set_log_level_to_file(unsigned level);
[[nodiscard]] int kzr_get_log_level_from_file();
// The redirect address for the browser named in the user-agent file, into a buffer of
// KZR_MISC_URL_LEN bytes (always terminated). 0, or -1 when a file cannot be opened.
[[nodiscard]] int kzr_oem_get_lsat_url(char* url);
// Removes the pop-up flag file; 0.
[[nodiscard]] int kzr_oem_misc_popup_flag_init();

// A proximity event from the input listener ({19, 0}): the chip state and the event decide the
// modem's SAR RF state. 0 acted on, -1 refused or not taken by the modem.
[[nodiscard]] int kzr_misc_input_ind_handler(ind_data* ind, kzr_misc_module_data* ctx);
