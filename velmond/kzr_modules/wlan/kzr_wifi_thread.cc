#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

KZR_IND_LIST(wifi_publishers, MODULE_WIFI, KZR_IND_COUNT_WIFI);

kzr_oem_module wifi_module = {
    .name = "MODULE_WIFI",
    .module_id = MODULE_WIFI,
    .publishers = &wifi_publishers,
};

}  // namespace

int kzr_oem_wifi_early_init() { return kzr_oem_module_early_init(&wifi_module); }

int kzr_oem_wifi_init() { return kzr_oem_module_init(&wifi_module); }
