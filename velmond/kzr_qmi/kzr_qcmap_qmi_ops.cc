// The mobile-AP client's operations beyond start, release, enable and disable.
#include <algorithm>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "kzr_qmi/kzr_qcmap_qmi_send.h"
#include "kzr_qmi/kzr_qmi_common.h"

namespace {

// A request the operation refuses itself, and a list the service sends longer than it may be.
constexpr int32_t kInvalidArg = static_cast<int32_t>(QMI_ERR_NO_EFFECT_V01);

// An operation whose request is the session at most, and whose answer is the result alone.
struct Simple {
  uint16_t msg_id;
  uint32_t req_len;  // 0 no request; 4 the handle; 8 the handle and an absent optional field
  // Format text with two %d places, in the order that wwan_status fills them: the send result,
  // then the service's error. A new entry must keep both places, since the text is used as a
  // format and not as plain words.
  const char* failed;
};

// func is the public operation's own __func__. It is handed down because __func__ in here would
// name this helper in the log. The other shared helpers take it for the same reason.
[[nodiscard]] int simple(const char* func, const Simple& s, int32_t* qmi_err) {
  // Sized for the largest req_len in use, 8; a longer request needs a larger buffer here. The
  // bytes stay zero, so with length 8 the last four read as an optional field that is absent. With
  // length 0 a null pointer goes out and the handle flag is false.
  uint8_t req[8] = {};
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(func, s.msg_id, s.req_len ? req : nullptr, s.req_len, s.req_len != 0,
                           &resp, sizeof resp, s.failed, qmi_err);
}

// An operation that reads one u32. present_only: copied only when the answer marks it present.
[[nodiscard]] int get_u32(const char* func, uint16_t msg_id, bool with_handle, const char* failed,
                          bool present_only, int32_t* out, int32_t* qmi_err) {
  // The handle field is left at zero here, as in the other operations of this module. The bool
  // after the request length tells kzr_qcmap_request whether the request carries one. With
  // with_handle false neither the record nor its size is passed on.
  qcmap_msgr_mobile_ap_handle_req_msg_v01 req = {};
  qcmap_msgr_u32_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(func, msg_id, with_handle ? &req : nullptr, with_handle ? sizeof req : 0,
                         with_handle, &resp, sizeof resp, failed, qmi_err)) {
    return 0;
  }
  // A 1 from here does not promise that out was written. With present_only true an absent value
  // leaves out as the caller set it, so callers should preset it. With present_only false the
  // field is copied whatever its flag says, and since resp starts zeroed, a value that was never
  // filled in reads as 0.
  if (out && (resp.value_valid || !present_only)) *out = static_cast<int32_t>(resp.value);
  return 1;
}

[[nodiscard]] int set_handle_u32(const char* func, uint16_t msg_id, uint32_t value,
                                 const char* failed, int32_t* qmi_err) {
  // The fields are filled by position: the handle place first, then the value. A change in the
  // order of the record's members would silently swap them.
  qcmap_msgr_handle_u32_req_msg_v01 req = {0, value};
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(func, msg_id, &req, sizeof req, true, &resp, sizeof resp, failed,
                           qmi_err);
}

// Sends the flag byte as the caller gave it, with no folding of other non-zero values to 1.
[[nodiscard]] int set_flag(const char* func, uint16_t msg_id, uint8_t flag, const char* failed,
                           int32_t* qmi_err) {
  qcmap_msgr_handle_flag_req_msg_v01 req = {};
  req.flag = flag;
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(func, msg_id, &req, sizeof req, true, &resp, sizeof resp, failed,
                           qmi_err);
}

[[nodiscard]] int get_flag(const char* func, uint16_t msg_id, bool present_only, const char* failed,
                           uint8_t* out, int32_t* qmi_err) {
  qcmap_msgr_mobile_ap_handle_req_msg_v01 req = {};
  qcmap_msgr_flag_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(func, msg_id, &req, sizeof req, true, &resp, sizeof resp, failed,
                         qmi_err)) {
    return 0;
  }
  // The same presence rule as in get_u32, for a one-byte flag: present_only decides whether an
  // absent flag leaves out alone or is copied from the zeroed answer.
  if (out && (resp.flag_valid || !present_only)) *out = resp.flag;
  return 1;
}

