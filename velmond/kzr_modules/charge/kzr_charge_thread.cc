// The charge module's record: its web act, the hardware events it sends itself, start-up on its
// thread and the one refresh a minute after it.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/charge/kzr_charge.h"
#include "kzr_timer.h"

namespace {

KZR_IND_LIST(charge_publishers, MODULE_CHG, KZR_CHG_IND_COUNT);

kzr_timer_t refresh_timer;

// On the hardware module's thread: the work is queued for the module's thread.
[[nodiscard]] int hal_event_handler(void*, int32_t event) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "charge event(%d) from HAL!", event);
  const ind_data ind = {MODULE_CHG, event, nullptr, 0};
  if (kzr_oem_ind_notify(&ind, MODULE_CHG) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "indication not posted");
  return 0;
}

[[nodiscard]] int event_row(ind_data* ind, kzr_charge_info*) {
  int rc = kzr_charge_indication_event_handler(ind->ind_id);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Failed to execute callback function for inditaion_%d from module_%d, rc=%d",
                ind->ind_id, ind->module_id, rc);
  return rc;
}

// The refresh reads both supplies again and sends their indications even when nothing changed.
// It runs on the module's thread: the timer only posts it.
[[nodiscard]] int refresh_row(ind_data*, kzr_charge_info*) {
  kzr_charge_data_update_usb_charge_info(1);
  kzr_charge_data_update_ac_charge_info(1);
  return 0;
}

[[nodiscard]] int refresh_timer_cb(void*) {
  const ind_data ind = {MODULE_CHG, KZR_CHG_REFRESH, nullptr, 0};
  if (kzr_oem_ind_notify(&ind, MODULE_CHG) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "indication not posted");
  return 0;
}

constexpr kzr_module_act kActs[] = {
    KZR_ACT(CHG_ACT_GET_CHARGE_INFO, kzr_charge_ext_get_charge_info)};

constexpr kzr_module_ind kInds[] = {
    KZR_IND_DIRECT(MODULE_CHG, KZR_CHG_EVENT_BATTERY, event_row),
    KZR_IND_DIRECT(MODULE_CHG, KZR_CHG_EVENT_USB, event_row),
    KZR_IND_DIRECT(MODULE_CHG, KZR_CHG_EVENT_AC, event_row),
    KZR_IND_DIRECT(MODULE_CHG, KZR_CHG_REFRESH, refresh_row),
};

// On the module's thread before the first item: the hardware module, the current values (before
// the configuration, so their broadcasts carry poweroff_uv 0), the configuration, the refresh.
[[nodiscard]] int charge_before_loop(kzr_oem_module*) {
  // Without the hardware module the readers keep their values; each use tries to open it again.
  if (kzr_charge_hal_open() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to open the charge hardware module!");
  if (kzr_charge_hal_register_event_handler(hal_event_handler) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to register charge event handler!");
  for (int32_t event : {KZR_CHG_EVENT_USB, KZR_CHG_EVENT_AC, KZR_CHG_EVENT_BATTERY}) {
    if (kzr_charge_indication_event_handler(event) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to notify charge ind(%d)!", event);
  }
  if (kzr_charge_data_init() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to initialize charge configuration!");
  refresh_timer = {};
  refresh_timer.expiry_sec = 60;
  refresh_timer.cb = refresh_timer_cb;
  if (kzr_timer_start(&refresh_timer) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to start the charge refresh timer!");
  return 0;
}

kzr_oem_module charge_module = {
    .name = "MODULE_CHG",
    .module_id = MODULE_CHG,
    .publishers = &charge_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = kzr_charge_info_get(),
    .before_loop = charge_before_loop,
};

}  // namespace

int kzr_charge_thread_early_init() { return kzr_oem_module_early_init(&charge_module); }

int kzr_charge_thread_init() { return kzr_oem_module_init(&charge_module); }

const kzr_oem_module* kzr_charge_module_record() { return &charge_module; }

int kzr_charge_indication_event_handler(int32_t event) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "charge event(%d) from HAL, charge module resend!", event);
  switch (event) {
    case KZR_CHG_EVENT_USB:
      kzr_charge_data_update_usb_charge_info(0);
      return 0;
    case KZR_CHG_EVENT_AC:
      kzr_charge_data_update_ac_charge_info(0);
      return 0;
    case KZR_CHG_EVENT_BATTERY:
      kzr_charge_data_update_battery_info();
      return 0;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no such event(%d)!", event);
      return -1;
  }
}
