// The LED event engine: the event lists, event processing, the rules that turn event parameters
// into an index, the battery steps and the unread-SMS timer.
#include <cstdlib>
#include <mutex>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/led/kzr_led_object.h"

// Turns an LED event and its parameters into an index and passes it to the objects registered for
// that event. Registration fills event_lists and also takes the battery steps and the low-battery
// threshold from the objects. After that, kzr_led_object_event_process finds the event's list,
// derives the index and calls the objects' handlers under engine_lock. The flags in kzr_led_engine
// let unread-SMS blinking hold network events back and show the latest one once the SMS is read.
// Timer expiries return on the LED thread, through kzr_led_object_sync_handle for a flash phase
// and kzr_led_unread_sms_rerun for the SMS timer.
kzr_led_engine_state kzr_led_engine;

namespace {

// Indexed by event id, so the order has to follow kzr_led_event_id; a name out of place would
// mislabel the log lines.
constexpr const char* kEventNames[E_KZR_LED_EVENT_MAX] = {
    "E_KZR_LED_EVENT_INIT",
    "E_KZR_LED_EVENT_NET_CONNECTED",
    "E_KZR_LED_EVENT_NET_REGISTED",
    "E_KZR_LED_EVENT_NET_UNREGISTED",
    "E_KZR_LED_EVENT_NET_INVALID_SIM",
    "E_KZR_LED_EVENT_SIGNAL_NONE",
    "E_KZR_LED_EVENT_SIGNAL_LEVEL_CHANGED",
    "E_KZR_LED_EVENT_SMS_READ_OR_VOID",
    "E_KZR_LED_EVENT_SMS_UNREAD",
    "E_KZR_LED_EVENT_SMS_FULL",
    "E_KZR_LED_EVENT_SMS_REDIRECTING",
    "E_KZR_LED_EVENT_WIFI_OFF",
    "E_KZR_LED_EVENT_WIFI_ON",
    "E_KZR_LED_EVENT_WIFI_CONNECTED_CLIENT_CHANGED",
    "E_KZR_LED_EVENT_WIFI_WPS",
    "E_KZR_LED_EVENT_BATTERY_CHARGING",
    "E_KZR_LED_EVENT_BATTERY_DISCHARGING",
    "E_KZR_LED_EVENT_BATTERY_LOW",
    "E_KZR_LED_EVENT_BATTERY_FULL",
    "E_KZR_LED_EVENT_REVCHG_START",
    "E_KZR_LED_EVENT_REVCHG_STOP",
    "E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT",
    "E_KZR_LED_EVENT_BATTERY_DEAD",
    "E_KZR_LED_EVENT_KEY_PRESSED",
    "E_KZR_LED_EVENT_KEY_SHORT",
    "E_KZR_LED_EVENT_KEY_LONG",
    "E_KZR_LED_EVENT_KEY_LONG_2S",
    "E_KZR_LED_EVENT_KEY_LONG_6S",
};

// The network module's radio technology codes by the index they show: 0 2G, 1 3G, 2 LTE.
constexpr struct {
  int32_t code;
  int32_t index;
} kNetworkTypes[] = {{1, 0}, {2, 0}, {9, 0},  {3, 1},  {4, 1},  {5, 1},  {6, 1},
                     {7, 1}, {8, 1}, {10, 1}, {12, 1}, {13, 1}, {11, 2}, {14, 2}};

// Filled by the loader before the first event and never changed after.
kzr_led_object** event_lists[E_KZR_LED_EVENT_MAX];
// The defaults hold until an object with at least two values is registered for the event. Both are
// divisors, so neither may become 0.
uint32_t battery_scale[2] = {25, 25};  // percent per index: charging, discharging
// Stays 0 until a battery-low object with a keyCode from 1 to 99 is registered.
int32_t battery_low_threshold;
// One timer serves all unread-SMS objects; the object that starts it last overwrites its fields.
kzr_timer_t sms_timer;
constexpr uint32_t kSmsRepeatSec = 300;

// Events come from callers' threads, the LED thread (flashing, the unread-SMS timer) and from
// within the engine (the unread-SMS start limit runs event 7): one recursive lock serialises them.
std::recursive_mutex engine_lock;

// Accepts 0 to 27, the valid indexes of kEventNames and event_lists; E_KZR_LED_EVENT_MAX itself is
// out.
[[nodiscard]] bool in_range(int32_t event) { return event >= 0 && event < E_KZR_LED_EVENT_MAX; }

}  // namespace

