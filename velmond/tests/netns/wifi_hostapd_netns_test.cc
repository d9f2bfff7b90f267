// The golden nl80211 hostapd files read by the real hostapd: its parser must accept every line.
// Its driver start then fails, as there is no wlan0 in the private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "kzr_modules/wlan/tests/wifi_golden.h"
#include "kzr_test_scratch.h"

namespace {

// Runs the installed hostapd on a scratch copy of each distinct wlan golden file and judges the
// parser by the captured output. Paths inside the files are first rewritten to point into the
// scratch folder, where the filter lists are created beforehand. The test skips unless hostapd is
// executable and this process has a network namespace different from that of pid 1.
constexpr const char* kHostapd = "/usr/sbin/hostapd";

// The link text identifies the namespace, so equal strings mean a shared one. readlink adds no
// terminator, hence the length from n; a failed read gives an empty string.
std::string ns_of(const char* pid) {
  char buf[64] = {};
  ssize_t n = readlink((std::string("/proc/") + pid + "/ns/net").c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// hostapd's output for a file, run to its end.
std::string run_hostapd(const std::string& conf, int* status) {
  std::string out = conf + ".out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so stderr joins stdout in the file just opened.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  char* argv[] = {const_cast<char*>(kHostapd), const_cast<char*>(conf.c_str()), nullptr};
  char* envp[] = {nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, kHostapd, &fa, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  waitpid(pid, status, 0);
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WifiHostapdPeer, GoldenNl80211FilesParseInTheRealHostapd) {
  if (access(kHostapd, X_OK) != 0) GTEST_SKIP() << "hostapd is not installed";
  std::string self = ns_of("self");
  if (self.empty() || self == ns_of("1")) GTEST_SKIP() << "no private network namespace";
  std::string dir = kzr_test_mkdtemp("velmond_hostapd");
  ASSERT_FALSE(dir.empty());
  // The filter lists where the files name them, and hostapd's control socket, under the folder.
  std::filesystem::create_directories(dir + "/kzr-resource/resource/wlan");
  for (int ap = 0; ap < KZR_WIFI_AP_COUNT; ap++) {
    for (bool deny : {true, false})
      std::ofstream(dir + kzr_wifi_mac_list_file(ap, deny)) << "00:11:22:33:44:55\n";
  }
  std::set<std::string> seen;
  for (const auto& c : kzr_wifi_golden_cases()) {
    // Several cases may name the same file; insert reports false for a repeat, so each file runs
    // once.
    if (strcmp(c.mod_name, "wlan") != 0 || !seen.insert(c.file).second) continue;
    SCOPED_TRACE(c.file);
    std::ifstream in(kzr_wifi_golden_dir() + "/" + c.file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text =
        std::regex_replace(ss.str(), std::regex("=/kzr-resource/"), "=" + dir + "/kzr-resource/");
    text = std::regex_replace(text, std::regex("ctrl_interface=/var/run/hostapd"),
                              "ctrl_interface=" + dir + "/run");
    std::string conf = dir + "/" + c.file;
    std::ofstream(conf) << text;
    int status = 0;
    std::string out = run_hostapd(conf, &status);
    EXPECT_EQ(out.find("Line "), std::string::npos) << out;
    EXPECT_EQ(out.find("errors found"), std::string::npos) << out;
    // Reaching the driver start shows that hostapd got past parsing, so this failure and a nonzero
    // exit are the expected outcome.
    EXPECT_NE(out.find("Failed to initialize driver"), std::string::npos) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  }
  // Guards against a loop that passes because it ran few or no files.
  EXPECT_GT(seen.size(), 10u);
  std::error_code ec;
  kzr_test_remove_tree(dir, ec);
}

}  // namespace
