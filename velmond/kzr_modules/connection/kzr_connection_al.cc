// The module's adapter to the mobile-AP client: back-haul up and down per family, the WWAN
// configuration and status, the mobile AP's state and restart, the end-reason tests, and the
// fan-out of the service's indications to the module's callbacks.
#include <iterator>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection.h"

namespace {

// Requests go out through the client's kzr_qcmap_qmi functions, where a nonzero answer mostly
// means success, and come back as this module's 0 or error codes. Indications travel the other
// way: kzr_qcmap_ind_cb turns the raw status into a per-family record and hands it to the
// registered callbacks. Both directions share kzr_qcmap_status_to_wwan_status, so a queried status
// and an indicated one read alike. Registration has to be finished before the client starts,
// because the callback lists are walked without a lock.
constexpr int32_t kQmiErrInvalidHandle = 9;
constexpr int32_t kMobileApConnected = 1;
constexpr uint32_t kMsgBringUpInd = 0x22;
constexpr uint32_t kMsgTearDownInd = 0x23;
constexpr uint32_t kMsgWwanStatusInd = 0x25;
constexpr uint32_t kMsgMobileApStatusInd = 0x29;

// The service's WWAN statuses 1 to 12: IPv4 then IPv6, each connecting, connecting failed,
// connected, disconnecting, disconnecting failed, disconnected. A failed connect is down, a
// failed disconnect still up. Connecting is connecting for both families: reading IPv4's as
// disconnected would knock a call that is coming up back to 0 and start a second bring-up.
constexpr kzr_wwan_status kStatusMap[6] = {E_WWAN_CONNECTING, E_WWAN_DISCONNECTED,
                                           E_WWAN_CONNECTED,  E_WWAN_DISCONNECTING,
                                           E_WWAN_CONNECTED,  E_WWAN_DISCONNECTED};

// Filled at early init, before the client starts; read without a lock afterwards.
kzr_wwan_status_cb g_wwan_cbs[KZR_CONN_CB_SLOTS];
kzr_mobile_ap_status_cb g_ap_cbs[KZR_CONN_CB_SLOTS];

// Takes the first empty slot, so the lists fill from the front without gaps. Duplicates are not
// looked for: a callback registered twice is called twice.
template <typename F>
[[nodiscard]] int add_cb(F (&slots)[KZR_CONN_CB_SLOTS], F cb, const char* list) {
  for (F& slot : slots) {
    if (!slot) {
      slot = cb;
      return 0;
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s callback list full, callback not registered", list);
  return -1;
}

// The call's service numbering of a family: IP type 0 is call type 1, IP type 2 call type 2.
[[nodiscard]] int backhaul(int32_t ip_type, int (*request)(int32_t, int32_t*), const char* fail_fmt,
                           const char* handle_fmt) {
  // IPv4v6 is refused here too, before a request is made; kzr_oem_bringup_call and
  // kzr_oem_teardown_call therefore handle a dual call as one request per family.
  if (ip_type != KZR_CONN_IP_V4 && ip_type != KZR_CONN_IP_V6) return KZR_BACKHAUL_BAD_IP_TYPE;
  int32_t qmi_err = 0;
  if (request(ip_type == KZR_CONN_IP_V4 ? 1 : 2, &qmi_err)) return KZR_BACKHAUL_OK;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, fail_fmt, ip_type, qmi_err);
  // A stale handle has its own code because the callers answer it by restarting the mobile AP,
  // while other failures are only reported.
  if (qmi_err != kQmiErrInvalidHandle) return KZR_BACKHAUL_FAILED;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, handle_fmt, qmi_err);
  return KZR_BACKHAUL_INVALID_HANDLE;
}

[[nodiscard]] int wwan_status(int (*query)(int32_t*, int32_t*), kzr_wwan_status* status) {
  int32_t raw = 0, qmi_err = 0;
  if (!query(&raw, &qmi_err)) return -1;
  bool v6;
  // The family flag is dropped, since the caller already chose the family by the query it passed.
  // On a failure *status is not written by the translation.
  if (!kzr_qcmap_status_to_wwan_status(raw, &v6, status)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "unknown WWAN status %d", raw);
    return -1;
  }
  return 0;
}

