// Writes refused for lack of space, counted in one place: every writer of files and of the
// settings database reports a failed write's error here. The count is kept in
// "/var/no_space_refusals" under the root (/var is never the partition that fills), a diagnostic
// for whoever fills the disk on purpose to see that a write was tried and refused.
#pragma once

// Counts a write that failed with err when err says there was no room (ENOSPC, EDQUOT); any other
// error is not counted. errno is left as it was.
void kzr_no_space_note(int err);

// The refusals counted so far by this process.
unsigned long kzr_no_space_count();
