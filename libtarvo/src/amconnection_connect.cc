// Connecting to an update master (or a proxy): one host at a time, rotating through the list,
// giving up once every host was tried for the request.
#include <cerrno>
#include <iostream>
#include <string>

#include "amconnection.h"
#include "filelog.h"
#include "fwxwaits.h"
#include "marvunet.h"
#include "notifiable.h"
#include "tcpclientsocket.h"

namespace {

// Drives the connection attempt as a small state machine in _connection_state, one step per tick.
// State 0 starts an attempt, 1 waits for a pending one, 2 pauses before the next host and 4
// finishes a successful one. After a failure Rotate() picks the next unused host, from the proxies
// or the masters depending on _use_proxy, and the next Connect() uses it. When no unused host is
// left, GiveUpConnecting() reports the failure. A single timer serves both the connect deadline
// and the pause.
constexpr const char* kLabel = "TickConnect";

// An entry is marked as it is taken, so each call moves on. With A used and B and C free, three
// calls give B, then C, then false with current still C.
bool TakeFirstUnused(std::list<AMConnection::tHost>& list, std::string& current) {
  for (auto& entry : list) {
    if (entry.used) continue;
    entry.used = true;
    current = entry.host;
    return true;
  }
  return false;
}

}  // namespace

// Gives back the result of the socket's connect(): TickConnect takes 0 as connected, EINPROGRESS
// as pending and anything else as failed.
int AMConnection::Connect() {
  int port = _use_proxy ? _proxy_port : _sumaster_port;
  _connection_host = _use_proxy ? _current_proxy : _current_sumaster;
  if (_tcp_socket) Disconnect();
  try {
    _tcp_socket = new TcpClientSocket(_protocol);
  } catch (const SocketException& e) {
    // Nothing may be thrown out of the thread body: a socket that cannot be made is a failed
    // attempt like any other.
    Log(&FileLog::AppendError, kLabel, ": " + e.description());
    return eTCP_NoTlsSession;
  }
  _tcp_socket->set_thread(this);
  // A proxy cannot read HTTPS: it only relays the TLS session, made with the master itself.
  if (_use_proxy && _protocol == eHTTPS)
    _tcp_socket->set_tunnel(_current_sumaster, static_cast<int>(_sumaster_port));
  // Set before connect(), so that a connection that takes time comes back as EINPROGRESS instead
  // of blocking the thread.
  _tcp_socket->clear_blocking_mode();
  _net = new MarvuNet(FWX_CHUNK_SIZE, 10, 2, false, this, nullptr, _log, true);
  int r = _tcp_socket->connect(_connection_host, port);
  _net->set_socket(_tcp_socket);
  return r;
}

bool AMConnection::ChangeSumaster() { return TakeFirstUnused(_sumaster_list, _current_sumaster); }

bool AMConnection::change_proxy() { return TakeFirstUnused(_proxy_list, _current_proxy); }

void AMConnection::ResetSumasterUsedFlag() {
  for (auto& entry : _sumaster_list) entry.used = false;
}

void AMConnection::reset_proxy_used_flag() {
  for (auto& entry : _proxy_list) entry.used = false;
}

bool AMConnection::Rotate() { return _use_proxy ? change_proxy() : ChangeSumaster(); }

// Called after a success, so that the next round of connecting can use every host of the list in
// use again.
void AMConnection::ResetUsedMarks() {
  if (_use_proxy) {
    reset_proxy_used_flag();
  } else {
    ResetSumasterUsedFlag();
  }
}

// Called when Rotate() finds no unused host. Clearing the marks makes every master available to a
// later request.
void AMConnection::GiveUpConnecting() {
  ResetSumasterUsedFlag();
  CancelTimer(_connect_timer_id, _connect_timer_fired);
  // Logged before the core learns the end, so the log is complete when it looks.
  Log(&FileLog::AppendError, kLabel, ": No more sumaster to try. Aborting ... ");
  ReportFailure(eAMS_ConnectionFailed, eOS_ConnectionFailedError);
}

// Certificate failures go to standard output as well, so they show even without a log.
void AMConnection::ReportCertificateFailure(int c, bool in_progress) {
  const char* out_text = nullptr;
  const char* log_text = nullptr;
  switch (c) {
    case -12:
      out_text = ",   Failed to read local trust certificate !.";
      log_text = ",    Failed to read local trust certificate!";
      break;
    case -10:
      out_text = ",   Failed to verify certificate!.";
      log_text = ",   Failed to verify certificate!.";
      break;
    case -11:
      out_text = ",   Failed for no certificate sent from server!.";
      log_text = ",    Failed for no certificate sent from server!";
      break;
    // Other codes print nothing, so state 1 can pass on whatever reason it got.
    default:
      return;
  }
  std::string what =
      "Connection to '" + _connection_host + "' failed with reason " + std::to_string(c);
  // The -10 line carries the prefix's ": " on standard output too.
  std::cout << (c == -10 ? ": " : "") << what << out_text << std::endl;
  Log(in_progress ? &FileLog::AppendWarning : &FileLog::AppendDebug, kLabel,
      ": " + what + log_text);
}

