// The LED special events in-process: key, charger-adapter and battery-dead objects processed by
// the test, their animations and the power-off freeze seen in the "led" stand-in's log. Device
// time runs 1000 times faster, so the one-second animation steps take a millisecond.
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "led_test_root.h"
#include "test_module.h"

namespace {

// Far beyond any test: an auto-standby delay that never expires while the test runs.
constexpr uint32_t kNeverMs = 0xf0000000;

class LedEventActions : public LedRoot {
 protected:
  LedEventActions() : LedRoot("1000") {}
  static kzr_led_object* Add(int32_t event, int32_t key, std::vector<uint32_t> values,
                             uint32_t on = 0) {
    return LedRoot::Add({.event = event, .mask = 0xff, .values = values, .on = on, .key = key});
  }
  static int Key(int32_t event, int32_t code) {
    kzr_led_event_params p;
    p.key_code = code;
    return kzr_led_object_event_process(event, &p);
  }
  // Whether an ordinary update still reaches the LEDs.
  bool Frozen() {
    Written();
    EXPECT_EQ(kzr_led_buffer_update(0xff, 0xff), 0);
    return Written().empty();
  }
};

TEST_F(LedEventActions, ForcedLongPressWalksEveryValueFastThenFreezes) {
  Add(E_KZR_LED_EVENT_KEY_LONG, 1, {0x1, 0x2, 0x3, 0x4})->forceflush = 1;
  ASSERT_EQ(kzr_led_buffer_set_standby(1), 0);
  Written();
  ASSERT_EQ(Key(E_KZR_LED_EVENT_KEY_LONG, 1), 0);
  // In standby the walk is masked out; then standby ends and the last value shows.
  EXPECT_EQ(Written(), (Lines{"0x0", "0x0", "0x0", "0x0", "0x4"}));
  EXPECT_EQ(kzr_led_buffer_get(), 0x4u);
  EXPECT_EQ(kzr_led_buffer_get_standby(), 0);
  EXPECT_TRUE(Frozen());
}

TEST_F(LedEventActions, LongPressWalksFromTheKeyCodeThenFreezes) {
  Add(E_KZR_LED_EVENT_KEY_LONG, 1, {0x1, 0x2, 0x3, 0x4});
  ASSERT_EQ(Key(E_KZR_LED_EVENT_KEY_LONG, 1), 0);
  EXPECT_EQ(Written(), (Lines{"0x2", "0x3", "0x4", "0x4"}));  // the last once more: standby left
  // Frozen: only the fast write still reaches the LEDs.
  ASSERT_EQ(kzr_led_buffer_update_6S(0x10, 0x10), 0);
  EXPECT_EQ(Written(), Lines{"0x14"});
  EXPECT_TRUE(Frozen());
}

TEST_F(LedEventActions, SixSecondPressShowsTheLastValuesWithoutFreezing) {
  Add(E_KZR_LED_EVENT_KEY_LONG_6S, 5, {0x1, 0x2, 0x3});
  ASSERT_EQ(Key(E_KZR_LED_EVENT_KEY_LONG_6S, 5), 0);
  EXPECT_EQ(Written(), Lines{"0x3"});
  EXPECT_FALSE(Frozen());
}

TEST_F(LedEventActions, KeyCodeMismatchChangesNothing) {
  kzr_led_object* obj = Add(E_KZR_LED_EVENT_KEY_SHORT, 2, {0x1}, kNeverMs);
  obj->ledAutoStandby = 1;
  EXPECT_EQ(kzr_led_object_special_event_handler(obj, 3), -1);
  EXPECT_EQ(Key(E_KZR_LED_EVENT_KEY_SHORT, -1), 0);  // logged, processing goes on
  EXPECT_EQ(Written(), Lines{});
  EXPECT_EQ(kzr_led_buffer_get_standby(), 0);
  EXPECT_EQ(obj->index, -1);
}

TEST_F(LedEventActions, ShortPressOfTheStandbyKeyTogglesStandby) {
  kzr_led_object* obj = Add(E_KZR_LED_EVENT_KEY_SHORT, 2, {0x1}, kNeverMs);
  obj->ledAutoStandby = 1;
  obj->mask = 0x4;
  ASSERT_EQ(kzr_led_buffer_update(0x5, 0xff), 0);
  Written();
  ASSERT_EQ(Key(E_KZR_LED_EVENT_KEY_SHORT, 2), 0);
  EXPECT_EQ(kzr_led_buffer_get_standby(), 1);
  EXPECT_EQ(Written(), Lines{"0x4"});  // the key's mask stays lit in standby
  ASSERT_EQ(Key(E_KZR_LED_EVENT_KEY_SHORT, 2), 0);
  EXPECT_EQ(kzr_led_buffer_get_standby(), 0);
  EXPECT_EQ(Written(), Lines{"0x5"});
}

TEST_F(LedEventActions, AdapterShowsWifiAndChargingAndLeavesStandby) {
  Add(E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT, -1, {0x80})->ledAutoStandby = 1;
  ASSERT_EQ(kzr_led_buffer_update(0x1000, 0xffffffff), 0);
  kzr_led_buffer_set_wifi_on(1);
  kzr_led_buffer_set_charging(1);
  ASSERT_EQ(kzr_led_buffer_set_standby(1), 0);
  kzr_led_event_params p;
  p.adapter_plugged = 1;
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT, &p), 0);
  EXPECT_EQ(kzr_led_buffer_get(), 0x2002u);  // bit 1 and bit 13 set, bit 12 cleared
  EXPECT_EQ(kzr_led_buffer_get_standby(), 0);
}

TEST_F(LedEventActions, BatteryDeadArmsTheShutdownThenWalksAndFreezes) {
  FILE* log = fopen(kzr_root_path("/data/led.log").c_str(), "w");
  ASSERT_NE(log, nullptr);
  kzr_oem_log_set_file(log);
  Add(E_KZR_LED_EVENT_BATTERY_DEAD, -1, {0x1, 0x2, 0x3, 0x4, 0x5}, 5000)->ledPowerOff = 1;
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_BATTERY_DEAD, nullptr), 0);
  kzr_oem_log_set_file(nullptr);
  fclose(log);
  EXPECT_EQ(Written(), (Lines{"0x1", "0x2", "0x3", "0x4", "0x5", "0x5"}));
  std::string text = Slurp("/data/led.log");
  size_t armed = text.find("Device will shutdown after 5000mS");
  size_t walk = text.find("set=0x1, mask=0xff");
  ASSERT_NE(armed, std::string::npos);
  ASSERT_NE(walk, std::string::npos);
  EXPECT_LT(armed, walk);
  EXPECT_TRUE(eventually([this] { return PoweredOff(); }));
  EXPECT_TRUE(Frozen());
}

TEST_F(LedEventActions, BatteryDeadWithoutDelayPowersOffBeforeTheWalk) {
  kzr_led_object* obj = Add(E_KZR_LED_EVENT_BATTERY_DEAD, -1, {0x1, 0x2}, 0);
  obj->ledPowerOff = 1;
  obj->mask = 0x3;
  // Powered off at once, not by a timer; the walk still runs.
  ASSERT_EQ(kzr_led_object_special_event_handler(obj, 0), 0);
  EXPECT_TRUE(PoweredOff());
  EXPECT_EQ(Written(), (Lines{"0x1", "0x2", "0x2"}));
}

}  // namespace
