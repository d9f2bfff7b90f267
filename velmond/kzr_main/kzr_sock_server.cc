/*
 * Hands a static descriptor carrying MODULE_SOCK to kzr_oem_module_init and returns its result.
 */
#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

kzr_oem_module sock_module = {
    .name = "MODULE_SOCK",
    .module_id = MODULE_SOCK,
};

}  // namespace

int kzr_sock_init() { return kzr_oem_module_init(&sock_module); }
