// The "led" hardware module: the names of LED ids 0 to 21 and the bitmap they show. On a PC it
// writes each named LED's brightness (255 or 0) to "/sys/class/leds/<name>/brightness" under the
// root and appends every bitmap to "/var/led_log", so tests read what the LEDs show.
#pragma once

#include <cstdint>

#include "hw_module.h"

constexpr const char* LED_HARDWARE_MODULE_ID = "led";
constexpr int LED_HW_IDS = 22;

struct kzr_led_hal_device {
  hw_device_t common;
  int (*set_id_names)(kzr_led_hal_device* dev, const char* const* names, int count);
  int (*set_led_bitmap)(kzr_led_hal_device* dev, uint32_t bitmap);
};

// For the module table: whether "/sys/class/leds/" exists under the root, and the module.
[[nodiscard]] bool led_hw_present();
hw_module_t* led_hw_module();
