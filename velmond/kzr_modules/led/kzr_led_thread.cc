// The LED module's record. It offers no web operation: requests are answered -1 by the kit.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/led/kzr_led.h"

namespace {

KZR_IND_LIST(led_publishers, MODULE_LED, KZR_LED_IND_COUNT);

kzr_oem_module led_module = {
    .name = "MODULE_LED",
    .module_id = MODULE_LED,
    .publishers = &led_publishers,
    .answer_rule = KZR_ANSWER_NEGATIVE_FAILS,
};

bool disabled() {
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