// Shared by bringing the call up and tearing it down; the two differ in message id and failure
// text. The answer type also has room for a connection status, which is not passed on here. A
// caller that wants the resulting state asks through wwan_status.
[[nodiscard]] int wwan_call(const char* func, uint16_t msg_id, int32_t call_type,
                            const char* failed, int32_t* qmi_err) {
  qcmap_msgr_wwan_call_req_msg_v01 req = {};
  // The call type is an optional field of the request, so it counts for the service when its valid
  // flag is set along with it.
  req.call_type_valid = 1;
  req.call_type = static_cast<uint32_t>(call_type);
  qcmap_msgr_wwan_call_resp_msg_v01 resp = {};
  return kzr_qcmap_request(func, msg_id, &req, sizeof req, true, &resp, sizeof resp, failed,
                           qmi_err);
}

// Per address family: the call type to ask for, the failure format and the log lines for known
// states. statuses[i] belongs to texts[i], so the two arrays must be changed together and keep the
// same order.
struct WwanTexts {
  uint32_t call_type;
  const char* failed;
  int32_t statuses[4];
  const char* texts[4];
};
// The two families use separate status numbers, 1 to 6 here and 7 to 12 for IPv6, so a status from
// one table finds no text in the other.
const WwanTexts kV4Texts = {QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01,
                            "Can not get IPV4 WAN status  %d : %d",
                            {1, 3, 4, 6},
                            {" IPV4 WWAN is Connecting \n", " IPV4 WWAN is connected \n",
                             " IPV4 WWAN is Disconnecting \n", " IPV4 WWAN is Disconnected \n"}};
const WwanTexts kV6Texts = {QCMAP_MSGR_WWAN_CALL_TYPE_V6_V01,
                            "Can not get IPV6 WAN status %d : %d",
                            {7, 9, 10, 12},
                            {" IPV6 WWAN is Connecting \n", " IPV6 WWAN is connected \n",
                             " IPV6 WWAN is Disconnecting \n", " IPV6 WWAN is Disconnected \n"}};

// Does the send and the checks itself through kzr_qcmap_send, since it logs the transport result
// before judging it. The order of the checks matters: the transport result and the service's
// result come first, and the answer's status is looked at after both are good.
[[nodiscard]] int wwan_status(const char* func, const WwanTexts& t, int32_t* status,
                              int32_t* qmi_err) {
  qcmap_msgr_wwan_call_req_msg_v01 req = {};
  req.call_type_valid = 1;
  req.call_type = t.call_type;
  qcmap_msgr_wwan_call_resp_msg_v01 resp = {};
  KZR_QMI_DIAG("Entering function %s\n", func);
  int rc = kzr_qcmap_send(QMI_QCMAP_MSGR_WWAN_STATUS_REQ_V01, &req, sizeof req, true, &resp,
                          sizeof resp);
  KZR_QMI_DIAG("qmi_client_send_msg_sync(enable): error %d result %d", rc, resp.resp.result);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    // The log function is called directly so that the line carries func, the public operation's
    // name. The table's text is the format here and takes rc and the service's error.
    kzr_qmi_diag(func, __LINE__, t.failed, rc, resp.resp.error);
    if (qmi_err) *qmi_err = static_cast<int32_t>(resp.resp.error);
    return 0;
  }
  // An answer without a status counts as a failure, because the caller asked for nothing else.
  // Neither status nor qmi_err is written on this path.
  if (resp.conn_status_valid != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error: wan_status_resp.conn_status_valid !=1");
    return 0;
  }
  if (status) *status = static_cast<int32_t>(resp.conn_status);
  // Logging alone; the status has already been handed over. For IPv6 a status of 9 matches
  // statuses[1] and logs the connected text. A status outside the table, such as 8, logs nothing,
  // yet the caller still receives it and the operation returns 1.
  for (int i = 0; i < 4; i++) {
    if (t.statuses[i] == static_cast<int32_t>(resp.conn_status))
      kzr_qmi_diag(func, __LINE__, "%s", t.texts[i]);
  }
  return 1;
}

// mask picks which groups of fields the service is asked for, addresses and DNS servers. resp
// belongs to the caller and must arrive zeroed, so that the valid flags of fields left unfilled
// read as absent. Success means that the request worked, not that a given address is there; the
// callers test each valid flag.
[[nodiscard]] int network_config(const char* func, uint64_t mask,
                                 qcmap_msgr_get_wwan_config_resp_msg_v01* resp, int32_t* qmi_err) {
  qcmap_msgr_get_wwan_config_req_msg_v01 req = {};
  req.addr_type_op = mask;
  return kzr_qcmap_request(func, QMI_QCMAP_MSGR_GET_WWAN_CONFIG_REQ_V01, &req, sizeof req, true,
                           resp, sizeof *resp, "Can not get network configuration %d : %d",
                           qmi_err);
}

