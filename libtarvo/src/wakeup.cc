/*
 * Sets a flag under the mutex, then signals; the wait clears it, so several rings count once.
 */
#include "wakeup.h"

#include <chrono>

void Wakeup::ring() {
  {
    std::lock_guard<std::mutex> hold(_mutex);
    _rung = true;
  }
  _bell.notify_one();
}

bool Wakeup::wait(unsigned ms) {
  std::unique_lock<std::mutex> hold(_mutex);
  bool rung = _bell.wait_for(hold, std::chrono::milliseconds(ms), [this] { return _rung; });
  _rung = false;
  return rung;
}
