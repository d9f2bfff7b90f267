#include <gtest/gtest.h>
#include <time.h>

#include <vector>

#include "mytimer.h"

namespace {

Timer::tFlag NewFlag() { return Timer::tFlag(new bool(true)); }

// Polls until the flag is set or about `ms` milliseconds have passed.
bool WaitSet(const Timer::tFlag& flag, unsigned ms) {
  for (unsigned i = 0; i < ms; ++i) {
    if (Timer::is_set(flag)) return true;
    Thread::sleep_ms(1);
  }
  return Timer::is_set(flag);
}

class TimerTest : public ::testing::Test {
 protected:
  void TearDown() override { Timer::shutdown(); }
};

}  // namespace

TEST_F(TimerTest, AlarmsRingInDueOrder) {
  const unsigned delays[] = {90, 30, 60, 0};
  std::vector<Timer::tFlag> flags;
  for (unsigned d : delays) {
    flags.push_back(NewFlag());
    ASSERT_NE(Timer::create(d, 7, flags.back()), Timer::kNoTimer);
    EXPECT_FALSE(Timer::is_set(flags.back()));  // create clears the flag
  }
  // Rung flags stay set, so at every look the rung ones are a prefix of the due order, however
  // late the look comes. The last due is looked at first: a flag seen set means every flag due
  // before it is set when looked at next.
  const int due_order[] = {3, 1, 2, 0};
  size_t rung = 0;
  for (int i = 0; i < 5000 && rung < 4; ++i) {
    bool set[4];
    for (int k = 3; k >= 0; --k) set[due_order[k]] = Timer::is_set(flags[due_order[k]]);
    rung = 0;
    while (rung < 4 && set[due_order[rung]]) ++rung;
    for (size_t later = rung; later < 4; ++later)
      EXPECT_FALSE(set[due_order[later]]) << "timer " << due_order[later] << " rang early";
    Thread::sleep_ms(1);
  }
  EXPECT_EQ(rung, 4u);
  EXPECT_EQ(Timer::timer_num(), 4u);  // rung events stay until cancelled
}

TEST_F(TimerTest, RungEventKeepsSignallingUntilCancelled) {
  Timer::tFlag flag = NewFlag();
  unsigned id = Timer::create(1, 1, flag);
  ASSERT_TRUE(WaitSet(flag, 500));
  Timer::set(flag, false);
  EXPECT_TRUE(WaitSet(flag, 200));
  EXPECT_TRUE(Timer::cancel(id, 1));
  EXPECT_FALSE(Timer::is_set(flag));
  EXPECT_FALSE(Timer::cancel(id, 1));
  Thread::sleep_ms(20);
  EXPECT_FALSE(Timer::is_set(flag));
  EXPECT_EQ(Timer::timer_num(), 0u);
}

TEST_F(TimerTest, StaleIdCannotCancelANewerEventInTheSameSlot) {
  Timer::tFlag old_flag = NewFlag(), new_flag = NewFlag();
  unsigned old_id = Timer::create(10000, 1, old_flag);
  ASSERT_TRUE(Timer::cancel(old_id, 1));
  unsigned new_id = Timer::create(5, 2, new_flag);
  EXPECT_NE(new_id, old_id);
  EXPECT_FALSE(Timer::cancel(old_id, 1));
  EXPECT_TRUE(WaitSet(new_flag, 500));
  EXPECT_FALSE(Timer::cancel(Timer::kNoTimer, 1));
}

TEST_F(TimerTest, LongDelaysDoNotWrap) {
  // 4294968 ms times 1000 wraps to 704 us in 32 bits.
  Timer::tFlag flag = NewFlag();
  ASSERT_NE(Timer::create(4294968, 1, flag), Timer::kNoTimer);
  Thread::sleep_ms(50);
  EXPECT_FALSE(Timer::is_set(flag));
}

TEST_F(TimerTest, UpdateRearmsOnlyAPendingEvent) {
  Timer::tFlag flag = NewFlag();
  unsigned id = Timer::create(100000, 1, flag);
  unsigned old = id;
  EXPECT_TRUE(Timer::update(id, 1, 1, flag));
  EXPECT_NE(id, old);
  EXPECT_TRUE(WaitSet(flag, 500));
  unsigned stale = old;
  EXPECT_FALSE(Timer::update(stale, 1, 1, flag));
  EXPECT_EQ(stale, old);
  EXPECT_EQ(Timer::timer_num(), 1u);
}

TEST_F(TimerTest, ResetDropsEventsAndKeepsFlags) {
  Timer::tFlag rung = NewFlag(), waiting = NewFlag();
  unsigned id = Timer::create(0, 1, rung);
  Timer::create(100000, 1, waiting);
  ASSERT_TRUE(WaitSet(rung, 500));
  Timer::reset();
  EXPECT_EQ(Timer::timer_num(), 0u);
  EXPECT_TRUE(Timer::is_set(rung));
  EXPECT_FALSE(Timer::is_set(waiting));
  EXPECT_FALSE(Timer::cancel(id, 1));
}

TEST_F(TimerTest, ShutdownThenAFreshSchedulerStartsAtSlotZero) {
  Timer::tFlag flag = NewFlag();
  Timer::create(1000, 1, flag);
  Timer::create(1000, 1, flag);
  Timer::shutdown();
  EXPECT_EQ(Timer::timer_num(), 0u);
  EXPECT_EQ(Timer::create(1000, 1, flag), 0u);
}

TEST_F(TimerTest, AbsoluteTimeIsTheMonotonicClock) {
  tUInt64 t = Timer::get_absolute_time();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  tUInt64 now = static_cast<tUInt64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  EXPECT_LE(t, now);
  EXPECT_GT(t + 1000000, now);
}

TEST(Scheduler, GrowsByDoublingAndKeepsOrder) {
  Scheduler s;  // not started: the list alone
  s.init();
  std::vector<Timer::tFlag> flags;
  std::vector<unsigned> ids;
  for (int i = 0; i < 33; ++i) {
    flags.push_back(NewFlag());
    ids.push_back(s.set_alarm_in(static_cast<unsigned>(1000 - i), flags.back(), 0));
    EXPECT_EQ(s.capacity(), i < 16 ? 16u : i < 32 ? 32u : 64u);
  }
  EXPECT_EQ(s.event_num(), 33u);
  EXPECT_FALSE(s.cancel(s.capacity(), 0));  // the end slot
  for (unsigned id : ids) EXPECT_TRUE(s.cancel(id, 0));
  EXPECT_EQ(s.event_num(), 0u);
}

TEST(ScheduledEvent, ComparesDueTimesOnly) {
  ScheduledEvent a, b;
  a.due = 5;
  b.due = 5;
  b.tag = 9;
  EXPECT_TRUE(a == b);
  b.due = 6;
  EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b);
  EXPECT_EQ(a.to_string().rfind("[Alarm=5 flag(", 0), 0u);
}
