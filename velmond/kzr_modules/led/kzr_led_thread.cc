// The LED module's record. It offers no web operation: requests are answered -1 by the kit. Its
// thread runs the flashing of the LED objects (its own SYNC indication) and the unread-SMS timer.
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/led/kzr_led_object.h"

namespace {

KZR_IND_LIST(led_publishers, MODULE_LED, KZR_LED_IND_COUNT);

[[nodiscard]] int sync_ind(ind_data* ind, kzr_led_engine_state*) {
  uint32_t handle = 0;
  if (!ind->data || ind->len != sizeof handle) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "SYNC of %u bytes is invalid!", ind->len);
    return -1;
  }
  memcpy(&handle, ind->data, sizeof handle);
  return kzr_led_object_sync_handle(handle);
}

[[nodiscard]] int sms_timer_ind(ind_data*, kzr_led_engine_state*) {
  return kzr_led_unread_sms_rerun();
}

// The timer thread only publishes the expiry; the phase change runs here, serialised with events.
constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_LED, KZR_LED_SYNC_IND, sync_ind),
    KZR_IND_DIRECT(MODULE_LED, KZR_LED_SMS_TIMER_DIRECT, sms_timer_ind),
};

kzr_oem_module led_module = {
    .name = "MODULE_LED",
    .module_id = MODULE_LED,
    .publishers = &led_publishers,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_NEGATIVE_FAILS,
    .ctx = &kzr_led_engine,
};

[[nodiscard]] bool disabled() {
  if (!kzr_thread_judge_disable(MODULE_LED)) return false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "The led thread is disabled!");
  return true;
}

}  // namespace

int kzr_led_thread_early_init() {
  if (disabled()) return -1;
  return kzr_oem_module_early_init(&led_module);
}

int kzr_led_thread_init() {
  if (disabled()) return -1;
  return kzr_oem_module_init(&led_module);
}

const kzr_oem_module* kzr_led_module_record() { return &led_module; }

void kzr_led_indication_send(int32_t ind_id, void* data, uint32_t len) {
  const ind_data ind = {MODULE_LED, ind_id, data, len};
  kzr_oem_ind(&ind);
}
