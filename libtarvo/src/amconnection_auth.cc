// The download authorisation: a signed POST naming the software of the last version check; the
// answer gives the download hosts and the URL of every file.
#include <cstring>
#include <memory>
#include <string>

#include "amconnection.h"
#include "filelog.h"
#include "marvunet.h"
#include "priv/apppacket.h"
#include "requesttext.h"

namespace {

// Runs the authorisation step tick by tick. State 0 checks that there is a session record and
// builds the signed request; TickExchange then carries the exchange until there is a result. A
// good answer goes through ReadAuthAnswer and moves the step to state 5, while one that cannot be
// read disconnects and is reported as a protocol error.
constexpr const char* kLabel = "TickDownloadAuthReq";

}  // namespace

// The session's file set must exist before this is called; TickDownloadAuthReq checks it in state
// 0.
tFWXStatus AMConnection::BuildAuthRequest() {
  const fwx_device_info& d = *_device_info;
  const file_set_info& set = *_session_info->file_set_info;
  std::string salt;
  get_salt_code(salt);
  // The sizeof values are capacities only while these members are arrays. A member turned into a
  // pointer would pass the size of the pointer instead.
  const std::pair<const char*, std::string> items[] = {
      {"id=", field_text(d.device_id, sizeof(d.device_id))},
      {"&salt=", salt},
      {"&vomex=", field_text(d.com_ref, sizeof(d.com_ref))},
      {"&fv=", field_text(d.version, sizeof(d.version))},
      {"&tv=", field_text(set.to_version, sizeof(set.to_version))},
      {"&type=", field_text(d.model, sizeof(d.model))},
      {"&fw_id=", std::to_string(static_cast<int>(set.fw_id))},
      {"&mode=", std::to_string(static_cast<int>(d.upgrade_mode))},
      {"&cltp=", std::to_string(static_cast<int>(d.client_type))},
  };
  std::string body;
  for (const auto& item : items) {
    if (!append_query_item(body, item.first, item.second)) {
      Log(&FileLog::AppendError, kLabel,
          std::string(": refused a control character in the value of '") + item.first + "'.");
      return eOS_ParameterFormatError;
    }
  }
  // SignBody gets the body as it stands here, so the items above must already be in it. The cktd
  // flag and the connection type are appended after it.
  SignBody(body);
  body += d.test_device ? "&cktd=1" : "&cktd=0";
  // The list ends at the first entry without a name or a value. Only the first connect_type is
  // considered, and it is sent only if _report_info_names has a key for it.
  for (const fwx_report_info* r = d.report_info; r && r->name && r->value; ++r) {
    if (std::strcmp(r->name, "connect_type") != 0) continue;
    auto key = _report_info_names.find(r->name);
    if (key != _report_info_names.end()) {
      if (!append_query_item(body, "&" + key->second + "=", r->value)) {
        Log(&FileLog::AppendError, kLabel, ": refused a control character in connect_type.");
        return eOS_ParameterFormatError;
      }
      if (_log) {
        _log->AppendDebug("AMConnection::TickDownloadAuthReq: --------- connection type = " +
                          std::string(r->value) + ", (1-3G, 2-wifi)");
      }
    }
    break;
  }
  return BuildPostRequest("/download_request.php", "no-cache", body);
}

void AMConnection::TickDownloadAuthReq(tTickState* tick, tFWXStatus status) {
  if (tick->state == 0) {
    ReportToCore(eOS_SendingAuth);
    // The request names the software of the last version check: without it there is nothing to
    // authorise.
    if (!_session_info || !_session_info->file_set_info) {
      Log(&FileLog::AppendError, kLabel, ": no session record to authorise. Aborting.");
      FailStep(tick, eAMS_InternalError, eOS_InternalError);
      return;
    }
    if (!BuildStep(tick, kLabel, BuildAuthRequest())) return;
  }
  std::unique_ptr<AppPacket> answer;
  tUInt32 msg_index = 0xFFFFFFFF;
  tFWXStatus result = eOS_Unknown;
  if (!TickExchange(tick, status, kLabel, &answer, &msg_index, &result)) return;
  if (result != eOS_Ok) {
    EndOnOtherAnswer(tick, kLabel, result, answer, msg_index, "-1");
    return;
  }
  // The status is kept so that the message is consumed on both paths, after the packet has been
  // read and before the outcome is acted on.
  tFWXStatus read = ReadAuthAnswer(answer.get());
  _net->consume_msg(msg_index);
  answer.reset();
  if (read == eOS_Ok) {
    tick->state = 5;
    return;
  }
  Disconnect();
  tick->state = 100;
  ReportFailure(eAMS_ProtocolError, eOS_ProtocolError);
}
