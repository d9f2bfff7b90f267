// A release daemon started for a benchmark on a fresh root made by tools/mkroot, its output
// discarded; stopped and its root removed at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"

struct bench_daemon {
  std::string root;
  pid_t pid = -1;
};

// A fresh root made by `mkroot` (this tree's tools/mkroot when empty); "" when it failed.
inline std::string bench_make_root(const char* prefix, const std::string& mkroot = "") {
  std::string tmpl = kzr_test_mkdtemp(prefix);
  if (tmpl.empty()) return "";
  std::string tool = mkroot.empty() ? kzr_test_source_dir() + "/tools/mkroot" : mkroot;
  std::string cmd =
      std::string("KZR_BIN='") + kzr_test_binary_dir() + "/bin' '" + tool + "' '" + tmpl + "' >/dev/null";
  return system(cmd.c_str()) == 0 ? tmpl : "";
}

// Spawns `velmond` on `d->root` with `env` added; 0 or -1.
inline int bench_spawn(bench_daemon* d, const std::string& velmond,
                       std::vector<std::string> env = {}) {
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("KZR_ROOT=" + d->root);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(velmond.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = posix_spawn(&d->pid, velmond.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? 0 : -1;
}

// A card in the root with a folder `rel` ("/many") of `files` files of `bytes` bytes each, named
// by `name_fmt` from their number ("/photo_%05d.jpg").
inline void bench_card_folder(const std::string& root, const std::string& rel, int files,
                              const char* name_fmt, size_t bytes) {
  const std::string folder = root + "/media/card" + rel;
  std::filesystem::create_directories(folder);
  std::ofstream(root + "/dev/mmcblk0p1");
  std::ofstream(root + "/usr/local/samba/lib/sd_back.conf") << "1\n";
  for (int i = 0; i < files; i++) {
    char name[64];
    snprintf(name, sizeof name, name_fmt, i);
    std::ofstream(folder + name) << std::string(bytes, 'x');
  }
}

inline void bench_stop(bench_daemon* d) {
  if (d->pid > 0) {
    kill(d->pid, SIGKILL);
    waitpid(d->pid, nullptr, 0);
  }
  std::error_code ec;
  kzr_test_remove_tree(d->root, ec);
}
