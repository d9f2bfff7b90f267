// Steps shared by the request kinds of the update-master connection: building a POST, sending
// it, confirming the send, taking the answer and ending on an error answer of the server.
#include <memory>
#include <string>
#include <utility>

#include "amconnection.h"
#include "filelog.h"
#include "marvunet.h"
#include "myversion.h"
#include "priv/apppacket.h"
#include "requesttext.h"
#include "strtables.h"

namespace {

// Moves a request through sub-states common to the request kinds. BuildStep leads from 0 to 1,
// TickSend to 2 and TickConfirmSent to 3, where TickExchange hands the answer to the caller. The
// caller sets 5 on success; failures set 100, report the cause and disconnect. Between passes,
// _request_packet keeps the unsent packet and _sent_msg_index identifies the message whose sending
// is being confirmed.
constexpr tUInt32 kNoMsgIndex = 0xFFFFFFFF;

// How an error page of the server ends the request. A null `fixed` means the page text is
// logged; a null `msg_missing` means a page without its text still gets the answer's code.
struct ErrorAnswer {
  tFWXStatus result;
  AMConnection::tAMStatus state;
  tFWXStatus code;
  const char* fixed;
  // Must be set in each row whose `fixed` is null, because it is then turned into a std::string.
  // Both missing-field texts, where given, must contain %s.
  const char* size_missing;
  const char* msg_missing;
};

// Needs a row for each result from eOS_ServerNoSoftware to eOS_ServerMiddlewareError.
// EndOnOtherAnswer passes on that whole range, and ReportErrorAnswer uses the row it finds without
// a further check.
constexpr ErrorAnswer kErrorAnswers[] = {
    {eOS_ServerNoSoftware, AMConnection::eAMS_NoSoftware, eOS_NoSoftwareError,
     ": Upgrade for current software is not available.", nullptr, nullptr},
    {eOS_ServerBadRequest, AMConnection::eAMS_BadRequest, eOS_ParameterFormatError, nullptr,
     ": AppPacket::eAPFT_Server_Error_msg_size field 1%s cannot be found in newly received "
     "message! "
     "Ignoring.",
     ": AppPacket::eAPFT_Server_Error_msg 2%s field cannot be found in newly received message! "
     "Ignoring."},
    {eOS_ServerNotRegistered, AMConnection::eAMS_NotRegistered, eOS_ClientNotRegisteredError,
     ": device has not been registered/configured!!", nullptr, nullptr},
    {eOS_ServerTimeOut, AMConnection::eAMS_TimeOut, eOS_TimeOutError, ": request time out", nullptr,
     nullptr},
    {eOS_ServerInternalError, AMConnection::eAMS_InternalError, eOS_InternalError, nullptr,
     ": AppPacket::eAPFT_Server_Error_msg_size 3%s field cannot be found in newly received "
     "message! "
     "Ignoring.",
     ": AppPacket::eAPFT_Server_Error_msg 4%s field cannot be found in newly received message! "
     "Ignoring."},
    {eOS_ServerMiddlewareError, AMConnection::eAMS_MiddlewareError, eOS_MiddlewareError, nullptr,
     ": AppPacket::eAPFT_Server_Error_msg_size 5%s field cannot be found in newly received "
     "message! "
     "Ignoring.",
     nullptr},
};

}  // namespace

// Sub-state 100 makes later calls of TickExchange return at once, so a failed request is not
// carried on.
void AMConnection::FailStep(tTickState* tick, tAMStatus s, tFWXStatus code) {
  tick->state = 100;
  ReportFailure(s, code);
  Disconnect();
}

// A client type without a name appears as its number, so type 42 would end the text with "42".
std::string AMConnection::UserAgent() const {
  const char* client = client_type_name(_device_info->client_type);
  return std::string("PEXA Client v") + internal_fwx_str_version() + " " +
         (client ? client : std::to_string(_device_info->client_type));
}

// Puts the header rows and then the body into a new _request_packet. The body must be final, as
// its length goes into one of the rows.
tFWXStatus AMConnection::BuildPostRequest(const char* path, const char* cache,
                                          const std::string& body) {
  std::string target = path;
  // Through a tunnel the master is asked with its own path, as a direct request.
  if (_use_proxy && _protocol != eHTTPS)
    target = std::string(httpheader[_protocol]) + _current_sumaster + target;
  const std::pair<tUInt32, std::string> rows[] = {
      {2, target},
      {9, UserAgent()},
      {10, cache},
      {11, "*/*"},
      {20, _current_sumaster},
      {16, "close"},
      {18, "application/x-www-form-urlencoded"},
      {17, std::to_string(body.size())},
  };
  _request_packet = new AppPacket();
  for (const auto& row : rows) {
    // An error here leaves a partly filled packet in _request_packet; BuildStep drops it when it
    // sees the result.
    tFWXStatus r = _request_packet->combine(row.first, row.second, false);
    if (r != eOS_Ok) return r;
  }
  return _request_packet->combine(0, body, true);
}

