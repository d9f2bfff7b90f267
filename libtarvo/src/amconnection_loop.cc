// The connection thread: takes requests up, drives the channel one step per pass, turns channel
// failures into request failures, runs the step of the current state and ends each request.
#include <string>

#include "amconnection.h"
#include "filelog.h"
#include "fwxwaits.h"
#include "marvunet.h"
#include "notifiable.h"
#include "session_manager.h"
#include "tcpclientsocket.h"

namespace {

// Serves one request at a time on its own thread. Each pass of execute handles shutdown, reset and
// the idle time-out, takes up a flagged request, ticks the channel and then runs one step for
// _am_status. A successful request moves through eAMS_RequestReceived, eAMS_Connecting,
// eAMS_Connected, its own request state and eAMS_RequestDone back to eAMS_Idle. Within a state,
// tick.state counts the sub-steps and 5 marks the end. The last channel result r feeds both the
// step and the choice of wait in the next pass.
constexpr const char* kLabel = "Execute";

// How a channel failure ends the request: processing state, the code reported, the log text.
struct ChannelFailure {
  // Compared with the result of tick_queues. The reported `code` may differ from it:
  // eOS_KeyNotFoundError is reported as eOS_UpgradeRequiredError.
  tFWXStatus result;
  AMConnection::tAMStatus state;
  tFWXStatus code;
  const char* text;
};

// Results without a row here fall through to the general internal error at the end of
// HandleChannelResult.
constexpr ChannelFailure kChannelFailures[] = {
    {eOS_MalformedStartTagError, AMConnection::eAMS_BadHeader, eOS_MalformedStartTagError,
     ": Bad Header Error detected (%r) on incoming message while in state %s. Aborting!"},
    {eOS_BadHeaderError, AMConnection::eAMS_BadHeader, eOS_MalformedStartTagError,
     ": Bad Header Error detected (%r) on incoming message while in state %s. Aborting!"},
    {eOS_PayloadTooBigError, AMConnection::eAMS_MessageError, eOS_PayloadTooBigError,
     ": Too big message error detected on incoming message while in state %s. Aborting!"},
    {eOS_BadTailError, AMConnection::eAMS_BadTail, eOS_BadTailError,
     ": Bad tail error detected on incoming message while in state %s. Aborting!"},
    {eOS_KeyNotFoundError, AMConnection::eAMS_KeyNotFound, eOS_UpgradeRequiredError,
     ": Encryption key not found error detected on incoming message while in state %s. "
     "Aborting!"},
    {eOS_KeyChangedError, AMConnection::eAMS_MessageError, eOS_KeyChangedError,
     ": Encryption key error detected on incoming message while in state %s. Aborting!"},
};

// Replaces the first %r and the first %s. With r = 7 and state = 3, "(%r) in state %s" becomes
// "(7) in state 3". A mark that does not occur is skipped, so texts without %r can use the same
// call.
std::string Fill(std::string text, tFWXStatus r, tFWXStatus state) {
  auto put = [&text](const char* mark, int value) {
    auto at = text.find(mark);
    if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
  };
  put("%r", r);
  put("%s", state);
  return text;
}

// The step of each request state, and its log line once the step is done.
struct RequestStep {
  // Called once per pass until it leaves 5 in the tick state; only then is `done` logged.
  void (AMConnection::*tick)(AMConnection::tTickState*, tFWXStatus);
  const char* done;
};

}  // namespace