// Copies a full address or nothing. out may be null; otherwise it must have room for
// QCMAP_MSGR_IPV6_ADDR_LEN_V01 bytes. An absent address leaves the caller's bytes as they were.
void copy_v6(uint8_t valid, const uint8_t* value, uint8_t* out) {
  if (valid && out) std::memcpy(out, value, QCMAP_MSGR_IPV6_ADDR_LEN_V01);
}

}  // namespace

int kzr_qcmap_qmi_ConnectBackHaul(int32_t call_type, int32_t* qmi_err) {
  return wwan_call(__func__, QMI_QCMAP_MSGR_BRING_UP_WWAN_REQ_V01, call_type,
                   "Can not bring up wwan qcmap %d : %d", qmi_err);
}

int kzr_qcmap_qmi_DisconnectBackHaul(int32_t call_type, int32_t* qmi_err) {
  return wwan_call(__func__, QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_REQ_V01, call_type,
                   "Can not tear down wwan qcmap %d : %d", qmi_err);
}

int kzr_qcmap_qmi_GetV4WWANStatus(int32_t* status, int32_t* qmi_err) {
  return wwan_status(__func__, kV4Texts, status, qmi_err);
}

int kzr_qcmap_qmi_GetV6WWANStatus(int32_t* status, int32_t* qmi_err) {
  return wwan_status(__func__, kV6Texts, status, qmi_err);
}

int kzr_qcmap_qmi_GetIPv4NetworkConfiguration(uint32_t* addr, uint32_t* dns1, uint32_t* dns2,
                                              int32_t* qmi_err) {
  qcmap_msgr_get_wwan_config_resp_msg_v01 resp = {};
  if (!network_config(__func__, QCMAP_MSGR_MASK_V4_ADDR_V01 | QCMAP_MSGR_MASK_V4_DNS_ADDR_V01,
                      &resp, qmi_err)) {
    return 0;
  }
  // The three outputs are independent: with a primary DNS server but no secondary one, dns2 keeps
  // its old content and the result is still 1. Preset the outputs to tell the cases apart. The
  // values are passed on with no change of byte order.
  if (resp.v4_addr_valid && addr) *addr = resp.v4_addr;
  if (resp.v4_prim_dns_addr_valid && dns1) *dns1 = resp.v4_prim_dns_addr;
  if (resp.v4_sec_dns_addr_valid && dns2) *dns2 = resp.v4_sec_dns_addr;
  return 1;
}

int kzr_qcmap_qmi_GetIPv6NetworkConfiguration(uint8_t* addr, uint8_t* dns1, uint8_t* dns2,
                                              int32_t* qmi_err) {
  qcmap_msgr_get_wwan_config_resp_msg_v01 resp = {};
  if (!network_config(__func__, QCMAP_MSGR_MASK_V6_ADDR_V01 | QCMAP_MSGR_MASK_V6_DNS_ADDR_V01,
                      &resp, qmi_err)) {
    return 0;
  }
  copy_v6(resp.v6_addr_valid, resp.v6_addr, addr);
  copy_v6(resp.v6_prim_dns_addr_valid, resp.v6_prim_dns_addr, dns1);
  copy_v6(resp.v6_sec_dns_addr_valid, resp.v6_sec_dns_addr, dns2);
  return 1;
}

int kzr_qcmap_qmi_GetMobileAPStatus(int32_t* status, int32_t* qmi_err) {
  qcmap_msgr_mobile_ap_handle_req_msg_v01 req = {};
  qcmap_msgr_u32_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_MOBILE_AP_STATUS_REQ_V01, &req, sizeof req, true,
                         &resp, sizeof resp, "Can not get mobile ap status %d : %d", qmi_err)) {
    return 0;
  }
  // A missing status is still a success here and leaves status untouched, unlike in
  // GetStationModeStatus, which returns 0 for it.
  if (!resp.value_valid) return 1;
  if (resp.value == QCMAP_MSGR_MOBILE_AP_STATUS_CONNECTED_V01) {
    KZR_QMI_DIAG(" Mobile AP is Connected \n");
  } else if (resp.value == QCMAP_MSGR_MOBILE_AP_STATUS_DISCONNECTED_V01) {
    KZR_QMI_DIAG(" Mobile AP is Disconnected \n");
  }
  // A status that is neither of the two named above is not logged but is still returned to the
  // caller.
  if (status) *status = static_cast<int32_t>(resp.value);
  return 1;
}

