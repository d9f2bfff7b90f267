// What the start-up leaves resident that the running daemon does not need.
#pragma once

// Start-up runs code of every module and library once (tables, the database, each module's first
// reads); those pages would stay mapped in this process for good, most of its resident memory.
// Unmaps the pages of the program's and its loaded libraries' code and constant data that hold no
// private copy: what the running daemon touches comes back from the page cache, the rest the
// kernel may reclaim. Relocated or written pages, and files mapped otherwise, are kept.
void kzr_release_start_text();

// Calls kzr_release_start_text once, when the modules' own start-up work is over. 0, or -1 when
// the timer could not be armed.
[[nodiscard]] int kzr_release_start_text_later();