void AMConnection::execute(void*) {
  Log(&FileLog::AppendDebug, kLabel, " thread has been successfully started.");
  _am_status = eAMS_Idle;
  SetStatus(eOS_Idle);
  tFWXStatus r = eOS_Unknown;
  tTickState tick;
  for (;;) {
    // ProcessRequest sets _shutdown further down, so it is acted on here at the start of the next
    // pass. This branch holds the loop's only return.
    if (_shutdown) {
      _am_status = eAMS_Shutdown;
      ClearReqFlag(eAMRT_Shutdown);
      SetStatus(eOS_Unknown);
      CancelTimer(_idle_timer_id, _idle_timer_fired);
      CancelTimer(_connect_timer_id, _connect_timer_fired);
      Disconnect();
      Log(&FileLog::AppendDebug, kLabel, " Terminated.");
      return;
    }
    // Cleared before WaitForWork, which returns without waiting while a reset is pending. The
    // block itself clears no request flag, so a waiting request can still be taken up in this same
    // pass.
    if (_reset_requested) {
      CancelTimer(_idle_timer_id, _idle_timer_fired);
      CancelTimer(_connect_timer_id, _connect_timer_fired);
      Disconnect();
      _reset_requested = false;
      _am_status = eAMS_Idle;
      SetStatus(eOS_ResetDone);
    }
    WaitForWork(r);
    if (Timer::is_set(_idle_timer_fired)) {
      CancelTimer(_idle_timer_id, _idle_timer_fired);
      CancelTimer(_connect_timer_id, _connect_timer_fired);
      Log(&FileLog::AppendError, kLabel,
          ": Timeout on idle connection while being in state (" + std::to_string(_am_status) + "," +
              std::to_string(Status()) + "," + std::to_string(tick.state) + "). Disconnecting !");
      Disconnect();
      // While idle there is no request to end, so a time-out only drops the connection. Otherwise
      // the failure is reported and the request ended before the state goes back to idle.
      if (_am_status != eAMS_Idle) {
        NotifyErrorWhileProcessing(eAMS_TimeOut);
        ReportToCore(eOS_TimeOutError);
        EndRequest();
        SetStatus(eOS_TimeOutError);
        _am_status = eAMS_Idle;
        // Marks the sub-steps as finished; eAMS_RequestReceived sets the value back to 0 for the
        // next request.
        tick.state = 5;
      }
    }
    ProcessRequest();
    // Without a connected socket r keeps the result of an earlier pass, and the step below still
    // receives it.
    if (_tcp_socket && _net && _tcp_socket->is_connected()) {
      r = _net->tick_queues();
      // False means the failure has already ended the request and closed the connection, so the
      // state step must not run on it.
      if (!HandleChannelResult(r)) continue;
    }
    RunStep(&tick, r);
  }
}

// Chooses how to pause by what can bring progress: the socket while an answer is awaited, the
// request flags while idle, and otherwise just a yield so that the next step follows at once.
void AMConnection::WaitForWork(tFWXStatus last) {
  // Short enough that the time-outs, which only set flags, are still taken up at once.
  constexpr unsigned kWaitMs = 10;
  constexpr auto kAnyRequest = static_cast<tRequestType>(eAMRT_Shutdown | eAMRT_VersionReq |
                                                         eAMRT_DownloadAuthReq | eAMRT_NotifyEvent);
  // A pending request or reset skips the pause and is handled without delay.
  if (IsReqFlagSet(kAnyRequest) || _reset_requested) return;
  bool connected = _tcp_socket && _net && _tcp_socket->is_connected();
  // These results mean the channel needs more bytes from the peer. After others, such as
  // eOS_MessageInQueue, the state step has work to do and should not wait for the socket.
  bool awaiting =
      last == eOS_ReceivedNothing || last == eOS_SslReadWouldBlock || last == eOS_Decoding;
  if (connected && awaiting)
    _tcp_socket->wait_for_read(kWaitMs);
  else if (_am_status == eAMS_Idle)
    _requests.wait(kWaitMs);
  else
    Thread::yield();
}

// Takes up at most one request per call, in the order shutdown, version check, download
// authorization, notification. If a version check and a notification are both flagged, the version
// check goes first and the notification keeps its flag for a later pass.
void AMConnection::ProcessRequest() {
  if (IsReqFlagSet(eAMRT_Shutdown)) {
    ConsumeReq(eAMRT_Shutdown);
    _shutdown = true;
    _am_status = eAMS_Shutdown;
  } else if (IsReqFlagSet(eAMRT_VersionReq)) {
    ConsumeReq(eAMRT_VersionReq);
    // Holds a state value rather than a request flag, because RunStep later assigns it directly to
    // _am_status.
    _current_request = eAMS_VersionReq;
    _am_status = eAMS_RequestReceived;
    ReportToCore(eOS_Starting);
  } else if (IsReqFlagSet(eAMRT_DownloadAuthReq)) {
    ConsumeReq(eAMRT_DownloadAuthReq);
    _current_request = eAMS_DownloadAuthReq;
    _am_status = eAMS_RequestReceived;
    ReportToCore(eOS_StartingAuth);
  } else if (IsReqFlagSet(eAMRT_NotifyEvent)) {
    ConsumeReq(eAMRT_NotifyEvent);
    _current_request = eAMS_NotifyEvent;
    _am_status = eAMS_RequestReceived;
  }
}