int kzr_qcmap_qmi_GetStationModeStatus(int32_t* status, int32_t* qmi_err) {
  qcmap_msgr_u32_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_STATION_MODE_STATUS_REQ_V01, nullptr, 0,
                         false, &resp, sizeof resp, "Can not get station mode status %d : %d",
                         qmi_err)) {
    return 0;
  }
  // No status in the answer means failure, though the request itself went through; qmi_err gets no
  // value of its own for this case.
  if (!resp.value_valid) return 0;
  if (resp.value == 1) {
    KZR_QMI_DIAG(" Mobile AP Station Mode is Connected \n");
  } else if (resp.value == 2) {
    KZR_QMI_DIAG(" Mobile AP Station Mode is Disconnected \n");
  } else {
    // An unknown value is logged as invalid but not refused. A 5, for example, logs 0x5, is stored
    // in status and gives a result of 1, so callers must be ready for values other than 1 and 2.
    KZR_QMI_DIAG("Invalid station mode status returned: 0x%x \n", resp.value);
  }
  if (status) *status = static_cast<int32_t>(resp.value);
  return 1;
}

int kzr_qcmap_qmi_GetWWANStatistics(int32_t ip_family, qcmap_msgr_wwan_statistics_type_v01* stats,
                                    int32_t* qmi_err) {
  qcmap_msgr_handle_u32_req_msg_v01 req = {0, static_cast<uint32_t>(ip_family)};
  qcmap_msgr_get_wwan_stats_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_WWAN_STATS_REQ_V01, &req, sizeof req, true,
                         &resp, sizeof resp, "Can not get wwan stats %d : %d", qmi_err)) {
    return 0;
  }
  // The record is copied whole after a good answer, without a presence check at this level.
  if (stats) *stats = resp.wwan_stats;
  return 1;
}

int kzr_qcmap_qmi_ResetWWANStatistics(int32_t ip_family, int32_t* qmi_err) {
  return set_handle_u32(__func__, QMI_QCMAP_MSGR_RESET_WWAN_STATS_REQ_V01,
                        static_cast<uint32_t>(ip_family), "Can not reset wwan stats %d : %d",
                        qmi_err);
}

int kzr_qcmap_qmi_GetDataRate(qcmap_msgr_data_rate_v01* rate, int32_t* qmi_err) {
  qcmap_msgr_mobile_ap_handle_req_msg_v01 req = {};
  qcmap_msgr_get_data_rate_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_DATA_RATE_REQ_V01, &req, sizeof req, true,
                         &resp, sizeof resp, "Cannot get data rates %d : %d", qmi_err)) {
    return 0;
  }
  // A good answer without a rate returns 1 and leaves the caller's record as it was.
  if (resp.data_rate_valid && rate) *rate = resp.data_rate;
  return 1;
}

int kzr_qcmap_qmi_SetLANConfig(qcmap_msgr_lan_config_v01 config, int32_t* qmi_err) {
  static const qcmap_msgr_lan_config_v01 kZero = {};
  // An all-zero record means that there is nothing to change: it returns 1 without sending a
  // request and without touching qmi_err. The comparison covers every byte, padding included, so a
  // caller should zero its record before filling it. One non-zero byte is enough to send the whole
  // record, zero fields with it.
  if (std::memcmp(&config, &kZero, sizeof config) == 0) {
    KZR_QMI_DIAG("LAN Config- No modification needed");
    return 1;
  }
  qcmap_msgr_set_lan_config_req_msg_v01 req = {};
  req.lan_config_valid = 1;
  req.lan_config = config;
  qmi_resp_only_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_SET_LAN_CONFIG_REQ_V01, &req, sizeof req, false,
                         &resp, sizeof resp, "Can not set LAN config %d : %d", qmi_err)) {
    return 0;
  }
  KZR_QMI_DIAG("LAN Config Set succeeded...");
  return 1;
}

int kzr_qcmap_qmi_GetLANConfig(qcmap_msgr_lan_config_v01* config, int32_t* qmi_err) {
  qcmap_msgr_get_lan_config_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_LAN_CONFIG_REQ_V01, nullptr, 0, false, &resp,
                         sizeof resp, "Can not get LAN config %d : %d", qmi_err)) {
    return 0;
  }
  // When the service sends no configuration the result is still 1 and config keeps its old
  // content.
  if (resp.lan_config_valid && config) *config = resp.lan_config;
  return 1;
}

