#include "kzr_common/kzr_oem_module.h"
#include "kzr_modules/system/kzr_sys.h"

namespace {

KZR_IND_LIST(sys_publishers, MODULE_SYS, KZR_IND_COUNT_SYS);

kzr_oem_module sys_module = {
    .name = "MODULE_SYS",
    .module_id = MODULE_SYS,
    .publishers = &sys_publishers,
};

}  // namespace

int kzr_sys_early_init() { return kzr_oem_module_early_init(&sys_module); }

int kzr_sys_init() { return kzr_oem_module_init(&sys_module); }
