#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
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
  // An alarm's due time is the scheduler's clock at create plus its delay; the clock is read
  // around each create, so the due time is known within a span that a loaded machine can stretch
  // past the gaps between the delays. Two alarms are held to an order only when their spans do
  // not overlap, and none may ring before its span opens.
  const tUInt64 delays_ms[] = {90, 30, 60, 0};
  constexpr int kN = 4;
  tUInt64 due_from[kN], due_to[kN];
  std::vector<Timer::tFlag> flags;
  for (int k = 0; k < kN; ++k) {
    flags.push_back(NewFlag());
    due_from[k] = Timer::get_absolute_time() + delays_ms[k] * 1000;
    ASSERT_NE(Timer::create(static_cast<unsigned>(delays_ms[k]), 7, flags.back()), Timer::kNoTimer);
    due_to[k] = Timer::get_absolute_time() + delays_ms[k] * 1000;
    EXPECT_FALSE(Timer::is_set(flags.back()));  // create clears the flag
  }
  // Rung flags stay set. Flags are read latest-due first, so when a flag is seen set, every alarm
  // surely due before it and read after it must be seen set too.
  const int read_order[kN] = {0, 2, 1, 3};
  int read_pos[kN];
  for (int p = 0; p < kN; ++p) read_pos[read_order[p]] = p;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool all = false;
  while (!all && std::chrono::steady_clock::now() < deadline) {
    bool set[kN];
    for (int k : read_order) set[k] = Timer::is_set(flags[k]);
    tUInt64 looked = Timer::get_absolute_time();
    all = true;
    for (int j = 0; j < kN; ++j) {
      all = all && set[j];
      if (!set[j]) continue;
      EXPECT_GE(looked, due_from[j]) << "timer " << j << " rang early";
      for (int i = 0; i < kN; ++i) {
        if (due_to[i] < due_from[j] && read_pos[i] > read_pos[j]) {
          EXPECT_TRUE(set[i]) << "timer " << j << " rang before timer " << i;
        }
      }
    }
    Thread::sleep_ms(1);
  }
  EXPECT_TRUE(all);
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
