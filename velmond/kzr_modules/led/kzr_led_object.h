// LED objects and the event engine: each of the 28 LED events has up to 16 objects, loaded from
// the event map; processing an event turns its parameters into an index and lets every object of
// the event show its value at that index, flash in its area and steer the LED buffer.
#pragma once

#include <cstdint>

#include "kzr_timer.h"

enum kzr_led_event_id : int32_t {
  E_KZR_LED_EVENT_INIT = 0,
  E_KZR_LED_EVENT_NET_CONNECTED = 1,
  E_KZR_LED_EVENT_NET_REGISTED = 2,
  E_KZR_LED_EVENT_NET_UNREGISTED = 3,
  E_KZR_LED_EVENT_NET_INVALID_SIM = 4,
  E_KZR_LED_EVENT_SIGNAL_NONE = 5,
  E_KZR_LED_EVENT_SIGNAL_LEVEL_CHANGED = 6,
  E_KZR_LED_EVENT_SMS_READ_OR_VOID = 7,
  E_KZR_LED_EVENT_SMS_UNREAD = 8,
  E_KZR_LED_EVENT_SMS_FULL = 9,
  E_KZR_LED_EVENT_SMS_REDIRECTING = 10,
  E_KZR_LED_EVENT_WIFI_OFF = 11,
  E_KZR_LED_EVENT_WIFI_ON = 12,
  E_KZR_LED_EVENT_WIFI_CONNECTED_CLIENT_CHANGED = 13,
  E_KZR_LED_EVENT_WIFI_WPS = 14,
  E_KZR_LED_EVENT_BATTERY_CHARGING = 15,
  E_KZR_LED_EVENT_BATTERY_DISCHARGING = 16,
  E_KZR_LED_EVENT_BATTERY_LOW = 17,
  E_KZR_LED_EVENT_BATTERY_FULL = 18,
  E_KZR_LED_EVENT_REVCHG_START = 19,
  E_KZR_LED_EVENT_REVCHG_STOP = 20,
  E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT = 21,
  E_KZR_LED_EVENT_BATTERY_DEAD = 22,
  E_KZR_LED_EVENT_KEY_PRESSED = 23,
  E_KZR_LED_EVENT_KEY_SHORT = 24,
  E_KZR_LED_EVENT_KEY_LONG = 25,
  E_KZR_LED_EVENT_KEY_LONG_2S = 26,
  E_KZR_LED_EVENT_KEY_LONG_6S = 27,
  E_KZR_LED_EVENT_MAX = 28,
};

constexpr int KZR_LED_VALUES = 32;          // values (and next values) of one object
constexpr int KZR_LED_AREAS = 7;            // flashing areas, one timer each
constexpr int KZR_LED_EVENT_OBJECTS = 16;   // objects one event can hold
constexpr int32_t KZR_LED_KEY_STANDBY = 2;  // the key code that toggles standby

struct kzr_led_object;

struct kzr_led_object_methods {
  int (*sync)(kzr_led_object* self);
  int (*timer_handler)(void* self);  // the area timer's callback
  int (*is_timer_started)(kzr_led_object* self);
  int (*start_area_timer)(kzr_led_object* self);
  void (*stop_area_timer)(kzr_led_object* self);
  int (*event_handler)(kzr_led_object* self, int32_t index_set);
};

struct kzr_led_object {
  const kzr_led_object_methods* methods;
  int32_t event_id;
  int32_t areaId;
  uint32_t flashing_ms[2];  // on time, off time; on time 0: no flashing
  int32_t flashing_index;   // 1 while value shows, 0 while nextValue shows, -1 before the first
  uint32_t mask;
  int32_t index;
  int32_t maxIndex;
  uint32_t value[KZR_LED_VALUES];
  uint32_t nextValue[KZR_LED_VALUES];
  int32_t keyCode;  // -1: none; the low-battery threshold for a battery-low object
  uint8_t ledAutoStandby;
  uint8_t ledPowerOff;
  uint8_t ledunreadsms;
  uint8_t forceflush;
  uint8_t notifywakeup;
};

