// The LED event engine in-process: objects registered by the test, events processed by the test,
// the LED module's thread running the flashing and the unread-SMS timer, and the "led" stand-in's
// log showing every bitmap written. Timers move only through the test hook.
#include <string>
#include <vector>

#include "kzr_timer.h"
#include "led_test_root.h"
#include "test_module.h"

namespace {

// Registers LED objects by hand, sends events through the engine and compares the bitmaps that
// reach the LEDs. An event's parameters become an index, the index picks a value of the object,
// and that value is merged into the shared buffer under the object's mask, so bits of earlier
// events stay set. Tests with timers call StartThread first, because an expiry is served on the
// LED thread, and then move time with Advance. Written() hands over the lines logged since its
// last call, so the order of the calls matters.
class LedEngine : public LedRoot {
 protected:
  LedEngine() : LedRoot("0.001") {}
  static void StartThread() {
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_led_thread_early_init(), 0);
    ASSERT_EQ(kzr_led_thread_init(), 0);
  }
  // Moves the timers on and waits until the LED thread has served what their expiry sent it.
  static void Advance(uint32_t ms) {
    // Split so that the nanoseconds fit in 32 bits: 300000 ms becomes 300 s and 0 ns, while 300 ms
    // becomes 0 s and 300000000 ns.
    ASSERT_EQ(kzr_timer_test_advance(ms / 1000, (ms % 1000) * 1000000u), 0);
    // The timer thread just publishes the expiry. Without this wait the log could be read before
    // the LED thread has written the new phase.
    ASSERT_TRUE(test_module_barrier(MODULE_LED));
  }
};

TEST_F(LedEngine, EventsWithoutObjectsAndOutOfRange) {
  kzr_led_event_params p = {};
  EXPECT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_FULL, &p), 0);
  EXPECT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_MAX, &p), -1);
  EXPECT_EQ(kzr_led_object_event_process(-1, nullptr), -1);
  kzr_led_object* obj = kzr_led_object_new();
  // A refused object is not taken over by the engine, so the test still owns it and frees it.
  EXPECT_EQ(kzr_led_event_register(E_KZR_LED_EVENT_MAX, obj), -1);
  kzr_led_object_free(obj);
  EXPECT_EQ(Written(), Lines{});
}

TEST_F(LedEngine, SeventeenthObjectOfAnEventIsRefused) {
  for (int i = 0; i < KZR_LED_EVENT_OBJECTS; i++) Add({E_KZR_LED_EVENT_SMS_FULL, 0x1, {0x1}});
  kzr_led_object* extra = kzr_led_object_new();
  EXPECT_EQ(kzr_led_event_register(E_KZR_LED_EVENT_SMS_FULL, extra), -1);
  kzr_led_object_free(extra);
}

TEST_F(LedEngine, ParametersBecomeIndexes) {
  struct Case {
    const char* what;
    int32_t event;
    kzr_led_event_params p;
    int32_t index;
  } cases[] = {
      {"signal 0", E_KZR_LED_EVENT_SIGNAL_LEVEL_CHANGED, {.sig_level = 0}, 1},
      {"signal 1", E_KZR_LED_EVENT_SIGNAL_NONE, {.sig_level = 1}, 2},
      {"signal 6", E_KZR_LED_EVENT_SIGNAL_LEVEL_CHANGED, {.sig_level = 6}, 2},
      {"signal 7", E_KZR_LED_EVENT_SIGNAL_LEVEL_CHANGED, {.sig_level = 7}, 0},
      {"signal -1", E_KZR_LED_EVENT_SIGNAL_LEVEL_CHANGED, {.sig_level = -1}, 0},
      {"2G", E_KZR_LED_EVENT_NET_CONNECTED, {.nw_type = 9}, 0},
      {"3G", E_KZR_LED_EVENT_NET_REGISTED, {.nw_type = 12}, 1},
      {"LTE", E_KZR_LED_EVENT_NET_UNREGISTED, {.nw_type = 14}, 2},
      {"unknown type", E_KZR_LED_EVENT_NET_INVALID_SIM, {.nw_type = 15}, 0},
      {"clients", E_KZR_LED_EVENT_WIFI_CONNECTED_CLIENT_CHANGED, {.wifi_client_num = 3}, 3},
      {"adapter out", E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT, {.adapter_plugged = 0}, 1},
      {"adapter in", E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT, {.adapter_plugged = 1}, 0},
      {"key", E_KZR_LED_EVENT_KEY_LONG_6S, {.key_code = 5}, 5},
      {"other events", E_KZR_LED_EVENT_WIFI_WPS, {.sig_level = 3, .nw_type = 14}, 0},
  };
  // The mapping is called directly, so no object is needed. Signal 0 gives 1, 1 and 6 give 2, and
  // the values outside give 0. The adapter is inverted: unplugged is 1, plugged is 0. Client
  // numbers and key codes pass through unchanged, to be held inside the value list later.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kzr_led_object_parse_parameters(c.event, &c.p), c.index);
  }
  EXPECT_EQ(kzr_led_object_parse_parameters(E_KZR_LED_EVENT_SIGNAL_NONE, nullptr), 0);
}

