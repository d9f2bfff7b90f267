/*
 * Holds the side of the update-master connection that other threads call, and the request, timer
 * and status bookkeeping they share with its worker thread. A request method stores its
 * parameters, then sets a bit in _request_flags and rings _requests; that order matters, because
 * the worker may act as soon as the bit is visible. ConsumeReq marks a request as taken up and
 * ClearReqFlag ends it. Outcomes travel back through the Notifiable and Status(), while hosts,
 * file URLs and special operations are fetched from containers guarded by mutexes.
 */
#include "amconnection.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include "encryptinfo.h"
#include "filelog.h"
#include "marvunet.h"
#include "myrandom.h"
#include "notifiable.h"
#include "priv/apppacket.h"
#include "strtables.h"
#include "tcpclientsocket.h"

namespace {

// The hosts in a random order, the first one current and marked used. `modulo_last` keeps the
// last position out of the swaps, which is how the masters are shuffled.
std::list<AMConnection::tHost> Shuffle(const std::vector<std::string>& hosts, bool modulo_last) {
  const int n = static_cast<int>(hosts.size());
  std::vector<int> order(hosts.size());
  for (int i = 0; i < n; ++i) order[i] = i;
  // The n > 1 test also protects the modulo below, which would divide by zero for a single host.
  for (int i = 0; i < n && n > 1; ++i) {
    // For n = 3 the first form gives 0 or 1, the second any of 0 to 2.
    int j = modulo_last ? myrandom(n) % (n - 1) : myrandom(n);
    std::swap(order[i], order[j]);
  }
  std::list<AMConnection::tHost> list;
  for (int i : order) list.push_back({hosts[i], false});
  if (!list.empty()) list.front().used = true;
  return list;
}

}  // namespace

SpecialOp::SpecialOp(tPEXASpecialOpType type, unsigned size, const void* data)
    : type(type), size(size) {
  std::memset(this->data, 0, sizeof(this->data));
  // The copy stops at the size of the array while the size field keeps the full number given, so
  // readers must limit it themselves, as GetSpecialOp does.
  if (size > 0) std::memcpy(this->data, data, std::min<unsigned>(size, sizeof(this->data)));
}

// Prepares the state only; the thread is not started here. The Notifiable and the log are kept as
// plain pointers that the destructor does not delete, so they must outlive the connection.
AMConnection::AMConnection(const std::vector<std::string>& sumasters, int sumaster_port,
                           const std::vector<std::string>& proxies, int proxy_port,
                           const std::map<std::string, std::string>& report_info_names,
                           std::string& authorization_key, Notifiable* notifiable,
                           SmartPointer<tFWXDllEncryptInfo> encrypt_info, FileLog* log,
                           tProtoclType protocol, bool use_proxy)
    : _idle_timer_fired(new bool(false)),
      _connect_timer_fired(new bool(false)),
      _log(log),
      _notifiable(notifiable),
      _encrypt_info(encrypt_info),
      _protocol(protocol),
      _use_proxy(use_proxy),
      _validation_constant(_vd_key) {
  _sumaster_list = Shuffle(sumasters, true);
  if (!_sumaster_list.empty()) _current_sumaster = _sumaster_list.front().host;
  _report_info_names = report_info_names;
  _sumaster_port = sumaster_port;
  _proxy_port = proxy_port;
  _authorization_key = authorization_key;
  _has_authorization_key = !authorization_key.empty();
  if (use_proxy) {
    _proxy_list = Shuffle(proxies, false);
    if (!_proxy_list.empty()) _current_proxy = _proxy_list.front().host;
  }
  SetStatus(eOS_Initialized);
}

// Copying a connection is a programming error.
AMConnection::AMConnection(const AMConnection& model) : Thread(model) {
  std::cerr << "AMConnection::AMConnection(const AMConnection &model): This function is not "
               "supposed to be called! Crashing."
            << std::endl;
  assert(0);
  // Still stops the program when NDEBUG removes the assert above.
  std::abort();
}

AMConnection::~AMConnection() {
  delete _net;
  delete _tcp_socket;
  // A thread that was never started has no id to ask for, so its timers are cancelled with tag 0.
  unsigned long tag = state() == eTS_NotStarted ? 0 : id();
  if (_idle_timer_id != Timer::kNoTimer) Timer::cancel(_idle_timer_id, tag);
  if (_connect_timer_id != Timer::kNoTimer) Timer::cancel(_connect_timer_id, tag);
  std::free(_notify_data);
}

