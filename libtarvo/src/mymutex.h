// The library's one lock type: a recursive POSIX mutex.
#ifndef LIBTARVO_MYMUTEX_H
#define LIBTARVO_MYMUTEX_H

class MutexImpl;

class Mutex {
 public:
  Mutex();
  Mutex(const Mutex& model);
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  void lock();
  void unlock();

 private:
  MutexImpl* _impl;
};

// Holds a Mutex for the life of a scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : _mutex(mutex) { _mutex.lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { _mutex.unlock(); }

 private:
  Mutex& _mutex;
};

#endif  // LIBTARVO_MYMUTEX_H
