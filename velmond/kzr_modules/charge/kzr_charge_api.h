// What the charge module offers the rest of the daemon: its indications {MODULE_CHG, 0 battery,
// 1 USB, 2 AC}, each carrying the whole record as its subscribers read it, and start-up.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"

enum kzr_charge_ind : int32_t {
  KZR_CHG_INFO_IND = 0,         // battery values changed
  KZR_CHG_USB_CHANGED_IND = 1,  // USB values changed, or the refresh
  KZR_CHG_AC_CHANGED_IND = 2,   // AC values changed, or the refresh
  KZR_CHG_IND_COUNT = 3,
};

// Payload of every charge indication: the whole record.
struct kzr_charge_info {
  int32_t status;  // 1 charging, 2 discharging, 3 not charging, 4 full, else unknown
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

// Start-up.
[[nodiscard]] int kzr_charge_thread_early_init();
[[nodiscard]] int kzr_charge_thread_init();
const kzr_oem_module* kzr_charge_module_record();
