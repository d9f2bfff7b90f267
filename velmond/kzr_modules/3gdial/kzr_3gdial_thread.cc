#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(dial_publishers, MODULE_3GDIAL, KZR_IND_COUNT_3GDIAL);

kzr_oem_module dial_module = {
    .name = "MODULE_3GDIAL",
    .module_id = MODULE_3GDIAL,
    .publishers = &dial_publishers,
};

}  // namespace

int kzr_3gdial_thread_early_init() { return kzr_oem_module_early_init(&dial_module); }

int kzr_3gdial_thread_init() { return kzr_oem_module_init(&dial_module); }