// IPv4v6 is judged by the IPv4 reason. The result refers to one of the arguments, so it must not
// outlive them.
const kzr_conn_end_reason& chosen(int32_t ip_type, const kzr_conn_end_reason& v4,
                                  const kzr_conn_end_reason& v6) {
  return ip_type == KZR_CONN_IP_V6 ? v6 : v4;
}

}  // namespace

bool kzr_qcmap_status_to_wwan_status(int32_t qcmap_status, bool* v6, kzr_wwan_status* out) {
  // The range test must come before the table lookup: status 0 would give index -1. Status 8, for
  // example, is IPv6 and (8 - 1) % 6 = 1, a failed connect, so it reads as disconnected. On false
  // neither output is written.
  if (qcmap_status < 1 || qcmap_status > 12) return false;
  *v6 = qcmap_status > 6;
  *out = kStatusMap[(qcmap_status - 1) % 6];
  return true;
}

int kzr_get_ip_v4_nw_info(uint32_t* addr, uint32_t* dns1, uint32_t* dns2) {
  int32_t qmi_err = 0;
  if (kzr_qcmap_qmi_GetIPv4NetworkConfiguration(addr, dns1, dns2, &qmi_err)) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_get_IPv4_address failed, qmi_err_num:%d", qmi_err);
  return -1;
}

int kzr_get_ip_v6_nw_info(uint8_t* addr, uint8_t* dns1, uint8_t* dns2) {
  int32_t qmi_err = 0;
  if (kzr_qcmap_qmi_GetIPv6NetworkConfiguration(addr, dns1, dns2, &qmi_err)) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_get_IPv6_address failed, qmi_err_num:%d", qmi_err);
  return -1;
}

int kzr_connect_back_haul(int32_t ip_type) {
  return backhaul(ip_type, kzr_qcmap_qmi_ConnectBackHaul,
                  "bringup call, connecting iptype(%d) fail, qmi_error:%d",
                  "bringup call, connecting fail, error:%d");
}

int kzr_disconnect_back_haul(int32_t ip_type) {
  return backhaul(ip_type, kzr_qcmap_qmi_DisconnectBackHaul,
                  "tear down call, connecting iptype(%d) fail, qmi_error:%d",
                  "tear down call, connecting fail, error:%d");
}

void kzr_oem_connection_reenable_mobile_ap() {
  // The old client is released first so that the init starts a fresh one. A failed init is logged
  // and the enable request is still made; the caller gets no result and has to wait for the mobile
  // AP's up report.
  kzr_qcmap_qmi_Release();
  if (kzr_qcmap_qmi_Init() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create qcmap qmi fail");
  int32_t qmi_err = 0;
  if (!kzr_qcmap_qmi_EnableMobileAP(&qmi_err))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "enable mobile AP fail qmi_err_num: %d", qmi_err);
}

void kzr_oem_connection_disable_mobile_ap() {
  // The request is made before the release, while the client is still there to carry it; the
  // release follows whatever the answer was.
  int32_t qmi_err = 0;
  if (!kzr_qcmap_qmi_DisableMobileAP(&qmi_err))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "disable mobile AP fail qmi_err_num: %d", qmi_err);
  kzr_qcmap_qmi_Release();
}

int kzr_judge_mobile_ap_ready() {
  int32_t status = 0, qmi_err = 0;
  // A failed query counts as not ready, the same as a status other than 1.
  return kzr_qcmap_qmi_GetMobileAPStatus(&status, &qmi_err) && status == kMobileApConnected;
}

int kzr_get_v4_wwan_status(kzr_wwan_status* status) {
  return wwan_status(kzr_qcmap_qmi_GetV4WWANStatus, status);
}

int kzr_get_v6_wwan_status(kzr_wwan_status* status) {
  return wwan_status(kzr_qcmap_qmi_GetV6WWANStatus, status);
}

