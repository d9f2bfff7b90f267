// A program started by its device path through a watcher process that reports the program's end:
// the one way besides the shell runner (ds.h) that the daemon starts a program.
#pragma once

#include <sys/types.h>

#include <cstdint>

// What the watcher writes to its report descriptor, one record each; the end of the pipe is the
// watcher's own end.
enum kzr_watch_report_kind : int32_t {
  KZR_WATCH_FORKED = 1,       // value: the program's process id
  KZR_WATCH_FORK_FAILED = 2,  // value: errno
  KZR_WATCH_EXEC_FAILED = 3,  // value: errno
  KZR_WATCH_ENDED = 4,        // value: the program's wait status
};
struct kzr_watch_report {
  int32_t kind;
  int32_t value;
};

// Forks a watcher that forks and executes the program at device_path (under the device root on a
// PC, where nothing runs without one) with argv and an empty environment, stores its process id
// in *pid_word (shared memory the caller attached), waits for its end and reports each step on
// report_fd (the write end of a close-on-exec pipe; the caller closes its copy). The watcher,
// forked from a threaded process, makes only async-signal-safe calls and keeps none of the
// caller's descriptors but report_fd; the program starts with an empty signal mask and default
// SIGINT, SIGTERM, SIGPIPE and SIGHUP. The watcher's process id, or -1 with errno set.
[[nodiscard]] pid_t kzr_start_watched(const char* device_path, char* const argv[],
                                      int32_t* pid_word, int report_fd);
