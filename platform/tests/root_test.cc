/*
 * Checks the layer that redirects device paths, attribute writes, machine actions, diagnostics and
 * endpoint lookups into a scratch directory named by KZR_ROOT. The variable belongs to the whole
 * process and is read again as it changes, so the fixture sets it before each of its tests and
 * unsets it afterwards. Results are mostly checked by reading back the files left under that root.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diag.h"
#include "ds.h"
#include "kzr_attr.h"
#include "kzr_host.h"
#include "kzr_root.h"
#include "kzr_test_scratch.h"

namespace {

class RootEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kzr_test_mkdtemp("kzr_root");
    ASSERT_FALSE(root_.empty());
    // The trailing slash is deliberate: the mapped paths are expected to come out without a
    // doubled one.
    setenv("KZR_ROOT", (root_ + "/").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KZR_ROOT");
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
  }
  // Maps the path through the current KZR_ROOT; a file that cannot be opened reads as an empty
  // string.
  std::string Slurp(const std::string& device_path) {
    std::ifstream in(kzr_root_path(device_path));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

TEST(Root, DevicePathsAreThemselvesWithoutARoot) {
  unsetenv("KZR_ROOT");
  EXPECT_EQ(kzr_root_path("/data/velmond.log"), "/data/velmond.log");
  // An empty value counts as no root at all.
  setenv("KZR_ROOT", "", 1);
  EXPECT_EQ(kzr_root_path("/data/velmond.log"), "/data/velmond.log");
  unsetenv("KZR_ROOT");
}

TEST_F(RootEnv, MapsAbsolutePathsUnderTheRootAndLeavesRelativeOnes) {
  EXPECT_EQ(kzr_root_dir(), root_);
  EXPECT_EQ(kzr_root_path("/data/velmond.log"), root_ + "/data/velmond.log");
  EXPECT_EQ(kzr_root_path("fwxdll.ini"), "fwxdll.ini");
  char small[8];
  // A path that does not fit gives an empty string and not a cut-off path, which could name
  // another file.
  EXPECT_EQ(kzr_root_path_buf(small, sizeof small, "/data/velmond.log"), -1);
  EXPECT_STREQ(small, "");
  char big[256];
  EXPECT_EQ(kzr_root_path_buf(big, sizeof big, "/dev/mtd3"), 0);
  EXPECT_EQ(std::string(big), root_ + "/dev/mtd3");
}

// The PC's attribute file plays a sysfs attribute: a write replaces the value whole, a shorter one
// included, and a write that fails leaves the value it had.
TEST_F(RootEnv, AnAttributeWriteReplacesTheValueWholeOrNotAtAll) {
  const std::string lun = "/sys/gadget/lun0/file";
  std::filesystem::create_directories(kzr_root_path("/sys/gadget/lun0"));
  std::ofstream(kzr_root_path(lun)) << "\n";
  ASSERT_EQ(kzr_attr_write(lun.c_str(), "/dev/mmcblk0p1\n"), 0);
  EXPECT_EQ(Slurp(lun), "/dev/mmcblk0p1\n");
  ASSERT_EQ(kzr_attr_write(lun.c_str(), "\n"), 0);
  EXPECT_EQ(Slurp(lun), "\n");
  ASSERT_EQ(kzr_attr_write(lun.c_str(), "/dev/mmcblk0\n"), 0);
  // A directory occupying the neighbouring ".next" name is enough to make the write fail.
  std::filesystem::create_directory(kzr_root_path(lun + ".next"));  // nothing can be written
  EXPECT_EQ(kzr_attr_write(lun.c_str(), "\n"), -1);
  EXPECT_EQ(Slurp(lun), "/dev/mmcblk0\n");
}

TEST_F(RootEnv, MachineChangesAreRecordedNotDone) {
  ASSERT_EQ(system(("mkdir -p '" + root_ + "/var'").c_str()), 0);
  // The 5 nanoseconds must be recorded padded to nine digits, as .000000005 and not .5.
  struct timespec ts = {1234567890, 5};
  EXPECT_EQ(kzr_host_clock_settime(&ts), 0);
  EXPECT_EQ(kzr_host_reboot(0x4321fedc), 0);
  kzr_host_sync();
  struct timex tx = {};
  tx.modes = ADJ_FREQUENCY;
  tx.freq = 42;
  EXPECT_EQ(kzr_host_adjtimex(&tx), TIME_OK);
  EXPECT_EQ(Slurp("/var/host_actions"),
            "clock_settime 1234567890.000000005\nreboot 0x4321fedc\nsync\n"
            "adjtimex modes=0x2 offset=0 freq=42\n");
}

TEST_F(RootEnv, DiagMessagesGoToTheFileOnlyWhenItExists) {
  static const diag_msg_const desc = {12, 7, 4, "%s", "kzr_main/kzr_main.cc"};
  // A root without the file at its first message gets none, even once the file appears.
  std::string bare = root_ + "/bare";
  ASSERT_EQ(system(("mkdir -p '" + bare + "/var'").c_str()), 0);
  setenv("KZR_ROOT", bare.c_str(), 1);
  msg_sprintf(&desc, "dropped");
  ASSERT_EQ(system((": > '" + bare + "/var/diag.log'").c_str()), 0);
  msg_sprintf(&desc, "dropped too");
  // KZR_ROOT still names the bare root, so this reads the log that was created too late.
  EXPECT_EQ(Slurp("/var/diag.log"), "");
  // Changing the root makes the next message look for the file afresh.
  setenv("KZR_ROOT", (root_ + "/").c_str(), 1);
  ASSERT_EQ(system(("mkdir -p '" + root_ + "/var' && : > '" + root_ + "/var/diag.log'").c_str()),
            0);
  msg_sprintf(&desc, "kept");
  static const diag_msg_const three = {13, 7, 8, "a=%u b=%u c=%u", "x.cc"};
  msg_send_3(&three, 1, 2, 3);
  EXPECT_EQ(Slurp("/var/diag.log"),
            "kzr_main/kzr_main.cc:12 ss=7 mask=0x4 kept\nx.cc:13 ss=7 mask=0x8 a=1 b=2 c=3\n");
}

TEST_F(RootEnv, DsUtilitiesRunShellAndLookUpEndpoints) {
  // The length passed leaves out the terminator: 6 for "exit 3".
  const char cmd[] = "exit 3";
  int status = ds_system_call(cmd, sizeof cmd - 1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The start value shows that a failed lookup leaves type untouched.
  int type = -1, id = -1;
  EXPECT_EQ(ds_get_epid("rmnet0", &type, &id), -1);
  EXPECT_EQ(type, -1);
  // The line holds the name, then the type, then the id.
  ASSERT_EQ(system(("mkdir -p '" + root_ + "/etc' && echo 'rmnet0 2 1' > '" + root_ +
                    "/etc/ds_epid.conf'")
                       .c_str()),
            0);
  EXPECT_EQ(ds_get_epid("rmnet0", &type, &id), 0);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(id, 1);
}

}  // namespace
