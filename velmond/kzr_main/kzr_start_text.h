// What the start-up leaves resident that the running daemon does not need.
#pragma once

// Start-up runs code of every module and library once (tables, the database, each module's first
// reads); those pages would stay mapped in this process for good, most of its resident memory.
// Unmaps every page of a file mapping that holds no private copy (the program's and libraries'
// code and constant data): what the running daemon touches comes back from the page cache, the
// rest the kernel may reclaim. Relocated or written pages are kept.
void kzr_release_start_text();

// Calls kzr_release_start_text once, when the modules' own start-up work is over. 0, or -1 when
// the timer could not be armed.
[[nodiscard]] int kzr_release_start_text_later();
