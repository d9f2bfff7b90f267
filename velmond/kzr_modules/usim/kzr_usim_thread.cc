#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(usim_publishers, MODULE_USIM, KZR_IND_COUNT_USIM);

kzr_oem_module usim_module = {
    .name = "MODULE_USIM",
    .module_id = MODULE_USIM,
    .publishers = &usim_publishers,
};

}  // namespace

int kzr_usim_early_init() { return kzr_oem_module_early_init(&usim_module); }

int kzr_usim_init() { return kzr_oem_module_init(&usim_module); }
