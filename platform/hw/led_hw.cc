// The "led" module on a PC: the kernel's LED class files under the device root.
#include "led_hw.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "kzr_root.h"

namespace {

constexpr const char* kLedDir = "/sys/class/leds/";
constexpr const char* kLog = "/var/led_log";

std::mutex lock;
// The index is the LED id and also its bit in the bitmap; an empty name means that id has no files
// to write.
std::string names[LED_HW_IDS];

[[nodiscard]] int set_id_names(kzr_led_hal_device*, const char* const* list, int count) {
  if (!list || count < 0 || count > LED_HW_IDS) return -1;
  std::lock_guard<std::mutex> guard(lock);
  // The whole table is replaced: ids from count upward, and those with a null entry, lose their
  // earlier name.
  for (int i = 0; i < LED_HW_IDS; i++) names[i] = i < count && list[i] ? list[i] : "";
  return 0;
}

[[nodiscard]] int set_led_bitmap(kzr_led_hal_device*, uint32_t bitmap) {
  std::lock_guard<std::mutex> guard(lock);
  // With ids 0 to 2 named, bitmap 0x5 writes 255, 0 and 255.
  for (int i = 0; i < LED_HW_IDS; i++) {
    if (names[i].empty()) continue;
    std::ofstream(kzr_root_path(std::string(kLedDir) + names[i] + "/brightness"))
        << ((bitmap >> i) & 1 ? 255 : 0) << '\n';
  }
  char line[16];
  snprintf(line, sizeof line, "0x%x\n", bitmap);
  // Still under the lock, so the last line of the log matches the brightness files when calls
  // overlap.
  std::ofstream log(kzr_root_path(kLog), std::ios::app);
  log << line;
  // The result reports the log write only.
  return log.flush() ? 0 : -1;
}

[[nodiscard]] int close_device(hw_device_t*) { return 0; }

hw_module_methods_t led_methods;
hw_module_t led_module = {LED_HARDWARE_MODULE_ID, "LED class stand-in", &led_methods};
kzr_led_hal_device led_device = {{&led_module, close_device}, set_id_names, set_led_bitmap};

[[nodiscard]] int open_led(const hw_module_t*, const char*, hw_device_t** device) {
  if (!device) return -1;
  *device = &led_device.common;
  return 0;
}

}  // namespace

bool led_hw_present() { return access(kzr_root_path(kLedDir).c_str(), F_OK) == 0; }

hw_module_t* led_hw_module() {
  // Sets the open method before the module is handed out; it is null until then.
  led_methods.open = open_led;
  return &led_module;
}
