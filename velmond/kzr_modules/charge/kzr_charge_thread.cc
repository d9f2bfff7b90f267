#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(charge_publishers, MODULE_CHG, KZR_IND_COUNT_CHG);

kzr_oem_module charge_module = {
    .name = "MODULE_CHG",
    .module_id = MODULE_CHG,
    .publishers = &charge_publishers,
};

}  // namespace

int kzr_charge_thread_early_init() { return kzr_oem_module_early_init(&charge_module); }

int kzr_charge_thread_init() { return kzr_oem_module_init(&charge_module); }
