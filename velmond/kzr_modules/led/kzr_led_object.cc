// One LED object: applying an event to it, and its area timer, whose phases alternate value and
// nextValue while the object flashes.
#include "kzr_modules/led/kzr_led_object.h"

#include <algorithm>
#include <cstdlib>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/led/kzr_led.h"

// Applies an event to one object and keeps it flashing. The event handler records the event, sends
// special events to their own handler, and otherwise steers the buffer, clamps the index, starts
// or stops the area timer and writes the value under the object's mask. When the area timer
// expires, its callback posts a SYNC indication; kzr_led_object_sync then shows the other phase
// and arms the next one. flashing_index carries the phase between the two, and the timer's arg
// names the object that owns the area.
const kzr_led_object_methods kzr_led_object_methods_table = {
    kzr_led_object_sync,
    kzr_led_object_timer_handler,
    kzr_led_object_is_area_timer_started,
    kzr_led_object_start_area_timer,
    kzr_led_object_stop_area_timer,
    kzr_led_object_event_handler,
};

namespace {

// Objects with the same areaId share a timer, so one object at a time flashes in an area; arg
// points to that object and is null after a stop.
kzr_timer_t area_timers[KZR_LED_AREAS];
// Counted in phases, not blinks: ten starts are five on and five off times.
constexpr int32_t kUnreadSmsStartLimit = 10;
constexpr uint32_t kNotifyStandbyMs = 30000;

// The second bound keeps the loop inside the arrays should maxIndex exceed 31.
void log_values(const kzr_led_object* self) {
  for (int32_t i = 0; i <= self->maxIndex && i < KZR_LED_VALUES; i++)
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "value[%d]=0x%x, nextValue[%d]=0x%x", i, self->value[i], i,
                self->nextValue[i]);
}

// The events whose objects the special-event handler serves; a key-long object answering the
// standby key stays here.
[[nodiscard]] bool special(const kzr_led_object* self) {
  switch (self->event_id) {
    case E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT:
    case E_KZR_LED_EVENT_BATTERY_DEAD:
    case E_KZR_LED_EVENT_KEY_PRESSED:
    case E_KZR_LED_EVENT_KEY_SHORT:
    case E_KZR_LED_EVENT_KEY_LONG_2S:
    case E_KZR_LED_EVENT_KEY_LONG_6S:
      return true;
    case E_KZR_LED_EVENT_KEY_LONG:
      // With the standby key the object takes the ordinary path: its value is shown and its LEDs
      // stay lit in standby.
      return self->keyCode != KZR_LED_KEY_STANDBY;
    default:
      return false;
  }
}

// Counts only for objects with notifywakeup set; for them these events end standby before the
// value is shown.
[[nodiscard]] bool wakes(int32_t event) {
  switch (event) {
    case E_KZR_LED_EVENT_NET_UNREGISTED:
    case E_KZR_LED_EVENT_SMS_READ_OR_VOID:
    case E_KZR_LED_EVENT_SMS_UNREAD:
    case E_KZR_LED_EVENT_WIFI_OFF:
    case E_KZR_LED_EVENT_WIFI_ON:
    case E_KZR_LED_EVENT_BATTERY_FULL:
      return true;
    default:
      return false;
  }
}

// The buffer's flags and standby mask that an event of this object changes.
void steer_buffer(const kzr_led_object* self) {
  switch (self->event_id) {
    case E_KZR_LED_EVENT_SMS_READ_OR_VOID:
      // An object with ledPowerOff keeps its LEDs in the standby mask after the SMS is read.
      if (!self->ledPowerOff) kzr_led_buffer_clear_standby_mask(self->mask);
      break;
    case E_KZR_LED_EVENT_WIFI_OFF:
      // This flag and the charging flag outlast the event: the special-event handler reads them to
      // redraw the Wi-Fi and charging LEDs when a key or the adapter changes standby.
      kzr_led_buffer_set_wifi_on(0);
      break;
    case E_KZR_LED_EVENT_WIFI_ON:
      kzr_led_buffer_set_wifi_on(1);
      break;
    case E_KZR_LED_EVENT_BATTERY_CHARGING:
      kzr_led_buffer_set_standby_mask(self->mask, self->mask);
      kzr_led_buffer_set_charging(1);
      break;
    case E_KZR_LED_EVENT_BATTERY_DISCHARGING:
      // Undoes what charging set up, so these LEDs no longer stay lit in standby.
      kzr_led_buffer_clear_standby_mask(self->mask);
      kzr_led_buffer_set_charging(0);
      break;
    case E_KZR_LED_EVENT_BATTERY_LOW:
    // Only objects for the standby key get here, as special() has sent the other key-long objects
    // away.
    case E_KZR_LED_EVENT_KEY_LONG:
      kzr_led_buffer_set_standby_mask(self->mask, self->mask);
      break;
    default:
      break;
  }
}

}  // namespace

