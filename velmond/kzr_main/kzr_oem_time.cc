#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(time_publishers, MODULE_TIME, KZR_IND_COUNT_TIME);

kzr_oem_module time_module = {
    .name = "MODULE_TIME",
    .module_id = MODULE_TIME,
    .publishers = &time_publishers,
};

}  // namespace

int kzr_oem_time_early_init() { return kzr_oem_module_early_init(&time_module); }

int kzr_oem_time_init() { return kzr_oem_module_init(&time_module); }
