/*
 * Runs a download as a state machine on the manager's own thread. DownloadStart,
 * RequestDownloadPause and Shutdown are called from outside: they leave a state, a pending status
 * or a flag behind and ring the bell, and the loop acts on it in its next pass. A download moves
 * from authorisation through file creation and connection start to downloading, and ends by
 * pausing or completing. Timers only set flags, which the loop polls. State, session, speed and
 * connection list each have their own mutex, because other threads reach them too.
 */
#include "multidownloader.h"

#include <sys/select.h>

#include <algorithm>
#include <chrono>

#include "amconnection.h"
#include "filelog.h"
#include "fwxwaits.h"
#include "notifiable.h"

void MySleep(int ms) {
  using namespace std::chrono;
  // The end is fixed once on the steady clock, so a change of the system time has no effect. A
  // negative ms counts as 0.
  const auto end = steady_clock::now() + milliseconds(ms > 0 ? ms : 0);
  for (;;) {
    // Computed anew after each interruption. If a signal ends a 1500 ms wait after 400 ms, 1100000
    // microseconds are left, which gives a timeval of 1 s and 100000 us.
    long long left = duration_cast<microseconds>(end - steady_clock::now()).count();
    if (left <= 0) return;
    timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    // Without descriptors select returns 0 only when the time has run out; a signal gives -1 and
    // the loop goes round again.
    if (select(0, nullptr, nullptr, nullptr, &tv) == 0) return;
  }
}

MultiDownloader::MultiDownloader(const std::vector<std::string>& proxies, int proxy_port,
                                 unsigned short sudh_port, unsigned int max_download_thread,
                                 unsigned int thread_multiplier, Notifiable* notifiable,
                                 AMConnection* am_connection, unsigned short max_request_chunk,
                                 bool auth_key_set, FileLog* log, tProtoclType protocol,
                                 bool use_proxy)
    : _max_download_thread(max_download_thread),
      _thread_multiplier(thread_multiplier),
      _sudh_port(sudh_port),
      _auth_key_set(auth_key_set),
      _filelog(log),
      _protocol(protocol),
      _use_proxy(use_proxy),
      _proxy_list(proxies),
      _proxy_port(proxy_port),
      _speed_flag(new bool(false)),
      _notifiable(notifiable),
      _am_connection(am_connection),
      _auth_flag(new bool(false)) {
  (void)max_request_chunk;  // jobs are sized by the pool, not by this setting
}

MultiDownloader::~MultiDownloader() {
  // A loop that ended through Shutdown has already done these steps and set _terminated, and a
  // thread that never started has nothing to stop. This covers a started thread that did not get
  // that far.
  if (!_terminated && state() != eTS_NotStarted) {
    Debug("MultiDownloader:~MultiDownloader #" + Tag() + ": stop thread failed, do it here!");
    CancelAlarm(&_speed_timer, _speed_flag);
    CancelAlarm(&_auth_timer, _auth_flag);
    StopThreads();
  }
  // Connections set aside still hold the session and the log: they are asked again to stop and
  // joined before either goes away.
  for (ADConnection* c : _speciallist) {
    c->Shutdown(1000);
    (void)c->wait_terminated(5000);
    Debug("MultiDownloader::~MultiDownloader:  in speciallist Thread #" + std::to_string(c->id()) +
          " terminated. Joining ...");
    // The thread must have ended before the delete, since it runs on the connection object.
    c->join();
    delete c;
  }
  _speciallist.clear();
  _error_count.clear();
  _finished_jobs.clear();
  MutexLock hold(_session_mutex);
  _session = SmartPointer<Session>();
}

std::string MultiDownloader::Tag() const { return std::to_string(id()); }

// A null log turns this and the other four helpers into no-ops.
void MultiDownloader::Debug(const std::string& text) const {
  if (_filelog) _filelog->AppendDebug(text);
}
void MultiDownloader::Info(const std::string& text) const {
  if (_filelog) _filelog->AppendInfo(text);
}
void MultiDownloader::Warning(const std::string& text) const {
  if (_filelog) _filelog->AppendWarning(text);
}
void MultiDownloader::Error(const std::string& text) const {
  if (_filelog) _filelog->AppendError(text);
}
void MultiDownloader::Fatal(const std::string& text) const {
  if (_filelog) _filelog->AppendFatal(text);
}

// Hands out a copy made under the lock, so a caller keeps working on one session even if
// SetSession swaps it meanwhile.
SmartPointer<Session> MultiDownloader::session() {
  MutexLock hold(_session_mutex);
  return _session;
}

