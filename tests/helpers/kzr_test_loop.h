// A request kept in flight: a thread that runs a step again and again until stopped, stopped and
// joined however the test ends (a failed assertion included).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class kzr_test_loop {
 public:
  explicit kzr_test_loop(std::function<void()> step)
      : thread_([this, step = std::move(step)] {
          while (!stop_.load()) step();
        }) {}
  ~kzr_test_loop() { stop(); }
  kzr_test_loop(const kzr_test_loop&) = delete;
  kzr_test_loop& operator=(const kzr_test_loop&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};  // before the thread, which reads it from its start
  std::thread thread_;
};
