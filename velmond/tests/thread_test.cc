/*
 * Starts detached threads through kzr_thread_create and kzr_oem_create_thread and has them report
 * their own stack size, detach state and argument. They run probe_main, which writes to the shared
 * probe while the test polls it with eventually, since a detached thread cannot be joined. A
 * separate fixture checks the file that collects thread names and kernel ids.
 */
#include "kzr_common/kzr_oem_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "test_module.h"
#include "test_root.h"

namespace {

struct seen {
  std::atomic<bool> ran{false};
  std::atomic<size_t> stack{0};
  std::atomic<int> detach{-1};
  std::atomic<void*> arg{nullptr};
};
// Nothing resets it, so the later check that ran is still false needs a process in which no probe
// thread ran before.
seen probe;

void* probe_main(void* arg) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  size_t size = 0;
  int state = -1;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_getdetachstate(&attr, &state);
  pthread_attr_destroy(&attr);
  probe.stack = size;
  probe.detach = state;
  probe.arg = arg;
  // Set last, so a test that sees ran true can rely on the other three values.
  probe.ran = true;
  return nullptr;
}

TEST(Threads, CreateDetachedWith64KiBStacks) {
  int value = 0;
  kzr_thread desc = {};
  desc.start = probe_main;
  desc.arg = &value;
  ASSERT_EQ(kzr_thread_create(&desc), 0);  // stack size 0: the default
  ASSERT_TRUE(eventually([] { return probe.ran.load(); }));
  EXPECT_EQ(probe.stack.load(), 65536u);
  EXPECT_EQ(probe.detach.load(), PTHREAD_CREATE_DETACHED);
  EXPECT_EQ(probe.arg.load(), &value);
}

TEST(Threads, OemThreadGetsItsDescriptorAndNeedsAStackSize) {
  static kzr_oem_thread desc = {};
  desc.start = probe_main;
  EXPECT_EQ(kzr_oem_create_thread(&desc), EINVAL);  // stack size 0 is passed on
  EXPECT_FALSE(probe.ran.load());
  desc.stack_size = KZR_THREAD_STACK_SIZE;
  ASSERT_EQ(kzr_oem_create_thread(&desc), 0);
  ASSERT_TRUE(eventually([] { return probe.ran.load(); }));
  // test_module_main depends on this: it casts the argument back to its module.
  EXPECT_EQ(probe.arg.load(), &desc);
  EXPECT_EQ(probe.stack.load(), 65536u);
  EXPECT_EQ(kzr_thread_create(nullptr), -1);
  EXPECT_EQ(kzr_oem_create_thread(nullptr), -1);
}

class ThreadPid : public TestRoot {};

TEST_F(ThreadPid, ThreadsAppendTheirNameAndKernelId) {
  kzr_thread_pid_record("kzr_oem_sms_thread");
  int tid = 0;
  // The join fixes the order of the two lines and makes tid readable without a lock.
  std::thread([&tid] {
    tid = kzr_gettid();
    kzr_thread_pid_record("kzr_oem_nw_thread");
  }).join();
  EXPECT_EQ(Slurp("/var/velmond_thread_pid"),
            "kzr_oem_sms_thread pid:" + std::to_string(kzr_gettid()) + "\nkzr_oem_nw_thread pid:" +
                std::to_string(tid) + "\n");
}

}  // namespace