void MultiDownloader::SetSession(SmartPointer<Session> session) {
  {
    MutexLock hold(_session_mutex);
    _session = session;
  }
  // Taken only after the session mutex has been released, so the two locks are never nested here.
  // Connections in _speciallist do not get the new session.
  MutexLock hold(_thread_mutex);
  for (ADConnection* c : _thread_list) c->SetSession(session);
}

tMultiDownloaderInternalState MultiDownloader::GetState() {
  MutexLock hold(_state_mutex);
  return _state;
}

void MultiDownloader::SetState(tMultiDownloaderInternalState state) {
  MutexLock hold(_state_mutex);
  _state = state;
}

int MultiDownloader::DownloadStatus() {
  SmartPointer<Session> s = session();
  // Without a session the status is 0.
  return s ? s->DownloadStatus() : 0;
}

double MultiDownloader::Speed(bool average) {
  MutexLock hold(_speed_mutex);
  return average ? _average_speed : _current_speed;
}

void MultiDownloader::Shutdown() {
  Debug("MultiDownloader::Shutdown: Thread shutdown has been requested.");
  // Set before the bell rings, so the woken loop finds it. The call does not wait for the loop to
  // end.
  _shutdown = true;
  _bell.ring();
}

void MultiDownloader::CancelAlarm(unsigned* id, Timer::tFlag& flag) {
  if (*id != Timer::kNoTimer) Timer::cancel(*id, this->id());
  *id = Timer::kNoTimer;
  // Cleared after the cancel, to drop an alarm that has just gone off. In the reverse order it
  // could set the flag again and be taken for the next alarm.
  Timer::set(flag, false);
}

tFWXStatus MultiDownloader::DownloadStart(session_info* info, unsigned int max_threads) {
  // The limit can only go down, and 0 means no change. With 8 configured, a start with 3 leaves 3,
  // and a later start with 5 still leaves 3.
  if (max_threads != 0 && max_threads < _max_download_thread) _max_download_thread = max_threads;
  if (_max_download_thread == 0 || _thread_multiplier == 0) {
    // No connection would ever start and the download would stall.
    Error("MultiDownloader::DownloadStart: no download connection allowed (MaxDownloadThread " +
          std::to_string(_max_download_thread.load()) + ", SUDH2ThreadMultiplier " +
          std::to_string(_thread_multiplier) + ").");
    return eOS_ConfigFileError;
  }
  _session_info = info;
  Session::resset_download_repeat_time();
  if (!AcceptsStart(GetState())) {
    Error(
        "MultiDownloader::DownloadStart: Application logic error: download requested while "
        "already downloading!");
    return eOS_ThreadNotReadyError;
  }
  ClearSUDHSet();
  // If the request fails the state has not been touched yet, so the manager can take another
  // start.
  tFWXStatus r = _am_connection->DownloadAuthorizationRequest(info->device_info);
  if (r != eOS_Ok) {
    Error(
        "MultiDownloader::DownloadStart: Failed to request download authorization with return "
        "code " +
        std::to_string(r) + ".");
    return r;
  }
  // Stops of earlier downloads must not count against this one.
  _nb_error_stop = 0;
  // Published before the state changes. Once the loop sees eMDS_WaitAuthorization it may report a
  // newer status, which this one would overwrite.
  _notifiable->AtomicSetFWXStatus(eOS_WaitingAuth);
  SetState(eMDS_WaitAuthorization);
  _bell.ring();
  {
    MutexLock hold(_thread_mutex);
    _error_count.clear();
    _finished_jobs.clear();
  }
  const fwx_device_info* d = info->device_info;
  if (d)
    Debug("MultiDownloader::DownloadStart(imei='" + std::string(d->device_id) + "', model='" +
          d->model + "',com_ref='" + d->com_ref + "')");
  return eOS_Ok;
}