// Sorts the channel result and returns whether the state step should still run in this pass.
bool AMConnection::HandleChannelResult(tFWXStatus r) {
  switch (r) {
    case eOS_Ok:
    case eOS_Sending:
    case eOS_SentNothing:
    case eOS_ReceivedNothing:
    case eOS_SslReadWouldBlock:
      return true;
    // Message progress restarts the idle time in the request states. A notification does so only
    // with _idle_rearm_while_notifying; without it, the time armed on connecting keeps running.
    case eOS_Decoding:
    case eOS_MessageInQueue:
    case eOS_MessageSent:
      if (_am_status == eAMS_VersionReq || _am_status == eAMS_DownloadAuthReq ||
          _am_status == eAMS_RequestDone ||
          (_am_status == eAMS_NotifyEvent && _idle_rearm_while_notifying)) {
        ArmTimer(_idle_timer_id, _idle_timer_fired, fwx_waits().master_idle_ms);
      }
      return true;
    case eOS_PeerDisconnectedError:
      Log(&FileLog::AppendWarning, kLabel,
          ": Remote host suddenly disconnected while in state " + std::to_string(Status()) +
              ". Disconnecting as well!");
      CancelTimer(_idle_timer_id, _idle_timer_fired);
      ReportFailure(eAMS_PeerDisconnected, eOS_PeerDisconnectedError);
      Disconnect();
      return false;
    default:
      break;
  }
  // Read before Disconnect and ReportFailure run, so the log names the status in which the failure
  // was met.
  const tFWXStatus state = Status();
  for (const ChannelFailure& f : kChannelFailures) {
    if (f.result != r) continue;
    Log(&FileLog::AppendError, kLabel, Fill(f.text, r, state));
    Disconnect();
    ReportFailure(f.state, f.code);
    CancelTimer(_idle_timer_id, _idle_timer_fired);
    return false;
  }
  // Application logic problems and unknown results end the request; the state step still runs.
  Log(&FileLog::AppendError, kLabel,
      r == eOS_ApplicationLogicError
          ? Fill(": Application logic problem detected while in state %s. Aborting ... (send "
                 "this log to support team).",
                 r, state)
          : Fill(": Error %r detected while in state %s on incoming message. Aborting!", r, state));
  Disconnect();
  ReportFailure(eAMS_InternalError, eOS_InternalError);
  CancelTimer(_idle_timer_id, _idle_timer_fired);
  return true;
}

