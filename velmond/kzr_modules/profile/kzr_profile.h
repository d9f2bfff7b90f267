// The connection-profile module: which APN profile the modem's data profile 1 holds. It keeps the
// profile list (kzr_profile_list.h) and its settings (kzr_profile_data.h), makes a profile
// current (written into modem profile 1 and announced with {MODULE_PROFILE, KZR_PROFILE_SET_IND}),
// chooses the default profile from the SIM data, changes user-defined profiles and rotates to the
// next profile after failed connections. Everything runs on the module's thread.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_modules/profile/kzr_profile_api.h"
#include "kzr_modules/profile/kzr_profile_data.h"
#include "kzr_modules/profile/kzr_profile_list.h"

// Web acts of the module.
enum kzr_profile_act : int32_t {
  PROFILE_ACT_ADD_PROFILE = 0,
  PROFILE_ACT_MODIFY_PROFILE = 1,
  PROFILE_ACT_DELETE_PROFILE = 2,
  PROFILE_ACT_GET_PROFILE_LIST = 3,
  PROFILE_ACT_SET_DEFAULT_PROFILE = 4,
  PROFILE_ACT_GET_DEFAULT_PROFILE = 5,
  PROFILE_ACT_SET_CURRENT_PROFILE = 6,
  PROFILE_ACT_GET_CURRENT_PROFILE = 7,
  PROFILE_ACT_SET_IP_TYPE = 8,
  PROFILE_ACT_GET_IP_TYPE = 9,
  PROFILE_ACT_GET_PROMPT_FLAG = 10,
  PROFILE_ACT_SET_PRE_POST_PROFILE = 11,
  PROFILE_ACT_COUNT
};

// Web parameters of the module.
enum kzr_profile_param : int32_t {
  PROFILE_PARAM_TYPE = 0,
  PROFILE_PARAM_ID = 1,
  PROFILE_PARAM_NAME = 2,
  PROFILE_PARAM_APN = 3,
  PROFILE_PARAM_DIAL = 4,
  PROFILE_PARAM_USER = 5,
  PROFILE_PARAM_PASSWORD = 6,
  PROFILE_PARAM_PROTOCOL = 7,
  PROFILE_PARAM_IP_TYPE = 8,
  PROFILE_PARAM_ADDR = 9,
  PROFILE_PARAM_V4_MODE = 10,
  PROFILE_PARAM_V6_MODE = 11,
  PROFILE_PARAM_PRI_V4_DNS = 12,
  PROFILE_PARAM_SEC_V4_DNS = 13,
  PROFILE_PARAM_PRI_V6_DNS = 14,
  PROFILE_PARAM_SEC_V6_DNS = 15,
  PROFILE_PARAM_DEFAULT = 16,
  PROFILE_PARAM_LIST = 17,
  PROFILE_PARAM_DATA_LEN = 18,
  PROFILE_PARAM_PROM_FLAG = 19,
  PROFILE_PARAM_PROFILE_PRE = 20,
  PROFILE_PARAM_COUNT
};

// A stored password is answered as this, and a change that sends it keeps the stored one.
constexpr const char* KZR_PROFILE_HIDDEN_PASSWORD = "***";

// While this file exists, making a profile current leaves modem profile 1 as it is.
constexpr const char* KZR_PROFILE_DISABLE_MODIFY_FILE =
    "/kzr-resource/resource/profile_disable_modify";

// Broadcasts: the framework's result.
[[nodiscard]] int kzr_profile_indication_broadcast_current_profile(const kzr_profile_info* profile);
[[nodiscard]] int kzr_profile_indication_broadcast_profile_list_circle_finish();
void kzr_profile_indication_broadcast_ip_type(int32_t ip_type);

// The current profile and modem profile 1.
// Writes the record into modem profile 1 under the name "profile1"; on LTE the record first takes
// the modem's attach APN where the carrier rule says so. 0 or -1.
[[nodiscard]] int kzr_profile_interface_set_wwan_profile(kzr_profile_info* profile);
[[nodiscard]] int kzr_profile_interface_get_profile_by_id(int32_t id, kzr_profile_info* profile);
[[nodiscard]] int kzr_profile_interface_get_current_profile(kzr_profile_info* profile);
// Writes the profile into the modem, announces it and marks it current; refused (-1, nothing
// changed) while the data call is connected.
[[nodiscard]] int kzr_profile_interface_set_current_profile(int32_t id);
// Makes the profile current (unless a call is connecting), then marks it default and start of
// rotation.
[[nodiscard]] int kzr_profile_interface_set_default_profile(int32_t id);
// Modem profile 1's PDP type, or -1 when it cannot be read.
[[nodiscard]] int32_t kzr_profile_interface_get_ip_type();
// Rewrites modem profile 1's PDP type (0 to 3) and announces the modem's profile, unless the type
// is already in force.
[[nodiscard]] int kzr_profile_interface_set_ip_type(int32_t ip_type);

