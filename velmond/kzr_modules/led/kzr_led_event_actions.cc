// The LED events that do more than show a value: the charger adapter, the battery-dead pattern
// and the keys drive standby, run the short animations after which the LEDs stay frozen, and can
// power the device off.
#include <algorithm>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/led/kzr_led_object.h"
#include "kzr_time.h"

namespace {

constexpr uint32_t kWifiBit = 0x2;
constexpr uint32_t kChargingValue = 0x2000;  // bit 13 on, bit 12 off
constexpr uint32_t kChargingMask = 0x3000;
constexpr uint32_t kPowerOffStandbyMask = 0x301e;  // these LEDs show the power-off walk in standby
constexpr uint32_t kSlowStepMs = 1000;
constexpr uint32_t kFastStepMs = 150;

[[nodiscard]] bool is_key(int32_t event) {
  return event >= E_KZR_LED_EVENT_KEY_PRESSED && event <= E_KZR_LED_EVENT_KEY_LONG_6S;
}

// The first failure of two steps that both run.
[[nodiscard]] int first_failure(int a, int b) { return a != 0 ? a : b; }

// The Wi-Fi and charging LEDs as the buffer's flags say, after standby changed what shows.
[[nodiscard]] int refresh_wifi_and_charging() {
  int wifi = kzr_led_buffer_get_wifi_on() ? kzr_led_buffer_update(kWifiBit, kWifiBit) : 0;
  int charging =
      kzr_led_buffer_get_charging() ? kzr_led_buffer_update(kChargingValue, kChargingMask) : 0;
  return first_failure(wifi, charging);
}

[[nodiscard]] int toggle_standby(uint8_t was) {
  return kzr_led_buffer_set_standby(was == 0 ? 1 : 0);
}

// The key's standby delay and the LEDs it keeps lit in standby.
void arm_auto_standby(const kzr_led_object* self) {
  kzr_led_buffer_set_auto_standby_ms(self->flashing_ms[0]);
  kzr_led_buffer_set_standby_mask(self->mask, self->mask);
}

// Written even after the power-off freeze; a step that fails does not stop the walk, and fails it.
[[nodiscard]] int fast_animation(const kzr_led_object* self, int32_t from) {
  int rc = 0;
  for (int32_t i = from; i <= self->maxIndex; i++) {
    rc = first_failure(rc, kzr_led_buffer_update_6S(self->value[i], self->mask));
    kzr_time_sleep_ms(kFastStepMs);
  }
  return rc;
}

// The power-off walk: one value a second from the current index, then frozen in the last one.
[[nodiscard]] int slow_animation(const kzr_led_object* self) {
  kzr_led_buffer_set_standby_mask(kPowerOffStandbyMask, kPowerOffStandbyMask);
  int rc = 0;
  for (int32_t i = self->index; i <= self->maxIndex; i++) {
    rc = first_failure(rc, kzr_led_buffer_update(self->value[i], self->mask));
    kzr_time_sleep_ms(kSlowStepMs);
  }
  rc = first_failure(rc, kzr_led_buffer_set_standby(0));
  kzr_led_buffer_set_poweroff(1);
  return rc;
}

}  // namespace

int kzr_led_object_special_event_handler(kzr_led_object* self, int32_t index) {
  uint8_t saving = kzr_led_buffer_get_power_saving();
  if (!self) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid!");
    return -1;
  }
  const int32_t event = self->event_id;
  if (is_key(event) && index != self->keyCode) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Key code is not matching(input=%d, expect=%d)", index,
                self->keyCode);
    return -1;
  }
  // A negative index (key code -1) starts a walk at the first value, never before the list.
  const int32_t from = std::clamp(index, 0, self->maxIndex);
  int rc = 0;
  bool slow = false;
  switch (event) {
    case E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT:
      rc = refresh_wifi_and_charging();
      if (self->ledAutoStandby) rc = first_failure(rc, kzr_led_buffer_set_standby(0));
      break;
    case E_KZR_LED_EVENT_BATTERY_DEAD:
      // Armed first, so the delay counts from the start of the walk.
      if (self->ledPowerOff) rc = kzr_led_indication_delay_shutdown(self->flashing_ms[0]);
      self->index = index;
      slow = true;
      break;
    case E_KZR_LED_EVENT_KEY_PRESSED:
      if (!self->ledAutoStandby) break;
      arm_auto_standby(self);
      if (index == KZR_LED_KEY_STANDBY) {
        uint8_t was = kzr_led_buffer_get_standby();
        rc = refresh_wifi_and_charging();
        rc = first_failure(rc, toggle_standby(was));
      }
      break;
    case E_KZR_LED_EVENT_KEY_SHORT:
      if (!self->ledAutoStandby) {
        if (saving) rc = kzr_led_buffer_set_standby(0);
        break;
      }
      arm_auto_standby(self);
      {
        uint8_t was = kzr_led_buffer_get_standby();
        if (index != KZR_LED_KEY_STANDBY) rc = refresh_wifi_and_charging();
        rc = first_failure(rc, toggle_standby(was));
      }
      break;
    case E_KZR_LED_EVENT_KEY_LONG:
      if (self->forceflush) {
        self->index = 0;
        rc = fast_animation(self, 0);
        rc = first_failure(rc, kzr_led_buffer_set_standby(0));
        kzr_led_buffer_set_poweroff(1);
        return rc;
      }
      self->index = index;
      slow = true;
      break;
    case E_KZR_LED_EVENT_KEY_LONG_2S:
      self->index = index;
      slow = true;
      break;
    case E_KZR_LED_EVENT_KEY_LONG_6S:
      self->index = from;
      return fast_animation(self, from);
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "event[%d] don't need be handled!", event);
      break;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "self->forceflush=%d", self->forceflush);
  self->index = std::clamp(self->index, 0, self->maxIndex);
  return first_failure(rc, slow ? slow_animation(self) : 0);
}
