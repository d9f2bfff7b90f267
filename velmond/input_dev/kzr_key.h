// The key module (module 17): key events published as {17, 0}.
#pragma once

#include <cstdint>

#include "input_dev/kzr_input.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"

enum kzr_key_type : int32_t {
  E_KZR_KEY_TYPE_NONE = 0,
  E_KZR_KEY_TYPE_POWER = 1,
  E_KZR_KEY_TYPE_WPS = 2,
  E_KZR_KEY_TYPE_RESET = 3,
  E_KZR_KEY_TYPE_MENU = 4,
  E_KZR_KEY_TYPE_COMPOSITE = 5,  // power and WPS together
};

enum kzr_key_press_type : int32_t {
  E_KZR_KEY_PRESS_SHORT = 0,
  E_KZR_KEY_PRESS_LONG = 1,
  E_KZR_KEY_PRESS_DOWN = 2,
  E_KZR_KEY_PRESS_FIRST_STAGE = 3,
  E_KZR_KEY_PRESS_LONG_RELEASE = 4,  // released between the two stages of a staged press
  E_KZR_KEY_PRESS_SECOND_STAGE = 5,
};

enum kzr_key_ind : int32_t {
  KZR_KEY_EVENT_IND = 0,    // kzr_key_event, published
  KZR_KEY_TIMEOUT_IND = 1,  // i32 key type whose timer expired, sent to the module itself
};

// Payload of {MODULE_KEY, KZR_KEY_EVENT_IND}.
struct kzr_key_event {
  int32_t key_type;
  int32_t press_type;
};
static_assert(sizeof(kzr_key_event) == 8);

// The `Key` settings: the input codes of the four keys and the press thresholds.
struct kzr_key_setting {
  uint16_t Power_key_code;
  uint16_t WPS_key_code;
  uint16_t Reset_key_code;  // 0: none
  uint16_t Menu_key_code;   // 0: none
  int32_t PressLongUsec;
  int32_t PressShortUsec;
  int32_t PressComLongUsec;
  int32_t PressComShortUsec;  // kept, not used by press detection
  int32_t KzrPresstimer;      // 0 plain long press; else seconds from the first stage to the second
};
enum kzr_key_setting_col : int32_t {
  KEY_CFG_POWER_CODE = 0,
  KEY_CFG_WPS_CODE = 1,
  KEY_CFG_RESET_CODE = 2,
  KEY_CFG_MENU_CODE = 3,
  KEY_CFG_PRESS_LONG = 4,
  KEY_CFG_PRESS_SHORT = 5,
  KEY_CFG_PRESS_COM_LONG = 6,
  KEY_CFG_PRESS_COM_SHORT = 7,
  KEY_CFG_PRESS_TIMER = 8,
};
extern const kzr_settings_table kzr_key_setting_table;

// One key's state: down while `pressed` is 1, timed from its press record.
struct kzr_key_status {
  int32_t key_type;
  int32_t sec;
  int32_t usec;
  int32_t pressed;
};

[[nodiscard]] int kzr_oem_key_early_init();
[[nodiscard]] int kzr_oem_key_init();
const kzr_oem_module* kzr_key_module_record();

// The settings in force (the defaults until the module's thread has loaded them).
kzr_key_setting* kzr_key_setting_get();
// The key type of an input code: the first of power, WPS, reset, menu whose code matches; 0 none.
[[nodiscard]] int32_t kzr_key_type_of_code(uint16_t code);
// The slot of the six-slot event ring the next key event is written to.
uint8_t kzr_key_ring_next_slot();

// Publishes {17, 0} with the event; the result of the hub.
void kzr_oem_key_ind_notify(int32_t key_type, int32_t press_type);

// Press detection: one forwarded key record, the press state machine (the press type, or -1 when
// no event follows; *key_type always set), the handling of a result, and the time-out row.
void kzr_key_process_event(const kzr_input_event* ev);
[[nodiscard]] int32_t kzr_process_key_event(const kzr_input_event* ev, int32_t* key_type);
void kzr_key_result_handle(int32_t key_type, int32_t press_type);
[[nodiscard]] int kzr_oem_key_time_out_ind_handler(ind_data* ind, kzr_key_setting* ctx);
// Clears every key's state and disarms the key timer (module start).
void kzr_key_press_reset();

// Factory key test: while the mode is 1 key presses only add bits to the result (1 power, 2 WPS,
// reset or menu). A code of 0 clears the result.
void kzr_diag_key_test_mode_set(uint8_t mode);
[[nodiscard]] bool kzr_diag_key_test_mode_on();
uint8_t kzr_diag_key_mmi_res_get();
void kzr_diag_key_mmi_res_set(uint16_t code);
void kzr_diag_test_proc(uint16_t code, int32_t value);