// Default-profile selection.
// Sets the IP type in force from DefaultIpType, or from modem profile 1 when that is not 0 to 3.
[[nodiscard]] int kzr_profile_data_update_ip_type();
// Cuts the text at its last "_" (not at its first character). 0 or -1 (text unchanged).
[[nodiscard]] int kzr_profile_data_string_replace_last_char(char* filename);
// The file name the SIM data and DefaultProfileCfg form, in a buffer of `size` (128) bytes; 0, or
// -1 with the buffer zeroed.
[[nodiscard]] int kzr_profile_data_get_usim_match_profile_filename(char* filename, int32_t size);
// Marks the saved default, else the best SIM match, else the dynamic profile default, then makes
// it current (unless a new SIM of the carrier pair awaits the user's choice).
[[nodiscard]] int kzr_profile_data_setup_default_profile();
// Makes the profile with exactly that file name default and current.
[[nodiscard]] int kzr_profile_data_setup_default_profile_rplmn(const char* filename);
// After a deletion: a default when none is marked, then a current profile when none is.
[[nodiscard]] int kzr_profile_data_update_profile();

// Profile changes and rotation.
// Adds the record as a new user-defined profile in a file of its own; 0 or -1.
[[nodiscard]] int kzr_profile_interface_add_profile(kzr_profile_info* profile);
// Rewrites the file of the user-defined profile the record's id names; preset profiles are
// refused (-1).
[[nodiscard]] int kzr_profile_interface_modify_profile(const kzr_profile_info* profile);
// Deletes a user-defined profile and its file, then repairs the default and current marks; preset
// profiles are refused (-1).
[[nodiscard]] int kzr_profile_interface_delete_profile(int32_t id);
[[nodiscard]] int kzr_profile_interface_get_profile_id_list(int32_t* ids, int32_t capacity);
uint8_t kzr_get_profile_support_try_next_profile_when_default();
uint8_t kzr_get_profile_support_try_next_profile_permanent();
// One rotation step: 0 when the next profile was made current (or the user's default is kept),
// -1 when the rotation has come full circle, else the failure of making the next one current.
[[nodiscard]] int kzr_profile_interface_try_next_profile();
// Swaps the carrier pair's two customer files (kind 1: to post-paid, 2: to pre-paid).
[[nodiscard]] int kzr_profile_interface_set_default_profile_singapore(int32_t kind);

// Indication handlers (run on the module's thread).
[[nodiscard]] int kzr_profile_indictaion_callback_for_usim(ind_data* ind,
                                                           kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_indication_callback_for_network(ind_data* ind,
                                                              kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_indication_callback_for_connection(ind_data* ind,
                                                                 kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_indication_callback_for_trying_next_profile();
// Creates the modem's LTE attach profile once per device: -1 when it was created before, else 0.
// Creates the modem's attach profile once; a failure is logged and tried at the next card.
void kzr_profile_create_attach_profile();

// Web acts.
[[nodiscard]] int kzr_profile_ext_add_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_modify_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_delete_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_get_profile_list(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_set_default_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_get_default_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
// Makes a profile current, for the connect that follows it in the same request: a connect that
// fails has the profile before put back.
[[nodiscard]] int kzr_profile_ext_check_current_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_set_current_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_put_back_current_profile(cmd_data* req,
                                                           kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_get_current_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_check_ip_type(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_set_ip_type(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_put_back_ip_type(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_get_ip_type(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_profile_ext_get_profile_prompt_flag(cmd_data* req, kzr_profile_cfg_data* ctx);
[[nodiscard]] int kzr_oem_profile_set_pre_post_profile(cmd_data* req, kzr_profile_cfg_data* ctx);
// Bits set in the step's 128-bit parameter mask; -1 without a request.
[[nodiscard]] int kzr_profile_ext_get_masked_parameters_count(const cmd_data* req);
// Fills the record from the request's profile parameters: 0, or -1 when a value is unusable
// (control characters, too long, not an address where one is due).
[[nodiscard]] int kzr_profile_ext_get_profile_content_from_req_object(cmd_data* req,
                                                                      kzr_profile_info* profile);