tFWXStatus MultiDownloader::RequestDownloadPause(tFWXStatus status) {
  Debug("MultiDownloader::RequestDownloadPause(" + std::to_string(status) + ")");
  // The first pending status wins; a second request is only told that its request has ended.
  if (_pending_pause != eOS_Unknown) {
    _notifiable->AtomicNotifyRequestTermination();
    return eOS_Ok;
  }
  tMultiDownloaderInternalState state = GetState();
  if (state == eMDS_Pausing || state == eMDS_Completing || state == eMDS_Completed) {
    _notifiable->AtomicNotifyRequestTermination();
    if (state != eMDS_Pausing) _notifiable->AtomicSetFWXStatus(eOS_Paused);
    return eOS_Ok;
  }
  if (state == eMDS_Paused) {
    _notifiable->AtomicSetFWXStatus(status);
    _notifiable->AtomicNotifyRequestTermination();
    return eOS_Ok;
  }
  // eOS_Unknown marks "nothing pending", so a caller must not pass it as the status. The loop
  // picks up any other value in its next pass.
  _pending_pause = status;
  _bell.ring();
  return eOS_Ok;
}

void MultiDownloader::PassPendingPause() {
  Debug("MultiDownloader::Execute: End user pause while the application was internally paused!");
  tMultiDownloaderInternalState state = GetState();
  if (state == eMDS_Completing || state == eMDS_Completed) {
    // The download completed in the same pass: its completion is reported instead.
    _pending_pause = eOS_Unknown;
    return;
  }
  // The pause may arrive while a new authorisation attempt is being waited for; the alarm would
  // otherwise stay armed after the pause.
  CancelAlarm(&_auth_timer, _auth_flag);
  SetState(eMDS_Pausing);
}

bool MultiDownloader::AcceptsStart(tMultiDownloaderInternalState state) {
  // Ready from construction: a start asked for before this thread's first step is taken up by
  // that step, and an ended download leaves the manager as ready as a new one.
  switch (state) {
    case eMDS_Created:
    case eMDS_Paused:
    case eMDS_Idle:
    case eMDS_Completed:
      return true;
    default:
      return false;
  }
}

void MultiDownloader::execute(void*) {
  {
    // Idle only if nothing was started before this thread ran.
    MutexLock hold(_state_mutex);
    if (_state == eMDS_Created) _state = eMDS_Idle;
  }
  Debug("MultiDownloader:Execute #" + Tag() + ": Processing loop is starting.");
  for (;;) {
    // Tested first in each pass, so a shutdown goes ahead of a pending pause and of the current
    // state's work.
    if (_shutdown) {
      CancelAlarm(&_speed_timer, _speed_flag);
      CancelAlarm(&_auth_timer, _auth_flag);
      StopThreads();
      _terminated = true;
      Debug("MultiDownloader:Execute #" + Tag() + ": Processing loop has terminated.");
      return;
    }
    // Runs before the switch, so a pause moves the state to eMDS_Pausing and is carried out in the
    // same pass.
    if (_pending_pause != eOS_Unknown) PassPendingPause();
    if (Timer::is_set(_speed_flag)) {
      CancelAlarm(&_speed_timer, _speed_flag);
      ComputeSpeed();
    }
    switch (GetState()) {
      case eMDS_Paused:
      case eMDS_Idle:
      case eMDS_Completed:
        break;
      case eMDS_WaitAuthorization:
        WaitAuthorization();
        break;
      case eMDS_RetryAuthorization:
        RetryAuthorization();
        break;
      case eMDS_CreateFiles: {
        tFWXStatus r = create_target_file();
        if (r == eOS_Ok) {
          SetState(eMDS_StartThreads);
          break;
        }
        Error("MultiDownloader::DownloadStart: Failed to create file with return code " +
              std::to_string(r) + ".");
        // The manager keeps serving: a later start may find the file system usable again.
        SetState(eMDS_Paused);
        // Reported after the state has become eMDS_Paused, so a host that answers with a new start
        // is not refused by AcceptsStart.
        _notifiable->AtomicSetFWXStatus(kTargetFilesFailed);
        _notifiable->AtomicNotifyRequestTermination();
        break;
      }
      case eMDS_StartThreads:
        // The counters are cleared before the connections start, so nothing from an earlier
        // download is counted in this one.
        _nb_job = 0;
        _nb_chunk_done = 0;
        _bytes_done = 0;
        _elapsed_ms = 0;
        ComputeSpeed();
        StartThreads();
        SetState(eMDS_Downloading);
        break;
      case eMDS_Downloading:
        ManageDownloadingThreads();
        break;
      case eMDS_Pausing:
        DownloadPause(_pending_pause, eMDS_Paused);
        _notifiable->AtomicNotifyRequestTermination();
        // Cleared last: DownloadPause needs the value, and a pause requested in the meantime still
        // finds it set and is answered at once instead of being queued.
        _pending_pause = eOS_Unknown;
        break;
      case eMDS_Completing: {
        StopThreads();
        // Complete means recorded: a host told so may stop, or find the file changed, and its
        // next start still knows every chunk by its own bytes. A record that failed left its
        // chunk pending, and the download ends with that failure; a new start fetches it.
        tFWXStatus recorded = session()->FinishRecords();
        // Success needs both: the records were written and the session has all it needs. Good
        // records for an incomplete session are reported as eOS_Error.
        if (recorded == eOS_Ok && !session()->IsDownloadCompleted()) recorded = eOS_Error;
        SetState(eMDS_Completed);
        _notifiable->AtomicSetFWXStatus(recorded);
        _notifiable->AtomicNotifyRequestTermination();
        break;
      }
      default:
        Fatal("MultiDownloader:Execute #" + Tag() + ": unexpected state " +
              std::to_string(GetState()) + ".");
        // An unknown state ends in one that accepts a start, so the manager stays usable.
        SetState(eMDS_Paused);
        break;
    }
    // The state is read again because the pass may have changed it. Going from eMDS_CreateFiles to
    // eMDS_StartThreads waits at most 1 ms, going on to eMDS_Downloading at most 10 ms.
    _bell.wait(PassWaitMs(GetState()));
  }
}

