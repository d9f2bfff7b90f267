// For an act that takes long (a ping): its handler takes the request from the module loop, which
// then leaves it unanswered and goes on with its queue; whoever finishes the work answers it once.
#pragma once

#include "kzr_common/kzr_oem_module.h"

// Only inside a handler on the module's thread; nullptr elsewhere. Once taken, the request may be
// answered and freed at any moment.
cmd_q_data* kzr_oem_module_take_request();
// Answers a taken request by the module's rule, as the loop would have after its handler returned
// rc (the handler's error in the request's error_code). From any thread.
void kzr_oem_module_answer_taken(const kzr_oem_module* m, cmd_q_data* item, int rc);
