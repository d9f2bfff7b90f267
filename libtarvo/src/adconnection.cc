// The chunk-download connection: its job container, the requests the core posts, the thread loop
// and its status values. The network steps are in adconnection_net.cc.
#include "adconnection.h"

#include <cassert>
#include <iostream>
#include <sstream>

#include "filelog.h"
#include "fwxwaits.h"
#include "marvunet.h"
#include "myrandom.h"
#include "priv/apppacket.h"  // the request is destroyed here
#include "tcpclientsocket.h"

namespace {

// A channel tick result that ends the job: the status it ends with and the line that says why
// (the state is printed between the two texts).
struct TickFault {
  // The channel result this row matches; handle_tick_result compares it with what tick_queues
  // returned.
  tFWXStatus result;
  // The status the job ends with, which the core then reads through Status().
  ADConnection::tADStatus status;
  bool warning;  // warning rather than error level
  const char* before_state;
  const char* after_state;
};

// A result with no row here, and no case of its own in handle_tick_result, ends the job as
// eADS_LogicError at fatal level, so a new channel error needs a row to get its own status.
const TickFault kTickFaults[] = {
    {eOS_PeerDisconnectedError, ADConnection::eADS_NetworkError, true,
     ": Remote host suddenly disconnected while in state ", ". Disconnecting as well!"},
    {eOS_PayloadTooBigError, ADConnection::eADS_BadDataSize, true,
     ": Bad data size error detected on incoming message while in state ", ". Aborting!"},
    {eOS_NetworkError, ADConnection::eADS_NetworkError, true,
     ": Network error detected while in state ", ". Disconnecting as well!"},
    {eOS_BadHeaderError, ADConnection::eADS_BadHeader, true,
     ": Bad headder error detected on incoming message while in state ", ". Aborting!"},
    {eOS_BadTailError, ADConnection::eADS_BadTail, true,
     ": Bad tail error detected on incoming message while in state ", ". Aborting!"},
    {eOS_KeyNotFoundError, ADConnection::eADS_KeyNotFound, false,
     ": Encryption key not found error detected while in state ",
     " on incoming message. Skipping!"},
    {eOS_KeyChangedError, ADConnection::eADS_KeyError, false,
     ": Encryption key error detected while in state ", " on incoming message. Skipping!"},
    {eOS_ApplicationLogicError, ADConnection::eADS_LogicError, false,
     ": Application logic problem detected while in state ",
     ". Aborting ... (send this log to support team)."},
};

// Completed (11) and Shutdown (31) lie just outside the ranges: 22 gives true, 11 and 31 give
// false. end_job and status_step both rely on this split, so a new status value has to be placed
// with it in mind.
bool IsErrorStatus(tUInt32 s) { return s == 10 || (s >= 12 && s <= 30); }

// One hook serves the threads of all connections, hence the atomic; null means no hook is set.
std::atomic<ADConnection::tStepHook> g_step_hook{nullptr};

}  // namespace

