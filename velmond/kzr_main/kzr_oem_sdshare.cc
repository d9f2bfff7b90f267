#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

kzr_oem_module sdshare_module = {
    .name = "MODULE_SDSHARE",
    .module_id = MODULE_SDSHARE,
    .always_starts = true,
};

}  // namespace

int kzr_oem_sdshare_init() { return kzr_oem_module_init(&sdshare_module); }
