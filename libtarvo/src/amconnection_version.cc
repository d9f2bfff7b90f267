// The version check: a GET of "/check.php?" with the device description in the query; a good
// answer becomes a session record of the core with its file set.
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "amconnection.h"
#include "filelog.h"
#include "marvunet.h"
#include "notifiable.h"
#include "priv/apppacket.h"
#include "requesttext.h"
#include "session_manager.h"
#include "strtables.h"

namespace {

// Asks the update master for a version and turns a good answer into a session record.
// BuildVersionRequest puts the device data into the query and fills the packet, and TickVersionReq
// drives the exchange and reads the answer. A successful record goes into _session_info, from
// which FinishRequest creates the session. A failed one is removed from the session manager.
constexpr const char* kLabel = "TickVersionReq";
constexpr tUInt32 kNoMsgIndex = 0xFFFFFFFF;

std::string WithoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

}  // namespace

tFWXStatus AMConnection::BuildVersionRequest() {
  const fwx_device_info& device = *_device_info;
  std::string target = "/check.php?";
  // Through a tunnel the master is asked with its own path, as a direct request.
  if (_use_proxy && _protocol != eHTTPS)
    target = std::string(httpheader[_protocol]) + _current_sumaster + target;
  bool auto_check = false;
  std::string bad_item;
  // Remembers the first refused key and lets the remaining items run; the check after the loop
  // then rejects the whole request.
  auto item = [&](const std::string& key, const std::string& value) {
    if (!append_query_item(target, key, value) && bad_item.empty()) bad_item = key;
  };
  item("id=", field_text(device.device_id, sizeof(device.device_id)));
  item("&vomex=", field_text(device.com_ref, sizeof(device.com_ref)));
  item("&fv=", field_text(device.version, sizeof(device.version)));
  item("&type=", field_text(device.model, sizeof(device.model)));
  item("&mode=", std::to_string(static_cast<int>(device.upgrade_mode)));
  item("&cltp=", std::to_string(static_cast<int>(device.client_type)));
  const fwx_report_info* report = device.report_info;
  // The list ends at the first entry with a null name or value, and a null list adds nothing.
  for (; report && report->name && report->value; ++report) {
    auto key = _report_info_names.find(report->name);
    // Skipping an unmapped name also skips the tests below, so check_type takes effect only if
    // _report_info_names contains it.
    if (key == _report_info_names.end()) {
      Log(&FileLog::AppendError, kLabel,
          ": wrong report info flag name find: " + std::string(report->name) + "!");
      continue;
    }
    // Blanks are removed from the mapped key, so "check type" would be sent as "&checktype=".
    item("&" + WithoutBlanks(key->second) + "=", report->value);
    // An automatic check changes the cache row from "no-cache" to "max-age=3600".
    if (std::strcmp(report->name, "check_type") == 0 && std::strcmp(report->value, "1") == 0) {
      auto_check = true;
      if (_log) _log->AppendDebug("AMConnection::TickVersionReq: --------- is auto check! !");
    }
    if (std::strcmp(report->name, "test_device") == 0 && std::strcmp(report->value, "1") == 0) {
      if (_log) _log->AppendDebug("AMConnection::TickVersionReq:  --------- is test device! !");
    }
  }
  // Only the value 0 adds this item, unlike the notification, which sends "&cktd=" in both cases.
  if (device.test_device == 0) target += "&cktd=0";
  if (!bad_item.empty()) {
    Log(&FileLog::AppendError, kLabel,
        ": refused a control character in the value of '" + bad_item + "'.");
    return eOS_ParameterFormatError;
  }
  if (_log) _log->AppendDebug("AMConnection::TickVersionReq: Connection #para=" + target + "!");

  const std::string rows[][2] = {
      {"1", target},
      {"9", UserAgent()},
      {"22", date_header_value(std::time(nullptr))},
      {"10", auto_check ? "max-age=3600" : "no-cache"},
      {"11", "*/*"},
      {"20", _current_sumaster},
      {"16", "close"},
  };
  _request_packet = new AppPacket();
  for (const auto& row : rows) {
    // The row numbers are held as text, so each must start with digits or std::stoul throws.
    tFWXStatus r = _request_packet->combine(std::stoul(row[0]), row[1], false);
    if (r != eOS_Ok) return r;
  }
  return _request_packet->combine(0, "", true);
}

void AMConnection::TickVersionReq(tTickState* tick, tFWXStatus status) {
  if (tick->state == 0) {
    ReportToCore(eOS_Sending);
    if (!BuildStep(tick, kLabel, BuildVersionRequest())) return;
  }
  std::unique_ptr<AppPacket> answer;
  tUInt32 msg_index = kNoMsgIndex;
  tFWXStatus result = eOS_Unknown;
  if (!TickExchange(tick, status, kLabel, &answer, &msg_index, &result)) return;
  // Runs before the result is examined, so error answers pass through it as well.
  DecodeSpecialOperation(answer.get());
  if (result != eOS_Ok) {
    EndOnOtherAnswer(tick, kLabel, result, answer, msg_index, "");
    return;
  }
  session_info* record = nullptr;
  // May set `record` even when reading fails, which is why the failure path below checks it
  // separately.
  tFWXStatus read = ReadVersionAnswer(answer.get(), &record);
  _net->consume_msg(msg_index);
  answer.reset();
  if (read == eOS_Ok) {
    // Stored only after a complete read, so a failed check does not replace the earlier
    // _session_info.
    _session_info = record;
    Log(&FileLog::AppendDebug, kLabel, ": VersionInfo received.");
    tick->state = 5;
    return;
  }
  // A failed answer leaves no record behind in the manager.
  if (record) _notifiable->atomic_get_session_manager()->remove_session_info(record);
  Disconnect();
  tick->state = 100;
  // A file set the session would refuse ends the check with that refusal.
  if (read == eOS_InternalError) {
    ReportFailure(eAMS_InternalError, eOS_InternalError);
  } else {
    // Other read errors keep their own code, with eAMS_ProtocolError as the state.
    ReportFailure(eAMS_ProtocolError, read);
  }
}