TEST_F(LedEngine, BatteryStepsFollowTheRegisteredObjects) {
  EXPECT_EQ(kzr_led_object_battery_capacity_to_index(79, false), 3);  // 25 before any object
  Add({E_KZR_LED_EVENT_BATTERY_CHARGING, 0x7, {0x0, 0x1, 0x2, 0x3, 0x4}});
  kzr_led_event_params p = {.capacity = 100};
  // Five values make four steps of 100 / 4 = 25, so capacity 100 has index 4 and shows 0x4. That
  // is why 24 still gives 0 below and 25 gives 1.
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_BATTERY_CHARGING, &p), 0);
  EXPECT_EQ(Written(), Lines{"0x4"});
  EXPECT_EQ(kzr_led_object_battery_capacity_to_index(24, true), 0);
  EXPECT_EQ(kzr_led_object_battery_capacity_to_index(25, true), 1);
  EXPECT_EQ(kzr_led_buffer_get_charging(), 1);

  // Nine values make eight steps, and 100 / 8 is cut to 12. The object registered last sets the
  // step, so 24 moves from index 0 to 24 / 12 = 2.
  Add({E_KZR_LED_EVENT_BATTERY_CHARGING, 0x7, std::vector<uint32_t>(9, 0)});
  EXPECT_EQ(kzr_led_object_battery_capacity_to_index(24, true), 2);  // steps of 12
  Add({E_KZR_LED_EVENT_BATTERY_DISCHARGING, 0x7, {0x0, 0x1}});
  // With two values the discharging index changes at 80, not at 100.
  EXPECT_EQ(kzr_led_object_battery_capacity_to_index(79, false), 0);
  EXPECT_EQ(kzr_led_object_battery_capacity_to_index(80, false), 1);
}

TEST_F(LedEngine, IndexIsHeldInsideTheValueList) {
  Add({E_KZR_LED_EVENT_WIFI_CONNECTED_CLIENT_CHANGED, 0xf, {0x1, 0x2, 0x4}});
  // The mask covers all the values, so each write replaces the one before and shows the chosen
  // value alone.
  for (int32_t clients : {9, -3, 1}) {
    kzr_led_event_params p = {.wifi_client_num = clients};
    ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_WIFI_CONNECTED_CLIENT_CHANGED, &p), 0);
  }
  // Above the list: the last value; negative: the first, never what lies before the list.
  EXPECT_EQ(Written(), (Lines{"0x4", "0x1", "0x2"}));
}

TEST_F(LedEngine, FlashingAlternatesUntilAnotherObjectOfTheAreaStopsIt) {
  StartThread();
  Add({E_KZR_LED_EVENT_NET_UNREGISTED, 0x1, {0x1}, {0x0}, 300, 700});
  Add({E_KZR_LED_EVENT_NET_INVALID_SIM, 0x2, {0x2}});
  kzr_led_event_params p = {.nw_type = 9};
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_NET_UNREGISTED, &p), 0);
  Advance(300);
  Advance(700);
  Advance(300);
  EXPECT_EQ(Written(), (Lines{"0x1", "0x0", "0x1", "0x0"}));

  // On time 0 in the same area: the flashing ends, the object shows its own value.
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_NET_INVALID_SIM, &p), 0);
  EXPECT_EQ(kzr_led_object_is_area_timer_started(
                kzr_led_event_objects(E_KZR_LED_EVENT_NET_INVALID_SIM)[0]),
            0);
  // Far longer than both phases together: a timer still running would add further lines after 0x2.
  Advance(10000);
  EXPECT_EQ(Written(), Lines{"0x2"});
}

// Wi-Fi on and charging show steady while the LEDs are awake and flash only in standby.
class LedEngineSteady : public LedEngine, public ::testing::WithParamInterface<int32_t> {};

TEST_P(LedEngineSteady, FlashesOnlyInStandby) {
  StartThread();
  Add({GetParam(), 0x4, {0x4}, {0x0}, 100, 100, 1});
  ASSERT_EQ(kzr_led_object_event_process(GetParam(), nullptr), 0);
  // The event also records its own state, Wi-Fi on or charging. A further event in the parameter
  // list would need its own getter here.
  EXPECT_EQ(GetParam() == E_KZR_LED_EVENT_WIFI_ON ? kzr_led_buffer_get_wifi_on()
                                                  : kzr_led_buffer_get_charging(),
            1);
  Advance(100);
  Advance(100);
  EXPECT_EQ(Written(), (Lines{"0x4", "0x4", "0x4"}));
  // Standby darkens bits outside its mask, so without this the two phases would look the same.
  kzr_led_buffer_set_standby_mask(0x4, 0x4);
  ASSERT_EQ(kzr_led_buffer_set_standby(1), 0);
  Advance(100);
  Advance(100);
  EXPECT_EQ(Written(), (Lines{"0x4", "0x0", "0x4"}));  // standby, then both phases
}

