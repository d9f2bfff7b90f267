#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(router_publishers, MODULE_ROUTER, KZR_IND_COUNT_ROUTER);

kzr_oem_module router_module = {
    .name = "MODULE_ROUTER",
    .module_id = MODULE_ROUTER,
    .publishers = &router_publishers,
};

}  // namespace

int kzr_oem_router_early_init() { return kzr_oem_module_early_init(&router_module); }

int kzr_oem_router_init() { return kzr_oem_module_init(&router_module); }