// The member pointer chooses the log level. Without a log the text is dropped.
void AMConnection::Log(bool (FileLog::*append)(const std::string&), const char* label,
                       const std::string& text) {
  if (!_log) return;
  std::ostringstream line;
  line << _class_label << "::" << label << ": Connection #" << std::hex
       << (state() == eTS_NotStarted ? 0UL : id()) << std::dec << text;
  (_log->*append)(line.str());
}

tFWXStatus AMConnection::SWVersionRequest(fwx_device_info* device) {
  if (IsReqFlagSet(eAMRT_VersionReq)) return eOS_OngoingRequestError;
  // Only the pointer is kept, so the device must stay valid while the request runs. It is set
  // before check_proxy_status, which reads it.
  _device_info = device;
  check_proxy_status();
  SetStatus(eOS_Idle);
  // Told before the thread can see the request, so its own statuses come after.
  _notifiable->AtomicSetFWXStatus(eOS_Idle);
  SetReqFlag(eAMRT_VersionReq);
  return eOS_Ok;
}

tFWXStatus AMConnection::DownloadAuthorizationRequest(fwx_device_info* device) {
  if (IsReqFlagSet(eAMRT_DownloadAuthReq)) return eOS_OngoingRequestError;
  _device_info = device;
  SetStatus(eOS_Idle);
  _notifiable->AtomicSetFWXStatus(eOS_Idle);
  SetReqFlag(eAMRT_DownloadAuthReq);
  return eOS_Ok;
}

tFWXStatus AMConnection::NotifyServer(tFWXOperation op, tFWXStatus status, unsigned value,
                                      session_info* session, unsigned size, void* data,
                                      fwx_device_info* device) {
  if (IsReqFlagSet(eAMRT_NotifyEvent)) return eOS_OngoingRequestError;
  // The device of the session wins over the one passed in.
  fwx_device_info* described = session ? session->device_info : device;
  // Every item of the body names the device: a notification without one cannot be sent.
  if (!described) return eOS_FunctionParameterError;
  char* copy = nullptr;
  // Copied before any member changes, so a failed allocation leaves the previous notification data
  // intact. A size of 0 gives a null copy.
  if (size > 0) {
    copy = static_cast<char*>(std::malloc(size));
    if (!copy) return eOS_OutOfMemoryError;
    std::memcpy(copy, data, size);
  }
  _notify_operation = op;
  _notify_status = status;
  // Rounds up to whole KiB: 1024 gives 1, 1025 gives 2 and 0 stays 0. Adding 1023 before dividing
  // could overflow for values near the maximum.
  _notify_speed_kb = value / 1024 + (value % 1024 != 0 ? 1 : 0);
  _session_info = session;
  _device_info = described;
  check_proxy_status();
  std::free(_notify_data);
  _notify_data = copy;
  _notify_data_size = size;
  SetStatus(eOS_Idle);
  // Set last, since the worker may read all the fields above once it sees this bit.
  SetReqFlag(eAMRT_NotifyEvent);
  return eOS_Ok;
}

unsigned AMConnection::GetNbSUDH() {
  MutexLock hold(_sudh_mutex);
  return static_cast<unsigned>(_sudh_list.size());
}

std::string AMConnection::GetSUDHName(unsigned i) {
  MutexLock hold(_sudh_mutex);
  // The list can change between GetNbSUDH and this call, so an index past the end gives an empty
  // string.
  return i < _sudh_list.size() ? _sudh_list[i] : std::string();
}

unsigned AMConnection::Get_nb_file_url() {
  MutexLock hold(_sudh_mutex);
  return static_cast<unsigned>(_file_urls.size());
}

bool AMConnection::Get_fileid_url(unsigned i, unsigned* file_id, std::string& url) {
  MutexLock hold(_sudh_mutex);
  if (i >= _file_urls.size()) return false;
  // Entries are counted in ascending file id, the order of the map, not in the order of the
  // answer.
  auto entry = std::next(_file_urls.begin(), i);
  *file_id = entry->first;
  url = entry->second;
  return true;
}

int AMConnection::Reset() {
  Log(&FileLog::AppendDebug, "Reset", " received reset .");
  // The worker carries out the reset; this call only leaves the mark and wakes it, so it returns
  // before anything is reset.
  _reset_requested = true;
  _requests.ring();
  return 1;
}

void AMConnection::Shutdown(int) {
  Log(&FileLog::AppendDebug, "Shutdown", " received shutdown request.");
  SetReqFlag(eAMRT_Shutdown);
}

tFWXStatus AMConnection::Status() {
  MutexLock hold(_status_mutex);
  return _status;
}

