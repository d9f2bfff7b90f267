// The request executor's thread against a real session manager: resume and delete, one request at
// a time, and the outcome reported once.
#include "req_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "fake_notifiable.h"
#include "session_manager_test_util.h"

namespace {

// Holds each deletion until the test lets it go.
class HeldManager : public SessionManagerGeneral {
 public:
  using SessionManagerGeneral::SessionManagerGeneral;
  // Runs on the executor's thread and blocks it there. The wait gives up lock_, which lets
  // WaitEntered and Release in; the real deletion follows once released_ is set. The flag is never
  // cleared, so later deletions pass straight through.
  tFWXStatus delete_session(session_info* info) override {
    std::unique_lock<std::mutex> hold(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
    return SessionManagerGeneral::delete_session(info);
  }
  // The entered_ flag also covers a deletion that began before this call, whose notification would
  // otherwise be missed.
  void WaitEntered() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(30), [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
};

// The notifiable gets a raw pointer to the manager, and the executor one to the notifiable. A test
// that replaces manager_ must therefore rebuild notifiable_ too, and do both before Start.
class ReqExecutorTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    notifiable_ = std::make_unique<FakeNotifiable>(manager_.get());
  }
  void TearDown() override { Stop(); }
  // Waits for the idle state so that a test's first request cannot reach a thread that is still
  // starting.
  void Start() {
    executor_ = std::make_unique<ReqExecutor>(notifiable_.get(), log_.get());
    executor_->start(nullptr);
    ASSERT_TRUE(WaitFor([&] { return executor_->request_state() == ReqExecutor::kIdle; }));
  }
  // The thread must be asked to end and then joined before the executor is destroyed. Does nothing
  // if Start was never called or the executor is already gone.
  void Stop() {
    if (!executor_) return;
    executor_->Shutdown();
    executor_->join();
    executor_.reset();
  }
  static bool WaitFor(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Thread::sleep_ms(1);
    }
    return true;
  }
  // The outcome once the executor has ended the request-th request.
  tFWXStatus Outcome(int request) {
    // Terminations add up over the life of the notifiable, so the second request of a test waits
    // for a count of 2.
    EXPECT_TRUE(WaitFor([&] { return notifiable_->terminations() >= request; }));
    // A status may still be set after the termination is counted, so the last status is read only
    // once the executor is idle again.
    EXPECT_TRUE(WaitFor([&] { return executor_->request_state() == ReqExecutor::kIdle; }));
    return notifiable_->statuses().back();
  }

  std::unique_ptr<FakeNotifiable> notifiable_;
  std::unique_ptr<ReqExecutor> executor_;
};

}  // namespace

TEST_F(ReqExecutorTest, ResumeThenDeleteWithoutReadingAgain) {
  session_info* info = Record({{1, 3 * kChunk}});
  Store(info);
  manager_ = NewManager();  // as after a restart: stored, not in memory
  notifiable_ = std::make_unique<FakeNotifiable>(manager_.get());
  unsigned count = 0;
  session_info* list = nullptr;
  manager_->get_session_list_on_disk(&count, &list);
  ASSERT_EQ(count, 1u);
  Start();
  ASSERT_EQ(executor_->SessionResume(&list[0], repo_, true), eOS_Ok);
  EXPECT_EQ(Outcome(1), eOS_Ok);
  EXPECT_EQ(notifiable_->statuses().front(), eOS_Processing);
  EXPECT_FALSE(executor_->GetSession().empty());
  EXPECT_EQ(executor_->GetExecutionResult(), eOS_Ok);
  // Reading the result consumes it: the first call gives the outcome, the next eOS_Unknown.
  EXPECT_EQ(executor_->GetExecutionResult(), eOS_Unknown);  // once

  ASSERT_EQ(executor_->SessionDelete(&list[0], repo_), eOS_Ok);
  EXPECT_EQ(Outcome(2), eOS_Ok);
  // The resume has already put the session in memory, so the deletion must not load it again. The
  // next test expects this same log text when no resume came first.
  EXPECT_EQ(Log().find("resuming session for deletion"), std::string::npos);
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(list[0].session_name, repo_, nullptr));
}

TEST_F(ReqExecutorTest, DeleteOfASessionOnlyOnDiskRegistersItFirst) {
  session_info* info = Record({{1, 10}});
  Store(info);
  manager_ = NewManager();
  notifiable_ = std::make_unique<FakeNotifiable>(manager_.get());
  unsigned count = 0;
  session_info* list = nullptr;
  manager_->get_session_list_on_disk(&count, &list);
  ASSERT_EQ(count, 1u);
  Start();
  ASSERT_EQ(executor_->SessionDelete(&list[0], repo_), eOS_Ok);
  EXPECT_EQ(Outcome(1), eOS_Ok);
  EXPECT_NE(Log().find("resuming session for deletion"), std::string::npos);
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(list[0].session_name, repo_, nullptr));
  EXPECT_EQ(manager_->load_session_list(repo_, repo_), eOS_NoSuchSessionError);
}

TEST_F(ReqExecutorTest, ResumeDuringADeleteIsRefused) {
  auto held = std::make_unique<HeldManager>(repo_, log_.get(), "reference.db");
  // Ownership moves to manager_ on the next line; this pointer keeps the hold and release calls
  // reachable.
  HeldManager* h = held.get();
  manager_ = std::move(held);
  notifiable_ = std::make_unique<FakeNotifiable>(manager_.get());
  session_info* info = Record({{1, 10}});
  Store(info);
  Start();
  ASSERT_EQ(executor_->SessionDelete(info, repo_), eOS_Ok);
  // Only once the deletion is inside the manager are the two requests below certain to arrive
  // while it runs.
  h->WaitEntered();
  EXPECT_EQ(executor_->SessionResume(info, repo_, false), eOS_OngoingRequestError);
  EXPECT_EQ(executor_->SessionDelete(info, repo_), eOS_OngoingRequestError);
  h->Release();
  EXPECT_EQ(Outcome(1), eOS_Ok);
  // The refused requests must not add terminations of their own.
  EXPECT_EQ(notifiable_->terminations(), 1);
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(info->session_name, repo_, nullptr));
}

// As the library object does: its termination handling shows 999 until the final status.
class LibraryLike : public FakeNotifiable {
 public:
  using FakeNotifiable::FakeNotifiable;
  // Sets eOS_Ok after the termination is counted, so a failure reported before this call would be
  // hidden. The test below passes only if the executor sets its final status afterwards.
  void AtomicNotifyRequestTermination() override {
    FakeNotifiable::AtomicNotifyRequestTermination();
    AtomicSetFWXStatus(eOS_Ok);
  }
};

TEST_F(ReqExecutorTest, AFailedResumeEndsWithItsFailure) {
  notifiable_ = std::make_unique<LibraryLike>(manager_.get());
  Start();
  session_info* info = Record({{1, 10}});
  snprintf(info->session_name, sizeof(info->session_name), "never-stored");
  // eOS_Ok here means only that the request was accepted; the missing session shows up later, in
  // the outcome.
  ASSERT_EQ(executor_->SessionResume(info, repo_, false), eOS_Ok);
  EXPECT_EQ(Outcome(1), eOS_NoSuchSessionError);
  EXPECT_TRUE(executor_->GetSession().empty());
  EXPECT_EQ(executor_->GetExecutionResult(), eOS_NoSuchSessionError);
  EXPECT_EQ(executor_->GetExecutionResult(), eOS_Unknown);
}
