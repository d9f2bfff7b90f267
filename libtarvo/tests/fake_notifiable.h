// A library core stand-in for connection tests: records what a connection reports.
#ifndef LIBTARVO_TESTS_FAKE_NOTIFIABLE_H
#define LIBTARVO_TESTS_FAKE_NOTIFIABLE_H

#include <mutex>
#include <vector>

#include "notifiable.h"

// Keeps the statuses in arrival order and counts the terminations, so that a test can check the
// whole sequence, not just the last value. One mutex guards both, and the accessors return copies,
// so a test may look while another thread is still reporting.
class FakeNotifiable : public Notifiable {
 public:
  explicit FakeNotifiable(SessionManager* manager = nullptr) : _manager(manager) {}

  void AtomicSetFWXStatus(tFWXStatus status) override {
    std::lock_guard<std::mutex> hold(_lock);
    _statuses.push_back(status);
  }
  tFWXStatus AtomicGetRequestStatus() override {
    std::lock_guard<std::mutex> hold(_lock);
    // Calling back() on an empty vector is undefined, so the state before the first report needs
    // its own answer.
    return _statuses.empty() ? eOS_Unknown : _statuses.back();
  }
  void AtomicNotifyRequestTermination() override {
    std::lock_guard<std::mutex> hold(_lock);
    ++_terminations;
  }
  SessionManager* atomic_get_session_manager() override { return _manager; }

  std::vector<tFWXStatus> statuses() {
    std::lock_guard<std::mutex> hold(_lock);
    return _statuses;
  }
  int terminations() {
    std::lock_guard<std::mutex> hold(_lock);
    return _terminations;
  }

 private:
  std::mutex _lock;
  std::vector<tFWXStatus> _statuses;
  int _terminations = 0;
  // Not owned, and null unless the test passes one.
  SessionManager* _manager;
};

#endif  // LIBTARVO_TESTS_FAKE_NOTIFIABLE_H