// The ten zero samples fix the length of the speed window: compute_speed adds one and drops one
// per tick, so a new connection's mean climbs over its first ten ticks.
ADConnection::ADConnection(const std::vector<std::string>& proxies, int proxy_port,
                           bool has_auth_key, fwx_device_info* device_info, tProtoclType protocol,
                           bool use_proxy, FileLog* log)
    : _log(log),
      _protocol(protocol),
      _use_proxy(use_proxy),
      _proxy_port(proxy_port),
      _speed_samples(10, 0),
      _has_auth_key(has_auth_key),
      _device_info(device_info) {
  // Each alarm has its own flag, which arm_alarm hands to the timer and alarm_due reads back.
  for (auto& flag : _alarm_flag) flag = Timer::tFlag(new bool(false));
  if (!use_proxy) return;
  // Connections of one core spread over the proxies: each takes them in its own random order.
  std::vector<size_t> order(proxies.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  int n = static_cast<int>(order.size());
  // Only swaps are made, so the order stays a permutation and each proxy is listed exactly once.
  // With no proxies the loop does not run and myrandom is not asked for a number below 0.
  for (int i = 0; i < n; ++i) std::swap(order[i], order[myrandom(n)]);
  for (size_t i : order) _proxies.emplace_back(proxies[i], false);
  if (_proxies.empty()) return;
  _proxy = _proxies.front().first;
  // The bool marks a proxy as used; the first one is marked because it has just become the current
  // proxy.
  _proxies.front().second = true;
}

// Copying a connection is a programming error.
ADConnection::ADConnection(const ADConnection&) : Thread() {
  std::cerr << "ADConnection::ADConnection(const ADConnection &model): This function is not "
               "supposed to be called! Crashing."
            << std::endl;
  assert(0);
  // The assert disappears when NDEBUG is defined, so abort is what ends the process in such a
  // build.
  std::abort();
}

ADConnection::~ADConnection() {
  delete _net;
  if (_client_socket) _client_socket->disconnect();
  delete _client_socket;
}

// The text follows the thread number directly, so callers begin it with their own space or colon.
void ADConnection::log(LogLevel level, const char* operation, const std::string& text) const {
  // The pointer is loaded once and then used from the local, because cancel_timers may set _log to
  // null on another thread between the test and the use.
  FileLog* l = _log.load();
  if (!l) return;
  std::ostringstream line;
  line << "ADConnection::" << operation << ": Connection #" << std::hex << _thread_id.load()
       << std::dec << text;
  switch (level) {
    case kDebug:
      l->AppendDebug(line.str());
      break;
    case kInfo:
      l->AppendInfo(line.str());
      break;
    case kWarning:
      l->AppendWarning(line.str());
      break;
    case kError:
      l->AppendError(line.str());
      break;
    case kFatal:
      l->AppendFatal(line.str());
      break;
  }
}

void ADConnection::set_sudh(const std::string& host, unsigned port) {
  MutexLock hold(_host_mutex);
  _sudh = host;
  _sudh_port = port;
}

// Returns a copy made under the lock, so the caller can go on using it while set_sudh changes the
// host.
std::string ADConnection::sudh() const {
  MutexLock hold(_host_mutex);
  return _sudh;
}

void ADConnection::SetSession(SmartPointer<Session> s) {
  MutexLock hold(_host_mutex);
  // The assignment drops the reference to the previous session while the lock is held; if it was
  // the last one, that session is deleted right here.
  _session = s;
}

// The returned copy holds its own reference, so the session stays alive for the caller even if
// SetSession replaces it meanwhile.
SmartPointer<Session> ADConnection::session() {
  MutexLock hold(_host_mutex);
  return _session;
}

// Replaces the job, with whatever results were not collected. The lock is released before the loop
// because AddToChunkReqContainer takes the same mutex. An empty list leaves the container empty
// but does not touch _file_id and _chunk_index.
void ADConnection::copy_task(tChunkList chunks) {
  {
    MutexLock hold(_chunk_mutex);
    _chunk_req_container.clear();
  }
  for (const auto& [file, index] : chunks) AddToChunkReqContainer(file, index);
}

void ADConnection::AddToChunkReqContainer(unsigned file_id, unsigned short chunk_index) {
  MutexLock hold(_chunk_mutex);
  // A chunk that is already listed keeps its entry, including a result it may have received.
  _chunk_req_container.try_emplace(tChunkKey(file_id, chunk_index));
  // These end up naming the chunk added last; ProcessRequest points them at the first one when the
  // start is taken up.
  _file_id = file_id;
  _chunk_index = chunk_index;
}

void ADConnection::ResetChunkReqContainer() {
  {
    MutexLock hold(_chunk_mutex);
    _chunk_req_container.clear();
  }
  _file_id = kNoFile;
  _chunk_index = kNoChunk;
}

unsigned ADConnection::GetChunkReqContainerSize() const {
  MutexLock hold(_chunk_mutex);
  return static_cast<unsigned>(_chunk_req_container.size());
}

// Only posts the request: the status stays as it is until the worker reaches ProcessRequest.
// Status 7 is refused, while 1 (idle), 11 (completed) or 22 (network error) lets the next job
// start.
tFWXStatus ADConnection::StartDownload() {
  tUInt32 s = _status;
  if (s >= eADS_Starting && s <= 9) {
    log(kError, "StartDownload",
        " Invalid call received since the thread is in state " + std::to_string(s) + "!");
    return eOS_BadUsageError;
  }
  log(kDebug, "StartDownload",
      " Start downloading " + std::to_string(GetChunkReqContainerSize()) + " chunks.");
  // Reset before the flag is posted, so the worker finds 0 when it takes up the start.
  _recieve_index = 0;
  SetReqFlag(eADRT_StartDownload);
  return eOS_Ok;
}

bool ADConnection::IsBusy() const {
  MutexLock hold(_req_mutex);
  // Tests both bytes of the word: a start counts as busy while posted (0x002) and while in
  // progress (0x200), until end_job clears it.
  return _req_flags != 0;
}

// Looks at the lowest key only. If chunks 4 and 5 are listed and just 5 has been received, this is
// false until 4 is received or removed.
bool ADConnection::DownloadedChunks() {
  MutexLock hold(_chunk_mutex);
  return !_chunk_req_container.empty() && _chunk_req_container.begin()->second.received;
}

// Hands results out in key order and removes each one it hands out, so the container shrinks as
// the core collects. On false the output arguments are unchanged.
bool ADConnection::GetDownloadedChunks(unsigned& file_id, unsigned short& chunk_index,
                                       ChunkResult& result) {
  MutexLock hold(_chunk_mutex);
  if (_chunk_req_container.empty()) return false;
  auto first = _chunk_req_container.begin();
  if (!first->second.received) return false;
  file_id = first->first.first;
  chunk_index = first->first.second;
  result = first->second;
  _chunk_req_container.erase(first);
  return true;
}

// Appends to the caller's list and keeps what is in it; the size taken beforehand makes the result
// tell whether this call added anything.
bool ADConnection::GetNotReportedChunk(tChunkList& chunks) {
  MutexLock hold(_chunk_mutex);
  size_t before = chunks.size();
  for (const auto& entry : _chunk_req_container)
    if (!entry.second.received) chunks.push_back(entry.first);
  return chunks.size() != before;
}

void ADConnection::ReleaseChunk() { SetReqFlag(eADRT_ReleaseChunk); }

// The reason and the status are stored before the flag is posted, because the worker reads
// _abort_status as soon as it sees the flag.
void ADConnection::AbortDownload(tEndComReason reason, tADStatus status) {
  _end_reason = reason;
  _abort_status = status;
  SetReqFlag(eADRT_Abort);
}

void ADConnection::Shutdown(tEndComReason reason) {
  log(kDebug, "Shutdown", " received shutdown request.");
  _end_reason = reason;
  SetReqFlag(eADRT_Shutdown);
}

void ADConnection::cancel_timers() {
  for (int a = 0; a < kAlarmCount; ++a) cancel_alarm(static_cast<Alarm>(a));
  // Tells execute's shutdown branch that the alarms are already cancelled, so it does not cancel
  // them a second time.
  _timers_cancelled = true;
  _log = nullptr;
  _core_bell = nullptr;
}

void ADConnection::ring_core() {
  // Loaded once for the same reason as in log: cancel_timers may clear the pointer between the
  // test and the call.
  if (Wakeup* bell = _core_bell.load()) bell->ring();
}

tUInt32 ADConnection::NbOfDownloadedByte() const {
  return _client_socket ? _client_socket->get_in_data_counter() : 0;
}

void ADConnection::ClearDownloadedByteCounter() {
  if (_client_socket) _client_socket->reset_in_data_counter();
}

void ADConnection::SetReqFlag(tRequestType r) {
  {
    MutexLock hold(_req_mutex);
    _req_flags |= r;
  }
  // Rung after the bit is set and the lock released, so a worker woken by it finds the request and
  // can take the mutex.
  _requests.ring();
}

// Moves a request from posted to in progress: a start goes from 0x002 to 0x200. The low bit is
// then free, so the same request can be posted again while the first is still being served.
void ADConnection::ConsumeReq(tRequestType r) {
  MutexLock hold(_req_mutex);
  _req_flags = (_req_flags & ~r) | (r << 8);
}

// Drops the request in both forms; for ReleaseChunk (8) the mask is 0x808.
void ADConnection::ClearReqFlag(tRequestType r) { clear_req_bits(r | (r << 8)); }

void ADConnection::clear_req_bits(tUInt32 bits) {
  bool cleared;
  {
    MutexLock hold(_req_mutex);
    cleared = (_req_flags & bits) != 0;
    _req_flags &= ~bits;
  }
  // The core hands out work to a connection that is no longer busy.
  if (cleared) ring_core();
}

// Sees posted requests but not those in progress, as callers pass low-byte masks; 0xFF asks
// whether anything at all is posted.
bool ADConnection::IsReqFlagSet(tRequestType r) {
  MutexLock hold(_req_mutex);
  return (_req_flags & r) != 0;
}

void ADConnection::arm_alarm(Alarm alarm, tUInt32 ms) {
  MutexLock hold(_timer_mutex);
  // The pending timer goes first, so an alarm has at most one timer and arming it again moves its
  // deadline.
  if (_alarm_id[alarm] != Timer::kNoTimer) Timer::cancel(_alarm_id[alarm], _thread_id);
  _alarm_id[alarm] = Timer::create(ms, _thread_id, _alarm_flag[alarm]);
}

void ADConnection::cancel_alarm(Alarm alarm) {
  MutexLock hold(_timer_mutex);
  if (_alarm_id[alarm] != Timer::kNoTimer) Timer::cancel(_alarm_id[alarm], _thread_id);
  _alarm_id[alarm] = Timer::kNoTimer;
  // An alarm that has already fired leaves its flag up; without lowering it, alarm_due would
  // report the old expiry to the next job.
  Timer::set(_alarm_flag[alarm], false);
}

bool ADConnection::alarm_due(Alarm alarm) const { return Timer::is_set(_alarm_flag[alarm]); }

void ADConnection::set_step_hook(tStepHook hook) { g_step_hook = hook; }

void ADConnection::NotifyErrorWhileDownloading(tADStatus status) { end_job(status); }

// Ends the job in a fixed order: pending error, idle alarm, status, then the in-progress bit,
// whose clearing rings the core. If a new start was posted meanwhile the word goes from 0x202 to
// 0x002 and that start survives. eADS_Aborted (13) counts as an error here too.
void ADConnection::end_job(tADStatus status) {
  // All the end shows is set before the core can see it: it posts the next job at once, maybe
  // before another pass.
  if (IsErrorStatus(status)) _error_pending = true;
  cancel_alarm(kIdleAlarm);
  _status = status;
  // Only the job in progress is cleared: a start posted since is the next job's.
  clear_req_bits(eADRT_StartDownload << 8);
  if (tStepHook hook = g_step_hook.load()) hook(this, eStep_JobEnded);
}

// Serves one request per pass, in the order shutdown, release, abort, start; the others stay
// posted for later passes.
void ADConnection::ProcessRequest() {
  if (IsReqFlagSet(eADRT_Shutdown)) {
    // The bit stays in progress (0x100) until execute clears it on its way out, so IsBusy holds
    // until then.
    ConsumeReq(eADRT_Shutdown);
    _shutdown = true;
    _status = eADS_Shutdown;
    log(kDebug, "ProcessRequest", " set _status=eADS_Shutdown;  _shutdown=true");
  } else if (IsReqFlagSet(eADRT_ReleaseChunk)) {
    ConsumeReq(eADRT_ReleaseChunk);
    ResetChunkReqContainer();
    // Idle is set before the flag is cleared, because clearing rings the core, which may read the
    // status at once.
    _status = eADS_Idle;
    ClearReqFlag(eADRT_ReleaseChunk);
  } else if (IsReqFlagSet(eADRT_Abort)) {
    ConsumeReq(eADRT_Abort);
    // The job may be aborted during its pause; the wait alarm must not outlive it.
    cancel_alarm(kWaitAlarm);
    // A connect or an answer left half done would be taken up by the next job as its own.
    if (_status == eADS_Connecting || _status == eADS_Downloading) Disconnect();
    // An abort also cancels a start not taken up yet.
    ClearReqFlag(eADRT_StartDownload);
    // The start bits are already gone, so end_job rings no bell itself; clearing the abort bits
    // afterwards does, once the final status is visible.
    end_job(_abort_status.load());
    ClearReqFlag(eADRT_Abort);
  } else if (IsReqFlagSet(eADRT_StartDownload)) {
    ConsumeReq(eADRT_StartDownload);
    std::string host = sudh();
    unsigned count = GetChunkReqContainerSize();
    if (host.empty()) {
      log(kDebug, "ProcessRequest", " SUDH server not specified ... ");
      Disconnect();
    } else {
      log(kDebug, "ProcessRequest",
          " SUDH server is set to '" + host + "'. Start downloading " + std::to_string(count) +
              " chunks.");
    }
    {
      MutexLock hold(_chunk_mutex);
      if (!_chunk_req_container.empty()) {
        // Goes back to the lowest key: after adding chunks 4, 5 and 6 the index stood at 6 and
        // becomes 4.
        _file_id = _chunk_req_container.begin()->first.first;
        _chunk_index = _chunk_req_container.begin()->first.second;
      }
    }
    if (_error_pending && (!_channel_active || _status == eADS_MessageError)) {
      // A job that failed before the channel ever worked (typically no connection), or that the
      // host answered with an error: let the network or the host settle before trying again.
      _error_pending = false;
      // The start stays in progress during the pause, so the connection remains busy; status_step
      // moves it on to Starting when the wait alarm is due, with no new request.
      _status = eADS_Paused;
      arm_alarm(kWaitAlarm, fwx_waits().chunk_error_pause_ms);
      log(kDebug, "ProcessRequest",
          ": Due to a previous error, the thread will temporary pause before resuming download "
          "... ");
    } else {
      _status = eADS_Starting;
      // Cleared for each job started here, so that a later failure shows whether the channel
      // worked during this job; handle_tick_result sets it again.
      _channel_active = false;
    }
  }
}

// Failures left out, such as an abort, a bad header or a key that was not found, end the job
// without being held against the connection.
bool ADConnection::counts_against_connection(tADStatus status) {
  switch (status) {
    case eADS_ConnectFailed:
    case eADS_MessageError:
    case eADS_NetworkError:
    case eADS_KeyError:
    case eADS_IdleTimeout:
      return true;
    default:
      return false;
  }
}

double ADConnection::mean_speed(const std::list<tUInt32>& samples, tUInt32 period_ms) {
  tUInt32 sum = 0;
  for (tUInt32 s : samples) sum += s;
  if (samples.empty() || period_ms == 0) return 0.0;
  // Ten samples adding up to 10000 bytes, taken every 500 ms, give 10000 * 1000 / (10 * 500) =
  // 2000 bytes per second. The check above keeps the divisor from being zero.
  return sum * 1000.0 / (static_cast<double>(samples.size()) * period_ms);
}

tUInt32 ADConnection::next_idle_timeout(tUInt32 current) {
  const FwxWaits& w = fwx_waits();
  // The sum is cut to tUInt16 before it is compared with the maximum, so the configured waits must
  // keep current plus step within that type.
  tUInt32 next = static_cast<tUInt16>(current + w.chunk_idle_step_ms);
  return next > w.chunk_idle_max_ms ? w.chunk_idle_max_ms : next;
}

void ADConnection::compute_speed() {
  if (!_client_socket || _status == eADS_Completed) {
    _speed = 0.0;
    return;
  }
  _speed_samples.push_back(_client_socket->get_in_data_counter());
  // Reading and then resetting makes each sample the bytes of one tick, not a running total.
  _client_socket->reset_in_data_counter();
  _speed_samples.pop_front();
  _speed = mean_speed(_speed_samples, fwx_waits().chunk_tick_ms);
}

void ADConnection::handle_tick_result(tFWXStatus r) {
  switch (r) {
    case eOS_Ok:
    case eOS_Sending:
    case eOS_SentNothing:
    case eOS_ReceivedNothing:
      // These results show a channel that works, even if nothing moved; a start after a later
      // failure can then skip the pause.
      _channel_active = true;
      return;
    case eOS_SslReadWouldBlock:
      return;
    case eOS_Decoding:
    case eOS_MessageInQueue:
    case eOS_MessageSent:
      // Progress pushes the idle deadline back, so the time-out measures silence and not the
      // length of the whole job.
      if (_status == 4 || _status == eADS_Downloading) arm_alarm(kIdleAlarm, _idle_timeout);
      return;
    default:
      break;
  }
  // Taken before NotifyErrorWhileDownloading replaces the status, so the log names the state in
  // which the fault occurred.
  std::string state = std::to_string(static_cast<tUInt32>(_status.load()));
  tADStatus status = eADS_LogicError;
  LogLevel level = kFatal;
  std::string text = ": Unexpected (default) Error " + std::to_string(r) +
                     " detected while in state " + state + " on incoming message. Aborting!";
  for (const TickFault& f : kTickFaults) {
    if (f.result != r) continue;
    status = f.status;
    level = f.warning ? kWarning : kError;
    text = f.before_state + state + f.after_state;
  }
  // The faulty connection must go, because the Starting step reuses a socket that is still
  // connected.
  Disconnect();
  log(level, "Execute", text);
  NotifyErrorWhileDownloading(status);
}

// Advances the job by one step per pass: Starting leads to Connecting or straight to Downloading,
// and then to Completed. The tick state is set back to eADTS_BuildRequest at each of these
// changes, so every phase begins from its first step.
void ADConnection::status_step(tTickState* tick, tFWXStatus r) {
  tUInt32 s = _status;
  // An ended job waits for the core's next request.
  if (IsErrorStatus(s)) return;
  switch (s) {
    case eADS_Idle:
    case eADS_Shutdown:
    case 32:
      return;
    case eADS_Starting:
      log(kDebug, "Execute", ": Download Starting ... ");
      _nb_connect_attempt = 0;
      *tick = eADTS_BuildRequest;
      if (_client_socket && _client_socket->is_connected()) {
        _status = eADS_Downloading;
        log(kDebug, "Execute", ": We are already connected to " + _connect_host + " ... ");
      } else {
        _status = eADS_Connecting;
        log(kDebug, "Execute", ": We have to connect first to " + sudh() + " ... ");
      }
      return;
    case eADS_Connecting:
      TickConnect(tick, r);
      if (*tick == eADTS_Done) {
        *tick = eADTS_BuildRequest;
        _status = eADS_Downloading;
        // Armed on entering the download, so a host that accepts the connection and then stays
        // silent still runs into the time-out.
        arm_alarm(kIdleAlarm, _idle_timeout);
      }
      return;
    case eADS_Downloading:
      TickDownloadChunkList(tick, r);
      if (*tick == eADTS_Done) {
        *tick = eADTS_BuildRequest;
        end_job(eADS_Completed);
      }
      return;
    case eADS_Paused:
      if (alarm_due(kWaitAlarm)) {
        _status = eADS_Starting;
        cancel_alarm(kWaitAlarm);
        log(kDebug, "Execute",
            ": Download resumed back after a temporary pause due to a previous error ... ");
      }
      return;
    case eADS_Completed:
      // Reached in the pass after completion. If ProcessRequest took up a new start in that same
      // pass, the status has already moved on and the connection can serve the next job.
      if (_connection_state != eADCS_Connect) Disconnect();
      return;
    default:
      log(kError, "Execute",
          ": Unexpected status value " + std::to_string(s) + "!. Disconnecting ... ");
      Disconnect();
      NotifyErrorWhileDownloading(eADS_LogicError);
  }
}

void ADConnection::wait_for_work(tFWXStatus last) {
  // Short enough that the core's requests and the alarms are still taken up at once.
  constexpr unsigned kSocketWaitMs = 10;
  // A piece was just taken: the next one is usually in the socket already, and a pause after
  // every chunk would cost more than its write.
  if (_status == eADS_Downloading && last == eOS_MessageInQueue) return;
  // In these cases nothing can be done until more bytes arrive, so the thread may sleep on the
  // socket.
  bool awaiting = _status == eADS_Downloading &&
                  (last == eOS_ReceivedNothing || last == eOS_SslReadWouldBlock ||
                   last == eOS_Decoding || last == eOS_SentNothing);
  bool jobless = _status == eADS_Idle || _status == eADS_Completed || _status == eADS_Paused ||
                 _status == eADS_Shutdown || IsErrorStatus(_status);
  // A posted request rings _requests and not the socket, so the flags are checked first and the
  // short limit bounds the delay of one posted during the wait.
  if (awaiting && _client_socket && _net && _client_socket->is_connected() && !IsReqFlagSet(0xFF))
    _client_socket->wait_for_read(kSocketWaitMs);
  else if (jobless && !IsReqFlagSet(0xFF))
    _requests.wait(kSocketWaitMs);
  else
    Thread::yield();
}

// Each pass waits, samples the speed, handles an idle expiry, takes up one request, ticks the
// channel and then advances the job. The result r keeps its last value when no socket is
// connected, and both wait_for_work and status_step see that older value.
void ADConnection::execute(void*) {
  // Set before anything else, because the log lines and the alarms use this id.
  _thread_id = Thread::self_id();
  log(kDebug, "Execute", " thread has been successfully started.");
  _nb_connect_attempt = 0;
  _idle_timeout = fwx_waits().chunk_idle_timeout_ms;
  // Idle says the thread is ready: what a ready connection shows is set before it, and the core
  // hands out the first job as soon as it is.
  _status = eADS_Idle;
  ring_core();
  arm_alarm(kTickAlarm, fwx_waits().chunk_tick_ms);
  tTickState tick = eADTS_BuildRequest;
  tFWXStatus r = eOS_Unknown;
  for (;;) {
    // ProcessRequest sets _shutdown in the middle of a pass, so the rest of that pass still runs
    // and the thread leaves at the top of the next one.
    if (_shutdown) {
      _status = eADS_Shutdown;
      ClearReqFlag(eADRT_Shutdown);
      if (!_timers_cancelled) {
        for (int a = 0; a < kAlarmCount; ++a) cancel_alarm(static_cast<Alarm>(a));
      }
      Disconnect();
      log(kDebug, "Execute", " Terminated.");
      return;
    }
    wait_for_work(r);
    // Taken after the wait and before any step that changes the status, so the comparison at the
    // end of the pass covers them all with a single ring.
    tADStatus before = _status;
    if (alarm_due(kTickAlarm)) {
      arm_alarm(kTickAlarm, fwx_waits().chunk_tick_ms);
      compute_speed();
    }
    if (alarm_due(kIdleAlarm)) {
      // Logged before the time-out is raised, so the line gives the one that expired: 30000 ms is
      // shown as 30S.
      log(kError, "Execute",
          ": " + std::to_string(_idle_timeout / 1000) +
              "S Timeout on idle connection while being in state (" +
              std::to_string(static_cast<tUInt32>(_status.load())) + "," + std::to_string(tick) +
              "). Aborting!");
      Disconnect();
      _idle_timeout = next_idle_timeout(_idle_timeout);
      // Ending the job also cancels the idle alarm and lowers its flag, so the same expiry is not
      // handled again in the next pass.
      NotifyErrorWhileDownloading(eADS_IdleTimeout);
    }
    ProcessRequest();
    if (tStepHook hook = g_step_hook.load()) hook(this, eStep_RequestsTaken);
    if (_client_socket && _net && _client_socket->is_connected()) {
      r = _net->tick_queues();
      handle_tick_result(r);
    }
    status_step(&tick, r);
    if (_status != before) ring_core();
  }
}
