// The charge module (module 15): battery, USB and AC charger state.
#pragma once

#include <cstdint>

enum kzr_charge_ind : int32_t {
  KZR_CHG_INFO_IND = 0,
  KZR_CHG_USB_CHANGED_IND = 1,
  KZR_CHG_AC_CHANGED_IND = 2,
};

// Payload of every charge indication: the whole record.
struct kzr_charge_info {
  int32_t status;
  int32_t present;
  int32_t current_now;  // µA
  int32_t voltage_now;  // µV
  int32_t capacity;     // %
  int32_t temp;         // °C
  int32_t health;
  int32_t usb_online;
  int32_t usb_current;  // µA
  int32_t ac_online;
  int32_t ac_current;   // µA
  int32_t poweroff_uv;  // µV
  int32_t reserved[3];
};
static_assert(sizeof(kzr_charge_info) == 60);
