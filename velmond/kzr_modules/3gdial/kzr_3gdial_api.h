// What the dial-up module offers the rest of the daemon: start-up.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"

// Start-up.
[[nodiscard]] int kzr_3gdial_thread_early_init();
[[nodiscard]] int kzr_3gdial_thread_init();
const kzr_oem_module* kzr_3gdial_module_record();
