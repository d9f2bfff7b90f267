// The test rig itself: a test process killed while its daemon runs (ctest's time-out, a user)
// takes the daemon with it, also when the daemon was started through `unshare … sh -c 'exec …'`,
// and the root it left is swept by the next test that makes one. The killed test is rig_holder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzr_test_child.h"
#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"
#include "rig_holder.h"

extern char** environ;

namespace {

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

// The daemon roots in dir and their lock files, by name.
std::vector<std::string> RootsIn(const std::string& dir) {
  std::vector<std::string> roots;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("velmond_root_", 0) == 0)
      roots.push_back(e.path().filename());
  std::sort(roots.begin(), roots.end());
  return roots;
}

class KilledTest : public ::testing::TestWithParam<const char*> {
 protected:
  // One test of rig_holder, its scratch folders under dir_; its output in dir_.
  pid_t Run(const std::string& test) {
    std::vector<std::string> env = {"TMPDIR=" + dir_, std::string(kPidFileVar) + "=" + PidFile(),
                                    std::string(kChainVar) + "=" + GetParam()};
    for (char** e = environ; *e != nullptr; e++)
      if (strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    return kzr_test_spawn(kzr_test_binary_dir() + "/bin/rig_holder",
                          {"rig_holder", "--gtest_filter=HeldDaemon." + test}, env,
                          dir_ + "/" + test + ".out");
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
  const std::vector<std::string> left = RootsIn(dir_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], left[0] + ".lock");

  int status = -1;
  pid_t next = Run("MakesARoot");
  ASSERT_GT(next, 0);
  waitpid(next, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RootsIn(dir_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Started, KilledTest, ::testing::Values("directly", "unshare"));

}  // namespace