void AMConnection::SetStatus(tFWXStatus status) {
  MutexLock hold(_status_mutex);
  _status = status;
}

void AMConnection::SetReqFlag(tRequestType k) {
  {
    MutexLock hold(_request_mutex);
    _request_flags |= k;
  }
  // Rung after the bit is set and the lock released, so the woken thread finds the request and can
  // take the mutex.
  _requests.ring();
}

void AMConnection::ConsumeReq(tRequestType k) {
  MutexLock hold(_request_mutex);
  // Moves the bit from the pending half to the same place 16 bits higher: eAMRT_VersionReq goes
  // from 0x2 to 0x20000.
  _request_flags = (_request_flags & ~static_cast<tUInt32>(k)) | (static_cast<tUInt32>(k) << 16);
}

void AMConnection::ClearReqFlag(tRequestType k) {
  MutexLock hold(_request_mutex);
  // Clears both halves, so it ends a request whether or not it was taken up.
  _request_flags &= ~(static_cast<tUInt32>(k) | (static_cast<tUInt32>(k) << 16));
}

bool AMConnection::IsReqFlagSet(tRequestType k) {
  MutexLock hold(_request_mutex);
  // Tests the pending half only; a request already consumed gives false.
  return (_request_flags & k) != 0;
}

// Clears the bits of the request in progress and no others, so requests of other kinds stay
// pending.
void AMConnection::NotifyErrorWhileProcessing(tAMStatus s) {
  _am_status = s;
  switch (_current_request) {
    case eAMS_VersionReq:
      ClearReqFlag(eAMRT_VersionReq);
      break;
    case eAMS_DownloadAuthReq:
      ClearReqFlag(eAMRT_DownloadAuthReq);
      break;
    case eAMS_NotifyEvent:
      ClearReqFlag(eAMRT_NotifyEvent);
      break;
    default:
      break;
  }
}

// The library hears a request's outcome before the download manager, which polls Status(), can
// act on it: its own status must come after.
void AMConnection::ReportFailure(tAMStatus s, tFWXStatus code) {
  NotifyErrorWhileProcessing(s);
  ReportToCore(code);
  SetStatus(code);
  EndRequest();
}

void AMConnection::ReportToCore(tFWXStatus status) { _notifiable->AtomicSetFWXStatus(status); }

void AMConnection::EndRequest() { _notifiable->AtomicNotifyRequestTermination(); }

void AMConnection::Disconnect() {
  delete _net;
  _net = nullptr;
  if (_tcp_socket) {
    _tcp_socket->disconnect();
    delete _tcp_socket;
    _tcp_socket = nullptr;
  }
  _connection_state = 0;
  CancelTimer(_idle_timer_id, _idle_timer_fired);
  Log(&FileLog::AppendDebug, "Disconnect", " Disconnecting.");
}

// Can only switch the proxy off: a connect_type other than "1" does so, while "1" or a missing
// entry leaves the setting alone. The list ends at the first item with a null name or value.
void AMConnection::check_proxy_status() {
  if (!_device_info || !_device_info->report_info) return;
  for (const fwx_report_info* item = _device_info->report_info; item->name && item->value; ++item) {
    if (std::strcmp(item->name, "connect_type") != 0) continue;
    if (std::strcmp(item->value, "1") != 0) _use_proxy = false;
    return;
  }
}

void AMConnection::ArmTimer(unsigned& id, const Timer::tFlag& flag, unsigned ms) {
  // Clears the flag too, so that an expiry of the old timer is not taken for one of the new.
  CancelTimer(id, flag);
  id = Timer::create(ms, this->id(), flag);
}

void AMConnection::CancelTimer(unsigned& id, const Timer::tFlag& flag) {
  if (id != Timer::kNoTimer) Timer::cancel(id, this->id());
  id = Timer::kNoTimer;
  Timer::set(flag, false);
}

// Hands out the oldest operation and removes it, so each is delivered once. With an empty queue
// *out is not touched.
tFWXStatus AMConnection::GetSpecialOp(pexa_special_op* out) {
  SmartPointer<SpecialOp> op;
  {
    MutexLock hold(_special_op_mutex);
    if (_special_ops.empty()) return eOS_FailedError;
    op = _special_ops.front();
    _special_ops.pop_front();
    out->type = op->type;
    std::memset(out->data, 0, sizeof(out->data));
    // Limited again because the stored size may exceed the bytes held; the rest of out->data stays
    // zero.
    out->size = std::min<unsigned>(op->size, FWX_SPECIAL_OP_MAX_DATA);
    std::memcpy(out->data, op->data, out->size);
  }
  return eOS_Ok;
}
