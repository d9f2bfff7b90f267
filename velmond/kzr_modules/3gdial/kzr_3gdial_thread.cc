// The dial-up module's record, settings and start-up steps.
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/3gdial/atchannel.h"
#include "kzr_modules/3gdial/kzr_3gdial.h"
#include "kzr_modules/3gdial/kzr_3gdial_reference_ril.h"

// The one column loaded from the "ecard_config" table: it goes into at_command_timeout_ms of the
// record that dial_before_queue passes to kzr_settings_load.
const kzr_settings_column kConfigColumns[] = {
    KZR_SETTING(DIAL_CFG_AT_COMMAND_TIMEOUT, "AtCommandTimeout", KZR_DB_TYPE_INT32,
                kzr_3gdial_config, at_command_timeout_ms),
};
const kzr_settings_table kzr_3gdial_config_table = {"ecard_config", kConfigColumns};

namespace {

KZR_IND_LIST(dial_publishers, MODULE_3GDIAL, KZR_3GDIAL_IND_COUNT);

kzr_3gdial_config dial_config = {30000};

// Ties each action number to its handler. With KZR_ANSWER_HANDLER_SETS in dial_module, a new
// action needs its entry here and a handler that follows the same answer rule.
constexpr kzr_module_act kActs[] = {
    KZR_ACT(DIAL_ACT_ECARD_ON, kzr_3gdial_act_ecard_on),
    KZR_ACT(DIAL_ACT_INIT_PHASE1, kzr_3gdial_act_init_phase1),
    KZR_ACT(DIAL_ACT_INIT_PHASE2, kzr_3gdial_act_init_phase2),
    KZR_ACT(DIAL_ACT_SETUP_DATA_CALL, kzr_3gdial_act_setup_data_call),
    KZR_ACT(DIAL_ACT_DEACTIVATE_DATA_CALL, kzr_3gdial_act_deactivate_data_call),
    KZR_ACT(DIAL_ACT_ECARD_OFF, kzr_3gdial_act_ecard_off),
    KZR_ACT(DIAL_ACT_MANUAL_OPERATION, kzr_3gdial_act_manual_operation),
};

constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_3GDIAL, KZR_3GDIAL_ON_REQUEST_IND, kzr_3gdial_indication_callback_for_onRequest),
};

[[nodiscard]] int dial_before_queue(kzr_oem_module*) {
  // Without its record the module runs on the defaults it starts with.
  if (kzr_settings_load(&kzr_3gdial_config_table, &dial_config, -1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "dial settings not read, the defaults apply\n");
  // The setting is signed but the channel takes an unsigned value. A negative one is turned into 0
  // first, since a plain cast would make -1 a timeout of 4294967295 ms.
  at_set_command_timeout(static_cast<uint32_t>(
      dial_config.at_command_timeout_ms > 0 ? dial_config.at_command_timeout_ms : 0));
  return 0;
}

// The start-up test: both phases at once, the second whatever the first gave.
[[nodiscard]] int dial_after_start(kzr_oem_module*) {
  // The test runs only where the flag file exists. Failures of either phase are logged and do not
  // change the result, which stays 0.
  if (kzr_system_path_exists(KZR_3GDIAL_TEST_FLAG)) {
    if (kzr_3gdial_ril_init_phase1() != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "dial test: the first phase failed\n");
    if (kzr_3gdial_ril_init_phase2() != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "dial test: the second phase failed\n");
  }
  return 0;
}

// The single record behind both init steps and kzr_3gdial_module_record. Its ctx is dial_config,
// the same object dial_before_queue fills.
kzr_oem_module dial_module = {
    .name = "MODULE_3GDIAL",
    .module_id = MODULE_3GDIAL,
    .publishers = &dial_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = &dial_config,
    .before_queue = dial_before_queue,
    .after_start = dial_after_start,
};

[[nodiscard]] bool dial_disabled() {
  if (!kzr_thread_judge_disable(MODULE_3GDIAL)) return false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "The 3gdial thread is disabled!");
  return true;
}

}  // namespace

// Both init steps ask dial_disabled themselves, so a disabled module gets -1 from each before its
// record is handed on.
int kzr_3gdial_thread_early_init() {
  return dial_disabled() ? -1 : kzr_oem_module_early_init(&dial_module);
}

int kzr_3gdial_thread_init() { return dial_disabled() ? -1 : kzr_oem_module_init(&dial_module); }

const kzr_oem_module* kzr_3gdial_module_record() { return &dial_module; }
