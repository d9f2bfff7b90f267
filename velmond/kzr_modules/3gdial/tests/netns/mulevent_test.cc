// The multi-event object: coalescing, priority, withdrawal and time-outs.
#include "kzr_modules/3gdial/mulevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "kzr_modules/3gdial/tests/dial_test.h"

namespace {

class Mulevent : public ::testing::Test {
 protected:
  void SetUp() override { mulevent_init(&ev_); }
  void TearDown() override { mulevent_destroy(&ev_); }
  // Whether a wait would return now: a past deadline answers at once.
  int Poll() {
    struct timespec past = {1, 0};
    return mulevent_wait_timeout(&ev_, &past);
  }
  mulevent ev_;
};

TEST_F(Mulevent, RepeatedRaiseCoalescesIntoOneWakeUp) {
  EXPECT_EQ(mulevent_set_event(&ev_, 3), 0);
  EXPECT_EQ(mulevent_set_event(&ev_, 3), -1);
  EXPECT_EQ(mulevent_wait(&ev_), 3);
  EXPECT_EQ(Poll(), ETIMEDOUT);
}

TEST_F(Mulevent, LowestNumberIsServedFirst) {
  for (unsigned nr : {5u, 2u, 0u}) ASSERT_EQ(mulevent_set_event(&ev_, nr), 0);
  EXPECT_EQ(mulevent_wait(&ev_), 0);
  EXPECT_EQ(mulevent_wait(&ev_), 2);
  EXPECT_EQ(mulevent_wait(&ev_), 5);
}

TEST_F(Mulevent, WithdrawnEventIsNotServed) {
  ASSERT_EQ(mulevent_set_event(&ev_, 4), 0);
  EXPECT_EQ(mulevent_clear_event(&ev_, 4), 0);
  EXPECT_EQ(mulevent_clear_event(&ev_, 6), 0);  // not pending: nothing changes
  EXPECT_EQ(Poll(), ETIMEDOUT);
  // A blocked waiter wakes for the next raise, not for the withdrawn one.
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = mulevent_wait(&ev_); });
  ASSERT_EQ(mulevent_set_event(&ev_, 1), 0);
  waiter.join();
  EXPECT_EQ(got, 1);
}

TEST_F(Mulevent, PastDeadlineAnswersTimeOutOrThePendingEvent) {
  EXPECT_EQ(Poll(), 110);
  ASSERT_EQ(mulevent_set_event(&ev_, 7), 0);
  EXPECT_EQ(Poll(), 7);
}

TEST(MuleventDeathTest, EventEightIsAFatalAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mulevent ev;
  mulevent_init(&ev);
  EXPECT_DEATH((void)mulevent_set_event(&ev, 8), "nr >=0 && nr < 8");
  EXPECT_DEATH(mulevent_init(nullptr), "pmulevent");
  mulevent_destroy(&ev);
}

}  // namespace
