#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

kzr_oem_module debug_module = {
    .name = "MODULE_DEBUG",
    .module_id = MODULE_DEBUG,
};

}  // namespace

int kzr_oem_debug_init() { return kzr_oem_module_init(&debug_module); }
