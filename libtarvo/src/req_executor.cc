/*
 * Runs one session request at a time on a thread of its own. SessionResume and SessionDelete fill
 * in the request fields and then hand over kBusy, which wakes the loop in execute; Process carries
 * the request out through the session manager, and Report publishes the outcome before it hands
 * back kIdle. The request fields are plain members without a lock, so they must be written before
 * the state is stored and left alone afterwards until it comes back.
 */
#include "req_executor.h"

#include "filelog.h"
#include "notifiable.h"
#include "session_manager.h"

ReqExecutor::ReqExecutor(Notifiable* notifiable, FileLog* log)
    : _filelog(log), _notifiable(notifiable) {}

ReqExecutor::~ReqExecutor() {
  _session = SmartPointer<Session>();
  _repository.clear();
}

void ReqExecutor::Debug(const std::string& text) const {
  if (_filelog) _filelog->AppendDebug(text);
}

std::string ReqExecutor::Tag() const { return "Thread #" + std::to_string(id()); }

// The state changes under the mutex so that the change cannot fall between the waiting thread's
// check of its condition and its sleep; the wake-up would then be lost.
void ReqExecutor::Hand(int state) {
  {
    std::lock_guard<std::mutex> hold(_wake_mutex);
    _state.store(state, std::memory_order_release);
  }
  _wake.notify_all();
}

tFWXStatus ReqExecutor::SessionResume(session_info* info, const std::string& repository,
                                      bool resume_flag) {
  // kConstructed passes too, so a request may be queued before the thread has started.
  if (request_state() == kBusy) return eOS_OngoingRequestError;
  _session = SmartPointer<Session>();
  _session_info = info;
  // Must come before Hand: afterwards the worker may already have set the final status, which this
  // would overwrite.
  _notifiable->AtomicSetFWXStatus(eOS_Processing);
  _repository = repository;
  _resume_flag = resume_flag;
  _request = kResume;
  _result = eOS_Processing;
  Hand(kBusy);
  return eOS_Ok;
}

tFWXStatus ReqExecutor::SessionDelete(session_info* info, const std::string& repository) {
  if (request_state() == kBusy) return eOS_OngoingRequestError;
  Debug("ReqExecutor::SessionDelete: Session deletion requested.");
  _session_info = info;
  _notifiable->AtomicSetFWXStatus(eOS_Processing);
  _repository = repository;
  _result = eOS_Processing;
  _request = kDelete;
  Hand(kBusy);
  return eOS_Ok;
}

SmartPointer<Session> ReqExecutor::GetSession() { return _session; }

tFWXStatus ReqExecutor::GetExecutionResult() { return _result.exchange(eOS_Unknown); }

void ReqExecutor::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(_wake_mutex);
    // Set under the mutex for the same reason as in Hand. A running request is finished first, but
    // one still queued when the loop tests the flag is not started.
    _shutdown = true;
  }
  _wake.notify_all();
}

void ReqExecutor::execute(void*) {
  Debug("ReqExecutor::Execute: " + Tag() + " thread has been successfully started.");
  {
    // A request queued before the thread got here stands.
    std::lock_guard<std::mutex> hold(_wake_mutex);
    int constructed = kConstructed;
    _state.compare_exchange_strong(constructed, kIdle, std::memory_order_acq_rel);
  }
  while (!_shutdown) {
    int s = request_state();
    if (s == kBusy) {
      Process();
    } else if (s != kIdle) {
      if (_filelog)
        _filelog->AppendFatal("ReqExecutor::Execute: " + Tag() + " is in unexpected state " +
                              std::to_string(s) + ".");
      Hand(kIdle);
    }
    std::unique_lock<std::mutex> hold(_wake_mutex);
    _wake.wait(hold, [this] { return _shutdown || request_state() == kBusy; });
  }
  Debug("ReqExecutor::Execute: " + Tag() + " thread has been terminated.");
}

void ReqExecutor::Report(tFWXStatus result) {
  _result = result;
  // One step for a status query: the library's termination handling must not show its own 999
  // before this request's outcome.
  _notifiable->AtomicTerminateWithStatus(result);
  // Cleared before Hand, because a caller may write the next request once the state is idle. The
  // outcome is published before that too, so it cannot replace the status of a newer request.
  _request = kNoRequest;
  Hand(kIdle);
}

void ReqExecutor::Process() {
  SessionManager* manager = _notifiable->atomic_get_session_manager();
  if (_request == kResume) {
    Debug("ReqExecutor::Process: " + Tag() + " resuming session ...,");
    tFWXStatus r =
        manager->restore(_session_info, _repository, &_session, _filelog, false, _resume_flag);
    // Reset before Report, after which a caller may already have stored the flag of the next
    // request.
    _resume_flag = false;
    Report(r);
    Debug("ReqExecutor::Process: " + Tag() + " resuming session completed with code " +
          std::to_string(r) + ".");
  } else if (_request == kDelete) {
    Debug("ReqExecutor::Process: " + Tag() + " deleting session ...");
    _session = manager->get_session(_session_info);
    // A session the manager does not hold is restored first; if that fails, its error becomes the
    // outcome and nothing is deleted.
    if (!_session) {
      Debug("ReqExecutor::Process: " + Tag() + " resuming session for deletion ...");
      tFWXStatus r = manager->restore(_session_info, _repository, &_session, _filelog, true, false);
      if (r != eOS_Ok) {
        if (_filelog)
          _filelog->AppendError("ReqExecutor::Process: " + Tag() +
                                " Failed to resume session for deletion with error code " +
                                std::to_string(r) + ".");
        Report(r);
        return;
      }
    }
    tFWXStatus r = manager->delete_session(_session_info);
    Report(r);
    Debug("ReqExecutor::Process: " + Tag() + " deleting session completed with code " +
          std::to_string(r) + ".");
  } else {
    if (_filelog)
      _filelog->AppendFatal("ReqExecutor::Process: " + Tag() + " has an unexpected request " +
                            std::to_string(_request) + ".");
    Hand(kIdle);
  }
}
