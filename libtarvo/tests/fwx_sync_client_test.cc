// The key record, the sleeps and the synchronous client, the client playing against a scripted
// library (the real library's answers are in fwx_api_test.cc).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fwx_api_wrap.h"
#include "fwxwaits.h"
#include "key.h"
#include "multidownloader.h"

namespace {

// Bytes are written as two hex digits, so the 40 digits stand for a 20-byte record. Randomising
// first gives bytes 14 and 15 a value known from the dump, which makes it visible whether
// generating the key touches them.
TEST(KeyTest, ChunkInfoLayoutLeavesBytes14And15) {
  Key key;
  ASSERT_TRUE(key.Randomize(0));
  std::string before = key.AsciiGet(0);
  ASSERT_EQ(before.size(), 40u);
  ASSERT_TRUE(key.GenerateKeyByChunkInfo(0, 0x11223344, 0x55, 0x66, 0x7788, 0x99AA, 0xDEADBEEF,
                                         0x0A0B0C0D));
  std::string after = key.AsciiGet(0);
  // Digits 0 to 27 are bytes 0 to 13. After two zero bytes the arguments follow in order with
  // their low byte first: 0x11223344 gives 44332211, 0x7788 gives 8877. Of 0xDEADBEEF just the low
  // 16 bits are kept, as EFBE.
  EXPECT_EQ(after.substr(0, 28), "00004433221155668877AA99EFBE");
  EXPECT_EQ(after.substr(28, 4), before.substr(28, 4));
  // The last argument fills bytes 16 to 19, again low byte first, so 0x0A0B0C0D reads 0D0C0B0A.
  EXPECT_EQ(after.substr(32), "0D0C0B0A");

  Key copy(key);
  EXPECT_EQ(copy.AsciiGet(0), after);
  Key other;
  // The target gets random content of its own first, so the comparison holds only if the
  // assignment really overwrites it.
  other.Randomize(0);
  other = key;
  EXPECT_EQ(other.AsciiGet(0), after);
}

// An index other than 0 yields an empty text or false. 1 and 2 are the nearest wrong values and
// 0xFFFF is the largest that a 16-bit index can carry.
TEST(KeyTest, OnlyIndexZeroExists) {
  Key key;
  key.Randomize(0);
  std::string held = key.AsciiGet(0);
  for (unsigned index : {1u, 2u, 0xFFFFu}) {
    EXPECT_EQ(key.AsciiGet(index), "") << index;
    EXPECT_FALSE(key.Randomize(index)) << index;
    EXPECT_FALSE(key.GenerateKeyByChunkInfo(static_cast<tUInt16>(index), 1, 2, 3, 4, 5, 6, 7));
  }
  // The refused calls must also leave the existing record as it was, not just report failure.
  EXPECT_EQ(key.AsciiGet(0), held);
}

// The handler has to exist although it does nothing: the default action of SIGUSR1 ends the
// process, and an ignored signal would not interrupt a sleep.
void Interrupted(int) {}

// Signals arriving while the thread sleeps (no SA_RESTART) cut the wait short; the rest is slept.
TEST(SleepTest, SignalsDoNotShortenTheSleep) {
  struct sigaction action {
  }, saved{};
  action.sa_handler = Interrupted;
  sigaction(SIGUSR1, &action, &saved);
  // Both functions get the same 300 and are held to the same lower limit of 300 ms. No upper limit
  // is checked, so a loaded machine does not fail the test.
  for (void (*sleep)(int) : {MySleep, MySleepMs}) {
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::thread sleeper([&] {
      sleep(300);
      done = true;
    });
    int sent = 0;
    // A signal goes out about every 5 ms, so a 300 ms sleep is interrupted dozens of times. The
    // join comes after the loop, which keeps the thread handle valid for pthread_kill even when
    // the sleeper has just finished.
    while (!done) {
      pthread_kill(sleeper.native_handle(), SIGUSR1);
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sleeper.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // At least two signals must have been sent, otherwise the elapsed time would say nothing about
    // interrupted sleeps.
    EXPECT_GT(sent, 1);
  }
  sigaction(SIGUSR1, &saved, nullptr);
}

// The scripted library: what the notification answers and the readings of each status.
struct Script {
  // Answers the file-set request as well as the notification, so one value decides whether either
  // kind of request is accepted.
  tFWXStatus notify = eOS_Ok;
  std::vector<tFWXStatus> readings;  // the last one repeats
  // Counts the calls and keeps growing past the end of the list, so tests can compare it with the
  // number of readings they expect.
  int read = 0;
  tFWXStatus next() {
    // With two readings, the fifth call still takes index 1. The list must not be empty when a
    // status is asked for, because size() - 1 would then wrap around; a fresh Script has an empty
    // list, so a test fills it first.
    tFWXStatus s = readings[std::min<size_t>(read, readings.size() - 1)];
    ++read;
    return s;
  }
};
// Global because the lambdas put into the call table capture nothing and so can reach the script
// only this way.
Script g_script;

// Swaps the client's process-wide call table and waits for scripted ones before a test and puts
// them back afterwards. A test then sets g_script and calls the client functions as a host would.
class SyncClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_waits_ = fwx_waits();
    // Without a pause between readings, the cases that need 601 of them finish at once.
    fwx_waits().report_poll_ms = 0;
    g_script = Script();
    auto& c = fwx_client_calls();
    c.notify = [](tFWXOperation, tFWXStatus, session_info*, tUInt32, void*, fwx_device_info*,
                  tUInt32) { return g_script.notify; };
    c.report_status = [] { return g_script.next(); };
    c.request_status = [] { return g_script.next(); };
    c.fileset_info = [](fwx_device_info*) { return g_script.notify; };
    c.special_op = [](pexa_special_op*) { return eOS_FailedError; };
    // The list pointer is cleared as well as the error returned, so a test can tell that the
    // caller's pointer was passed on.
    c.file_list = [](session_info** out) {
      *out = nullptr;
      return eOS_FailedError;
    };
  }
  void TearDown() override {
    fwx_client_calls() = FwxClientCalls();
    fwx_waits() = saved_waits_;
  }
  FwxWaits saved_waits_;
};