// What an event's index is derived from (each event reads the member its rule names).
struct kzr_led_event_params {
  int32_t sig_level = 0;
  int32_t nw_type = 0;
  int32_t wifi_client_num = 0;
  uint32_t capacity = 0;
  uint8_t adapter_plugged = 0;
  int32_t key_code = 0;
};

extern const kzr_led_object_methods kzr_led_object_methods_table;

// Engine state that event processing and the object operations share.
struct kzr_led_engine_state {
  int32_t last_event;         // event of the last object the event handler took
  int32_t last_nw_event;      // last of events 1 and 2
  bool unread_sms_active;     // unread-SMS blinking holds events 1 and 2 back
  int32_t unread_sms_starts;  // area-timer starts by unread-SMS objects, up to 10
};
extern kzr_led_engine_state kzr_led_engine;

// Objects and registration (the configuration loader).
kzr_led_object* kzr_led_object_new();
void kzr_led_object_free(kzr_led_object* obj);
[[nodiscard]] int kzr_led_event_register(int32_t event, kzr_led_object* obj);
// The event's objects in slot order (null slots past the last one); null before the first.
kzr_led_object* const* kzr_led_event_objects(int32_t event);
const char* kzr_led_event_name(int32_t event);

// The engine: -1 only for an event out of range. Callers are serialised by the engine.
[[nodiscard]] int kzr_led_object_event_process(int32_t event, const kzr_led_event_params* params);
[[nodiscard]] int32_t kzr_led_object_parse_parameters(int32_t event,
                                                      const kzr_led_event_params* params);
[[nodiscard]] int32_t kzr_led_object_convert_network_type(int32_t nw_type);
[[nodiscard]] int32_t kzr_led_object_battery_capacity_to_index(uint32_t capacity, bool charging);
void kzr_led_object_set_battery_scale(int32_t count, bool charging);
void kzr_led_set_battery_low_threshold(int32_t percent);
[[nodiscard]] int32_t kzr_led_get_battery_low_threshold();

// Object operations (through the methods table).
[[nodiscard]] int kzr_led_object_sync(kzr_led_object* self);
[[nodiscard]] int kzr_led_object_timer_handler(void* self);
[[nodiscard]] int kzr_led_object_is_area_timer_started(kzr_led_object* self);
[[nodiscard]] int kzr_led_object_start_area_timer(kzr_led_object* self);
void kzr_led_object_stop_area_timer(kzr_led_object* self);
[[nodiscard]] int kzr_led_object_event_handler(kzr_led_object* self, int32_t index_set);
kzr_timer_t* kzr_led_object_get_area_timer(int32_t area);
[[nodiscard]] int kzr_led_object_event_notify_handler(const int32_t* event_id,
                                                      const uint32_t* flashing_ms);
[[nodiscard]] int kzr_led_object_special_event_handler(kzr_led_object* self, int32_t index);

// Unread-SMS blinking: the 300 s timer runs event 8 again, on the LED thread.
[[nodiscard]] int kzr_led_unread_sms_event_handler(kzr_led_object* self);
[[nodiscard]] int kzr_led_sms_handler(void* arg);
void kzr_led_sms_timer_stop_handler();

// The LED thread's side of the engine: a SYNC indication's handle and the unread-SMS timer.
uint32_t kzr_led_object_handle(const kzr_led_object* obj);
[[nodiscard]] int kzr_led_object_sync_handle(uint32_t handle);
[[nodiscard]] int kzr_led_unread_sms_rerun();

// The configuration loader: project and customer, the id map, then the event map.
[[nodiscard]] int kzr_led_data_init();
[[nodiscard]] int kzr_led_data_init_proj_cust_name();
[[nodiscard]] int kzr_led_data_parse_id_map_file();
[[nodiscard]] int kzr_led_data_parse_event_map_file();
const char* kzr_led_data_get_cfg_file(int index);
const char* kzr_led_data_get_project_name();
const char* kzr_led_data_get_customer_name();
[[nodiscard]] int kzr_led_hal_set_id_names();
