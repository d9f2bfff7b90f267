// The external-modem dial-up module (module 24): seven acts that switch a USB modem card on and
// off, bring it up (its ports and AT channel, then its SIM) and set up or tear down the data call
// over pppd, served one after another on the module's thread.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/3gdial/kzr_3gdial_api.h"

enum kzr_3gdial_act : int32_t {
  DIAL_ACT_ECARD_ON = 0,
  DIAL_ACT_INIT_PHASE1 = 1,
  DIAL_ACT_INIT_PHASE2 = 2,
  DIAL_ACT_SETUP_DATA_CALL = 3,
  DIAL_ACT_DEACTIVATE_DATA_CALL = 4,
  DIAL_ACT_ECARD_OFF = 5,
  DIAL_ACT_MANUAL_OPERATION = 6,
  DIAL_ACT_COUNT
};

enum kzr_3gdial_param : int32_t {
  DIAL_PARAM_ECARD_OFF_MODE = 1,
  DIAL_PARAM_MANUAL_OPERATION_PLMN = 2,
  DIAL_PARAM_ECARD_ERRNO = 3,
  DIAL_PARAM_ECARD_RESULT_LIST = 4,
  DIAL_PARAM_COUNT
};

// The module declares ids 0 to 12 of its own; only 0 is subscribed to, and nothing publishes them.
enum kzr_3gdial_ind : int32_t { KZR_3GDIAL_ON_REQUEST_IND = 0, KZR_3GDIAL_IND_COUNT = 13 };

// The module's settings (table ecard_config).
enum kzr_3gdial_config_col : int32_t { DIAL_CFG_AT_COMMAND_TIMEOUT = 0, DIAL_CFG_COL_COUNT };
struct kzr_3gdial_config {
  int32_t at_command_timeout_ms;  // how long an AT command waits for its final line; 0: for ever
};
extern const kzr_settings_table kzr_3gdial_config_table;

constexpr const char* KZR_3GDIAL_TEST_FLAG = "/kzr-resource/resource/kzr_3gdial_test_flag";

// Act handlers (kzr_3gdial_ext.cc); each answers the request itself through error_code.
[[nodiscard]] int kzr_3gdial_act_ecard_on(cmd_data* req, kzr_3gdial_config* ctx);
[[nodiscard]] int kzr_3gdial_act_init_phase1(cmd_data* req, kzr_3gdial_config* ctx);
[[nodiscard]] int kzr_3gdial_act_init_phase2(cmd_data* req, kzr_3gdial_config* ctx);
[[nodiscard]] int kzr_3gdial_act_setup_data_call(cmd_data* req, kzr_3gdial_config* ctx);
[[nodiscard]] int kzr_3gdial_act_deactivate_data_call(cmd_data* req, kzr_3gdial_config* ctx);
[[nodiscard]] int kzr_3gdial_act_ecard_off(cmd_data* req, kzr_3gdial_config* ctx);
[[nodiscard]] int kzr_3gdial_act_manual_operation(cmd_data* req, kzr_3gdial_config* ctx);

// The handler of the module's own indication {24, 0} (kzr_3gdial_indication.cc).
[[nodiscard]] int kzr_3gdial_indication_callback_for_onRequest(ind_data* ind,
                                                               kzr_3gdial_config* ctx);