// Performs one step of the current state. A new _am_status set here is acted on in the next pass,
// so even a state without waiting, such as eAMS_Connected, takes a pass of its own.
void AMConnection::RunStep(tTickState* tick, tFWXStatus r) {
  switch (_am_status) {
    case eAMS_RequestReceived:
      SetStatus(eOS_Starting);
      Log(&FileLog::AppendDebug, kLabel, ": Request Execution Starting ... ");
      // A socket left from earlier work is dropped, so that each request starts on a fresh
      // connection.
      if (_tcp_socket) Disconnect();
      tick->state = 0;
      _connection_state = 0;
      _am_status = eAMS_Connecting;
      ReportToCore(_current_request == eAMS_DownloadAuthReq ? eOS_ConnectingAuth : eOS_Connecting);
      Log(&FileLog::AppendDebug, kLabel,
          ": We have to connect first to " + _current_sumaster + " ... ");
      break;
    case eAMS_Connecting:
      TickConnect(tick, r);
      // TickConnect signals success with 5. The sub-state must then return to 0, because the
      // request steps build their packet only in sub-state 0.
      if (tick->state == 5) {
        Log(&FileLog::AppendDebug, kLabel,
            ": Connected to " + _current_sumaster + "! Now try to send request ... ");
        _am_status = eAMS_Connected;
        tick->state = 0;
        ArmTimer(_idle_timer_id, _idle_timer_fired, fwx_waits().master_idle_ms);
      }
      break;
    case eAMS_Connected:
      SetStatus(eOS_Connected);
      tick->state = 0;
      _am_status = _current_request;
      ArmTimer(_idle_timer_id, _idle_timer_fired, fwx_waits().master_idle_ms);
      Log(&FileLog::AppendDebug, kLabel,
          ": . Now sending request " + std::to_string(_current_request) + " ... ");
      ReportToCore(_current_request == eAMS_DownloadAuthReq ? eOS_ConnectedAuth : eOS_Connected);
      break;
    case eAMS_VersionReq:
    case eAMS_DownloadAuthReq:
    case eAMS_NotifyEvent: {
      static constexpr RequestStep kSteps[] = {
          {&AMConnection::TickVersionReq, ": VersionInfo received ... "},
          {&AMConnection::TickDownloadAuthReq, ": DownloadAuthGrant received ... "},
          {&AMConnection::TickNotifyEvent, ": NotifyEvent sent ... "},
      };
      // The index relies on eAMS_VersionReq, eAMS_DownloadAuthReq and eAMS_NotifyEvent being
      // consecutive and in table order: a notification must give 2 to reach TickNotifyEvent.
      // Inserting or reordering states means changing the table too.
      const RequestStep& step = kSteps[_am_status - eAMS_VersionReq];
      (this->*step.tick)(tick, r);
      if (tick->state == 5) {
        Log(&FileLog::AppendDebug, kLabel, step.done);
        _am_status = eAMS_RequestDone;
        tick->state = 0;
      }
      break;
    }
    case eAMS_RequestDone:
      FinishRequest(tick);
      break;
    // Nothing to do in these states. They are listed so that the default branch catches only
    // values outside the known set.
    case eAMS_Idle:
    case eAMS_Shutdown:
    case eAMS_ConnectionFailed:
    case eAMS_ProtocolError:
    case eAMS_BadRequest:
    case eAMS_PeerDisconnected:
    case eAMS_TimeOut:
    case eAMS_InternalError:
    case eAMS_NoSoftware:
    case eAMS_BadHeader:
    case eAMS_BadTail:
    case eAMS_MessageError:
    case eAMS_KeyNotFound:
    case eAMS_NotRegistered:
    case eAMS_MiddlewareError:
      break;
    default:
      Log(&FileLog::AppendFatal, "Execute",
          ": Unexpected status value " + std::to_string(_am_status) + "!");
      ReportFailure(eAMS_InternalError, eOS_InternalError);
      break;
  }
}

// Ends a successful request. The connection is closed first, then the outcome is published
// according to _current_request.
void AMConnection::FinishRequest(tTickState* tick) {
  Disconnect();
  _am_status = eAMS_Idle;
  tick->state = 5;
  Log(&FileLog::AppendDebug, kLabel, ":  connection disconnected ... ");
  if (_current_request == eAMS_DownloadAuthReq) {
    // No end signal: the downloader polls the status for 99 and carries the request on.
    ClearReqFlag(eAMRT_DownloadAuthReq);
    ReportToCore(eOS_Authorized);
    SetStatus(eOS_Authorized);
    return;
  }
  if (_current_request == eAMS_NotifyEvent) {
    ClearReqFlag(eAMRT_NotifyEvent);
    ReportToCore(eOS_Ok);
    SetStatus(eOS_Ok);
    EndRequest();
    return;
  }
  if (_current_request == eAMS_VersionReq) {
    ReportToCore(eOS_InstanciatingSession);
    Log(&FileLog::AppendDebug, kLabel, ": Instanciating the session object ... ");
    // Uses the record that TickVersionReq stored in _session_info. The session is created before
    // eOS_Ok is reported, so it exists when the core learns of the success.
    _notifiable->atomic_get_session_manager()->create_new_session(_session_info);
    Log(&FileLog::AppendDebug, kLabel, ": session object instanciation completed!");
    ClearReqFlag(eAMRT_VersionReq);
    ReportToCore(eOS_Ok);
    // The final status is set before EndRequest, so that whoever is released by it finds the
    // outcome in place.
    SetStatus(eOS_Ok);
    EndRequest();
    return;
  }
  // Reached only when _current_request is none of the three kinds; the request is still ended,
  // with an internal error.
  Log(&FileLog::AppendFatal, kLabel,
      "Thread #" + std::to_string(id()) + ": Internal Error 444: data " +
          std::to_string(_current_request) + ".");
  ReportToCore(eOS_InternalError);
  SetStatus(eOS_InternalError);
  EndRequest();
}
