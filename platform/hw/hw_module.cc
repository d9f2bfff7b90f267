#include "hw_module.h"

#include <cstring>

#include "charge_hw.h"
#include "led_hw.h"

// The modules this PC offers, each present only when its files exist under the device root.
int hw_get_module(const char* id, const hw_module_t** module) {
  if (!id || !module) return -1;
  if (strcmp(id, CHARGE_HARDWARE_MODULE_ID) == 0 && charge_hw_present()) {
    *module = charge_hw_module();
    return 0;
  }
  if (strcmp(id, LED_HARDWARE_MODULE_ID) == 0 && led_hw_present()) {
    *module = led_hw_module();
    return 0;
  }
  return -1;
}
