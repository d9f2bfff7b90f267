// The profile module's settings (table "kzr_profile_cfg") and run-time state: its copy of the SIM
// data, readiness, the IP type in force, the last connection status and network type, and the
// dynamic profile's record. Everything here runs on the profile module's thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/profile/kzr_profile_api.h"

// The "kzr_profile_cfg" row; its columns by id.
enum kzr_profile_cfg_col : int32_t {
  PROFILE_CFG_PROFILE_MODIFY = 0,
  PROFILE_CFG_PROFILE_ADD = 1,
  PROFILE_CFG_PROFILE_DELETE = 2,
  PROFILE_CFG_DEFAULT_PROFILE_CFG = 3,
  PROFILE_CFG_IMSI_MATCH_LEN = 4,
  PROFILE_CFG_DEFAULT_IP_TYPE = 5,
  PROFILE_CFG_DEFAULT_PROFILE_FILENAME = 6,
  PROFILE_CFG_LTE_ATTACH_APN_ENABLED = 7,
  PROFILE_CFG_TRY_PROFILE = 8,
  PROFILE_CFG_CARRIER_SINGAPORE_CUSTOM = 9,
  PROFILE_CFG_CARRIER_SINGAPORE_PLMN = 10,
  PROFILE_CFG_CARRIER_SINGAPORE_FLAG = 11,
  PROFILE_CFG_PRECISE_MATCHING = 12,
  PROFILE_CFG_COL_COUNT
};

// Defaults stand until the table is loaded.
struct kzr_profile_cfg_data {
  uint8_t profile_modify = 1;
  uint8_t profile_add = 1;
  uint8_t profile_delete = 1;
  int32_t default_profile_cfg = 3;          // rule 0 to 9 that forms the SIM-matched file name
  int32_t imsi_match_len = 16;              // leading IMSI digits of the IMSI key (15: all)
  int32_t default_ip_type = 3;              // IP type of a profile that sets none
  char default_profile_filename[128] = {};  // the user's default profile; empty: none
  uint8_t lte_attach_apn_enabled = 0;
  uint8_t try_profile = 0;
  uint8_t carrier_singapore_custom = 0;  // 1: the carrier-pair rule is on
  int32_t carrier_singapore_plmn = 0;    // that carrier's PLMN as a number
  uint8_t carrier_singapore_flag = 0;    // 1: a new SIM of that carrier awaits the user's choice
  uint8_t precise_matching = 0;          // 1: list building stops at the first pattern found
};

extern const kzr_settings_table kzr_profile_cfg_table;

// The rotation's two switches of the same table, read from the database whenever they are needed.
enum kzr_profile_try_col : int32_t {
  PROFILE_TRY_WHEN_DEFAULT = 0,  // "TryProfile": rotate even from the user's default profile
  PROFILE_TRY_PERMANENT = 1,     // "TryProfilepermanent": rotate for ever
  PROFILE_TRY_COL_COUNT
};
struct kzr_profile_try_cfg {
  uint8_t try_profile;
  uint8_t try_profile_permanent;
};
extern const kzr_settings_table kzr_profile_try_table;

// The SIM's identity as the SIM module last reported it; empty texts while the card is not ready.
struct kzr_profile_usim_info {
  char plmn[64];
  char spn[64];
  char imsi[64];
  char gid1[8];  // may fill all 8 bytes: read through kzr_profile_usim_text
  char gid2[8];
};

// A field of the SIM copy as text, never read past the field.
template <size_t N>
std::string_view kzr_profile_usim_text(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// The thread's start-up step: loads the table, creates the profile directories. 0.
[[nodiscard]] int kzr_profile_data_init();
// The module's settings record: the context its acts and indication handlers are given.
kzr_profile_cfg_data* kzr_profile_data_cfg();
// Loads the whole table; the library's result (the defaults stay on a failure).
[[nodiscard]] int kzr_profile_data_init_cfg_parameters();
// Saves one column; the library's result.
[[nodiscard]] int kzr_profile_data_update_cfg_parameter(int32_t column);

[[nodiscard]] int32_t kzr_profile_data_get_default_cfg();
[[nodiscard]] int32_t kzr_profile_data_get_imsi_match_len();
[[nodiscard]] int32_t kzr_profile_data_get_default_ip_type();
// Stores and saves the type when it differs from the one stored: 0 or the save's result.
[[nodiscard]] int kzr_profile_data_set_default_ip_type(int32_t type);
// -1 for a type other than 0 to 3; else kzr_profile_data_set_default_ip_type.
[[nodiscard]] int kzr_profile_data_save_default_ip_type(int32_t type);
[[nodiscard]] int32_t kzr_profile_data_get_precise_matching();
[[nodiscard]] int32_t kzr_profile_data_get_carrier_singapore_custom();
[[nodiscard]] int32_t kzr_profile_data_get_carrier_singapore_plmn();
[[nodiscard]] int32_t kzr_profile_data_get_carrier_singapore_flag();
[[nodiscard]] int kzr_profile_data_set_carrier_singapore_flag(int32_t value);

// The saved default profile's file name; NULL when none is saved.
const char* kzr_profile_data_get_default_profile_filename();
// Whether the saved default names this file (whether or not a list entry still holds it).
[[nodiscard]] bool kzr_profile_data_is_default_profile_filename(const char* filename);
// Stores and saves a name of 1 to 127 characters; -1 (nothing changed) for any other text.
[[nodiscard]] int kzr_profile_data_set_default_profile_filename(const char* filename);
[[nodiscard]] int kzr_profile_data_clear_default_profile_filename();
// Saves the file name of the list entry with that id as the default; -1 when there is none.
[[nodiscard]] int kzr_profile_data_save_default_profile(int32_t id);
// The id of the list entry the saved default names; 0 for none.
[[nodiscard]] int32_t kzr_profile_data_get_default_profile_id();

kzr_profile_usim_info* kzr_profile_data_get_usim_info();
kzr_profile_info* kzr_profile_data_get_dynamic_profile();

void kzr_profile_data_set_profile_ready(int32_t ready);
[[nodiscard]] int32_t kzr_profile_data_get_profile_ready();
void kzr_profile_data_set_ip_type(int32_t type);
[[nodiscard]] int32_t kzr_profile_data_get_ip_type();
void kzr_profile_data_set_wwan_status(int32_t status);
[[nodiscard]] int kzr_profile_data_wwan_is_connected();
[[nodiscard]] int kzr_profile_data_wwan_is_connecting();
void kzr_profile_data_set_nw_type(int32_t type);
[[nodiscard]] int32_t kzr_profile_data_get_nw_type();
[[nodiscard]] int kzr_profile_data_nw_is_lte();
// "lte" on an LTE network, else NULL.
const char* kzr_profile_data_get_lte_suffix();
