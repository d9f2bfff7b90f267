// The status notification: a signed POST telling the update master how an operation on the
// device ended, with optional speed and statistics.
#include <cstring>
#include <memory>
#include <string>

#include "amconnection.h"
#include "filelog.h"
#include "marvunet.h"
#include "priv/apppacket.h"
#include "requesttext.h"

namespace {

// Reports the outcome of an operation by posting a signed form body to "/notify.php".
// BuildNotifyRequest assembles the body once, in sub-state 0, and TickNotifyEvent then lets
// TickExchange send it and fetch the answer. Success ends in sub-state 5, while other answers go
// to EndOnOtherAnswer.
constexpr const char* kLabel = "TickNotifyEvent";
// Fills the version and model items when there is no session data, so that both keys are still
// sent.
constexpr const char* kNoUse = "No-use-field";
// What the answer analysis gives for a 200 answer without a document.
constexpr tFWXStatus kNotifyConfirmed = static_cast<tFWXStatus>(12020);

}  // namespace

tFWXStatus AMConnection::BuildNotifyRequest() {
  const fwx_device_info& d = *_device_info;
  const file_set_info* set = _session_info ? _session_info->file_set_info : nullptr;
  const fwx_device_info* session_device = _session_info ? _session_info->device_info : nullptr;
  std::string salt;
  get_salt_code(salt);
  // "&fv=" has to stay in this list because SignBody inserts the key in front of it:
  // "id=A&vomex=C&fv=1" becomes "id=A&vomex=C&vk=K&fv=1".
  const std::pair<const char*, std::string> items[] = {
      {"id=", field_text(d.device_id, sizeof(d.device_id))},
      {"&salt=", salt},
      {"&vomex=", field_text(d.com_ref, sizeof(d.com_ref))},
      {"&fv=", field_text(d.version, sizeof(d.version))},
      {"&tv=", set ? field_text(set->to_version, sizeof(set->to_version)) : kNoUse},
      {"&mode=", std::to_string(static_cast<int>(d.upgrade_mode))},
      {"&cltp=", std::to_string(static_cast<int>(d.client_type))},
      {"&type=",
       session_device ? field_text(session_device->model, sizeof(session_device->model)) : kNoUse},
      {"&op=", std::to_string(static_cast<int>(_notify_operation))},
      {"&status=", std::to_string(static_cast<int>(_notify_status))},
  };
  std::string body;
  auto refuse = [this](const std::string& key) {
    Log(&FileLog::AppendError, kLabel,
        ": refused a control character in the value of '" + key + "'.");
    return eOS_ParameterFormatError;
  };
  for (const auto& item : items) {
    if (!append_query_item(body, item.first, item.second)) return refuse(item.first);
  }
  // Must follow the items above and precede the optional ones below, since the key is computed
  // over the body as it stands here.
  SignBody(body);
  if (_notify_speed_kb != 0) body += "&spdl=" + std::to_string(static_cast<int>(_notify_speed_kb));
  body += d.test_device ? "&cktd=1" : "&cktd=0";
  if (_notify_data_size != 0) {
    // Stops at the first NUL or at _notify_data_size, so the data needs no terminator: 64 bytes
    // starting with "a=1" and a NUL give three characters.
    std::string stats(_notify_data, strnlen(_notify_data, _notify_data_size));
    if (!append_query_item(body, "&stat_data=", stats)) return refuse("&stat_data=");
  }
  return BuildPostRequest("/notify.php", "max-age=3600", body);
}

void AMConnection::TickNotifyEvent(tTickState* tick, tFWXStatus status) {
  if (tick->state == 0) {
    SetStatus(eOS_Sending);
    // On success the same pass goes on to TickExchange, which already finds sub-state 1 and tries
    // to send.
    if (!BuildStep(tick, kLabel, BuildNotifyRequest())) return;
  }
  std::unique_ptr<AppPacket> answer;
  tUInt32 msg_index = 0xFFFFFFFF;
  tFWXStatus result = eOS_Unknown;
  if (!TickExchange(tick, status, kLabel, &answer, &msg_index, &result)) return;
  // The server confirms with a 200 answer, normally without a document; any 200 is a success.
  if (result == eOS_Ok || result == kNotifyConfirmed) {
    Log(&FileLog::AppendDebug, kLabel,
        ":receive response '" + std::to_string(result) + "' from server, send ok.");
    answer.reset();
    _net->consume_msg(msg_index);
    tick->state = 5;
    return;
  }
  // The suffix marks log lines of the notification: "field 1%s" is written as "field 1-1".
  EndOnOtherAnswer(tick, kLabel, result, answer, msg_index, "-1");
}