// Returns a zeroed object that belongs to the caller, or null when memory runs out. Zero flashing
// times mean no flashing, and the -1 indexes mean that nothing has been shown and no phase has
// begun.
kzr_led_object* kzr_led_object_new() {
  auto* obj = static_cast<kzr_led_object*>(calloc(1, sizeof(kzr_led_object)));
  if (!obj) return nullptr;
  obj->methods = &kzr_led_object_methods_table;
  obj->index = -1;
  obj->flashing_index = -1;
  return obj;
}

// The event lists and an area timer's arg hold bare pointers, so an object still in either must
// not be freed.
void kzr_led_object_free(kzr_led_object* obj) { free(obj); }

kzr_timer_t* kzr_led_object_get_area_timer(int32_t area) {
  if (area < 0 || area >= KZR_LED_AREAS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "led area id(%d) is invalid!", area);
    return nullptr;
  }
  return &area_timers[area];
}

// Sets the 30 s standby delay first, then ends standby. Both pointers are read at once and must
// not be null.
int kzr_led_object_event_notify_handler(const int32_t* event_id, const uint32_t* flashing_ms) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "event_id=%d, onMs=%u", *event_id, flashing_ms[0]);
  kzr_led_buffer_set_auto_standby_ms(kNotifyStandbyMs);
  return kzr_led_buffer_set_standby(0);
}

// The order matters: last_event is checked before it is overwritten, and the SMS timer is stopped
// before it is set up again. The caller holds the engine's lock when it comes through
// kzr_led_object_event_process.
int kzr_led_object_event_handler(kzr_led_object* self, int32_t index_set) {
  if (!self) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid!");
    return -1;
  }
  const int32_t event = self->event_id;
  if (event == E_KZR_LED_EVENT_SMS_UNREAD) {
    // The blinking is already running: the 300 s timer and the area timer keep it going.
    if (kzr_led_engine.last_event == E_KZR_LED_EVENT_SMS_UNREAD && self->ledunreadsms) return 0;
    kzr_led_engine.last_event = event;
    kzr_led_sms_timer_stop_handler();
  } else {
    // With last_event no longer 8, the next unread-SMS event gets past the check above and starts
    // the blinking anew.
    kzr_led_engine.last_event = event;
    if (event == E_KZR_LED_EVENT_SMS_READ_OR_VOID) kzr_led_sms_timer_stop_handler();
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "event=%s, index_set=%d, index_cur=%d, index_max=%d",
              kzr_led_event_name(event), index_set, self->index, self->maxIndex);
  log_values(self);
  // The index goes on unclamped, since for keys it is a key code to be compared, not a position.
  if (special(self)) return kzr_led_object_special_event_handler(self, index_set);

  // A step that fails does not stop the event showing: the first failure is its result.
  int rc = 0;
  if (event != E_KZR_LED_EVENT_KEY_LONG) {
    if (self->notifywakeup && wakes(event))
      rc = kzr_led_object_event_notify_handler(&self->event_id, self->flashing_ms);
    // An object with ledPowerOff gets the 300 s timer and the standby mask too, even without
    // ledunreadsms.
    if (event == E_KZR_LED_EVENT_SMS_UNREAD && (self->ledunreadsms || self->ledPowerOff)) {
      int sms = kzr_led_unread_sms_event_handler(self);
      if (rc == 0) rc = sms;
    }
  }
  steer_buffer(self);

  // A negative index (client count) shows the first value rather than reading before the list.
  int32_t index = std::max(std::min(index_set, self->maxIndex), 0);
  // The index is within the list by now: 5 clients on an object with maxIndex 3 have become 3, and
  // -1 has become 0.
  if (index != self->index)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "index_set=%d, index_current=%d", index, self->index);
  // A steady object takes over its area: the timer is stopped even if another object started it,
  // or that object's next phase would overwrite the value.
  if (self->flashing_ms[0] == 0) {
    if (self->methods->is_timer_started && self->methods->is_timer_started(self) &&
        self->methods->stop_area_timer)
      self->methods->stop_area_timer(self);
  } else if (self->methods->start_area_timer) {
    int timer = self->methods->start_area_timer(self);
    if (rc == 0) rc = timer;
  }
  self->index = index;
  int shown = kzr_led_buffer_update(self->value[index], self->mask);
  return rc != 0 ? rc : shown;
}