void AMConnection::TickConnect(tTickState* tick, tFWXStatus) {
  // A reference, not a copy: Connect() sets _connection_host in state 0, and the messages after it
  // must name that host. Rotate() does not touch it, so they still name the host that failed.
  const std::string& host = _connection_host;
  switch (_connection_state) {
    case 0: {
      int c = Connect();
      if (c == 0) {
        _connection_state = 4;
        ReportToCore(eOS_Connected);
        Log(&FileLog::AppendError, kLabel, ": Connection to '" + host + "' succeeded quickly ... ");
      } else if (c == EINPROGRESS) {
        Log(&FileLog::AppendDebug, kLabel,
            ": Connection request to '" + host + "' done. Now waiting network feedback ... ");
        _connection_state = 1;
        ArmTimer(_connect_timer_id, _connect_timer_fired, fwx_waits().master_connect_ms);
      } else {
        // There may be no socket here, since Connect() also fails when it cannot make one; hence
        // the null test.
        Log(&FileLog::AppendDebug, kLabel,
            ": Last connection failed with returned value " + std::to_string(c) +
                " because of error " +
                std::to_string(_tcp_socket ? _tcp_socket->last_error_code() : 0) + ".");
        if (c == -12) ReportCertificateFailure(c, false);
        Log(&FileLog::AppendWarning, kLabel, ": Connection to '" + host + "' failed.");
        // Rotate() only chooses the host. State 2 waits out the pause, then state 0 connects to
        // it.
        if (Rotate()) {
          ArmTimer(_connect_timer_id, _connect_timer_fired, fwx_waits().master_retry_pause_ms);
          _connection_state = 2;
        } else {
          GiveUpConnecting();
        }
      }
      break;
    }
    case 1: {
      // The deadline is tested before the socket, so a connection that completes as the timer
      // fires still counts as timed out. The next host is then tried from state 0 without the
      // pause of state 2.
      if (Timer::is_set(_connect_timer_fired)) {
        CancelTimer(_connect_timer_id, _connect_timer_fired);
        Log(&FileLog::AppendWarning, kLabel,
            ": Connection to '" + host + "' failed because of timeout.");
        if (Rotate()) {
          _connection_state = 0;
        } else {
          GiveUpConnecting();
        }
        break;
      }
      int c = _tcp_socket->is_connection_completed();
      // A positive value means still pending, so the state stays and the next tick asks again. A
      // negative one is the reason of the failure.
      if (c > 0) break;
      if (c == 0) {
        _connection_state = 4;
        ReportToCore(eOS_Connected);
        break;
      }
      Log(&FileLog::AppendWarning, kLabel,
          ": Connection to '" + host + "' failed with reason " + std::to_string(c) + ".");
      ReportCertificateFailure(c, true);
      if (Rotate()) {
        ArmTimer(_connect_timer_id, _connect_timer_fired, fwx_waits().master_retry_pause_ms);
        _connection_state = 2;
      } else {
        GiveUpConnecting();
      }
      break;
    }
    case 2:
      if (Timer::is_set(_connect_timer_fired)) {
        CancelTimer(_connect_timer_id, _connect_timer_fired);
        _connection_state = 0;
      }
      break;
    case 4:
      // Runs on the tick after the connection was made. Coming from state 1, the connect timer has
      // not been cancelled yet, so that is done here.
      _tcp_socket->notify_connection();
      CancelTimer(_connect_timer_id, _connect_timer_fired);
      ResetUsedMarks();
      tick->state = 5;
      Log(&FileLog::AppendDebug, "Execute", ": Successfully connected to " + host + "!");
      break;
    // TickConnect sets only 0, 1, 2 and 4, so a 3 would land here as well. Despite the message
    // nothing crashes: the failure is reported and the connection closed.
    default:
      Log(&FileLog::AppendFatal, kLabel,
          ": Impossible state for _connection_state with value " +
              std::to_string(_connection_state) + ". Crashing ... ");
      ReportFailure(eAMS_InternalError, eOS_InternalError);
      Disconnect();
      break;
  }
}
