#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(connection_publishers, MODULE_CONNECTION, KZR_IND_COUNT_CONNECTION);

kzr_oem_module connection_module = {
    .name = "MODULE_CONNECTION",
    .module_id = MODULE_CONNECTION,
    .pid_name = "kzr_oem_connection_thread",
    .publishers = &connection_publishers,
};

}  // namespace

int kzr_oem_connection_early_init() { return kzr_oem_module_early_init(&connection_module); }

int kzr_oem_connection_init() { return kzr_oem_module_init(&connection_module); }
