// A thread's bell: other threads ring it when they change what the thread watches, and the thread
// sleeps on it between passes instead of polling. A ring before the wait is not lost.
#ifndef LIBTARVO_WAKEUP_H
#define LIBTARVO_WAKEUP_H

#include <condition_variable>
#include <mutex>

class Wakeup {
 public:
  void ring();
  // True at a ring since the last wait; false after `ms` milliseconds without one (what only a
  // timer changes is seen then).
  bool wait(unsigned ms);

 private:
  std::mutex _mutex;
  std::condition_variable _bell;
  bool _rung = false;
};

#endif  // LIBTARVO_WAKEUP_H
