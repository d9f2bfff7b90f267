// The worker thread that runs the two slow session requests in the background: resuming a stored
// session and deleting a session. One request at a time; the outcome goes to the library object
// through its Notifiable interface.
#ifndef LIBTARVO_REQ_EXECUTOR_H
#define LIBTARVO_REQ_EXECUTOR_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "fwx_types.h"
#include "mythread.h"
#include "session.h"
#include "smartpointer.h"

class FileLog;
class Notifiable;

class ReqExecutor : public Thread {
 public:
  enum { kConstructed = 0, kIdle = 1, kBusy = 2 };
  enum { kNoRequest = 0, kResume = 1, kDelete = 2 };

  ReqExecutor(Notifiable* notifiable, FileLog* log);
  ~ReqExecutor() override;

  // 999 when queued, 1012 while another request is queued or running.
  tFWXStatus SessionResume(session_info* info, const std::string& repository, bool resume_flag);
  tFWXStatus SessionDelete(session_info* info, const std::string& repository);
  SmartPointer<Session> GetSession();
  // The outcome of the last request, once; 0 afterwards.
  tFWXStatus GetExecutionResult();
  void Shutdown();
  int request_state() const { return _state.load(std::memory_order_acquire); }

 protected:
  void execute(void* arg) override;

 private:
  void Process();
  void Report(tFWXStatus result);
  void Hand(int state);
  void Debug(const std::string& text) const;
  std::string Tag() const;

  // The hand-over flag: the side that writes a request or its result stores the flag last with
  // release order; the other side reads it first with acquire order.
  std::atomic<int> _state{kConstructed};
  int _request = kNoRequest;
  std::atomic<bool> _shutdown{false};
  FileLog* _filelog;
  std::string _repository;
  Notifiable* _notifiable;
  std::atomic<tFWXStatus> _result{eOS_Unknown};
  session_info* _session_info = nullptr;
  SmartPointer<Session> _session;
  bool _resume_flag = false;
  // The idle thread sleeps here instead of spinning.
  std::mutex _wake_mutex;
  std::condition_variable _wake;
};

#endif  // LIBTARVO_REQ_EXECUTOR_H
