#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(usage_publishers, MODULE_USAGE, KZR_IND_COUNT_USAGE);

kzr_oem_module usage_module = {
    .name = "MODULE_USAGE",
    .module_id = MODULE_USAGE,
    .publishers = &usage_publishers,
};

}  // namespace

int kzr_oem_usage_early_init() { return kzr_oem_module_early_init(&usage_module); }

int kzr_oem_usage_init() { return kzr_oem_module_init(&usage_module); }
