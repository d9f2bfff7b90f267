// What the network module offers the rest of the daemon: its indications and their payload, its
// web parameter numbers, start-up, the registration status and the hand-offs of the factory reset
// and the settings restore.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"

// Indications of the module: 1 to 3 for other modules; 4 and 5 carry the factory reset's and the
// settings restore's hand-offs from other modules' threads; 6 to 15 are sent to itself from the
// modem's callbacks and the timers, except 13: a scan begins by a direct call, since a published
// begin could be queued behind a fast answer. 0 and 16 are never published.
enum kzr_nw_ind : int32_t {
  KZR_NW_INFO_CHG_IND = 1,
  KZR_NW_SIGNAL_CHG_IND = 2,
  KZR_NW_MCC_IND = 3,
  KZR_NW_SET_AUTO_IND = 4,  // factory reset: back to automatic selection
  KZR_NW_RESTORE_IND = 5,   // settings restore: payload kzr_nw_setting_param
  KZR_NW_SEARCH_TIMEOUT_IND = 6,
  KZR_NW_REGIST_TIMEOUT_IND = 7,
  KZR_NW_SERVING_SYS_IND = 8,
  KZR_NW_OPERATOR_NAME_IND = 9,
  KZR_NW_LTE_CA_IND = 10,
  KZR_NW_EVENT_REPORT_IND = 11,
  KZR_NW_BAND_INFO_IND = 12,
  KZR_NW_BEGIN_SEARCH_IND = 13,
  KZR_NW_SEARCH_RESULT_IND = 14,
  KZR_NW_REGIST_RESULT_IND = 15,
  KZR_NW_IND_COUNT = 17
};

// Web parameter ids of the module.
enum kzr_nw_param : int32_t {
  NW_PARAM_PLMN = 0,
  NW_PARAM_NETWORK_TYPE = 1,
  NW_PARAM_NETWORK_NAME = 2,
  NW_PARAM_SPN_NAME = 3,
  NW_PARAM_LAC = 4,
  NW_PARAM_CELL_ID = 5,
  NW_PARAM_RNC_ID = 6,
  NW_PARAM_ROAMING = 7,
  NW_PARAM_SIGNAL_STRENGTH = 8,
  NW_PARAM_MCC = 9,
  NW_PARAM_MNC = 10,
  NW_PARAM_SINR = 11,
  NW_PARAM_RSRP = 12,
  NW_PARAM_RSSI = 13,
  NW_PARAM_ENB_ID = 14,
  NW_PARAM_CGI = 15,
  NW_PARAM_CENTER_FREQ = 16,
  NW_PARAM_TX_PWR = 17,
  NW_PARAM_LTE_STATE = 18,
  NW_PARAM_PLMN_NAME = 19,
  NW_PARAM_BAND = 20,
  NW_PARAM_DL_CHANNEL = 21,
  NW_PARAM_UL_CHANNEL = 22,
  NW_PARAM_RSRQ = 23,
  NW_PARAM_LIST_NETWORK_ITEM = 24,
  NW_PARAM_SEARCH_STATE = 25,
  NW_PARAM_ITEM_STATE = 26,
  NW_PARAM_ITEM_RAT = 27,
  NW_PARAM_ITEM_NUMBERIC = 28,
  NW_PARAM_ITEM_ID = 29,
  NW_PARAM_ITEM_FULL_NAME = 30,
  NW_PARAM_ITEM_SHORT_NAME = 31,
  NW_PARAM_NW_LIST_LEN = 32,
  NW_PARAM_REGIST_STATE = 33,
  NW_PARAM_REGIST_INDEX = 34,
  NW_PARAM_NETWORK_MODE = 35,
  NW_PARAM_SELECTION_MODE = 36,
  NW_PARAM_NETWORK_BAND = 37,
  NW_PARAM_DOMESTIC_ROAM = 38,
  NW_PARAM_DOMESTIC_ROAM_GUARD = 39,
  NW_PARAM_MODE_LIST_TYPE = 40,
  NW_PARAM_DOM_ROAM_GUARD_FORCED = 41,
  NW_PARAM_ECIO = 42,
  NW_PARAM_RSCP = 43,
  NW_PARAM_DOMESTIC_ROAMING = 44,
  NW_PARAM_COUNT
};

// Payload of {MODULE_NETWORK, 1, 2 and 3}.
struct kzr_nw_info_ind_data {
  int32_t regist_status;
  int32_t nw_type;
  int32_t roam;
  int32_t ps_attach;
  int32_t sig_level;
  uint16_t usim_mcc;  // the SIM's MCC, 0 before a ready SIM was seen
  uint16_t mcc;
  uint16_t mnc;
  uint16_t reserved1;
};
static_assert(sizeof(kzr_nw_info_ind_data) == 28);

// Start-up: publisher list and modem callbacks, then the module's thread.
[[nodiscard]] int kzr_oem_nw_early_init();
[[nodiscard]] int kzr_oem_nw_init();
const kzr_oem_module* kzr_nw_module_record();

// The registration status, read from any thread.
[[nodiscard]] int kzr_nw_get_regist_status();

// For other modules' threads (factory reset, settings restore): the work is handed to the
// network thread. The restore reads the stored preference first: 0, or 40701 when none is stored.
void kzr_nw_set_auto();
[[nodiscard]] int kzr_nw_restore_nw_status();
// A restore marks its network choice pending before it swaps the settings in, and a factory reset
// before the settings go (the defaults' choice), each dropping the mark when it fails: the choice
// reaches the modem after the answer, maybe only after the reboot that follows or not at all when
// the modem refuses it, so until the modem took it every start applies it again.
[[nodiscard]] int kzr_nw_restore_mark();
void kzr_nw_restore_unmark();
[[nodiscard]] bool kzr_nw_restore_marked();