const char* kzr_led_event_name(int32_t event) {
  return in_range(event) ? kEventNames[event] : "E_KZR_LED_EVENT_MAX";
}

// Null means either an id out of range or an event with no object registered yet.
kzr_led_object* const* kzr_led_event_objects(int32_t event) {
  return in_range(event) ? event_lists[event] : nullptr;
}

// Puts the object in the first free slot of the event's list and stamps event_id on it, which the
// handlers and kzr_led_object_handle rely on later. The list keeps the bare pointer, so a
// registered object has to outlive its use by the engine. On -1 the object was not stored and
// stays with the caller.
int kzr_led_event_register(int32_t event, kzr_led_object* obj) {
  if (!in_range(event) || !obj) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "led_object=%p, event(%d) is invalid!", static_cast<void*>(obj),
                event);
    return -1;
  }
  if (!event_lists[event]) {
    // Allocated at the event's first registration; calloc leaves the slots null, which marks them
    // as free.
    event_lists[event] =
        static_cast<kzr_led_object**>(calloc(KZR_LED_EVENT_OBJECTS, sizeof(kzr_led_object*)));
    if (!event_lists[event]) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate memory for led object list!");
      return -1;
    }
  }
  kzr_led_object** list = event_lists[event];
  for (int i = 0; i < KZR_LED_EVENT_OBJECTS; i++) {
    if (list[i]) continue;
    list[i] = obj;
    obj->event_id = event;
    // Battery objects also configure the engine: the number of values sets the percent step, and a
    // battery-low object carries its threshold in keyCode. With several such objects the last one
    // registered that passes the setter's check wins.
    if (event == E_KZR_LED_EVENT_BATTERY_CHARGING || event == E_KZR_LED_EVENT_BATTERY_DISCHARGING)
      kzr_led_object_set_battery_scale(obj->maxIndex + 1,
                                       event == E_KZR_LED_EVENT_BATTERY_CHARGING);
    else if (event == E_KZR_LED_EVENT_BATTERY_LOW)
      kzr_led_set_battery_low_threshold(obj->keyCode);
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "led object list is full for event(%d)!", event);
  return -1;
}

void kzr_led_object_set_battery_scale(int32_t count, bool charging) {
  // A single value needs no step, and count - 1 would be a division by zero.
  if (count <= 1) return;
  // Charging spreads 0-100 % over the values; discharging only tells 80 % and above apart.
  if (charging)
    battery_scale[0] = 100u / static_cast<uint32_t>(count - 1);
  else
    battery_scale[1] = 80;
}

// Values outside 1 to 99, such as a keyCode of -1, leave the threshold as it was.
void kzr_led_set_battery_low_threshold(int32_t percent) {
  if (percent >= 1 && percent <= 99) battery_low_threshold = percent;
}

int32_t kzr_led_get_battery_low_threshold() { return battery_low_threshold; }

// Integer division by the step. Five charging values give a step of 25, so 60 % becomes index 2
// and 100 % index 4; discharging with a step of 80 gives 0 for 79 % and 1 for 80 %. Rounding can
// overshoot: 14 values give a step of 7, and 100 % becomes 14 although the last index is 13. The
// result is not limited here; kzr_led_object_event_handler clamps it to maxIndex.
int32_t kzr_led_object_battery_capacity_to_index(uint32_t capacity, bool charging) {
  uint32_t step = battery_scale[charging ? 0 : 1];
  auto index = static_cast<int32_t>(capacity / step);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "scale=%d, index=%d, battery in %s", step, index,
              charging ? "charging" : "discharging");
  return index;
}

