/*
 * Describes the SMS module to the common module code: one descriptor with its id, thread name and
 * publisher list, which both init calls hand on.
 */
#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(sms_publishers, MODULE_SMS, KZR_IND_COUNT_SMS);

kzr_oem_module sms_module = {
    .name = "MODULE_SMS",
    .module_id = MODULE_SMS,
    .pid_name = "kzr_oem_sms_thread",
    .publishers = &sms_publishers,
};

}  // namespace

int kzr_oem_sms_early_init() { return kzr_oem_module_early_init(&sms_module); }

int kzr_oem_sms_init() { return kzr_oem_module_init(&sms_module); }