// Tries to hand the packet to the channel. On failure the packet and sub-state 1 are kept, so the
// next pass tries the same packet again.
void AMConnection::TickSend(tTickState* tick, const char* label) {
  tFWXStatus r = _net->send_msg(_request_packet.get(), &_sent_msg_index);
  if (r == eOS_Ok) {
    _send_error_logged = false;
    Log(&FileLog::AppendDebug, label, ": Changed sub state from 1 to 2.");
    tick->state = 2;
    _request_packet = nullptr;
    ReportToCore(eOS_Sending);
    return;
  }
  // Keeps an index from a failed attempt from reaching TickConfirmSent, which treats this value as
  // undefined.
  _sent_msg_index = kNoMsgIndex;
  // Logs the first failure of a series only, since retries come with each pass. A successful send
  // or a newly built request rearms the message.
  if (!_send_error_logged) {
    _send_error_logged = true;
    Log(&FileLog::AppendError, label,
        ": Failed to send out answer message due to error " + std::to_string(r) +
            ". Trying later ...");
  }
}

// Polls the buffer of the sent message. eNPBS_Free counts as sent and eNPBS_Unknown ends the
// request; with other values sub-state 2 stays and the next pass asks again.
void AMConnection::TickConfirmSent(tTickState* tick, const char* label) {
  if (_sent_msg_index == kNoMsgIndex) {
    Log(&FileLog::AppendFatal, label,
        ": Application Logic error as _sent_msg_index is UNDEFINED. Disconnecting ...");
    FailStep(tick, eAMS_InternalError, eOS_InternalError);
    return;
  }
  tNetPacketBufferStatus sent = _net->get_sent_msg_status(_sent_msg_index);
  if (sent == eNPBS_Free) {
    tick->state = 3;
    const fwx_device_info& d = *_device_info;
    Log(&FileLog::AppendDebug, label,
        ": ('" + field_text(d.device_id, sizeof(d.device_id)) + "', '" +
            field_text(d.model, sizeof(d.model)) + "', '" +
            field_text(d.com_ref, sizeof(d.com_ref)) + "', '" +
            field_text(d.version, sizeof(d.version)) + "', '" + std::to_string(d.upgrade_mode) +
            "', '" + std::to_string(d.client_type) + "') request sent.");
  } else if (sent == eNPBS_Unknown) {
    Log(&FileLog::AppendFatal, label,
        ": Application Logic error as get_sent_msg_status(" + std::to_string(_sent_msg_index) +
            ") returned eNPBS_Unknown.");
    FailStep(tick, eAMS_InternalError, eOS_InternalError);
  }
}

// Returns true only when an answer was fetched in sub-state 3, and only then are the three outputs
// filled. False covers both waiting and a failure already reported, so the caller just returns.
bool AMConnection::TickExchange(tTickState* tick, tFWXStatus status, const char* label,
                                std::unique_ptr<AppPacket>* answer, tUInt32* msg_index,
                                tFWXStatus* result) {
  switch (tick->state) {
    case 1:
      TickSend(tick, label);
      return false;
    case 2:
      TickConfirmSent(tick, label);
      return false;
    case 3:
      break;
    // Finished and failed requests have nothing left to exchange. Sub-state 0 is not accepted
    // here: the caller must have gone through BuildStep first, otherwise the default branch fails
    // the request.
    case 5:
    case 100:
      return false;
    default:
      Log(&FileLog::AppendFatal, label,
          ": Unexpected tick_state " + std::to_string(tick->state) + ".");
      FailStep(tick, eAMS_InternalError, eOS_InternalError);
      return false;
  }
  // The answer is not complete yet, so sub-state 3 is kept for the next pass.
  if (status == eOS_Decoding || status == eOS_ReceivedNothing || status == eOS_SslReadWouldBlock) {
    return false;
  }
  // Once sending is confirmed, any other status ends the request, eOS_Ok and eOS_MessageSent
  // included.
  if (status != eOS_MessageInQueue) {
    Log(&FileLog::AppendFatal, label,
        ": Unhandled tick_queues result with value " + std::to_string(status) + ".");
    FailStep(tick, eAMS_InternalError, eOS_InternalError);
    return false;
  }
  AppPacket* raw = nullptr;
  *msg_index = kNoMsgIndex;
  *result = _net->get_msg(&raw, msg_index, false);
  answer->reset(raw);
  return true;
}

