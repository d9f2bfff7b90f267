#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(nw_publishers, MODULE_NETWORK, KZR_IND_COUNT_NETWORK);

kzr_oem_module nw_module = {
    .name = "MODULE_NETWORK",
    .module_id = MODULE_NETWORK,
    .pid_name = "kzr_oem_nw_thread",
    .publishers = &nw_publishers,
};

}  // namespace

int kzr_oem_nw_early_init() { return kzr_oem_module_early_init(&nw_module); }

int kzr_oem_nw_init() { return kzr_oem_module_init(&nw_module); }
