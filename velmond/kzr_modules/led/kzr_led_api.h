// What the LED module offers the rest of the daemon: start-up and the test mode the factory
// diagnostics switch.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"

// Start-up.
[[nodiscard]] int kzr_led_thread_early_init();
[[nodiscard]] int kzr_led_thread_init();
const kzr_oem_module* kzr_led_module_record();

// The factory test mode: while it is on, the LEDs show only what the test sets.
[[nodiscard]] int kzr_led_buffer_set_test_mode(uint8_t on);
