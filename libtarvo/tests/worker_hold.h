// Holds the threads of one worker class at the start of their body until released, so that a test
// acts in the window between a worker's start and its first step, whatever the machine's load.
#ifndef LIBTARVO_TESTS_WORKER_HOLD_H
#define LIBTARVO_TESTS_WORKER_HOLD_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mythread.h"

template <typename Worker>
class WorkerHold {
 public:
  WorkerHold() {
    {
      std::lock_guard<std::mutex> hold(_lock);
      _held = true;
      _waiting = 0;
    }
    Thread::set_start_hook(&Hook);
  }
  ~WorkerHold() {
    Release();
    Thread::set_start_hook(nullptr);
  }
  WorkerHold(const WorkerHold&) = delete;
  WorkerHold& operator=(const WorkerHold&) = delete;

  // Lets every held thread of the class run, and every later one pass.
  void Release() {
    {
      std::lock_guard<std::mutex> hold(_lock);
      _held = false;
    }
    _wake.notify_all();
  }
  // True once `count` threads of the class have reached the hold.
  bool WaitHeld(int count = 1, int seconds = 30) {
    std::unique_lock<std::mutex> hold(_lock);
    return _wake.wait_for(hold, std::chrono::seconds(seconds),
                          [count] { return _waiting >= count; });
  }

 private:
  static void Hook(Thread* thread) {
    if (!dynamic_cast<Worker*>(thread)) return;
    std::unique_lock<std::mutex> hold(_lock);
    ++_waiting;
    _wake.notify_all();
    _wake.wait(hold, [] { return !_held; });
  }

  static inline std::mutex _lock;
  static inline std::condition_variable _wake;
  static inline bool _held = false;
  static inline int _waiting = 0;
};

#endif  // LIBTARVO_TESTS_WORKER_HOLD_H
