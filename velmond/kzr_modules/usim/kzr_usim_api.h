// What the SIM card module offers the rest of the daemon: its act, indication and web parameter
// numbers, the SIM information it broadcasts, start-up and the factory-diagnostics entry.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"

// Acts of the module: the numbers the web tables' steps name.
enum kzr_usim_act : uint16_t {
  USIM_ACT_GET_CARD_INFO = 0,
  USIM_ACT_GET_SIMINFO = 1,
  USIM_ACT_GET_USSD_INFO = 2,
  USIM_ACT_PIN_OPERATION = 3,
  USIM_ACT_VERIFY_PIN = 4,
  USIM_ACT_CHANGE_PIN = 5,
  USIM_ACT_UNBLOCK_PIN = 6,
  USIM_ACT_ACTIVE_USSD = 9,
  USIM_ACT_CANCEL_USSD = 10,
  USIM_ACT_SET_AUTO_VALIDATE_PIN = 11,
  USIM_ACT_SET_MSISDN_UI = 12,
  USIM_ACT_COUNT
};

// Indications the module publishes.
enum kzr_usim_ind : int32_t {
  KZR_USIM_CARD_STATUS_IND = 0,   // payload card_info, from the card-status event
  KZR_USIM_INFO_IND = 1,          // payload kzr_usim_info_ind_data
  KZR_USIM_COUNTRY_CODE_IND = 2,  // payload int32_t country index, from the language file
  KZR_USIM_IND_COUNT
};

// Web parameter ids of the module.
enum kzr_usim_param : int32_t {
  USIM_PARAM_CARD_SLOT = 1,
  USIM_PARAM_SIM_STATE = 2,
  USIM_PARAM_CARD_TYPE = 3,
  USIM_PARAM_STATE = 4,
  USIM_PARAM_DEVICE_SLOT_MODE = 6,
  USIM_PARAM_PIN_STATE = 8,
  USIM_PARAM_PIN_REMAIN = 9,
  USIM_PARAM_PUK_REMAIN = 10,
  USIM_PARAM_PLMN = 11,
  USIM_PARAM_IMSI = 12,
  USIM_PARAM_ICCID = 13,
  USIM_PARAM_MSISDN = 14,
  USIM_PARAM_SPN = 15,
  USIM_PARAM_UST = 16,
  USIM_PARAM_AD = 17,
  USIM_PARAM_LANGUAGE = 18,
  USIM_PARAM_PIN = 19,
  USIM_PARAM_NEW_PIN = 20,
  USIM_PARAM_CURRENT_PIN = 21,
  USIM_PARAM_PUK = 22,
  USIM_PARAM_SEND_STATE = 23,
  USIM_PARAM_USSD_TYPE = 24,
  USIM_PARAM_USSD_CONTENT = 25,
  USIM_PARAM_USSD_CONTENT_LEN = 26,
  USIM_PARAM_MSISDN_MARK = 27,
  USIM_PARAM_COUNT
};

// Payload of {MODULE_USIM, KZR_USIM_INFO_IND}.
struct kzr_usim_info_ind_data {
  int32_t card_state;
  char plmn[16];
  char imsi[32];
  char spn[64];
  char language[16];
  char gid1[8];
  char gid2[8];
  char pnn[32];
};
static_assert(sizeof(kzr_usim_info_ind_data) == 180);

// Start-up: publisher list, then the module's thread.
[[nodiscard]] int kzr_usim_early_init();
[[nodiscard]] int kzr_usim_init();
// The module's record: its act and indication rows, for the tables' invariant tests.
const kzr_oem_module* kzr_usim_module_record();
// The card's settings row as its setters would store it.
extern const kzr_settings_rule kzr_usim_config_rule;
// Answers a factory-diagnostics request; *resp_len is the answer's length (0: none).
[[nodiscard]] int kzr_usim_diag_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len);