// A refused notification is returned without a single status reading. Otherwise the status is read
// until it ends or the limit is reached: the 601st reading may still succeed, and if it is idle
// the report gives up and returns the idle status.
TEST_F(SyncClientTest, ReportOutcomes) {
  std::vector<tFWXStatus> pending(600, eOS_Idle);
  struct Case {
    const char* what;
    tFWXStatus notify;
    std::vector<tFWXStatus> readings;
    tFWXStatus result;
    int reads;
    const char* printed;
  } cases[] = {
      {"refused",
       eOS_OngoingRequestError,
       {eOS_Ok},
       eOS_OngoingRequestError,
       0,
       "Failed to notify event to server with return code 1012!\n+++dismiss operation is 4!\n "},
      {"ends on the last reading", eOS_Ok, pending, eOS_Ok, 601,
       " ++ status list is 70!\n ++ status list is 999!\n++++report Ok! and operation is 4 !\n"},
      {"never ends",
       eOS_Ok,
       {eOS_Idle},
       eOS_Idle,
       601,
       " ++ status list is 70!\nFailed due to time out!\n"},
      {"fails",
       eOS_Ok,
       {eOS_Idle, eOS_Idle, eOS_ConnectionFailedError},
       eOS_ConnectionFailedError,
       3,
       "Failed to notify event to server with return code 1004!\n"},
  };
  // Turns 600 idle readings into 601 with the success last, the latest point at which a report can
  // still end well.
  cases[1].readings.push_back(eOS_Ok);
  for (const auto& c : cases) {
    g_script = Script{c.notify, c.readings, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(report_to_fwx_server(4, eOS_Ok, nullptr, 0, nullptr, nullptr, 0), c.result) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_script.read, c.reads) << c.what;
    // Only the tail is compared, since other text may be printed before it. The next check ties
    // the "Notifying server" text to the cases in which the status is read.
    EXPECT_TRUE(out.ends_with(c.printed)) << c.what << ": " << out;
    EXPECT_EQ(out.find("Notifying server") == std::string::npos, c.reads == 0) << c.what;
  }
}

