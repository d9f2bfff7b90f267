/*
 * Starts a program two forks down: the caller's child becomes a watcher, whose own child becomes
 * the program. The watcher puts the program's process id in shared memory, then sends records up
 * the pipe as the program starts and ends. The path string is built before the first fork, because
 * building it may allocate.
 */
#include "kzr_watched.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kzr_root.h"

namespace {

void report(int fd, int32_t kind, int32_t value) {
  kzr_watch_report r = {kind, value};
  ssize_t unused = write(fd, &r, sizeof r);
  (void)unused;
}

void set_default(int sig) {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
}

// The watcher: another thread of the caller may have held any lock (malloc's, the log's) at the
// fork, so only async-signal-safe calls from here on.
[[noreturn]] void run_watcher(const char* path, char* const argv[], int32_t* word, int fd) {
  // If SIGCHLD were inherited as ignored, the kernel would discard the program's status and
  // waitpid would fail.
  set_default(SIGCHLD);
  if (fd > 3) close_range(3, static_cast<unsigned>(fd) - 1, 0);
  close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
  pid_t pid = fork();
  if (pid < 0) {
    report(fd, KZR_WATCH_FORK_FAILED, errno);
    _exit(255);
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) set_default(sig);
    char* envp[] = {nullptr};
    execve(path, argv, envp);
    // Sent by the program's own process, so it may arrive before KZR_WATCH_FORKED; KZR_WATCH_ENDED
    // with exit code 255 still follows.
    report(fd, KZR_WATCH_EXEC_FAILED, errno);
    _exit(255);
  }
  __atomic_store_n(word, pid, __ATOMIC_SEQ_CST);
  report(fd, KZR_WATCH_FORKED, pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  report(fd, KZR_WATCH_ENDED, status);
  _exit(0);
}

}  // namespace

pid_t kzr_start_watched(const char* device_path, char* const argv[], int32_t* pid_word,
                        int report_fd) {
#ifdef KZR_HOST
  if (kzr_root_dir().empty()) {
    errno = EPERM;
    return -1;
  }
#endif
  std::string path = kzr_root_path(device_path);
  pid_t pid = fork();
  if (pid == 0) run_watcher(path.c_str(), argv, pid_word, report_fd);
  return pid;
}
