#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kzr_time.h"
#include "kzr_timer.h"

namespace {

struct Probe {
  std::atomic<int> calls{0};
  std::atomic<bool> on_caller_thread{false};
  pthread_t caller = pthread_self();
  kzr_timer_t* self = nullptr;  // stopped by the callback at stop_at calls
  int stop_at = 0;
};

int count_cb(void* arg) {
  auto* p = static_cast<Probe*>(arg);
  if (pthread_equal(pthread_self(), p->caller)) p->on_caller_thread = true;
  if (++p->calls == p->stop_at) kzr_timer_stop(p->self);
  return 0;
}

class Timer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kzr_timer_init(), 0); }
};

TEST_F(Timer, OneShotFiresOnceOnTheLibraryThreadWhenItsDelayHasPassed) {
  Probe p;
  static kzr_timer_t t;
  t = {60, 0, 0, 0, count_cb, &p};
  ASSERT_EQ(kzr_timer_start(&t), 0);
  EXPECT_EQ(kzr_timer_is_already_start(&t), 1);
  ASSERT_EQ(kzr_timer_test_advance(59, 900000000), 0);
  EXPECT_EQ(p.calls, 0);
  ASSERT_EQ(kzr_timer_test_advance(0, 100000000), 0);
  EXPECT_EQ(p.calls, 1);
  EXPECT_FALSE(p.on_caller_thread);
  EXPECT_EQ(kzr_timer_is_already_start(&t), 0);
  ASSERT_EQ(kzr_timer_test_advance(600, 0), 0);
  EXPECT_EQ(p.calls, 1);
  kzr_timer_stop(&t);  // already expired: harmless
}

TEST_F(Timer, PeriodicFiresOncePerPeriodUntilStopped) {
  Probe p;
  static kzr_timer_t t;
  t = {5, 0, 2, 500000000, count_cb, &p};
  ASSERT_EQ(kzr_timer_start(&t), 0);
  ASSERT_EQ(kzr_timer_test_advance(15, 0), 0);  // 5, 7.5, 10, 12.5, 15
  EXPECT_EQ(p.calls, 5);
  EXPECT_EQ(kzr_timer_is_already_start(&t), 1);
  kzr_timer_stop(&t);
  EXPECT_EQ(kzr_timer_is_already_start(&t), 0);
  ASSERT_EQ(kzr_timer_test_advance(60, 0), 0);
  EXPECT_EQ(p.calls, 5);
}

TEST_F(Timer, CallbackCanStopItsOwnPeriodicTimer) {
  Probe p;
  static kzr_timer_t t;
  p.self = &t;
  p.stop_at = 3;
  t = {1, 0, 1, 0, count_cb, &p};
  ASSERT_EQ(kzr_timer_start(&t), 0);
  ASSERT_EQ(kzr_timer_test_advance(10, 0), 0);
  EXPECT_EQ(p.calls, 3);
  EXPECT_EQ(kzr_timer_is_already_start(&t), 0);
}

TEST_F(Timer, StartingAnArmedRecordTakesTheNewDelayCallbackAndArgument) {
  Probe first, second;
  static kzr_timer_t t;
  t = {10, 0, 0, 0, count_cb, &first};
  ASSERT_EQ(kzr_timer_start(&t), 0);
  ASSERT_EQ(kzr_timer_test_advance(5, 0), 0);
  t = {30, 0, 0, 0, count_cb, &second};
  ASSERT_EQ(kzr_timer_start(&t), 0);
  ASSERT_EQ(kzr_timer_test_advance(29, 0), 0);
  EXPECT_EQ(first.calls + second.calls, 0);
  t = {};  // the library keeps its own copy: clearing the record changes nothing
  ASSERT_EQ(kzr_timer_test_advance(1, 0), 0);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(second.calls, 1);
}

TEST_F(Timer, RefusesRecordsItCannotRun) {
  Probe p;
  kzr_timer_t no_cb = {1, 0, 0, 0, nullptr, &p};
  kzr_timer_t bad_nsec = {0, 1000000000, 0, 0, count_cb, &p};
  kzr_timer_t bad_period = {1, 0, 0, 1000000000, count_cb, &p};
  for (kzr_timer_t* t : {&no_cb, &bad_nsec, &bad_period}) {
    EXPECT_EQ(kzr_timer_start(t), -EINVAL);
    EXPECT_EQ(kzr_timer_is_already_start(t), 0);
  }
  EXPECT_EQ(kzr_timer_start(nullptr), -EINVAL);
  kzr_timer_stop(nullptr);
}