TEST_F(SyncClientTest, AFailedFileListIsReturnedAndTheHostGoesOn) {
  g_script.readings = {eOS_Idle, eOS_Ok};
  // A non-null marker, never dereferenced, so that the null found later must have been written by
  // the call.
  session_info* info = reinterpret_cast<session_info*>(1);
  testing::internal::CaptureStdout();
  // The request itself ends with 999, yet the result is the error of the file list that is fetched
  // after it.
  EXPECT_EQ(LocalGetSWVersion(nullptr, &info), eOS_FailedError);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("funcstatus=999, request_timeout=0 \n[ERROR]: Failed to retrieve file list"),
            std::string::npos)
      << out;
  EXPECT_EQ(info, nullptr);

  // Here the request is refused at the start, and the refusal, 1012, is both returned and printed.
  g_script = Script{eOS_OngoingRequestError, {eOS_Ok}, 0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(LocalGetSWVersion(nullptr, &info), eOS_OngoingRequestError);
  EXPECT_TRUE(
      testing::internal::GetCapturedStdout().ends_with("Failed: SWVersionRequest returned 1012\n"));
}

// With every timer slot taken the waits still end, measured on the clock, and report the time-out.
TEST_F(SyncClientTest, WaitsEndWhenNoTimerCanBeArmed) {
  Timer::tFlag filler(new bool(false));
  std::vector<unsigned> taken;
  // Takes slots until create reports that none is left. The long period keeps them from running
  // out during the test, and the ids are kept so that they can be cancelled.
  for (unsigned id; (id = Timer::create(3600000, 9, filler)) != Timer::kNoTimer;)
    taken.push_back(id);
  ASSERT_FALSE(taken.empty());
  g_script.readings = {eOS_Idle};
  Timer::tFlag flag(new bool(false));
  tFWXStatus status = eOS_Unknown;
  auto start = std::chrono::steady_clock::now();
  wait_for_fwx_request_completion_or_timeout(1, &status, flag);
  // With no timer to set the flag, the wait itself has to notice that the one second is over and
  // set it, leaving the last reading in status.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(status, eOS_Idle);
  EXPECT_TRUE(Timer::is_set(flag));

  testing::internal::CaptureStdout();
  wait_for_fwx_request_completion_or_timeout_check(1, &status, flag);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, eOS_Idle);
  EXPECT_NE(out.find("the request_timeout is 1, timer_count="), std::string::npos) << out;
  // The slots are shared by the whole process, so later tests could not arm a timer if these
  // stayed taken.
  for (unsigned id : taken) Timer::cancel(id, 9);
}

// The wait stops at the third reading, far inside its 30 seconds, and the flag must stay clear
// because it stands for a time-out.
TEST_F(SyncClientTest, WaitsEndWithTheRequest) {
  g_script.readings = {eOS_Idle, eOS_Idle, eOS_NoSoftwareError};
  Timer::tFlag flag(new bool(false));
  tFWXStatus status = eOS_Unknown;
  wait_for_fwx_request_completion_or_timeout(30, &status, flag);
  EXPECT_EQ(status, eOS_NoSoftwareError);
  EXPECT_EQ(g_script.read, 3);
  EXPECT_FALSE(Timer::is_set(flag));

  g_script = Script{eOS_Ok, {eOS_Idle, eOS_Ok}, 0};
  testing::internal::CaptureStdout();
  wait_for_fwx_request_completion_or_timeout_check(30, &status, flag);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, eOS_Ok);
  // The count of 2 matches the two scripted readings, one idle and one final.
  EXPECT_EQ(out,
            "\n----in wait-check now try to wait = 30s \n\n----in wait-check funcstatus is 999 and "
            "the request_timeout is 0, timer_count= 2\n");
}

}  // namespace