// Code 13 gives 1 and code 14 gives 2. A code missing from the table is logged and gives 0, the
// same index as 2G.
int32_t kzr_led_object_convert_network_type(int32_t nw_type) {
  for (const auto& t : kNetworkTypes)
    if (t.code == nw_type) return t.index;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "network type(%d) is invalid!", nw_type);
  return 0;
}

// Each event reads just the member its rule names. Null params and events without a rule give 0,
// so they show the first value; the unread-SMS rerun relies on that.
int32_t kzr_led_object_parse_parameters(int32_t event, const kzr_led_event_params* params) {
  if (!params) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid!");
    return 0;
  }
  switch (event) {
    case E_KZR_LED_EVENT_NET_CONNECTED:
    case E_KZR_LED_EVENT_NET_REGISTED:
    case E_KZR_LED_EVENT_NET_UNREGISTED:
    case E_KZR_LED_EVENT_NET_INVALID_SIM:
      return kzr_led_object_convert_network_type(params->nw_type);
    case E_KZR_LED_EVENT_SIGNAL_NONE:
    case E_KZR_LED_EVENT_SIGNAL_LEVEL_CHANGED:
      // Three outcomes: level 0 gives 1, levels 1 to 6 give 2, and anything else, such as -1 or 7,
      // gives 0.
      if (params->sig_level == 0) return 1;
      return params->sig_level >= 1 && params->sig_level <= 6 ? 2 : 0;
    case E_KZR_LED_EVENT_WIFI_CONNECTED_CLIENT_CHANGED:
      return params->wifi_client_num;
    case E_KZR_LED_EVENT_BATTERY_CHARGING:
      return kzr_led_object_battery_capacity_to_index(params->capacity, true);
    case E_KZR_LED_EVENT_BATTERY_DISCHARGING:
      return kzr_led_object_battery_capacity_to_index(params->capacity, false);
    case E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT:
      return params->adapter_plugged == 0 ? 1 : 0;
    // For keys the result is the key code, which the special-event handler compares with the
    // object's keyCode before acting.
    case E_KZR_LED_EVENT_KEY_PRESSED:
    case E_KZR_LED_EVENT_KEY_SHORT:
    case E_KZR_LED_EVENT_KEY_LONG:
    case E_KZR_LED_EVENT_KEY_LONG_2S:
    case E_KZR_LED_EVENT_KEY_LONG_6S:
      return params->key_code;
    default:
      return 0;
  }
}

// Runs one event for its objects in slot order. A failing handler is logged and the rest still
// run, so the caller gets -1 only for an id out of range; an event with no objects is a success.
int kzr_led_object_event_process(int32_t event, const kzr_led_event_params* params) {
  std::lock_guard<std::recursive_mutex> lock(engine_lock);
  kzr_led_engine_state& st = kzr_led_engine;
  // Remembered even while the blinking holds the event back, so the newest network state is there
  // to show when the SMS is read.
  if (event == E_KZR_LED_EVENT_NET_CONNECTED || event == E_KZR_LED_EVENT_NET_REGISTED) {
    st.last_nw_event = event;
  } else if (event == E_KZR_LED_EVENT_SMS_READ_OR_VOID && st.unread_sms_active) {
    // The SMS read ends the blinking: the network state it held back is shown instead.
    event = st.last_nw_event;
    // Has to be cleared before the loop: the network event just put in place would otherwise be
    // held back by its own check below.
    st.unread_sms_active = false;
  }
  if (!in_range(event)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "event(%d) is invalid!", event);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "event[%d]=%s", event, kEventNames[event]);
  kzr_led_object** list = event_lists[event];
  if (!list) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "event(%s) is not registered!", kEventNames[event]);
    return 0;
  }
  // Taken after the possible swap, so the index follows the rule of the event that is shown.
  int32_t index = kzr_led_object_parse_parameters(event, params);
  for (int i = 0; i < KZR_LED_EVENT_OBJECTS; i++) {
    kzr_led_object* obj = list[i];
    if (!obj || !obj->methods || !obj->methods->event_handler) continue;
    // Set before the handler runs, because the handler's timer start can reach the start limit and
    // process event 7, which looks at this flag.
    if (event == E_KZR_LED_EVENT_SMS_UNREAD && obj->ledunreadsms) {
      st.unread_sms_active = true;
    } else if (event == E_KZR_LED_EVENT_SMS_READ_OR_VOID && obj->ledunreadsms) {
      // Reached when no blinking was active, since an active one has already turned the event into
      // a network event. Returning also skips the objects in later slots.
      return 0;
    } else if ((event == E_KZR_LED_EVENT_NET_CONNECTED || event == E_KZR_LED_EVENT_NET_REGISTED) &&
               st.unread_sms_active) {
      return 0;
    }
    int rc = obj->methods->event_handler(obj, index);
    if (rc != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to process event(%s), rc=%d", kEventNames[event], rc);
  }
  return 0;
}

