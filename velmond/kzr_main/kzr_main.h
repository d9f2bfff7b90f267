// Start-up and the main module.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"

// 1 when the error-flag file was absent at start (the previous run ended cleanly).
extern uint8_t kzr_clean_start;

// The whole start-up, then the main loop; returns only when the thread table has no main row.
[[nodiscard]] int kzr_main(int argc, char** argv);

// A module started beside the start-up lists' own: its early init runs after theirs, its init
// after theirs.
struct kzr_start_extra {
  const char* name;
  int (*early_init)();
  int (*init)();
};
// The start-up up to the main loop. True when the main loop is to run; false with the program's
// exit status otherwise.
[[nodiscard]] bool kzr_start(int argc, char** argv, const kzr_start_extra* extra, int* exit_status);

void set_ulimit();
void kzr_thread_disable_from_file();
void kzr_parse_fread_file_contents(char* text);
void kzr_oem_early_init();
void kzr_oem_thread_init();
[[nodiscard]] int kzr_oem_main_init();
[[nodiscard]] int kzr_main_cmd_proc(cmd_q_data* item);
// The main loop over the main queue; it never returns while the main row exists.
void kzr_oem_main_loop();
// Whether the main loop runs, so that start-up is done and frames no longer wait on its queue.
[[nodiscard]] bool kzr_main_serving();