int kzr_qcmap_qmi_SetGatewayUrl(const char* url, uint32_t len, int32_t* qmi_err) {
  // Checked before the copy below, because len comes from the caller and the request's array is
  // fixed. A length equal to the limit passes. The refusal happens before any request is sent and
  // reports kInvalidArg.
  if (len > QCMAP_MSGR_MAX_GATEWAY_URL_V01) {
    KZR_QMI_DIAG("Invalid parameter passed ");
    if (qmi_err) *qmi_err = kInvalidArg;
    return 0;
  }
  qcmap_msgr_set_gateway_url_req_msg_v01 req = {};
  // The URL travels as a length and that many bytes. It is not cut at a terminator, so len must
  // not count one unless it is meant to be sent.
  req.gateway_url_len = len;
  if (url && len) std::memcpy(req.gateway_url, url, len);
  qmi_resp_only_msg_v01 resp = {};
  int ok = kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_SET_GATEWAY_URL_REQ_V01, &req, sizeof req,
                             true, &resp, sizeof resp, "Can not set gateway url %d : %d", qmi_err);
  // Logged after both success and failure. The error printed is just 0 or -1 taken from ok, not
  // the transport's own code.
  KZR_QMI_DIAG("qmi_client_send_msg_sync(SetGatewayUrl): error %d result %d", ok ? 0 : -1,
               resp.resp.result);
  return ok;
}

int kzr_qcmap_qmi_GetConnectedDevicesInfo(qcmap_msgr_connected_device_info_v01* devices,
                                          int32_t* count, int32_t* qmi_err) {
  // 6 KB: off the module thread's stack.
  auto* resp = new qcmap_msgr_get_connected_devices_info_resp_msg_v01();
  qcmap_msgr_mobile_ap_handle_req_msg_v01 req = {};
  int ok = kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_CONNECTED_DEVICES_INFO_REQ_V01, &req,
                             sizeof req, true, resp, sizeof *resp,
                             "Cannot get Connected Devices info %d : %d", qmi_err);
  // From here on failures clear ok instead of returning, so that the heap record is always
  // released at the end. An answer without a device list gives 0 and leaves count and devices
  // unwritten. A list that is present but empty gives 1 with a count of 0.
  if (ok && resp->connected_devices_info_valid != 1) {
    KZR_QMI_DIAG("\nNo Connected Devices found");
    ok = 0;
  }
  if (ok) {
    uint32_t n = resp->connected_devices_info_len;
    KZR_QMI_DIAG("\nNum of Connected Devices Entries: %d", n);
    // An overlong length is cut to the limit, so the copy below stays inside the answer's array.
    // The static NAT list handles the same case differently and refuses it.
    if (n > QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01) {
      KZR_QMI_DIAG(
          "\nNum Connected Devices > QCMAP_MSGR_MAX_CONNECTED_DEVICESWill be displaying max %d "
          "connected devices info",
          QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01);
      n = QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01;
    }
    // The count says how many entries were written: never more than the array holds.
    if (count) *count = static_cast<int32_t>(n);
    // devices may be null when just the count is wanted. Otherwise it needs room for the full
    // limit, since the caller can't know n beforehand.
    if (devices && n) std::memcpy(devices, resp->connected_devices_info, n * sizeof *devices);
    KZR_QMI_DIAG("Get Connected Devices Info Succeeded...");
  }
  delete resp;
  return ok;
}

int kzr_qcmap_qmi_ActivateLAN(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_ACTIVATE_LAN_REQ_V01, 4, "Can not activate LAN %d : %d"};
  return simple(__func__, s, qmi_err);
}

// The length of 8, against 4 for activating, sends the zeroed optional field after the handle,
// which marks it as absent. Disabling uses the same form.
int kzr_qcmap_qmi_EnableWLAN(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_ENABLE_WLAN_REQ_V01, 8, "Can not enable wlan %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_DisableWLAN(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_DISABLE_WLAN_REQ_V01, 8, "Can not disable wlan %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_ActivateWLAN(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_ACTIVATE_WLAN_REQ_V01, 4,
                           "Can not activate WLAN %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_ActivateHostapdConfig(int32_t ap_type, int32_t action, int32_t* qmi_err) {
  qcmap_msgr_activate_hostapd_config_req_msg_v01 req = {};
  // Both fields are optional in the request and both are always marked present, so a zero ap_type
  // or action is sent as a real value.
  req.ap_type_valid = req.action_type_valid = 1;
  req.ap_type = ap_type;
  req.action_type = action;
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_ACTIVATE_HOSTAPD_CONFIG_REQ_V01, &req,
                           sizeof req, true, &resp, sizeof resp,
                           "Can not activate hostapd config %d : %d", qmi_err);
}

