// The LED tests' scratch root: the LED class and power folders, the timers at a test's own
// speed, objects registered from a short description, and the "led" stand-in's log, which shows
// every bitmap written.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/led/kzr_led_object.h"
#include "kzr_timer.h"
#include "test_root.h"

using Lines = std::vector<std::string>;

// An object of one event; what is left out stays as a new object has it.
struct LedSpec {
  int32_t event;
  uint32_t mask;
  std::vector<uint32_t> values;
  std::vector<uint32_t> next = {};
  uint32_t on = 0;
  uint32_t off = 0;
  int32_t area = 0;
  uint8_t unread = 0;
  int32_t key = -1;
};

class LedRoot : public TestRoot {
 protected:
  // `time_scale` is the device time's speed: below 1 the timers move only through the test hook.
  explicit LedRoot(const char* time_scale) : time_scale_(time_scale) {}
  void SetUp() override {
    setenv("KZR_TIME_SCALE", time_scale_, 1);
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/sys/class/leds");
    std::filesystem::create_directories(root_ + "/sys/power");
    ASSERT_EQ(kzr_timer_init(), 0);
  }
  static kzr_led_object* Add(const LedSpec& s) {
    kzr_led_object* obj = kzr_led_object_new();
    obj->areaId = s.area;
    obj->mask = s.mask;
    obj->maxIndex = static_cast<int32_t>(s.values.size()) - 1;
    std::copy(s.values.begin(), s.values.end(), obj->value);
    std::copy(s.next.begin(), s.next.end(), obj->nextValue);
    obj->flashing_ms[0] = s.on;
    obj->flashing_ms[1] = s.off;
    obj->keyCode = s.key;
    obj->ledunreadsms = s.unread;
    EXPECT_EQ(kzr_led_event_register(s.event, obj), 0);
    return obj;
  }
  // The bitmaps written since the last call.
  Lines Written() {
    Lines lines;
    std::istringstream in(Slurp("/var/led_log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    Write("/var/led_log", "");
    return lines;
  }
  bool PoweredOff() {
    return Slurp("/var/host_actions").find("reboot 0x4321fedc") != std::string::npos;
  }

 private:
  const char* time_scale_;
};