int kzr_led_object_sync(kzr_led_object* self) {
  if (!self) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid!");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "self=%p, flashing_index=%d", static_cast<void*>(self),
              self->flashing_index);
  log_values(self);
  // The index is still -1 if no event has been applied to the object.
  int32_t i = std::max(self->index, 0);
  uint32_t shown = self->value[i];
  // Wi-Fi on and charging stay steady while the LEDs are awake.
  bool steady =
      kzr_led_buffer_get_standby() == 0 && (self->event_id == E_KZR_LED_EVENT_WIFI_ON ||
                                            self->event_id == E_KZR_LED_EVENT_BATTERY_CHARGING);
  // flashing_index still describes the phase that just ended: 1 means value was showing, so
  // nextValue follows. It has to be read before start_area_timer below flips it.
  if (!steady && self->flashing_index == 1) shown = self->nextValue[i];
  int rc = kzr_led_buffer_update(shown, self->mask);
  // The next phase is armed even when this one could not be shown.
  if (self->methods && self->methods->start_area_timer) {
    int timer = self->methods->start_area_timer(self);
    if (rc == 0) rc = timer;
  }
  return rc;
}

// Does no LED work on the timer's own thread; it posts the handle, and kzr_led_object_sync_handle
// checks it before showing the phase.
int kzr_led_object_timer_handler(void* self) {
  uint32_t handle = kzr_led_object_handle(static_cast<kzr_led_object*>(self));
  kzr_led_indication_send(KZR_LED_SYNC_IND, &handle, sizeof handle);
  return 0;
}

// Tells whether the area's timer runs, whichever object started it. A null object or a bad area
// counts as not running.
int kzr_led_object_is_area_timer_started(kzr_led_object* self) {
  kzr_timer_t* tm = self ? kzr_led_object_get_area_timer(self->areaId) : nullptr;
  return tm ? kzr_timer_is_already_start(tm) : 0;
}

// Arms one phase and flips flashing_index, so each successful call alternates between the on and
// the off time. Called by the event handler for the first phase and by kzr_led_object_sync for
// those that follow.
int kzr_led_object_start_area_timer(kzr_led_object* self) {
  if (!self || !self->methods || !self->methods->timer_handler) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid!");
    return -1;
  }
  kzr_led_engine_state& st = kzr_led_engine;
  // The eleventh call lands here and arms no timer, which ends the flashing. Event 7 then runs
  // inside the event or SYNC being handled, hence the recursive lock.
  if (st.unread_sms_starts >= kUnreadSmsStartLimit && self->ledunreadsms) {
    // The unread SMS has blinked long enough: end it as if it had been read.
    int rc = kzr_led_object_event_process(E_KZR_LED_EVENT_SMS_READ_OR_VOID, nullptr);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to process E_KZR_LED_EVENT_SMS_READ_OR_VOID");
      return rc;
    }
    st.unread_sms_starts = 0;
    return 0;
  }
  if (self->event_id == E_KZR_LED_EVENT_SMS_UNREAD && self->ledunreadsms) st.unread_sms_starts++;
  kzr_timer_t* tm = kzr_led_object_get_area_timer(self->areaId);
  uint32_t on = self->flashing_ms[0];
  uint32_t off = self->flashing_ms[1];
  // Flashing needs both times; an off time of 0 is refused, not taken as steady light.
  if (!tm || on == 0 || off == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "tm=%p, flashing(on, off)=(%dmS, %dmS) is invalid!",
                static_cast<void*>(tm), on, off);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "params=%p, index=%d, on=%dmS, off=%dmS",
              static_cast<void*>(self), self->flashing_index, on, off);
  uint32_t delay = on;
  // From -1 or 0 the on time is armed and the index becomes 1; from 1 the off time is armed and it
  // becomes 0.
  if (self->flashing_index == 1) {
    delay = off;
    self->flashing_index = 0;
  } else {
    self->flashing_index = 1;
  }
  // Makes this object the owner of the area; a SYNC still queued for the previous owner no longer
  // matches and is dropped.
  tm->arg = self;
  tm->cb = self->methods->timer_handler;
  // 1500 ms becomes 1 s and 500000000 ns; the remainder is at most 999 ms, so the nanoseconds stay
  // below a full second.
  tm->expiry_sec = delay / 1000;
  tm->expiry_nsec = (delay % 1000) * 1000000u;
  int rc = kzr_timer_start(tm);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start timer(%dS, %dnS), rc=%d", tm->expiry_sec,
                tm->expiry_nsec, rc);
  return rc;
}

// Stops the area's timer without asking who owns it, so the flashing of another object in the same
// area ends as well.
void kzr_led_object_stop_area_timer(kzr_led_object* self) {
  if (!self) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid!");
    return;
  }
  kzr_timer_t* tm = kzr_led_object_get_area_timer(self->areaId);
  if (!tm) return;
  kzr_timer_stop(tm);
  tm->arg = nullptr;  // a SYNC of the stopped phase still queued finds no owner
}
