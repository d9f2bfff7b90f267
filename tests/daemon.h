// Runs the real daemon under a scratch device root made by tools/mkroot.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzr_test_child.h"
#include "kzr_test_dirs.h"
#include "kzr_test_full_disk.h"
#include "kzr_test_scratch.h"

class DaemonRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans of the daemon's commands come to this process, so the end of the test can wait for
    // them (below).
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    root_ = kzr_test_mkdtemp("velmond_root");
    ASSERT_FALSE(root_.empty());
    std::string src = kzr_test_source_dir(), bin = kzr_test_binary_dir();
    std::string cmd =
        "KZR_BIN='" + bin + "/bin' '" + src + "/tools/mkroot' '" + root_ + "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The whole log, as set from the web: the tests read what the daemon did in it.
    Write("/kzr-resource/bin/log_level", "0");
    binary_ = bin + "/bin/velmond";
  }
  void TearDown() override {
    Stop();
    // What the daemons started (shell commands, stand-ins that keep a state under the root) can
    // outlive them and write there again after the root is removed: each daemon led a process
    // group of its own, and whatever is left of those groups ends here first.
    for (pid_t group : groups_) {
      kill(-group, SIGKILL);
      while (waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
      }
    }
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << root_ << ": " << ec.message();
  }
  std::string Path(const std::string& device_path) const { return root_ + device_path; }
  // What a command prints, standard error included.
  static std::string Output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string Slurp(const std::string& device_path) const {
    std::ifstream in(Path(device_path));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& device_path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path(device_path)).parent_path());
    std::ofstream(Path(device_path)) << text;
  }
  bool Exists(const std::string& device_path) const {
    return std::filesystem::exists(Path(device_path));
  }
  // A variant's default ("column type value" in the table's defaults file); the database is
  // dropped so the daemon makes it again from the defaults.
  void SetDefault(const std::string& table, const std::string& column, const std::string& value) {
    const std::string path = "/kzr-resource/resource/sqlite3/default/" + table + ".tbl";
    std::istringstream in(Slurp(path));
    std::string out;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string name, type;
      words >> name >> type;
      found |= name == column;
      out += (name == column ? name + " " + type + " " + value : line) + "\n";
    }
    ASSERT_TRUE(found) << table << "." << column;
    Write(path, out);
    std::filesystem::remove(Path("/kzr-resource/resource/sqlite3/user_info.db3"));
  }
  // Starts velmond with the given arguments; its output goes to <root>/velmond.out.
  void Start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv_s = {binary_};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The caller's entries come first, so they win over these defaults.
    std::vector<std::string> env_s = env;
    for (const char* e : {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"}) env_s.push_back(e);
    env_s.push_back("KZR_ROOT=" + root_);
    pid_ = kzr_test_spawn(binary_, argv_s, env_s, root_ + "/velmond.out", true);
    ASSERT_GT(pid_, 0);
    groups_.push_back(pid_);
  }
  // Starts velmond as Start does, with the root's settings database (or another device folder)
  // on a full filesystem.
  void StartOnFullDisk(const std::vector<std::string>& env = {},
                       const std::string& folder = "/kzr-resource/resource/sqlite3") {
    const std::string velmond = binary_;
    binary_ = kzr_test_full_disk_program();
    Start(kzr_test_full_disk_args(velmond, folder), env);
    binary_ = velmond;
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // A child the daemon was forking when it died can hold its web listener for a moment, so
    // the path is removed: a later connect then reaches only the next daemon's listener.
    std::filesystem::remove(Path("/dev/socket/qmux_webs/server_webs"));
  }
  // Polls until cond holds, 3,000 times 10 ms apart (generous for a loaded machine), and no
  // longer than two minutes: a slow condition then fails with its message, not the test's
  // time-out.
  static bool Eventually(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < deadline; i++) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
  std::string root_, binary_;
  pid_t pid_ = -1;
  std::vector<pid_t> groups_;  // of every daemon started
};
