#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(misc_publishers, MODULE_MISC, KZR_IND_COUNT_MISC);

kzr_oem_module misc_module = {
    .name = "MODULE_MISC",
    .module_id = MODULE_MISC,
    .publishers = &misc_publishers,
};

}  // namespace

int kzr_misc_early_init() { return kzr_oem_module_early_init(&misc_module); }

int kzr_misc_init() { return kzr_oem_module_init(&misc_module); }
