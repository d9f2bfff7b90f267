#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(key_publishers, MODULE_KEY, KZR_IND_COUNT_KEY);

kzr_oem_module key_module = {
    .name = "MODULE_KEY",
    .module_id = MODULE_KEY,
    .publishers = &key_publishers,
};

}  // namespace

int kzr_oem_key_early_init() { return kzr_oem_module_early_init(&key_module); }

int kzr_oem_key_init() { return kzr_oem_module_init(&key_module); }
