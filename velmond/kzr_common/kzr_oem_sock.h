// The common library's own MODULE_SOCK module. Start-up never starts it: the socket server owns
// MODULE_SOCK, and the registry keeps whichever registers first.
#pragma once

#include "kzr_common/kzr_oem_framework.h"

[[nodiscard]] int kzr_oem_sock_init();
[[nodiscard]] int kzr_sock_cmd_proc(cmd_q_data* item);
