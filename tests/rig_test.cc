// The test rig itself: a test process killed while its daemon runs (ctest's time-out, a user)
// takes the daemon with it, also when the daemon was started through `unshare … sh -c 'exec …'`,
// and the root it left is swept by the next test that makes one. The killed test is this program
// run again with one of its disabled tests.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "web_daemon.h"

extern char** environ;

namespace {

constexpr const char* kPidFileVar = "KZR_RIG_PID_FILE";
constexpr const char* kChainVar = "KZR_RIG_CHAIN";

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

// Gone for good: reaped here (orphans come to this process), or no longer running anywhere.
bool Gone(pid_t pid) {
  if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  size_t paren = text.rfind(')');
  return paren != std::string::npos && text.compare(paren + 1, 3, " Z ") == 0;
}

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> RootsIn(const std::string& dir) {
  std::vector<std::string> roots;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("velmond_root_", 0) == 0) roots.push_back(e.path());
  return roots;
}

class HeldDaemon : public WebDaemon {};

// Run only as the child of the test below: starts a daemon (directly, or as the full-disk test
// does through unshare and a shell), names its pid and waits to be killed.
TEST_F(HeldDaemon, DISABLED_RunsUntilKilled) {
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

// Run only as the child of the test below: makes a root as every daemon test does.
TEST_F(HeldDaemon, DISABLED_MakesARoot) { EXPECT_TRUE(std::filesystem::exists(root_)); }

class KilledTest : public ::testing::TestWithParam<const char*> {
 protected:
  // This program with one disabled test, its scratch folders under dir_; its output in dir_.
  pid_t Run(const std::string& test) {
    std::vector<std::string> env = {"TMPDIR=" + dir_, std::string(kPidFileVar) + "=" + PidFile(),
                                    std::string(kChainVar) + "=" + GetParam()};
    for (char** e = environ; *e != nullptr; e++)
      if (strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    return kzr_test_spawn("/proc/self/exe",
                          {"rig_tests", "--gtest_also_run_disabled_tests",
                           "--gtest_filter=HeldDaemon.DISABLED_" + test},
                          env, dir_ + "/" + test + ".out");
  }
  std::string PidFile() const { return dir_ + "/daemon.pid"; }
  void SetUp() override {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    dir_ = kzr_test_mkdtemp("rig_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(dir_, ec)) << dir_ << ": " << ec.message();
  }
  std::string dir_;
};

TEST_P(KilledTest, LeavesNoDaemonAndTheNextRunSweepsItsRoot) {
  if (std::string(GetParam()) == "unshare" && access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "unshare is not installed";
  pid_t test = Run("RunsUntilKilled");
  ASSERT_GT(test, 0);
  pid_t daemon = -1;
  ASSERT_TRUE(Within(std::chrono::seconds(60), [&] {
    std::ifstream in(PidFile());
    return static_cast<bool>(in >> daemon);
  })) << ReadAll(dir_ + "/RunsUntilKilled.out");
  ASSERT_FALSE(Gone(daemon));
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  EXPECT_TRUE(Within(std::chrono::seconds(1), [&] { return Gone(daemon); }));
  if (!Gone(daemon)) kill(daemon, SIGKILL);
  ASSERT_EQ(RootsIn(dir_).size(), 1u);

  int status = -1;
  pid_t next = Run("MakesARoot");
  ASSERT_GT(next, 0);
  waitpid(next, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(RootsIn(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Started, KilledTest, ::testing::Values("directly", "unshare"));

}  // namespace
