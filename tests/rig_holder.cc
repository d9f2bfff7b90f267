// What the rig test kills: a test program holding a daemon. Run only by rig_tests, never by ctest.
#include "rig_holder.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "web_daemon.h"

namespace {

// The daemon's process id: the thread group of a module thread it listed.
pid_t DaemonPid(const std::string& thread_pid_file) {
  std::ifstream in(thread_pid_file);
  std::string line;
  if (!std::getline(in, line)) return -1;
  size_t at = line.find(" pid:");
  if (at == std::string::npos) return -1;
  std::ifstream status("/proc/" + line.substr(at + 5) + "/status");
  for (std::string s; std::getline(status, s);)
    if (s.rfind("Tgid:", 0) == 0) return std::stoi(s.substr(5));
  return -1;
}

class HeldDaemon : public WebDaemon {};

// Starts a daemon (directly, or as the full-disk test does through unshare and a shell), names its
// pid and waits to be killed.
TEST_F(HeldDaemon, RunsUntilKilled) {
  const char* pid_file = getenv(kPidFileVar);
  ASSERT_NE(pid_file, nullptr);
  if (std::string(getenv(kChainVar) ? getenv(kChainVar) : "") == "unshare") {
    const std::string velmond = binary_;
    binary_ = "/usr/bin/unshare";
    Start({getuid() == 0 ? "-m" : "-Urm", "sh", "-c", "exec \"$0\"", velmond});
    binary_ = velmond;
  } else {
    Start();
  }
  pid_t daemon = -1;
  ASSERT_TRUE(
      Eventually([&] { return (daemon = DaemonPid(Path("/var/velmond_thread_pid"))) > 0; }));
  std::ofstream(pid_file) << daemon << "\n";
  std::this_thread::sleep_for(std::chrono::minutes(2));
  FAIL() << "not killed";
}

// Makes a root as every daemon test does.
TEST_F(HeldDaemon, MakesARoot) { EXPECT_TRUE(std::filesystem::exists(root_)); }

}  // namespace
