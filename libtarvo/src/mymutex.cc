/*
 * Keeps the pthread mutex behind a pointer, so that code using Mutex does not need the pthread
 * header.
 */
#include "mymutex.h"

#include <pthread.h>

#include <cassert>
#include <cstring>
#include <iostream>

class MutexImpl {
 public:
  MutexImpl() {
    std::memset(&_mutex, 0, sizeof(_mutex));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A thread that owns the lock may take it again, and must unlock it as many times as it locked
    // it.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  MutexImpl(const MutexImpl&) = delete;
  MutexImpl& operator=(const MutexImpl&) = delete;
  ~MutexImpl() { pthread_mutex_destroy(&_mutex); }

  void lock() { pthread_mutex_lock(&_mutex); }
  void unlock() { pthread_mutex_unlock(&_mutex); }

 private:
  pthread_mutex_t _mutex;
};

Mutex::Mutex() : _impl(new MutexImpl) {}

// Copying a lock is a programming error.
Mutex::Mutex(const Mutex&) : _impl(nullptr) {
  std::cerr << "Mutex::Mutex(const Mutex &model): This function is not supposed to be called! "
               "Crashing."
            << std::endl;
  assert(0);
  // The assert disappears when NDEBUG is defined; abort ends the process in those builds too.
  std::abort();
}

Mutex::~Mutex() { delete _impl; }

void Mutex::lock() { _impl->lock(); }

void Mutex::unlock() { _impl->unlock(); }