// Keeps the object's LEDs lit in standby and starts the 300 s timer that runs event 8 again. The
// timer's fields are rewritten here, so the event handler stops it first.
int kzr_led_unread_sms_event_handler(kzr_led_object* self) {
  sms_timer.expiry_sec = kSmsRepeatSec;
  sms_timer.expiry_nsec = 0;
  sms_timer.cb = kzr_led_sms_handler;
  sms_timer.arg = self;
  kzr_led_buffer_set_standby_mask(self->mask, self->mask);
  int rc = kzr_timer_start(&sms_timer);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start the unread SMS timer, rc=%d", rc);
  return rc;
}

// On the timer thread: the engine runs on the LED thread, so the expiry is only posted there.
int kzr_led_sms_handler(void*) {
  const ind_data ind = {MODULE_LED, KZR_LED_SMS_TIMER_DIRECT, nullptr, 0};
  if (kzr_oem_ind_notify(&ind, MODULE_LED) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "indication not posted");
  return 0;
}

// While event 8 is still the last one handled, an object with ledunreadsms returns at once. If
// another event came in between, the blinking and its timer are started again.
int kzr_led_unread_sms_rerun() {
  return kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_UNREAD, nullptr);
}

void kzr_led_sms_timer_stop_handler() { kzr_timer_stop(&sms_timer); }

// A SYNC indication carries the object as its event and slot, a 32-bit handle, never an address.
uint32_t kzr_led_object_handle(const kzr_led_object* obj) {
  // Reads the list without the lock, which works because the lists stay fixed once loading is
  // done.
  kzr_led_object** list = obj ? event_lists[obj->event_id] : nullptr;
  for (int i = 0; list && i < KZR_LED_EVENT_OBJECTS; i++)
    if (list[i] == obj) return static_cast<uint32_t>(obj->event_id * KZR_LED_EVENT_OBJECTS + i);
  return UINT32_MAX;
}

// Takes a handle apart again: event 12, slot 3 travels as 12 * 16 + 3 = 195, and 195 / 16 and 195
// % 16 give both back. UINT32_MAX, the handle of an unregistered object, divides to an event far
// above 27 and is refused.
int kzr_led_object_sync_handle(uint32_t handle) {
  std::lock_guard<std::recursive_mutex> lock(engine_lock);
  uint32_t event = handle / KZR_LED_EVENT_OBJECTS;
  kzr_led_object* obj = event < static_cast<uint32_t>(E_KZR_LED_EVENT_MAX) && event_lists[event]
                            ? event_lists[event][handle % KZR_LED_EVENT_OBJECTS]
                            : nullptr;
  if (!obj || !obj->methods || !obj->methods->sync) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "led object handle(%u) is invalid!", handle);
    return -1;
  }
  // A phase that was stopped, or taken over by another object of the area, while its SYNC waited
  // in the queue is over: running it would restart the flashing.
  kzr_timer_t* tm = kzr_led_object_get_area_timer(obj->areaId);
  // A timer already running means an event started the flashing anew after this SYNC was queued,
  // and that newer phase keeps its full time.
  if (!tm || tm->arg != obj || kzr_timer_is_already_start(tm)) return 0;
  int (*show_phase)(kzr_led_object*) = obj->methods->sync;
  return show_phase(obj);
}