INSTANTIATE_TEST_SUITE_P(WifiOnAndCharging, LedEngineSteady,
                         ::testing::Values(E_KZR_LED_EVENT_WIFI_ON,
                                           E_KZR_LED_EVENT_BATTERY_CHARGING));

TEST_F(LedEngine, UnreadSmsHoldsNetworkEventsUntilTheStartLimit) {
  StartThread();
  kzr_led_object* sms = Add({E_KZR_LED_EVENT_SMS_UNREAD, 0x8, {0x8}, {0x0}, 100, 100, 2, 1});
  Add({E_KZR_LED_EVENT_NET_REGISTED, 0x10, {0x10}});
  Add({E_KZR_LED_EVENT_SMS_READ_OR_VOID, 0x20, {0x20}});
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_UNREAD, nullptr), 0);
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_UNREAD, nullptr), 0);
  EXPECT_EQ(Written(), Lines{"0x8"});  // the second one ran nothing
  kzr_led_event_params p = {.nw_type = 14};
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_NET_CONNECTED, &p), 0);
  // NET_CONNECTED has no object here, so bit 0x10 can come from this event alone. Type 14 gives
  // index 2, which is held to the single value.
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_NET_REGISTED, &p), 0);
  EXPECT_EQ(Written(), Lines{});  // held back

  // Ten area-timer starts: the eleventh runs event 7, which shows the held network event.
  int expiries = 0;
  // The bound of 20 ends the loop with a failed check if the limit does not work.
  while (expiries < 20 && !(kzr_led_buffer_get() & 0x10)) {
    Advance(100);
    expiries++;
  }
  // The event itself makes the first start and nine expiries make starts 2 to 10. The tenth expiry
  // would make the eleventh and ends the blinking instead.
  EXPECT_EQ(expiries, 10);
  EXPECT_EQ(kzr_led_object_is_area_timer_started(sms), 0);
  Written();
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_READ_OR_VOID, nullptr), 0);
  EXPECT_EQ(Written().size(), 1u);
  EXPECT_TRUE(kzr_led_buffer_get() & 0x20);  // the blinking is over: event 7's own object
}

// The first read event ends the unread state and, with no network event held, runs the initial
// objects: 0x8 becomes 0x48. The second finds no unread state and shows its own object, giving
// 0x68.
TEST_F(LedEngine, SmsReadWithoutNetworkEventShowsTheInitialObjects) {
  Add({E_KZR_LED_EVENT_SMS_UNREAD, 0x8, {0x8}, {}, 0, 0, 0, 1});
  Add({E_KZR_LED_EVENT_INIT, 0x40, {0x40}});
  Add({E_KZR_LED_EVENT_SMS_READ_OR_VOID, 0x20, {0x20}});
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_UNREAD, nullptr), 0);
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_READ_OR_VOID, nullptr), 0);
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_READ_OR_VOID, nullptr), 0);
  EXPECT_EQ(Written(), (Lines{"0x8", "0x48", "0x68"}));
}

// The switch on the first object ends the whole event, so the plain second object is not shown
// either, and the result is still 0.
TEST_F(LedEngine, ReadSmsObjectWithTheUnreadSwitchStopsItsEvent) {
  Add({E_KZR_LED_EVENT_SMS_READ_OR_VOID, 0x20, {0x20}, {}, 0, 0, 0, 1});
  Add({E_KZR_LED_EVENT_SMS_READ_OR_VOID, 0x40, {0x40}});
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_READ_OR_VOID, nullptr), 0);
  EXPECT_EQ(Written(), Lines{});
}

TEST_F(LedEngine, UnreadSmsTimerRunsTheEventAgainOnTheLedThread) {
  StartThread();
  Add({E_KZR_LED_EVENT_SMS_UNREAD, 0x8, {0x8}, {}, 0, 0, 0, 1});
  Add({E_KZR_LED_EVENT_SMS_REDIRECTING, 0x80, {0x80}});
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_UNREAD, nullptr), 0);
  ASSERT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_REDIRECTING, nullptr), 0);
  EXPECT_EQ(Written(), (Lines{"0x8", "0x88"}));
  // 300000 ms is the delay of the unread timer. The rerun writes 0x88 again because bit 0x8 is
  // merged into a buffer that already holds it.
  Advance(300000);
  EXPECT_EQ(Written(), Lines{"0x88"});  // another event came between: the blinking restarts
  Advance(300000);
  EXPECT_EQ(Written(), Lines{});  // still the last event handled: nothing to restart
}

}  // namespace
