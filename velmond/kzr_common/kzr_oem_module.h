// The common shape of a module: its static records, early init (publisher list), init (queue,
// wake-up block, registry entry, thread, subscriptions) and the thread that serves its queue
// through its table of act handlers and indication rows.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_thread.h"

struct kzr_oem_module {
  kzr_oem_thread thread = {};  // first: the thread function gets the descriptor's address
  const char* name = nullptr;  // "MODULE_SMS": used in the module's log lines
  int32_t module_id = -1;
  bool always_starts = false;      // the profile and SD-sharing modules ignore the disable file
  const char* pid_name = nullptr;  // the thread-pid line's name; by default the thread name
  ind_list_info* publishers = nullptr;  // NULL: the module publishes nothing
  kzr_module_table table = {};  // acts and indication rows; the rows are also its subscriptions
  thread_info info = {};
  int (*before_loop)(kzr_oem_module* m) = nullptr;  // module work on its thread before serving
};

// Registers the module's publisher list unless the module is disabled. 0 or -1.
int kzr_oem_module_early_init(kzr_oem_module* m);
// Sets the module up and starts its thread, unless disabled: 0, or the failing step's code.
int kzr_oem_module_init(kzr_oem_module* m);
// The module's dispatcher, for modules that run their own loop.
int kzr_oem_module_cmd_proc(kzr_oem_module* m, cmd_q_data* item);
