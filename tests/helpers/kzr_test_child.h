// Programs a test starts (the daemon, stand-in servers, peers) die with the test process: a test
// killed by ctest's time-out, or by anyone, never runs its TearDown, and what it started would run
// on for good. Call kzr_test_die_with_parent(parent) first thing in the child of a fork, with the
// pid the parent had before it forked; the setting survives exec, also of `unshare` or `sh -c
// 'exec …'` in front of the program. The signal comes when the forking thread ends, so fork from
// the test's own thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

inline void kzr_test_die_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before the line above sends nothing: then the child gives up itself.
  if (getppid() != parent) _exit(127);
}

// Starts `path` with argv and envp, its standard output and error on `out` (left alone when
// empty), leading a process group of its own when asked; the child's pid, or -1. Only system
// calls run between fork and exec, as a threaded parent requires.
inline pid_t kzr_test_spawn(const std::string& path, std::vector<std::string> args,
                            std::vector<std::string> env, const std::string& out = "",
                            bool own_group = false) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  kzr_test_die_with_parent(parent);
  if (own_group) setpgid(0, 0);
  if (!out.empty()) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
  }
  execve(path.c_str(), argv.data(), envp.data());
  _exit(127);
}
