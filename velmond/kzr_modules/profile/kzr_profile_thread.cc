#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(profile_publishers, MODULE_PROFILE, KZR_IND_COUNT_PROFILE);

kzr_oem_module profile_module = {
    .name = "MODULE_PROFILE",
    .module_id = MODULE_PROFILE,
    .always_starts = true,
    .publishers = &profile_publishers,
};

}  // namespace

int kzr_profile_thread_early_init() { return kzr_oem_module_early_init(&profile_module); }

int kzr_profile_thread_init() { return kzr_oem_module_init(&profile_module); }
