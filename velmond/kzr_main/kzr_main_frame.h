// The main module's part of the socket's receive path.
#pragma once

#include "kzr_common/kzr_oem_framework.h"

// Serves a socket frame's item on the calling thread once the main loop runs and when this main
// module is the registered one, so a frame costs no hand-over to the main thread. 0, or -1 with
// the item left to the caller.
[[nodiscard]] int kzr_main_serve_frame(cmd_q_data* item);
