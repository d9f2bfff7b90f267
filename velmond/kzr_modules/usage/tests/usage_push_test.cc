/*
 * Runs the usage module's push thread against a scratch root and judges it by the tool's command
 * lines in var/cmdlog, the push log and the last_push texts in the database. A test stores
 * devices, wakes the thread with a kind (0 or 1 picks one of a device's two messages) and waits
 * until it is idle before reading results, because the pass runs apart from the caller. The
 * thread, PATH and the database connection belong to the whole process, so the fixture settles
 * them after each test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "kzr_db.h"
#include "kzr_modules/usage/kzr_usage_ios_push.h"
#include "kzr_test_dirs.h"
#include "test_root.h"
#include "usage_test_util.h"

namespace {

constexpr int kWaitMs = 30000;

// A root made by tools/mkroot, its stand-ins first in PATH, so the push tool only notes its
// command line in var/cmdlog.
class UsagePush : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::string mkroot = std::string("KZR_BIN='") + kzr_test_binary_dir() + "/bin' '" + kzr_test_source_dir() +
                         "/tools/mkroot' '" + root_ + "' >/dev/null";
    // The daemon's command helper leaves SIGCHLD ignored, which would hide mkroot's status.
    auto old = signal(SIGCHLD, SIG_DFL);
    int rc = system(mkroot.c_str());
    // Restored before rc is checked, since a failed ASSERT returns at once and would leave the
    // default handling in place.
    signal(SIGCHLD, old);
    ASSERT_EQ(rc, 0);
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (root_ + "/bin:" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    // The thread is idle before the root goes.
    EXPECT_EQ(kzr_usage_push_wait_idle(kWaitMs), 0);
    setenv("PATH", saved_path_.c_str(), 1);
    kzr_db_close_sqlite();
    TestRoot::TearDown();
  }
  // The zeroed record leaves last_push empty, so the device counts as not yet pushed for either
  // kind. The texts must fit the record's arrays with their terminators. A failed ASSERT leaves
  // this helper only; the test goes on.
  static void AddDevice(const char* token, uint8_t served, const char* msg0, const char* msg1) {
    kzr_db_push_dev dev = {};
    strcpy(dev.token, token);
    dev.served = served;
    strcpy(dev.message[0], msg0);
    strcpy(dev.message[1], msg1);
    ASSERT_EQ(SetDevicePushInfo(&dev), 0);
  }
  // Wakes the thread for a kind and waits until it has done its pass.
  static void Push(int32_t kind, int32_t billing_day = 1) {
    ASSERT_EQ(PushDeviceInfo(billing_day, "+0:00", kind), 0);
    ASSERT_EQ(kzr_usage_push_wait_idle(kWaitMs), 0);
  }
  static std::string Cmdlog() { return Slurp("/var/cmdlog"); }
  static std::string LastPush(const char* token, int kind) {
    kzr_db_push_dev dev = {};
    EXPECT_EQ(GetDevicePushInfo(token, &dev), 0);
    return dev.last_push[kind];
  }
  std::string saved_path_;
};

// The current UTC time as a date text.
std::string NowText() {
  char buf[KZR_USAGE_DATE_SIZE];
  time2str(static_cast<int32_t>(time(nullptr)), buf, sizeof buf);
  return buf;
}

TEST_F(UsagePush, EachKindIsPushedOncePerBillingPeriod) {
  AddDevice("tok-a", 1, "half of the plan used", "plan used up");
  std::string before = NowText();
  Push(0);
  EXPECT_EQ(Cmdlog(), "apple_push_tool -d tok-a -m half of the plan used\n");
  std::string log = Slurp(KZR_USAGE_PUSH_LOG);
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves out the
  // changing time. The log keeps the shell quotes, while cmdlog shows the words after the shell
  // removed them.
  EXPECT_EQ(log.rfind("Push Info: apple_push_tool -d 'tok-a' -m 'half of the plan used'  time:", 0),
            0u)
      << log;
  EXPECT_EQ(log.back(), '\n');
  EXPECT_GE(LastPush("tok-a", 0), before);
  EXPECT_EQ(LastPush("tok-a", 1), "");

  // Kind 0 was pushed in this period, kind 1 not yet; after that neither is pushed again.
  Push(0);
  Push(1);
  EXPECT_EQ(Cmdlog(),
            "apple_push_tool -d tok-a -m half of the plan used\n"
            "apple_push_tool -d tok-a -m plan used up\n");
  Push(0);
  Push(1);
  EXPECT_EQ(Cmdlog(),
            "apple_push_tool -d tok-a -m half of the plan used\n"
            "apple_push_tool -d tok-a -m plan used up\n");

  // In a later period each kind is pushed again.
  UsageClock later(time(nullptr) + 40 * 86400);
  // With billing day 1 a period is a calendar month of at most 31 days, so 40 days on is a later
  // period whatever day the test runs.
  Push(0);
  EXPECT_EQ(Cmdlog(),
            "apple_push_tool -d tok-a -m half of the plan used\n"
            "apple_push_tool -d tok-a -m plan used up\n"
            "apple_push_tool -d tok-a -m half of the plan used\n");
  std::string log_now = Slurp(KZR_USAGE_PUSH_LOG);
  EXPECT_EQ(std::count(log_now.begin(), log_now.end(), '\n'), 3);
}

// tok-b has texts but served is 0; tok-c is served but has no text for kind 0. Either lack skips
// the device, and a pass without a push does not even create the log.
TEST_F(UsagePush, NoPushWithoutAMessageOrService) {
  AddDevice("tok-b", 0, "unserved", "unserved");
  AddDevice("tok-c", 1, "", "only kind one");
  Push(0);
  EXPECT_EQ(Cmdlog(), "");
  EXPECT_FALSE(Exists(KZR_USAGE_PUSH_LOG));
  Push(1);
  EXPECT_EQ(Cmdlog(), "apple_push_tool -d tok-c -m only kind one\n");
  EXPECT_EQ(LastPush("tok-b", 1), "");
  EXPECT_EQ(LastPush("tok-c", 0), "");
}

TEST_F(UsagePush, KindTwoWakesTheThreadAndPushesNothing) {
  AddDevice("tok-d", 1, "zero", "one");
  // Kind 2 matches neither message; other tests use it to hand over a billing day and zone without
  // a push.
  Push(2);
  EXPECT_EQ(Cmdlog(), "");
  EXPECT_EQ(LastPush("tok-d", 0), "");
  EXPECT_EQ(LastPush("tok-d", 1), "");
}

TEST_F(UsagePush, ZoneTextsUpToNineCharacters) {
  LogCapture log;
  EXPECT_EQ(PushDeviceInfo(1, "+05:30:00", 2), 0);
  EXPECT_EQ(PushDeviceInfo(1, "+005:30:00", 2), -1);
  EXPECT_TRUE(log.Has("PushDevicePushInfo time zone too long"));
  EXPECT_EQ(PushDeviceInfo(1, nullptr, 0), -1);
  EXPECT_TRUE(log.Has("PushDevicePushInfo invalidate parameters"));
  EXPECT_EQ(kzr_usage_push_wait_idle(kWaitMs), 0);
  EXPECT_EQ(Cmdlog(), "");
}

TEST_F(UsagePush, RegisteredTextsReachTheToolAsSingleWords) {
  // The token would close a single quote and begin a command of its own, and the message holds
  // command substitutions. Were either read as shell code, touch would create var/pwned.
  const char* token = "tok'; touch \"$KZR_ROOT/var/pwned\"; '";
  const char* message = "it's $(touch \"$KZR_ROOT/var/pwned\") `id` \"q\" \\ done";
  AddDevice(token, 1, message, "");
  Push(0);
  EXPECT_EQ(Cmdlog(), std::string("apple_push_tool -d ") + token + " -m " + message + "\n");
  EXPECT_FALSE(Exists("/var/pwned"));
  EXPECT_NE(LastPush(token, 0), "");
}

TEST_F(UsagePush, EveryDeviceOfALongListIsServed) {
  std::string want;
  for (int i = 0; i < 13; ++i) {
    std::string token = "tok-" + std::to_string(100 + i);
    AddDevice(token.c_str(), 1, "notice", "");
    want += "apple_push_tool -d " + token + " -m notice\n";
  }
  Push(0);
  EXPECT_EQ(Cmdlog(), want);
}

TEST_F(UsagePush, AToolThatCannotRunLeavesTheDeviceDue) {
  AddDevice("tok-e", 1, "notice", "");
  std::remove((root_ + "/bin/apple_push_tool").c_str());
  setenv("PATH", (root_ + "/bin").c_str(), 1);  // the tool is found nowhere: exit code 127
  Push(0);
  // The failed run is logged but not recorded in last_push, so the device stays due for the next
  // wake-up.
  EXPECT_EQ(LastPush("tok-e", 0), "");
  EXPECT_NE(Slurp(KZR_USAGE_PUSH_LOG).find("Push Info:"), std::string::npos);
}

TEST_F(UsagePush, AWakeUpDuringAPassIsServedByTheNext) {
  AddDevice("tok-g", 1, "zero", "one");
  // A push tool that holds its first call until the test lets it go.
  std::string fifo = root_ + "/var/release";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string tool = root_ + "/bin/apple_push_tool";
  std::remove(tool.c_str());
  // The script notes its arguments without its own name. If var/held exists it exits; otherwise it
  // creates that file and blocks on the fifo, so only the first call is held.
  std::ofstream(tool) << "#!/bin/sh\n"
                      << "printf '%s\\n' \"$*\" >>'" << root_ << "/var/cmdlog'\n"
                      << "[ -e '" << root_ << "/var/held' ] && exit 0\n"
                      << ": >'" << root_ << "/var/held'; read line <'" << fifo << "'\n";
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);

  ASSERT_EQ(PushDeviceInfo(1, "+0:00", 0), 0);
  for (int i = 0; i < kWaitMs / 10 && Cmdlog().empty(); ++i) usleep(10000);
  ASSERT_EQ(Cmdlog(), "-d tok-g -m zero\n");
  ASSERT_EQ(PushDeviceInfo(1, "+0:00", 1), 0);  // while the pass is held in the tool
  // Opening a fifo for writing blocks until a reader opens it, so the release is not lost if the
  // tool has yet to get there.
  std::ofstream(fifo) << "go\n";
  ASSERT_EQ(kzr_usage_push_wait_idle(kWaitMs), 0);
  EXPECT_EQ(Cmdlog(), "-d tok-g -m zero\n-d tok-g -m one\n");
  EXPECT_NE(LastPush("tok-g", 1), "");
}

TEST_F(UsagePush, DeviceListCallsRefuseNullArguments) {
  kzr_db_push_dev dev = {};
  EXPECT_EQ(SetDevicePushInfo(nullptr), -1);
  EXPECT_EQ(GetDevicePushInfo(nullptr, &dev), -1);
  EXPECT_EQ(GetDevicePushInfo("tok", nullptr), -1);
  EXPECT_EQ(DeleteDevicePushInfo(nullptr), -1);
  AddDevice("tok-f", 1, "a", "b");
  ASSERT_EQ(DeleteDevicePushInfo("tok-f"), 0);
  EXPECT_EQ(GetDevicePushInfo("tok-f", &dev), -1);
}

TEST_F(UsagePush, CheckPushComparesWithThePeriodStart) {
  UsageClock clock("2026-12-20 10:00:00");
  // CheckPush takes just a date, so the billing day and zone come from this earlier call. On 20
  // December with day 15 the period starts at 2026-12-15 00:00:00: a push one second before that
  // is due again (1), one at that second is not (0).
  ASSERT_EQ(PushDeviceInfo(15, "+0:00", 2), 0);
  ASSERT_EQ(kzr_usage_push_wait_idle(kWaitMs), 0);
  EXPECT_EQ(CheckPush(""), 1);
  EXPECT_EQ(CheckPush("2026-12-14 23:59:59"), 1);
  EXPECT_EQ(CheckPush("2026-12-15 00:00:00"), 0);
  EXPECT_EQ(CheckPush("2026-12-19 08:00:00"), 0);
}

}  // namespace