// The mode is always sent, while the guest profile and the station settings are left out when the
// caller passes their unset forms. Leaving a field out is different from sending zero: a
// guest_profile of 0 goes out marked present.
int kzr_qcmap_qmi_SetWLANConfig(int32_t wlan_mode, int32_t guest_profile,
                                qcmap_msgr_station_mode_config_v01 station, int32_t* qmi_err) {
  // The marker for no guest profile is one above the lowest int32 value. The match is exact, so
  // -2147483648 would be sent as a profile. Callers must pass this same number to leave the field
  // out.
  constexpr int32_t kGuestProfileUnset = -2147483647;
  static const qcmap_msgr_station_mode_config_v01 kZero = {};
  qcmap_msgr_set_wlan_config_req_msg_v01 req = {};
  req.wlan_mode_valid = 1;
  req.wlan_mode = wlan_mode;
  if (guest_profile != kGuestProfileUnset) {
    req.guest_ap_access_profile_valid = 1;
    req.guest_ap_access_profile = guest_profile;
  }
  // An all-zero station record stands for no station settings. Padding bytes take part in the
  // comparison, so the caller's record should start zeroed.
  if (std::memcmp(&station, &kZero, sizeof station) != 0) {
    req.station_mode_config_valid = 1;
    req.station_mode_config = station;
  }
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_SET_WLAN_CONFIG_REQ_V01, &req, sizeof req, true,
                           &resp, sizeof resp, "Can not set wlan config %d : %d", qmi_err);
}

int kzr_qcmap_qmi_GetWLANStatus(int32_t* wlan_mode, int32_t* qmi_err) {
  return get_u32(__func__, QMI_QCMAP_MSGR_GET_WLAN_STATUS_REQ_V01, true,
                 "Can not get wlan status %d : %d", true, wlan_mode, qmi_err);
}

int kzr_qcmap_qmi_GetWLANConfig(int32_t* wlan_mode, int32_t* guest_profile,
                                qcmap_msgr_station_mode_config_v01* station, int32_t* qmi_err) {
  qcmap_msgr_get_wlan_config_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_WLAN_CONFIG_REQ_V01, nullptr, 0, false, &resp,
                         sizeof resp, "Can not get wlan config %d : %d", qmi_err)) {
    return 0;
  }
  // Each output is written when its field is present and its pointer is not null. The result is 1
  // even if none of them was, so a caller that must know presets its variables.
  if (resp.wlan_mode_valid && wlan_mode) *wlan_mode = resp.wlan_mode;
  if (resp.guest_ap_access_profile_valid && guest_profile) {
    *guest_profile = resp.guest_ap_access_profile;
  }
  if (resp.station_mode_config_valid && station) *station = resp.station_mode_config;
  return 1;
}

int kzr_qcmap_qmi_EnableIPV4(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_ENABLE_IPV4_REQ_V01, 4, "Can not enable ipv4 %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_DisableIPV4(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_DISABLE_IPV4_REQ_V01, 4, "Can not disable ipv4 %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_EnableIPV6(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_ENABLE_IPV6_REQ_V01, 4, "Can not enable ipv6 %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_DisableIPV6(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_DISABLE_IPV6_REQ_V01, 4, "Can not disable ipv6 %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_SetFirewall(uint8_t enabled, uint8_t pkts_allowed, int32_t* qmi_err) {
  KZR_QMI_DIAG("\n firewall_enabled =%d pkts_allowed =%d ", enabled, pkts_allowed);
  qcmap_msgr_set_firewall_config_req_msg_v01 req = {};
  req.firewall_enabled = enabled;
  // The packet rule is sent just with an enabled firewall. With enabled 0 the given pkts_allowed
  // appears in the log above but its valid flag stays 0. With enabled 1 and pkts_allowed 0, the 0
  // is sent as present.
  if (enabled) {
    req.pkts_allowed_valid = 1;
    req.pkts_allowed = pkts_allowed;
  }
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_SET_FIREWALL_CONFIG_REQ_V01, &req, sizeof req,
                           true, &resp, sizeof resp, "Can not set firewall config %d : %d",
                           qmi_err);
}

// The address goes out as given, with no check and no change of byte order.
int kzr_qcmap_qmi_AddDMZ(uint32_t addr, int32_t* qmi_err) {
  return set_handle_u32(__func__, QMI_QCMAP_MSGR_SET_DMZ_REQ_V01, addr, "Can not add DMZ %d : %d",
                        qmi_err);
}

// The request holds the handle alone and names no address, so the caller does not need to remember
// what AddDMZ was given.
int kzr_qcmap_qmi_DeleteDMZ(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_DELETE_DMZ_REQ_V01, 4, "Can not delete DMZ %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_SetNatType(int32_t nat_type, int32_t* qmi_err) {
  return set_handle_u32(__func__, QMI_QCMAP_MSGR_SET_NAT_TYPE_REQ_V01,
                        static_cast<uint32_t>(nat_type), "Can not set NAT type %d : %d", qmi_err);
}

// An answer without a type returns 1 and leaves nat_type alone. The cast back to signed undoes the
// one in SetNatType.
int kzr_qcmap_qmi_GetNatType(int32_t* nat_type, int32_t* qmi_err) {
  return get_u32(__func__, QMI_QCMAP_MSGR_GET_NAT_TYPE_REQ_V01, true,
                 "Can not get NAT type %d : %d", true, nat_type, qmi_err);
}

int kzr_qcmap_qmi_AddStaticNatEntry(const qcmap_msgr_snat_entry_config_v01* entry,
                                    int32_t* qmi_err) {
  // A null entry ends with 0 before anything is sent, and qmi_err is not written.
  if (!entry) return 0;
  qcmap_msgr_snat_entry_req_msg_v01 req = {0, *entry};
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_ADD_STATIC_NAT_ENTRY_REQ_V01, &req, sizeof req,
                           true, &resp, sizeof resp, "Can not add SNAT entry %d : %d", qmi_err);
}

