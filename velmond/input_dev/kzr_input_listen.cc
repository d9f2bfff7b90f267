#include "kzr_common/kzr_oem_module.h"
#include "kzr_main/kzr_oem_modules.h"

namespace {

kzr_oem_module input_listen_module = {
    .name = "MODULE_INPUT_LISTEN",
    .module_id = MODULE_INPUT_LISTEN,
};

}  // namespace

int kzr_oem_input_listen_init() { return kzr_oem_module_init(&input_listen_module); }