TEST_F(Timer, FiresOnTheRealMonotonicClock) {
  Probe p;
  static kzr_timer_t t;
  t = {0, 20000000, 0, 0, count_cb, &p};
  ASSERT_EQ(kzr_timer_start(&t), 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (p.calls == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(p.calls, 1);
}

// Held, the clock moves only by the test hook: a timer whose delay has passed in real time has not
// run once the hook has served everything due, and runs when the hook reaches its due time.
TEST_F(Timer, AHeldClockMovesOnlyWhenTheTestAdvancesIt) {
  Probe p;
  static kzr_timer_t t;
  t = {0, 1000000, 0, 0, count_cb, &p};
  ASSERT_EQ(kzr_timer_test_hold(1), 0);
  ASSERT_EQ(kzr_timer_start(&t), 0);
  auto past = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < past)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(kzr_timer_test_advance(0, 0), 0);
  EXPECT_EQ(p.calls, 0);
  ASSERT_EQ(kzr_timer_test_advance(0, 999000), 0);
  EXPECT_EQ(p.calls, 0);
  ASSERT_EQ(kzr_timer_test_advance(0, 1000), 0);
  EXPECT_EQ(p.calls, 1);
  // Released, real time moves it again.
  ASSERT_EQ(kzr_timer_test_hold(0), 0);
  ASSERT_EQ(kzr_timer_start(&t), 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (p.calls < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(p.calls, 2);
  kzr_timer_stop(&t);
}

// What the overrun test sees, in order, on the real clock.
struct Runs {
  using Clock = std::chrono::steady_clock;
  std::mutex lock;
  std::vector<Clock::time_point> slow_starts, slow_ends;
  Clock::time_point one_shot_at;
  bool one_shot_fired = false;
  std::chrono::milliseconds period{0};
};

int slow_cb(void* arg) {
  auto* r = static_cast<Runs*>(arg);
  auto start = Runs::Clock::now();
  {
    std::lock_guard<std::mutex> g(r->lock);
    r->slow_starts.push_back(start);
  }
  std::this_thread::sleep_until(start + 3 * r->period);
  std::lock_guard<std::mutex> g(r->lock);
  r->slow_ends.push_back(Runs::Clock::now());
  return 0;
}

int one_shot_cb(void* arg) {
  auto* r = static_cast<Runs*>(arg);
  std::lock_guard<std::mutex> g(r->lock);
  r->one_shot_at = Runs::Clock::now();
  r->one_shot_fired = true;
  return 0;
}

TEST_F(Timer, APeriodicCallbackThatOverrunsHoldsOthersBackNoLongerThanItsOwnRun) {
  Runs r;
  r.period = std::chrono::milliseconds(100);
  static kzr_timer_t slow, one_shot;
  slow = {0, 100000000, 0, 100000000, slow_cb, &r};
  // Due while the first slow run lasts, after the slow timer's second period would have begun.
  one_shot = {0, 250000000, 0, 0, one_shot_cb, &r};
  ASSERT_EQ(kzr_timer_start(&slow), 0);
  ASSERT_EQ(kzr_timer_start(&one_shot), 0);
  auto until = Runs::Clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> g(r.lock);
    if (r.slow_ends.size() >= 3 || Runs::Clock::now() > until) break;
  }
  kzr_timer_stop(&slow);
  // Another slow run may be under way: wait for it, so nothing writes into r after the test.
  ASSERT_EQ(kzr_timer_test_advance(0, 0), 0);
  std::lock_guard<std::mutex> g(r.lock);
  ASSERT_GE(r.slow_ends.size(), 3u);
  ASSERT_TRUE(r.one_shot_fired);
  // The one-shot runs as soon as the slow run it waited behind is over, before the next one.
  EXPECT_GT(r.one_shot_at, r.slow_ends[0]);
  EXPECT_LT(r.one_shot_at, r.slow_starts[1]);
  // Missed periods are skipped, never run back to back: a full period between a run's end and
  // the next start.
  for (size_t i = 1; i < r.slow_starts.size(); i++)
    EXPECT_GE(r.slow_starts[i] - r.slow_ends[i - 1], r.period) << "run " << i;
}

TEST(TimerScale, ReadsAPositiveFactor) {
  struct Case {
    const char* text;
    double scale;
  } cases[] = {{nullptr, 1}, {"", 1},   {"60", 60}, {"0.5", 0.5}, {"1000", 1000},
               {"0", 0},     {"-3", 0}, {"60s", 0}, {"nan", 0},   {"1e9", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(kzr_timer_scale_from_text(c.text), c.scale) << (c.text ? c.text : "(null)");
}

// The factor is read once per process, so each case runs in a process of its own.
TEST(TimeScale, ShortensSleepsAndDeadlines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scaled = [] {
    setenv("KZR_TIME_SCALE", "1000", 1);
    if (kzr_time_scale() != 1000) _exit(1);
    // An hour of device time is 3.6 real seconds; a minute 60 ms.
    struct timespec now, at = kzr_time_deadline(CLOCK_REALTIME, 3600 * 1000);
    clock_gettime(CLOCK_REALTIME, &now);
    double ahead = static_cast<double>(at.tv_sec - now.tv_sec) + (at.tv_nsec - now.tv_nsec) / 1e9;
    if (ahead < 3.0 || ahead > 3.6 || at.tv_nsec < 0 || at.tv_nsec >= 1000000000) _exit(2);
    auto start = std::chrono::steady_clock::now();
    kzr_time_sleep_ms(60 * 1000);
    auto slept = std::chrono::steady_clock::now() - start;
    if (slept < std::chrono::milliseconds(60) || slept > std::chrono::seconds(30)) _exit(3);
    _exit(0);
  };
  EXPECT_EXIT(scaled(), ::testing::ExitedWithCode(0), "");
  auto faulty = [] {
    setenv("KZR_TIME_SCALE", "fast", 1);
    _exit(kzr_time_scale() == 1 ? 0 : 1);
  };
  EXPECT_EXIT(faulty(), ::testing::ExitedWithCode(0), "KZR_TIME_SCALE \"fast\" is not a number");
}

}  // namespace