// Ends a request on an answer of the server that is not the expected document.
void AMConnection::EndOnOtherAnswer(tTickState* tick, const char* label, tFWXStatus result,
                                    std::unique_ptr<AppPacket>& answer, tUInt32 msg_index,
                                    const char* suffix) {
  // The range test relies on the server error codes being declared without foreign values between
  // these two.
  if (result >= eOS_ServerNoSoftware && result <= eOS_ServerMiddlewareError) {
    ReportErrorAnswer(result, answer.get(), tick, label, suffix);
    answer.reset();
    _net->consume_msg(msg_index);
    Disconnect();
    return;
  }
  Log(&FileLog::AppendFatal, label,
      ": MarvuNet::get_msg returned " + std::to_string(result) +
          ", bad msg error, and was not expected to do so. Forcing disconnection,");
  tick->state = 100;
  ReportFailure(eAMS_ProtocolError, eOS_ProtocolError);
  answer.reset();
  if (result != eOS_MessageError) _net->consume_msg(msg_index);
  Disconnect();
}

// Sub-state 0 after building the request with result `built`: true when sending starts.
bool AMConnection::BuildStep(tTickState* tick, const char* label, tFWXStatus built) {
  if (built == eOS_Ok) {
    Log(&FileLog::AppendDebug, label, ": Changed sub state from 0 to 1.");
    _send_error_logged = false;
    tick->state = 1;
    return true;
  }
  // Drops a packet that may be only partly filled, so that nothing of it can be sent later.
  _request_packet = nullptr;
  // A refused item value counts as a bad request; other build errors are internal ones.
  if (built == eOS_ParameterFormatError) {
    FailStep(tick, eAMS_BadRequest, eOS_ParameterFormatError);
  } else {
    if (built != eOS_InternalError) {
      Log(&FileLog::AppendFatal, label, ": combine returned " + std::to_string(built) + "!");
    }
    FailStep(tick, eAMS_InternalError, eOS_InternalError);
  }
  return false;
}

void AMConnection::ReportErrorAnswer(tFWXStatus result, AppPacket* answer, tTickState* tick,
                                     const char* label, const char* suffix) {
  // Expects %s in the text: without it, find returns npos and replace throws std::out_of_range.
  auto fill = [suffix](const char* text) {
    std::string line = text;
    line.replace(line.find("%s"), 2, suffix);
    return line;
  };
  tick->state = 100;
  const ErrorAnswer* row = nullptr;
  for (const ErrorAnswer& r : kErrorAnswers) {
    if (r.result == result) row = &r;
  }
  if (row->fixed) {
    Log(&FileLog::AppendInfo, label, row->fixed);
    ReportFailure(row->state, row->code);
    return;
  }
  tUInt32 size = 0;
  // The size field is read first because it sets the buffer for the page text. Without it the
  // answer is treated as a protocol error, whatever the row says.
  if (!answer || answer->scan_uint32(AppPacket::eAPFT_Server_Error_msg_size, &size) != eOS_Ok) {
    Log(&FileLog::AppendError, label, fill(row->size_missing));
    ReportFailure(eAMS_ProtocolError, eOS_ProtocolError);
    return;
  }
  std::string page(size, '\0');
  tUInt32 len = 0;
  if (answer->scan_byte_stream(AppPacket::eAPFT_Server_Error_msg, size, page.data(), &len) !=
      eOS_Ok) {
    // Only a row with a msg_missing text turns a missing page into a protocol error. For
    // eOS_ServerMiddlewareError the page becomes empty and the row's own code is still reported.
    if (row->msg_missing) {
      Log(&FileLog::AppendError, label, fill(row->msg_missing));
      ReportFailure(eAMS_ProtocolError, eOS_ProtocolError);
      return;
    }
    len = 0;
  }
  // Cuts the buffer to the bytes delivered and never enlarges it: size 10 with len 4 leaves four
  // characters.
  page.resize(std::min<size_t>(len, page.size()));
  Log(&FileLog::AppendInfo, label, ": " + page);
  ReportFailure(row->state, row->code);
}
