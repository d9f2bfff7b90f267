/*
 * Checks the thread wrapper's life cycle, its recursive mutex and the wake-up bell that sleeping
 * loops wait on. Small Thread subclasses supply the body through execute, which runs on the new
 * thread after start, while the test watches state or joins. Misuse is reported by exceptions
 * whose exact texts are compared. Values passed between threads are atomic or guarded by a bell.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mymutex.h"
#include "mythread.h"
#include "wakeup.h"

namespace {
class Recorder : public Thread {
 public:
  std::atomic<void*> seen{nullptr};
  std::atomic<int> runs{0};

 protected:
  void execute(void* arg) override {
    seen = arg;
    ++runs;
  }
};

// Yields instead of sleeping, for at most 5000 rounds, then asserts. The assertion returns from
// this helper only, so the calling test goes on after a failure.
void WaitTerminated(Thread& t) {
  for (int i = 0; i < 5000 && t.state() != eTS_Terminated; ++i) Thread::yield();
  ASSERT_EQ(t.state(), eTS_Terminated);
}

// Gives an empty string when nothing was thrown, so a missing exception shows up as a text
// mismatch.
std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const ThreadException& e) {
    return e.Description();
  }
  return "";
}
}  // namespace

TEST(Thread, NeverStartedThreadRefusesIdArgumentJoinAndResume) {
  Recorder t;
  EXPECT_EQ(t.state(), eTS_NotStarted);
  EXPECT_EQ(Thrown([&] { t.id(); }),
            "ThreadException: Thread ID not available since not yet running.");
  EXPECT_EQ(Thrown([&] { t.argument(); }),
            "ThreadException: Thread Argument not available since not yet started.");
  EXPECT_EQ(Thrown([&] { t.join(); }),
            "ThreadException: Thread ID not available since not yet running.");
  EXPECT_EQ(Thrown([&] { t.resume(); }), "ThreadException: Tried to resume a not stopped thread.");
}

TEST(Thread, RunsToTerminatedAndRestartsWithTheNewArgument) {
  Recorder t;
  int a = 0, b = 0;
  t.start(&a);
  WaitTerminated(t);
  t.join();
  EXPECT_EQ(t.seen.load(), &a);
  // The same object may be started again once it has terminated and been joined; the second run
  // must see &b and not the old argument.
  t.start(&b);
  WaitTerminated(t);
  t.join();
  EXPECT_EQ(t.seen.load(), &b);
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_EQ(t.argument(), &b);
}

TEST(Thread, StartWhileRunningThrows) {
  class Sleeper : public Thread {
   protected:
    // Long enough that the body is still running when the second start is tried.
    void execute(void*) override { Thread::sleep_ms(200); }
  } t;
  t.start(nullptr);
  EXPECT_EQ(Thrown([&] { t.start(nullptr); }),
            "ThreadException: Tried to start or restart an already running thread.");
  t.join();
  EXPECT_EQ(t.state(), eTS_Terminated);
}

TEST(Thread, WaitTerminatedTimesOutWhileTheBodyRunsAndWakesWhenItEnds) {
  class Gated : public Thread {
   public:
    Wakeup gate;

   protected:
    void execute(void*) override { gate.wait(600000); }
  } t;
  t.start(nullptr);
  // A zero time-out only looks at the state, and the closed gate guarantees that the body has not
  // ended.
  EXPECT_FALSE(t.wait_terminated(0));
  EXPECT_FALSE(t.wait_terminated(20));
  t.gate.ring();
  // Bounded far beyond the test's own time-out: only the end's wake-up returns it in time.
  EXPECT_TRUE(t.wait_terminated(600000));
  t.join();
}

TEST(Thread, SleepMsSplitsSecondsAndZeroReturnsAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  Thread::sleep_ms(0);
  auto t1 = std::chrono::steady_clock::now();
  // Crosses one second on purpose: 1050 ms is 1 s plus 50 ms. The check below allows 10 ms of
  // slack.
  Thread::sleep_ms(1050);
  auto t2 = std::chrono::steady_clock::now();
  EXPECT_LT(t1 - t0, std::chrono::milliseconds(20));
  EXPECT_GE(t2 - t1, std::chrono::milliseconds(1040));
}

TEST(Mutex, IsRecursive) {
  Mutex m;
  m.lock();
  // On a mutex that is not recursive, this second lock by the same thread could hang the test.
  m.lock();
  m.unlock();
  m.unlock();
  SUCCEED();
}

// A loop that sleeps on its bell must not miss work posted just before it went to sleep, nor
// take one ring for two.
TEST(Wakeup, KeepsARingUntilTheNextWaitAndSpendsItOnce) {
  Wakeup bell;
  EXPECT_FALSE(bell.wait(0));
  bell.ring();
  bell.ring();
  EXPECT_TRUE(bell.wait(60000));
  EXPECT_FALSE(bell.wait(0));
}

TEST(Wakeup, ARingFromAnotherThreadEndsTheWait) {
  Wakeup bell;
  std::atomic<bool> waiting{false};
  std::thread ringer([&] {
    while (!waiting) std::this_thread::yield();
    bell.ring();
  });
  // The ring may come before or during the wait below; a ring is kept, so either order ends it.
  waiting = true;
  EXPECT_TRUE(bell.wait(600000));
  ringer.join();
}
