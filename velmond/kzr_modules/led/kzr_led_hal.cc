// The LED module's way to the "led" hardware module: opened on first use and kept.
#include <mutex>

#include "kzr_modules/led/kzr_led.h"

namespace {

std::mutex hal_lock;
kzr_led_hal_device* kept_device;

}  // namespace

kzr_led_hal_device* kzr_led_hal_get_device() {
  std::lock_guard<std::mutex> lock(hal_lock);
  if (kept_device) return kept_device;
  const hw_module_t* module = nullptr;
  if (hw_get_module(LED_HARDWARE_MODULE_ID, &module) < 0 || !module) return nullptr;
  hw_device_t* device = nullptr;
  if (module->methods->open(module, LED_HARDWARE_MODULE_ID, &device) < 0 || !device) return nullptr;
  kept_device = reinterpret_cast<kzr_led_hal_device*>(device);
  return kept_device;
}

int kzr_led_hal_set_leds(uint32_t bitmap) {
  kzr_led_hal_device* dev = kzr_led_hal_get_device();
  return dev && dev->set_led_bitmap ? dev->set_led_bitmap(dev, bitmap) : -1;
}