int kzr_oem_connection_in_call_end_reason_blacklist(int32_t ip_type, kzr_conn_end_reason v4,
                                                    kzr_conn_end_reason v6) {
  const kzr_conn_end_reason& r = chosen(ip_type, v4, v6);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "call_end_type = %d, wwan_call_end_reason_code = %d",
              r.call_end_type, r.wwan_call_end_reason_code);
  int32_t code = r.wwan_call_end_reason_code;
  bool gsm_cause = r.call_end_type == 6;
  // Codes 33 and 2500 count whatever the call end type, code 27 only with type 6. Type 6 with code
  // 27 gives 1; type 3 with code 27 gives 0.
  if (code == 33 || code == 2500 || (code == 27 && gsm_cause)) return 1;
  // Applies to an IPv6-only call; for IPv4v6 the same code 50 does not block another attempt.
  if (ip_type == KZR_CONN_IP_V6 && gsm_cause && code == 50) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Only ipv4 allowed,but connect type is ipv6 only!");
    return 1;
  }
  return 0;
}

int kzr_oem_connection_is_profile_error(int32_t ip_type, kzr_conn_end_reason v4,
                                        kzr_conn_end_reason v6) {
  // These codes are matched without looking at the call end type, unlike the test above.
  constexpr int32_t kProfileCodes[] = {27, 28, 29, 33, 1037};
  int32_t code = chosen(ip_type, v4, v6).wwan_call_end_reason_code;
  for (int32_t c : kProfileCodes) {
    if (c == code) return 1;
  }
  return 0;
}

int kzr_oem_connection_is_requested_end(int32_t code) { return code == 2000; }

int kzr_register_wwan_status_cb(kzr_wwan_status_cb cb) { return add_cb(g_wwan_cbs, cb, "WWAN"); }

int kzr_register_mobile_ap_status_cb(kzr_mobile_ap_status_cb cb) {
  return add_cb(g_ap_cbs, cb, "mobile AP");
}

void kzr_oem_connection_qcmap_cb_init() {
  // A full list is logged where it is found; the module then hears no status of that kind.
  if (kzr_register_wwan_status_cb(kzr_conn_status_ext_ind_cb) != 0 ||
      kzr_register_mobile_ap_status_cb(kzr_mobile_ap_status_ext_ind_cb) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the modem's status callbacks not all registered");
}

void kzr_qcmap_ind_cb(uint32_t msg_id, kzr_qcmap_ind_data* ind) {
  if (!ind) return;
  if (msg_id == kMsgBringUpInd || msg_id == kMsgTearDownInd || msg_id == kMsgWwanStatusInd) {
    // An indication speaks for one family, so the other keeps KZR_CONN_NO_STATUS. With an unknown
    // status both keep it, and the record is still delivered because it may carry an end reason.
    kzr_conn_wwan_status_ind_data rec = {KZR_CONN_NO_STATUS, KZR_CONN_NO_STATUS,
                                         ind->call_end_reason_valid, 0, 0};
    bool v6;
    kzr_wwan_status s;
    if (kzr_qcmap_status_to_wwan_status(ind->wwan_status, &v6, &s))
      (v6 ? rec.v6_conn_status : rec.v4_conn_status) = s;
    // Without a valid end reason the type and code stay 0, so nothing undefined is passed on.
    if (rec.is_end_reason_valid) {
      rec.call_end_type = ind->call_end_type;
      rec.wwan_call_end_reason_code = ind->wwan_call_end_reason_code;
    }
    for (kzr_wwan_status_cb cb : g_wwan_cbs) {
      // The first empty slot ends the list, which relies on the slots being filled in order. The
      // record lives on this stack, so a callback that needs it later must copy it.
      if (!cb) break;
      cb(&rec);
    }
  } else if (msg_id == kMsgMobileApStatusInd) {
    // For this message the wwan_status field carries the mobile AP's state; a value other than 1
    // is reported as down.
    uint8_t up = ind->wwan_status == kMobileApConnected ? 1 : 0;
    for (kzr_mobile_ap_status_cb cb : g_ap_cbs) {
      if (!cb) break;
      cb(up);
    }
  }
}
