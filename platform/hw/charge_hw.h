// The "charge" hardware module: battery and charger values, change events and the charging
// parameters. On a PC it reads "/sys/class/power_supply/{battery,usb,ac}/" under the device root,
// raises an event when a file there is written, and writes the pushed parameters to
// "/var/charge_config" under the root.
#pragma once

#include <cstdint>

#include "hw_module.h"

constexpr const char* CHARGE_HARDWARE_MODULE_ID = "charge";

// Events raised to the callback.
enum charge_hw_event : int32_t {
  CHARGE_HW_EVENT_BATTERY = 1,
  CHARGE_HW_EVENT_USB = 2,
  CHARGE_HW_EVENT_AC = 3,
};

struct kzr_charge_capacity_item {
  int32_t capacity;  // percent
  int32_t vmin;
  int32_t vmax;
  int32_t offset;
  int32_t hysteresis;
};

struct kzr_charge_ntc_item {
  int32_t temperature;  // degrees Celsius
  int32_t vntc;
};

// The charging parameters handed to the module; it keeps the pointer and the tables.
struct kzr_charge_cfg_params {
  int32_t debug_mode;
  int32_t test_mode;
  int32_t disable_charging;
  int32_t capacity_changed_margin;
  int32_t precharge;  // mV
  int32_t poweron;
  int32_t poweroff;
  int32_t low_voltage;
  int32_t high_voltage;
  int32_t resume_charge;
  int32_t charge_done;
  int32_t poweroff_low_temp;  // degrees Celsius
  int32_t disable_charge_low_temp;
  int32_t reserved1;
  int32_t reserved2;
  int32_t disable_charge_high_temp;
  int32_t poweroff_high_temp;
  int32_t temp_changed_margin;
  int32_t vref;
  int32_t vref_calib;
  kzr_charge_ntc_item* ntc_items;
  int32_t ntc_item_count;
  kzr_charge_capacity_item* capacity_items;
  int32_t capacity_item_count;
  int32_t rated_capacity;  // mAh
  int32_t max_vbat;
  int32_t max_ibat;
  int32_t charging_monitor_period;
  int32_t discharging_monitor_period;
  int32_t standby_current;  // mA
  int32_t active_user_current;
};

typedef int (*charge_hw_event_cb)(void* context, int32_t event);
typedef int (*charge_hw_get_fn)(struct kzr_charge_hal_device* dev, const char* supply, int* out);

// The opened device, in the order of its operations. Every operation returns 0 when it wrote its
// value (or took the request).
struct kzr_charge_hal_device {
  hw_device_t common;
  charge_hw_get_fn get_status;  // 1 charging, 2 discharging, 3 not charging, 4 full, 0 unknown
  charge_hw_get_fn get_present;
  charge_hw_get_fn get_voltage;   // µV
  charge_hw_get_fn get_capacity;  // percent
  charge_hw_get_fn get_current;   // µA
  charge_hw_get_fn get_health;
  charge_hw_get_fn get_temp;           // degrees Celsius
  charge_hw_get_fn get_online;         // "usb" or "ac"
  charge_hw_get_fn get_input_current;  // "usb" or "ac", µA
  int (*set_event_callback)(kzr_charge_hal_device* dev, charge_hw_event_cb cb, void* user);
  int (*set_config)(kzr_charge_hal_device* dev, const kzr_charge_cfg_params* params);
};

// For the module table: whether the power-supply folder exists under the root, and the module.
[[nodiscard]] bool charge_hw_present();
hw_module_t* charge_hw_module();
