// The charge module (module 15): battery, USB and AC charger state from the "charge" hardware
// module, its configuration files, and the battery summary the web interface shows.
#pragma once

#include <cstdint>

#include "charge_hw.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_modules/charge/kzr_charge_api.h"

// Items the module sends itself: the hardware module's events (1 battery, 2 USB, 3 AC) and the
// one refresh after start-up.
enum kzr_charge_self_ind : int32_t {
  KZR_CHG_EVENT_BATTERY = CHARGE_HW_EVENT_BATTERY,
  KZR_CHG_EVENT_USB = CHARGE_HW_EVENT_USB,
  KZR_CHG_EVENT_AC = CHARGE_HW_EVENT_AC,
  KZR_CHG_REFRESH = 16,
};

enum kzr_charge_act : int32_t { CHG_ACT_GET_CHARGE_INFO = 0 };
enum kzr_charge_param : int32_t {
  CHG_PARAM_STATE = 0,
  CHG_PARAM_CAPACITY = 1,
  CHG_PARAM_BARS = 2,
  CHG_PARAM_BATTERY_LEVEL = 3,
};

// The battery summary.
struct kzr_charge_power_info {
  int32_t state;  // 0 charging, 1 charged, 2 discharging, 3 unknown
  int32_t bars;   // 1 to 4
  int32_t capacity;
  int32_t standby_minutes;  // left in standby; while charging, to full
  int32_t active_minutes;   // left in use; while charging, to full
};

// The module's record and parameters (module thread only).
kzr_charge_info* kzr_charge_info_get();
kzr_charge_cfg_params* kzr_charge_cfg_get();

// Access to the hardware module: opened on first use and kept; -1 without it (tried again at the
// next call). The readers leave *out alone on failure.
kzr_charge_hal_device* kzr_charge_hal_get_device();
[[nodiscard]] int kzr_charge_hal_open();
[[nodiscard]] int kzr_charge_hal_read(int32_t field,
                                      int* out);  // field: a kzr_charge_info index 0..10
[[nodiscard]] int kzr_charge_hal_register_event_handler(charge_hw_event_cb cb);
[[nodiscard]] int kzr_charge_hal_set_config();

// The configuration files: reads the pointer and battery files and pushes the parameters.
[[nodiscard]] int kzr_charge_data_init();

// Updates: each reads its values and broadcasts the record when one changed (or, for the
// supplies, when forced). The event handler runs the update of one hardware event; -1 for an
// event it does not know.
void kzr_charge_data_update_battery_info();
void kzr_charge_data_update_usb_charge_info(int force);
void kzr_charge_data_update_ac_charge_info(int force);
[[nodiscard]] int kzr_charge_indication_event_handler(int32_t event);
// 0 with *out filled, -1 (out untouched) without a battery.
[[nodiscard]] int kzr_charge_data_get_power_info(kzr_charge_power_info* out);
[[nodiscard]] int kzr_charge_ext_get_charge_info(cmd_data* req, kzr_charge_info* ctx);