unsigned MultiDownloader::PassWaitMs(tMultiDownloaderInternalState state) {
  // The connections and the requests ring the bell; the speed alarm and a stuck connection's
  // time-outs are seen at the next pass. The steps between are short and polled.
  constexpr unsigned kRungMs = 10;
  switch (state) {
    case eMDS_Paused:
    case eMDS_Idle:
    case eMDS_Downloading:
    case eMDS_Completed:
      return kRungMs;
    default:
      return 1;
  }
}

void MultiDownloader::ArmAuthRetry() {
  // Overwrites the timer id, so an earlier alarm has to be cancelled first; WaitAuthorization does
  // that before each path that leads here.
  _auth_timer = Timer::create(fwx_waits().auth_retry_ms, id(), _auth_flag);
  SetState(eMDS_RetryAuthorization);
}

void MultiDownloader::WaitAuthorization() {
  tFWXStatus status = _am_connection->Status();
  // Up to 98 the state stays as it is and the loop asks again in its next pass. From 99 on, the
  // value counts as an answer.
  if (status <= 98) return;
  CancelAlarm(&_auth_timer, _auth_flag);
  if (status != eOS_Authorized) {
    // The count goes up before the test, so the first and second failure in a row arm a retry and
    // the third posts a pause with kAuthorisationFailed.
    if (++_auth_failures > 2) {
      _auth_failures = 0;
      _pending_pause = kAuthorisationFailed;
    } else {
      ArmAuthRetry();
    }
    return;
  }
  Debug("MultiDownloader:Execute #" + Tag() + ": Authorized to download!");
  _auth_failures = 0;  // a granted authorisation clears the count of earlier failures
  // On false, StoreAuthorization has already armed a retry or posted a pause, so no state is set
  // here.
  if (StoreAuthorization()) SetState(eMDS_CreateFiles);
}