int kzr_qcmap_qmi_DeleteStaticNatEntry(const qcmap_msgr_snat_entry_config_v01* entry,
                                       int32_t* qmi_err) {
  if (!entry) return 0;
  // Deletion sends the complete entry in the same record as adding, with no index or id, so the
  // caller has to supply the full description of the entry.
  qcmap_msgr_snat_entry_req_msg_v01 req = {0, *entry};
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_DELETE_STATIC_NAT_ENTRY_REQ_V01, &req,
                           sizeof req, true, &resp, sizeof resp,
                           "Can not delete SNAT entry %d : %d", qmi_err);
}

int kzr_qcmap_qmi_GetStaticNatConfig(qcmap_msgr_snat_entry_config_v01* entries, int32_t* count,
                                     int32_t* qmi_err) {
  qcmap_msgr_mobile_ap_handle_req_msg_v01 req = {};
  qcmap_msgr_get_static_nat_entries_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_STATIC_NAT_ENTRIES_REQ_V01, &req, sizeof req,
                         true, &resp, sizeof resp, "Can not get SNAT entries %d : %d", qmi_err)) {
    return 0;
  }
  // No list in the answer returns 0, with count and qmi_err not written here. A list that is
  // present with length 0 passes on to the end and returns 1 with a count of 0.
  if (resp.snat_config_valid != 1) {
    KZR_QMI_DIAG("\nNo SNAT entries configured");
    return 0;
  }
  uint32_t n = resp.snat_config_len;
  KZR_QMI_DIAG("\nNum SNAT entries confged: %d", n);
  if (n > QCMAP_MSGR_MAX_SNAT_ENTRIES_V01) {
    // The answer holds fewer entries than it claims: refused as an error, nothing copied.
    KZR_QMI_DIAG("\nNum SNAT entries confged > QCMAP_MSGR_MAX_SNAT_ENTRIES_V01");
    // The service reported success, so the error code for a list that is too long has to be
    // supplied here.
    if (qmi_err) *qmi_err = kInvalidArg;
    return 0;
  }
  // count is written even if entries is null, so the number can be read alone. It is set after the
  // length check, so it never exceeds the limit.
  if (count) *count = static_cast<int32_t>(n);
  if (entries && n) std::memcpy(entries, resp.snat_config, n * sizeof *entries);
  KZR_QMI_DIAG("Get SNAT Entries Succeeded...");
  return 1;
}

int kzr_qcmap_qmi_SetRoaming(uint8_t allowed, int32_t* qmi_err) {
  return set_flag(__func__, QMI_QCMAP_MSGR_SET_ROAMING_REQ_V01, allowed,
                  "Can not set roaming %d : %d", qmi_err);
}

// Present-only reading: if the service leaves the flag out, allowed keeps the caller's value and
// the result is 1.
int kzr_qcmap_qmi_GetRoaming(uint8_t* allowed, int32_t* qmi_err) {
  return get_flag(__func__, QMI_QCMAP_MSGR_GET_ROAMING_REQ_V01, true, "Can not get roaming %d : %d",
                  allowed, qmi_err);
}

int kzr_qcmap_qmi_SetAutoconnect(uint8_t enabled, int32_t* qmi_err) {
  return set_flag(__func__, QMI_QCMAP_MSGR_SET_AUTO_CONNECT_REQ_V01, enabled,
                  "Can not set auto connect %d : %d", qmi_err);
}

