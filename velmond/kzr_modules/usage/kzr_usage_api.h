// What the data usage module offers the rest of the daemon: start-up.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"

// Start-up: publisher list, then the module's thread.
[[nodiscard]] int kzr_oem_usage_early_init();
[[nodiscard]] int kzr_oem_usage_init();
const kzr_oem_module* kzr_usage_module_record();

// The usage_config row as the setters store it.
extern const kzr_settings_rule kzr_usage_config_rule;
