/*
 * Runs a subclass's body on a pthread and lets other threads follow it through one state value.
 * start() stores the argument, creates the thread and sets Running; the new thread enters at
 * entry_point(), goes through run() and ends by setting Terminated. ThreadImpl holds the state, id
 * and argument under separate locks, and a condition variable wakes those waiting for the end.
 * Terminated is announced from the worker itself, which still has a few steps to go, so join()
 * must come before the object is deleted.
 */
#include "mythread.h"

#include <pthread.h>
#include <sys/select.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "mymutex.h"

namespace {
// Value of the id until a pthread has been created; join() refuses it.
constexpr unsigned long kNoThreadId = static_cast<unsigned long>(-1);
std::atomic<Thread::tStartHook> g_start_hook{nullptr};
}  // namespace

std::ostream& operator<<(std::ostream& out, const ThreadException& e) {
  return out << e.Description();
}

class ThreadImpl {
 public:
  ThreadImpl() = default;
  ThreadImpl(const ThreadImpl&) = delete;
  ThreadImpl& operator=(const ThreadImpl&) = delete;
  virtual ~ThreadImpl() = default;

  virtual void join();

  static void* entry_point(void* self);

  // The lock is released before the notify so that a woken waiter can take it at once. Every state
  // change notifies, and wait_terminated() goes back to waiting unless the new state is
  // Terminated.
  void set_state(tThreadState s) {
    {
      std::lock_guard hold(_state_lock);
      _state = s;
    }
    _state_changed.notify_all();
  }
  tThreadState state() {
    std::lock_guard hold(_state_lock);
    return _state;
  }
  // Returns true at once if the body has already ended, since the predicate is tested before the
  // first wait; false means that the time ran out.
  bool wait_terminated(unsigned ms) {
    std::unique_lock hold(_state_lock);
    return _state_changed.wait_for(hold, std::chrono::milliseconds(ms),
                                   [&] { return _state == eTS_Terminated; });
  }
  // state() has released _state_lock by the time _id_lock is taken. start() nests _id_lock inside
  // _state_lock, so holding them here in the opposite order could deadlock.
  unsigned long id() {
    if (state() == eTS_NotStarted)
      throw ThreadException("Thread ID not available since not yet running.");
    MutexLock hold(_id_lock);
    return _id;
  }
  void* argument() {
    if (state() == eTS_NotStarted)
      throw ThreadException("Thread Argument not available since not yet started.");
    MutexLock hold(_argument_lock);
    return _argument;
  }
  void start(Thread* owner, void* arg);
  void terminate() { set_state(eTS_Terminated); }

 private:
  void* _argument = nullptr;
  unsigned long _id = kNoThreadId;
  tThreadState _state = eTS_NotStarted;
  Mutex _argument_lock;
  Mutex _id_lock;
  std::mutex _state_lock;
  std::condition_variable _state_changed;
};

// A terminated thread may be started again. The new id then replaces the old one, so a later
// join() reaches only the new thread.
void ThreadImpl::start(Thread* owner, void* arg) {
  tThreadState s = state();
  if (s != eTS_NotStarted && s != eTS_Terminated)
    throw ThreadException("Tried to start or restart an already running thread.");
  {
    // The argument must be in place before pthread_create, because the new thread reads it as soon
    // as run() is called.
    MutexLock hold(_argument_lock);
    _argument = arg;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  int rc;
  {
    // Held across creation so the new thread never sees the state before it is Running.
    std::lock_guard hold(_state_lock);
    pthread_t tid;
    rc = pthread_create(&tid, &attr, entry_point, owner);
    if (rc == 0) {
      MutexLock hold_id(_id_lock);
      _id = static_cast<unsigned long>(tid);
    }
    _state = eTS_Running;
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    throw ThreadException("Failed to start the thread. (pthread_create returned code is " +
                          std::to_string(rc) + ").");
  }
}

void ThreadImpl::join() {
  unsigned long tid = id();
  if (tid == kNoThreadId) throw ThreadException("Attempting to join a not started thread.");
  int rc = pthread_join(static_cast<pthread_t>(tid), nullptr);
  if (rc != 0) {
    throw ThreadException("Attempting to join thread " + std::to_string(tid) +
                          " but failed on error " + std::to_string(rc) + ".");
  }
}

// The owner pointer passed to pthread_create comes back as self. argument() first asks for the
// state, which blocks until start() has released _state_lock, so the worker cannot find NotStarted
// here.
void* ThreadImpl::entry_point(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  thread->run(thread->argument());
  return nullptr;
}

Thread::Thread() : _impl(new ThreadImpl) {}

// Copying a thread is a programming error.
Thread::Thread(const Thread&) : _impl(nullptr) {
  std::cerr << "Thread::Thread(const Thread &model): This function is not supposed to be called! "
               "Crashing."
            << std::endl;
  assert(0);
  std::abort();
}

// Does not join, so the worker must have been joined before; it uses _impl until its last step.
Thread::~Thread() { delete _impl; }

void Thread::start(void* arg) { _impl->start(this, arg); }

void Thread::join() { _impl->join(); }

tThreadState Thread::state() const { return _impl->state(); }

bool Thread::wait_terminated(unsigned ms) const { return _impl->wait_terminated(ms); }

unsigned long Thread::id() const { return _impl->id(); }

void* Thread::argument() const { return _impl->argument(); }

void Thread::resume() {
  if (state() != eTS_Stopped) throw ThreadException("Tried to resume a not stopped thread.");
  _impl->set_state(eTS_Running);
}

// Meant for the worker's own thread: the caller is held here, polling about once a millisecond,
// until another thread calls resume().
void Thread::stop() {
  _impl->set_state(eTS_Stopped);
  while (state() == eTS_Stopped) yield();
}

void Thread::wait(unsigned s) {
  _impl->set_state(eTS_Waiting);
  sleep(s);
  _impl->set_state(eTS_Running);
}

void Thread::wait_ms(unsigned ms) {
  _impl->set_state(eTS_Waiting);
  sleep_ms(ms);
  _impl->set_state(eTS_Running);
}

// select() with no descriptors is used purely as a timeout; a signal can end it early.
void Thread::sleep(unsigned s) {
  timeval tv{static_cast<time_t>(s), 0};
  select(0, nullptr, nullptr, nullptr, &tv);
}

void Thread::sleep_ms(unsigned ms) {
  // Split because tv_usec has to stay below one million: 1500 ms becomes 1 s and 500000 us.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  select(0, nullptr, nullptr, nullptr, &tv);
}

void Thread::yield() { sleep_ms(1); }

unsigned long Thread::self_id() { return static_cast<unsigned long>(pthread_self()); }

void Thread::set_start_hook(tStartHook hook) { g_start_hook = hook; }

// Whole life of the worker: hook, wait for Running, the three steps in order, then Terminated. A
// subclass's overrides therefore finish before wait_terminated() can return true.
void Thread::run(void* arg) {
  if (tStartHook hook = g_start_hook.load()) hook(this);
  while (state() != eTS_Running) yield();
  pre_process(arg);
  execute(arg);
  post_process(arg);
  _impl->terminate();
}
