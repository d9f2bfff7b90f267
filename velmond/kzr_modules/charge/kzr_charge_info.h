// The charge module's indications {MODULE_CHG, 0 battery, 1 USB, 2 AC}: every one carries the
// whole record, as its subscribers read it.
#pragma once

#include <cstdint>

enum kzr_charge_ind : int32_t {
  KZR_CHARGE_BATTERY_IND = 0,
  KZR_CHARGE_USB_IND = 1,
  KZR_CHARGE_AC_IND = 2,
};

struct kzr_charge_info {
  int32_t status;
  int32_t present;
  int32_t current_now;  // uA
  int32_t voltage_now;  // uV
  int32_t capacity;     // percent
  int32_t temp;         // degrees C
  int32_t health;
  int32_t usb_online;
  int32_t usb_current;  // uA
  int32_t ac_online;
  int32_t ac_current;   // uA
  int32_t poweroff_uv;  // uV
  int32_t reserved[3];
};
static_assert(sizeof(kzr_charge_info) == 60);
