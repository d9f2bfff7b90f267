// Base of every worker thread: a subclass implements execute(); owners learn from state() or
// wait_terminated() that the body has ended, then join and delete the object.
#ifndef LIBTARVO_MYTHREAD_H
#define LIBTARVO_MYTHREAD_H

#include <ostream>
#include <string>

typedef enum tThreadState {
  eTS_NotStarted = 1,
  eTS_Running = 2,
  eTS_Waiting = 6,
  eTS_Stopped = 512,
  eTS_Terminated = 0x8000,
} tThreadState;

class ThreadException {
 public:
  explicit ThreadException(const std::string& text) : _text("ThreadException: " + text) {}
  const std::string& Description() const { return _text; }

 private:
  std::string _text;
};

std::ostream& operator<<(std::ostream& out, const ThreadException& e);

class ThreadImpl;

class Thread {
 public:
  Thread();
  Thread(const Thread& model);
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  void start(void* arg);
  virtual void join();
  tThreadState state() const;
  // True once the body has ended; waits up to `ms` for it, woken as soon as it ends.
  bool wait_terminated(unsigned ms) const;
  unsigned long id() const;
  void* argument() const;
  void resume();
  void stop();
  void wait(unsigned s);
  void wait_ms(unsigned ms);

  static void sleep(unsigned s);
  static void sleep_ms(unsigned ms);
  static void yield();
  static unsigned long self_id();
  static bool equal(unsigned long a, unsigned long b) { return a == b; }

  // Test hook: called on a worker's new thread each time its body is about to run, before
  // anything else (null: none). A test holds one worker back with it to widen the window between
  // the thread's start and its first step.
  typedef void (*tStartHook)(Thread* thread);
  static void set_start_hook(tStartHook hook);

 protected:
  virtual void pre_process(void*) {}
  virtual void execute(void* arg) = 0;
  virtual void post_process(void*) {}

 private:
  friend class ThreadImpl;
  void run(void* arg);

  ThreadImpl* _impl;
};

#endif  // LIBTARVO_MYTHREAD_H
