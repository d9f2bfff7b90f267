// The SIM card module: the daemon's picture of the SIM card, the SIM information it broadcasts,
// the web operations on the card (status, files, PIN and PUK, USSD) and automatic PIN entry.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/usim/kzr_usim_al.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_modules/usim/kzr_ussd_al.h"

// Error numbers of the module's acts.
enum : int32_t {
  USIM_ERR_CODE_PIN_PROTECTION = 204401,
  USIM_ERR_CODE_VERIFY_PIN = 204411,
  USIM_ERR_CODE_CHANGE_PIN = 204421,
  USIM_ERR_CODE_UNBLOCK_PIN = 204431,
  USIM_ERR_CODE_CANCEL_USSD = 204471,
  USIM_ERR_CODE_ANSWER_USSD = 204481,
  USIM_ERR_CODE_SEND_USSD = 204482,
  USIM_ERR_CODE_SET_MSISDN = 132501,
};

struct kzr_usim_msisdn_config {
  uint8_t msisdn_mark;  // 1 when the MSISDN shown is known for the inserted SIM
  char msisdn_ui[64];   // "MsisdnUi": the number the user entered
  char imsi[32];        // "LastImsi": the SIM it was entered for
};

// The "sim_config" row; its columns by id.
enum kzr_usim_config_col : int32_t {
  USIM_CFG_SIM_HOT_SWAP = 0,
  USIM_CFG_AUTO_UNLOCK_PIN = 1,
  USIM_CFG_MSISDN_UI = 2,
  USIM_CFG_MSISDN_ORIGIN = 3,
  USIM_CFG_LAST_IMSI = 4,
  USIM_CFG_DEFAULT_PIN = 5,
  USIM_CFG_COL_COUNT
};
struct kzr_usim_config {
  uint8_t SimHotSwap;
  uint8_t auto_pinunlock;  // "AutoUnlockPIN"
  uint8_t MsisdnOrigin;    // 0: the device-management service; 1: the number the user entered
  kzr_usim_msisdn_config msisdn_config;
  char default_pin[16];  // "DefaultPin": the PIN tried in default-PIN mode
};

// The module's context, handed to every handler.
// The "sim_userdata" values the module keeps, read and written one by one; columns by id.
enum kzr_usim_userdata_col : int32_t {
  USIM_UD_PIN_CODE = 0,            // "PINCode": the remembered PIN, encrypted
  USIM_UD_ICCID = 1,               // "ICCID": the card it belongs to
  USIM_UD_UNLOCK_DEFAULT_PIN = 2,  // "unlock_defualt_pin": 1 in default-PIN mode
  USIM_UD_COL_COUNT
};
struct kzr_usim_userdata {
  char pin_code[128];
  char iccid[32];
  int32_t unlock_default_pin;
};

extern const kzr_settings_table kzr_usim_config_table;
extern const kzr_settings_table kzr_usim_userdata_table;

struct kzr_usim_module_data {
  usim_data usim;
  kzr_ussd_info ussd_data;
  int32_t usim_diag_status;
  kzr_usim_config usim_config;
  uint8_t card_data_inited;
  int32_t msisdn_count;
};

// Dispatch and card reading.
[[nodiscard]] int kzr_usim_msg_handle(ind_data* ind, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_card_info_init(kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_card_data_init(kzr_usim_module_data* ctx);
void kzr_usim_send_info_ind(kzr_usim_module_data* ctx, int32_t card_state);
void kzr_usim_msg_process(int32_t event, void* data, int32_t len, uintptr_t user_data);
[[nodiscard]] int kzr_usim_config_data_init(kzr_usim_module_data* ctx);

// Act handlers.
[[nodiscard]] int kzr_usim_get_card_info(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_get_siminfo(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_set_msisdn_ui(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_ops_pin_operation(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_ops_verify_pin(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_ops_change_pin(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_ops_unblock_pin(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_ops_set_auto_validate_pin_state(cmd_data* req,
                                                           kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_get_ussd_info(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_ops_active_ussd(cmd_data* req, kzr_usim_module_data* ctx);
[[nodiscard]] int kzr_usim_ops_cannel_ussd(cmd_data* req, kzr_usim_module_data* ctx);

// Automatic PIN entry.
[[nodiscard]] int kzr_usim_auto_unlock_pin(kzr_usim_module_data* ctx);
void kzr_usim_pinlock_process(kzr_usim_module_data* ctx);

// The module's remembered PIN, kept encrypted in "sim_userdata" under a device key that lives
// outside the database. 0, or -1 when there is none or it cannot be read.
[[nodiscard]] int kzr_usim_pin_store(const char* pin);
// The PIN encrypted into the record's pin_code, nothing stored: 0, or -1.
[[nodiscard]] int kzr_usim_pin_seal(const char* pin, kzr_usim_userdata* ud);
[[nodiscard]] int kzr_usim_pin_load(char* pin, size_t size);
// Whether the record's pin_code holds a sealed PIN (not none, nor the marker of a forgotten one).
[[nodiscard]] bool kzr_usim_pin_remembered(const kzr_usim_userdata& ud);
// Whether the device key of the remembered PIN is there. Sealing makes it when it is not; a
// request refused after that takes it away again (existed false), so a refusal leaves it as found.
[[nodiscard]] bool kzr_usim_pin_key_exists();
void kzr_usim_pin_key_put_back(bool existed);
// Removes the key, which leaves every PIN sealed under it unreadable; a removal needs no free
// space. 0 once no key is there, or -1 (logged).
[[nodiscard]] int kzr_usim_pin_key_remove();
// While the card is asked for a PIN, the key is set aside (renamed, which needs no free space):
// no PIN sealed under it can be read until it is brought back. 0, or -1 (logged) with the key
// where it was (set aside) or still aside (brought back). Dropping the key set aside is final.
[[nodiscard]] int kzr_usim_pin_key_set_aside();
[[nodiscard]] int kzr_usim_pin_key_bring_back();
void kzr_usim_pin_key_drop_aside();
// The PIN of a sealed pin_code text under that key: 0, or -1 when it is none or does not open.
[[nodiscard]] int kzr_usim_pin_unseal(std::string_view sealed, const uint8_t* key, size_t key_len,
                                      char* pin, size_t size);
// The device-management service's number as shown: "+" in front of the UK forms.
std::string kzr_usim_msisdn_display(std::string_view number);
