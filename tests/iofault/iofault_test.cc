// The fault injector fails exactly the armed call under the root, through every door it stands at
// (plain calls, calls through a descriptor's copy, links, streams, a C++ stream, temporary files,
// the C and C++ removals), and counts nothing elsewhere: not outside the root, not on a path left
// out, not in a command the program runs; a command it starts is counted and failed like a call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kzr_iofault.h"
#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"

namespace {

// The writer's steps in order, each one call, with the call the injector names when it fails it.
struct Step {
  const char* name;
  const char* call;
  bool write;                   // fails with the armed write errno
  const char* shown = "/data";  // what the failed call is named by
};
const Step kSteps[] = {
    {"open", "open", false},
    {"write", "write", true},
    {"pwrite", "write", true},
    {"fsync", "fsync", false},
    {"fdatasync", "fdatasync", false},
    {"rename", "rename", false},
    {"open folder", "open", false},
    {"openat", "open", false},
    {"read", "read", false},
    {"pread", "read", false},
    {"ftruncate", "ftruncate", false},
    {"mkdirat through dup", "mkdir", false},
    {"openat through dup3", "open", false},
    {"unlinkat through fcntl", "unlink", false},
    {"renameat", "rename", false},
    {"symlink", "symlink", false},
    {"symlinkat", "symlink", false},
    {"mkdir", "mkdir", false},
    {"mkstemp", "open", false},
    {"unlink", "unlink", false},
    {"fopen", "fopen", false},
    {"stream write", "write", true},
    {"fsync of fileno", "fsync", false},
    {"fopen to read", "fopen", false},
    {"stream read", "read", false},
    {"ofstream", "fopen", false},
    {"remove", "unlink", false},
    {"filesystem remove", "unlink", false},
    {"spawn", "spawn", false, "true"},
};
constexpr int64_t kCalls = sizeof kSteps / sizeof kSteps[0];

class Iofault : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kzr_test_mkdtemp("iofault");
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directories(dir_ + "/root/data");
    std::filesystem::create_directories(dir_ + "/root/var");
    ctl_ = std::make_unique<KzrIofault>(dir_ + "/root/var/iofault");
    ASSERT_TRUE(ctl_->ok());
  }
  void TearDown() override {
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(dir_, ec)) << ec.message();
  }
  // The writer's output, on a fresh data folder.
  std::string Run() {
    std::filesystem::remove_all(dir_ + "/root/data");
    std::filesystem::create_directories(dir_ + "/root/data");
    const std::string cmd = "KZR_ROOT='" + dir_ + "/root' KZR_IOFAULT='" + dir_ +
                            "/root/var/iofault' KZR_IOFAULT_SKIP=/data/log KZR_OUTSIDE='" + dir_ +
                            "/outside' LD_PRELOAD='" + kzr_test_binary_dir() +
                            "/lib/libkzr_iofault.so' "
                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 '" + kzr_test_binary_dir() +
                            "/bin/iofault_writer' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string dir_;
  std::unique_ptr<KzrIofault> ctl_;
};

TEST_F(Iofault, CountsEachCallUnderTheRootAndFailsNoneUnarmed) {
  ctl_->Arm(0);
  EXPECT_EQ(Run(), "done\n");
  EXPECT_EQ(ctl_->Count(), kCalls);
  EXPECT_EQ(ctl_->Failed(), 0);
  // The command's copy was made, uncounted.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/root/data/copy"));
}

TEST_F(Iofault, FailsTheArmedCallAndNoOther) {
  for (int64_t k = 1; k <= kCalls; k++) {
    const Step& step = kSteps[k - 1];
    for (int err : {0, ENOSPC}) {
      if (err && !step.write) continue;
      SCOPED_TRACE(step.name);
      const int64_t failed = ctl_->Failed();
      ctl_->Arm(k, err);
      const int expected = err ? err : strcmp(step.call, "spawn") == 0 ? EAGAIN : EIO;
      EXPECT_EQ(Run(), std::string(step.name) + " failed " + std::to_string(expected) + "\n");
      EXPECT_EQ(ctl_->Count(), k);
      EXPECT_EQ(ctl_->Failed(), failed + 1);
      EXPECT_TRUE(ctl_->Last().starts_with(std::string(step.call) + " " + step.shown))
          << ctl_->Last();
    }
  }
  // Armed past the program's last call, it fails none.
  ctl_->Arm(kCalls + 1);
  EXPECT_EQ(Run(), "done\n");
  EXPECT_EQ(ctl_->Count(), kCalls);
}

}  // namespace
