// The LED module (module 20): the LED buffer that decides what reaches the "led" hardware module,
// the wake lock kept while LEDs are lit, and the delayed power-off. Start-up does not start it.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_modules/led/kzr_led_api.h"
#include "led_hw.h"

enum kzr_led_ind : int32_t {
  KZR_LED_SYNC_IND = 1,  // the LED object whose area timer expired
  KZR_LED_IND_COUNT = 2,
  // Sent to the LED thread alone, never published: the unread-SMS timer expired.
  KZR_LED_SMS_TIMER_DIRECT = KZR_LED_IND_COUNT,
};

// Publishes an indication of the LED module; the result of the publication.
void kzr_led_indication_send(int32_t ind_id, void* data, uint32_t len);

// Power management. 0 holds the LED wake lock, 1 releases it; autosleep is set up first.
[[nodiscard]] int kzr_led_init_autosleep();
[[nodiscard]] int kzr_led_change_wakeup_source(uint32_t state);
// Powers the device off after ms milliseconds (0: at once).
[[nodiscard]] int kzr_led_indication_delay_shutdown(uint32_t ms);

// The "led" hardware module, opened on first use and kept; -1 without it (tried again next time).
kzr_led_hal_device* kzr_led_hal_get_device();
[[nodiscard]] int kzr_led_hal_set_leds(uint32_t bitmap);

// The LED buffer: merges of the LED objects, and the states that decide what is written out.
// Those that write the LEDs answer whether the write (and the wake source it needs) worked; the
// setters of a state alone cannot fail.
[[nodiscard]] int kzr_led_buffer_update(uint32_t value, uint32_t mask);
[[nodiscard]] int kzr_led_buffer_update_6S(uint32_t value,
                                           uint32_t mask);  // still shown after power-off
[[nodiscard]] int kzr_led_buffer_flush();
[[nodiscard]] int kzr_led_buffer_flush_6S();
[[nodiscard]] int kzr_led_buffer_set_stub(
    uint32_t bitmap);  // written as it is, whatever the states
[[nodiscard]] int kzr_led_buffer_set_standby(uint8_t on);
[[nodiscard]] int kzr_led_buffer_set_auto_standby(uint8_t start);
void kzr_led_buffer_set_standby_mask(uint32_t value, uint32_t mask);
void kzr_led_buffer_clear_standby_mask(uint32_t mask);
[[nodiscard]] int kzr_led_buffer_set_power_saving_enable(uint8_t enabled);
void kzr_led_buffer_set_auto_standby_ms(uint32_t ms);
uint8_t kzr_led_buffer_get_standby();
uint8_t kzr_led_buffer_get_power_saving();
void kzr_led_buffer_set_power_saving(uint8_t on);
void kzr_led_buffer_set_poweroff(uint8_t on);
void kzr_led_buffer_save();
void kzr_led_buffer_restore();
void kzr_led_buffer_set_wifi_on(uint8_t on);
uint8_t kzr_led_buffer_get_wifi_on();
void kzr_led_buffer_set_charging(uint8_t on);
uint8_t kzr_led_buffer_get_charging();
// The bitmap the buffer holds (for the engine and tests).
uint32_t kzr_led_buffer_get();