bool MultiDownloader::StoreAuthorization() {
  _nb_sudh = _am_connection->GetNbSUDH();
  const std::string retry =
      " Trying again in " + std::to_string(fwx_waits().auth_retry_ms / 1000) + " seconds!";
  // Without servers the connection count below would be 0 and nothing could be fetched.
  if (_nb_sudh == 0) {
    Warning("MultiDownloader:Execute #" + Tag() + ": No available server found!" + retry);
    ArmAuthRetry();
    return false;
  }
  if (_nb_sudh > kMaxSudh) {
    Warning("MultiDownloader::Execute #" + Tag() + ": Number of SUDH servers (" +
            std::to_string(_nb_sudh) + ") is more than the allowed limit (" +
            std::to_string(kMaxSudh) + "). Only the first " + std::to_string(kMaxSudh) +
            " listed are retained.");
    _nb_sudh = kMaxSudh;
  }
  Info("Thread #" + Tag() + ": Going to use " + std::to_string(_nb_sudh) +
       " servers for download!");
  for (unsigned i = 0; i < _nb_sudh; ++i) {
    std::string name = _am_connection->GetSUDHName(i);
    Debug("Thread #" + Tag() + ":Loadbanlance Server '" + name + "' registered with index " +
          std::to_string(i) + ".");
    AddSUDH(name);
  }
  // The smaller limit applies: 3 servers with a multiplier of 4 allow 12 connections, but a
  // maximum of 8 leaves 8.
  _nbthread = std::min<tUInt32>(_max_download_thread, _nb_sudh * _thread_multiplier);
  // A session must have been set by this point, as its file list is matched against the answer.
  SmartPointer<Session> s = session();
  unsigned urls = _am_connection->Get_nb_file_url();
  // The answer must hold one URL for each file of the session. A mismatch asks again and, unlike a
  // refusal, does not raise _auth_failures.
  if (urls != s->GetFileNb()) {
    Warning("MultiDownloader:Execute #" + Tag() + ": file nb not equal to  file url!" + retry);
    ArmAuthRetry();
    return false;
  }
  for (unsigned i = 0; i < urls; ++i) {
    unsigned file_id = 0;
    std::string url;
    if (!_am_connection->Get_fileid_url(i, &file_id, url)) {
      Warning("MultiDownloader:Execute #" + Tag() + ": failed to get file " + std::to_string(i) +
              " url file nb not equal to  file url!" + retry);
      ArmAuthRetry();
      return false;
    }
    Debug("Thread #" + Tag() + ": get file id = '" + std::to_string(file_id) + "', url=" + url +
          ".");
    // A file id that the session does not take leads to a pause, not a retry. The state stays
    // unchanged here; PassPendingPause moves it on in the next pass.
    if (!s->set_file_url(file_id, url)) {
      Error("MultiDownloader:Execute #" + Tag() + ": failed to set url to file fileid=" +
            std::to_string(file_id) + ", there must some error, so pause download!");
      _pending_pause = kAuthorisationFailed;
      _auth_failures = 0;
      return false;
    }
  }
  return true;
}

void MultiDownloader::RetryAuthorization() {
  // Polled in each pass; nothing happens until the alarm has set the flag.
  if (!Timer::is_set(_auth_flag)) return;
  CancelAlarm(&_auth_timer, _auth_flag);
  // Hosts of the previous answer are dropped, or they could remain beside those of the new one.
  ClearSUDHSet();
  session_info* info = _session_info;
  tFWXStatus r = _am_connection->DownloadAuthorizationRequest(info->device_info);
  if (r == eOS_Ok) {
    SetState(eMDS_WaitAuthorization);
    return;
  }
  // Refused only while an earlier request of the connection is still queued: ask again at the
  // next alarm.
  Error(
      "MultiDownloader::DownloadStart: Failed to request download authorization with return "
      "code " +
      std::to_string(r) + ".");
  // The state is still eMDS_RetryAuthorization, so a new alarm is enough. The old one was
  // cancelled above, so no timer id is lost.
  _auth_timer = Timer::create(fwx_waits().auth_retry_ms, id(), _auth_flag);
}

tFWXStatus MultiDownloader::DownloadPause(tFWXStatus status, tMultiDownloaderInternalState next) {
  tMultiDownloaderInternalState state = GetState();
  // Already paused: there is nothing to stop, and only the reported status is replaced.
  if (state == eMDS_Paused) {
    _notifiable->AtomicSetFWXStatus(status);
    return eOS_Ok;
  }
  if (state != eMDS_Downloading && state != eMDS_Pausing) {
    // Only a completion reached in the same pass gets here: the completion is reported instead.
    Error(
        "MultiDownloader::DownloadPause: Application Logic problem detected while being in "
        "state " +
        std::to_string(state) + ".");
    return eOS_ApplicationLogicError;
  }
  ComputeAverageSpeed();
  CancelAlarm(&_speed_timer, _speed_flag);
  Debug("MultiDownloader::DownloadPause: Download is now paused.");
  {
    MutexLock hold(_thread_mutex);
    for (ADConnection* c : _thread_list) {
      // A connection has a job only if both its file and its chunk are set. The failure is
      // reported first, while the connection still names them, and then the transfer is aborted
      // and the chunk released.
      if (c->file_id() != ADConnection::kNoFile && c->chunk_index() != ADConnection::kNoChunk)
        ReportFailedChunks(c);
      c->AbortDownload(1010, ADConnection::eADS_Aborted);
      c->ReleaseChunk();
    }
    _error_count.clear();
  }
  StopThreads();
  // Changed only after StopThreads. Until then the state is one that AcceptsStart refuses, so no
  // new download can begin while the old connections are being stopped. The status follows last,
  // when a start is possible again.
  SetState(next);
  _notifiable->AtomicSetFWXStatus(status);
  _nb_job = 0;
  return eOS_Ok;
}