// Unlike GetRoaming this copies the flag without asking whether it is present, so a flag the
// service left out arrives as 0 from the zeroed answer.
int kzr_qcmap_qmi_GetAutoconnect(uint8_t* enabled, int32_t* qmi_err) {
  return get_flag(__func__, QMI_QCMAP_MSGR_GET_AUTO_CONNECT_REQ_V01, false,
                  "Can not get auto connect %d : %d", enabled, qmi_err);
}

// A length of 0 means no request record and no handle. The DLNA and UPnP switches both work this
// way, as do their status reads through get_u32.
int kzr_qcmap_qmi_EnableDLNA(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_ENABLE_DLNA_REQ_V01, 0, "Can not enable DLNA %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_DisableDLNA(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_DISABLE_DLNA_REQ_V01, 0, "Can not disable DLNA %d : %d"};
  return simple(__func__, s, qmi_err);
}

// The status is copied without the presence test, so on success a non-null status is always
// written.
int kzr_qcmap_qmi_GetDLNAStatus(int32_t* status, int32_t* qmi_err) {
  return get_u32(__func__, QMI_QCMAP_MSGR_GET_DLNA_STATUS_REQ_V01, false,
                 "Can not get DLNA status %d : %d", false, status, qmi_err);
}

int kzr_qcmap_qmi_SetDLNAMediaDir(const char* dir, int32_t* qmi_err) {
  if (!dir) return 0;
  qcmap_msgr_set_dlna_media_dir_req_msg_v01 req = {};
  // The array size bounds the search for the terminator, so a longer path is cut to what the array
  // holds. A path that fills the array goes out without a terminator; media_dir_len tells its
  // length.
  size_t len = strnlen(dir, sizeof req.media_dir);
  req.media_dir_len = static_cast<uint32_t>(len);
  std::memcpy(req.media_dir, dir, len);
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_SET_DLNA_MEDIA_DIR_REQ_V01, &req, sizeof req,
                           false, &resp, sizeof resp, "Can not set DLNA media dir %d : %d",
                           qmi_err);
}

int kzr_qcmap_qmi_GetDLNAMediaDir(char* dir, int32_t* qmi_err) {
  qcmap_msgr_get_dlna_media_dir_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_DLNA_MEDIA_DIR_REQ_V01, nullptr, 0, false,
                         &resp, sizeof resp, "Can not get DLNA media dir %d : %d", qmi_err)) {
    return 0;
  }
  // Copies the whole fixed array and not just the used length, so dir must have the full size
  // given in the header even for a short path. The answer's length is not passed on.
  if (dir) std::memcpy(dir, resp.media_dir, sizeof resp.media_dir);
  return 1;
}

int kzr_qcmap_qmi_SetDLNANotifyInterval(int32_t interval, int32_t* qmi_err) {
  // The leading 1 marks the interval as present and is not a handle, which is why the handle
  // argument below is false.
  qcmap_msgr_set_dlna_notify_interval_req_msg_v01 req = {1, static_cast<uint32_t>(interval)};
  qmi_resp_only_msg_v01 resp = {};
  return kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_SET_DLNA_NOTIFY_INTERVAL_REQ_V01, &req,
                           sizeof req, false, &resp, sizeof resp,
                           "Can not set DLNA notify interval %d : %d", qmi_err);
}

int kzr_qcmap_qmi_GetDLNANotifyInterval(int32_t* interval, int32_t* qmi_err) {
  qcmap_msgr_u32_resp_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_GET_DLNA_NOTIFY_INTERVAL_REQ_V01, nullptr, 0,
                         false, &resp, sizeof resp, "Can not get DLNA notify interval %d : %d",
                         qmi_err)) {
    return 0;
  }
  // Written out instead of using get_u32, because here a missing interval is a failure with an
  // error code of its own, and get_u32 would return 1 for it.
  if (!resp.value_valid) {
    if (qmi_err) *qmi_err = kInvalidArg;
    return 0;
  }
  if (interval) *interval = static_cast<int32_t>(resp.value);
  return 1;
}

int kzr_qcmap_qmi_EnableUPNP(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_ENABLE_UPNP_REQ_V01, 0, "Can not enable UPnP %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_DisableUPNP(int32_t* qmi_err) {
  static const Simple s = {QMI_QCMAP_MSGR_DISABLE_UPNP_REQ_V01, 0, "Can not disable UPnP %d : %d"};
  return simple(__func__, s, qmi_err);
}

int kzr_qcmap_qmi_GetUPNPStatus(int32_t* status, int32_t* qmi_err) {
  return get_u32(__func__, QMI_QCMAP_MSGR_GET_UPNP_STATUS_REQ_V01, false,
                 "Can not get UPnP status %d : %d", false, status, qmi_err);
}
