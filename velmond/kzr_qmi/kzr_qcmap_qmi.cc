/*
 * Keeps one QMI client for the QCMAP service, sends its requests and passes on its indications.
 * Init has to come first, as it creates the client handle; enabling then yields the mobile AP
 * handle that later requests carry and registers for status indications. Requests go through
 * kzr_qcmap_send, which blocks under a shared lock, while indications arrive in a callback that
 * decodes them, logs them and hands some to a receiver. The request functions return 1 for success
 * and 0 for failure, unlike Init, which returns 0 or -1.
 */
#include "kzr_qmi/kzr_qcmap_qmi.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_qmi/kzr_qcmap_qmi_send.h"
#include "kzr_qmi/kzr_qmi_common.h"

qmi_client_type kzr_qcmap_client_handle = nullptr;
// Zero means no session. It is atomic because the indication path reads it without taking the
// client lock.
std::atomic<uint32_t> kzr_mobile_ap_handle{0};
std::atomic<uint8_t> kzr_qcmap_enabled{0};

namespace {

// A request may hold the shared lock for this long, 90 seconds, and a release or a new start has
// to wait for it.
constexpr uint32_t kTimeoutMs = 90000;

// Requests hold it shared while they use the client handle; a release or a start holds it alone.
std::shared_mutex& g_client_lock = *new std::shared_mutex;
std::atomic<kzr_qcmap_ind_receiver> g_receiver{nullptr};

// The size is that of the message's own decoded structure, and forwarded tells whether the
// receiver gets it or it is only logged.
struct IndKind {
  uint16_t msg_id;
  uint32_t size;
  bool forwarded;
};
// An indication has to be listed here to be decoded at all; others are dropped. Station mode
// changes are logged but never reach the receiver.
const IndKind kInds[] = {
    {QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01, sizeof(qcmap_msgr_wwan_ind_msg_v01), true},
    {QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_IND_V01, sizeof(qcmap_msgr_wwan_ind_msg_v01), true},
    {QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01, sizeof(qcmap_msgr_wwan_ind_msg_v01), true},
    {QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_V01, sizeof(qcmap_msgr_status_ind_msg_v01), true},
    {QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_V01, sizeof(qcmap_msgr_status_ind_msg_v01), false},
};

// What each status of each indication is logged as; the call-end type and code follow.
struct StatusText {
  uint16_t msg_id;
  int32_t status;
  const char* text;
};
constexpr const char* kEnd = "...WAN CallendType=%d CallendCode=%d";
// The texts serve as printf formats, so a row may hold at most one %s, which takes the call-end
// details, and no other conversion.
const StatusText kStatusTexts[] = {
    {0x22, 3, "IPV4 WWAN Connected"},
    {0x22, 2, "IPV4 WWAN Connecting Failed%s"},
    {0x22, 9, "IPV6 WWAN Connected"},
    {0x22, 8, "IPV6 WWAN Connecting Failed%s"},
    {0x23, 6, "IPV4 WWAN Disconnected%s"},
    {0x23, 5, "IPV4 WWAN Disconnecting Failed%s"},
    {0x23, 12, "IPV6 WWAN Disconnected%s"},
    {0x23, 11, "IPV6 WWAN Disconnecting Failed%s"},
    {0x25, 3, "IPV4 WWAN Connected..."},
    {0x25, 2, "IPV4 WWAN Connecting Failed%s"},
    {0x25, 6, "IPV4 WWAN Disconnected%s"},
    {0x25, 5, "IPV4 WWAN Disconnecting Failed%s"},
    {0x25, 9, "IPV6 WWAN Connected..."},
    {0x25, 8, "IPV6 WWAN Connecting Failed%s"},
    {0x25, 12, "IPV6 WWAN Disconnected%s"},
    {0x25, 11, "IPV6 WWAN Disconnecting Failed%s"},
    {0x29, 1, "Mobile AP Connected..."},
    {0x29, 2, "Mobile AP Disconnected..."},
    {0x5E, 1, "Mobile AP Station mode Connected..."},
    {0x5E, 2, "Mobile AP Station mode Disconnected..."},
};

// The status of every kind is read through wwan_status, including that of the mobile AP and
// station mode messages. A status without a row is not logged.
void log_status(uint16_t msg_id, const kzr_qcmap_ind_data& d) {
  // The results of a bring-up or tear-down are logged only for this client's session.
  bool own = d.mobile_ap_handle == kzr_mobile_ap_handle.load();
  if ((msg_id == QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01 ||
       msg_id == QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_IND_V01) &&
      !own) {
    return;
  }
  for (const StatusText& t : kStatusTexts) {
    if (t.msg_id != msg_id || t.status != d.wwan_status) continue;
    // For a text without %s this stays empty; it is still passed to snprintf below, which ignores
    // surplus arguments.
    char end[96] = "";
    if (std::strstr(t.text, "%s")) {
      snprintf(end, sizeof end, kEnd, d.call_end_type, d.wwan_call_end_reason_code);
    }
    char line[160];
    snprintf(line, sizeof line, t.text, end);
    KZR_QMI_DIAG("qcmap_msgr_qmi_qcmap_ind: %s", line);
  }
}

void log_list(int rc, unsigned) { KZR_QMI_DIAG("#kzr_qmi# qmi_client_get_service_list: %d", rc); }

// The three status registrations enable asks for, in this order.
struct Registration {
  // The failed text is a format that takes two integers, the send result and the service's error.
  uint16_t msg_id;
  const char* failed;
  const char* done;
};
const Registration kRegistrations[] = {
    {QMI_QCMAP_MSGR_WWAN_STATUS_IND_REG_REQ_V01, "Can not register for wwan status %d : %d",
     "Registered for wwan status"},
    {QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_REG_REQ_V01,
     "Can not register for mobile ap status %d : %d", "Registered for mobile ap status"},
    {QMI_QCMAP_MSGR_STATION_MODE_STATUS_IND_REG_REQ_V01,
     "Can not register for station mode indications %d : %d", "Registered for station mode status"},
};

}  // namespace

// With with_handle set, the session handle is written over the first four bytes of the request, so
// the structure must begin with that field and req must not be null. The result is only the
// transport's; the service's own verdict is in resp.
int kzr_qcmap_send(uint16_t msg_id, void* req, uint32_t req_len, bool with_handle, void* resp,
                   uint32_t resp_len) {
  // Held until the answer is in, so the client cannot be released or replaced in the middle of a
  // send.
  std::shared_lock<std::shared_mutex> lock(g_client_lock);
  if (with_handle) {
    uint32_t handle = kzr_mobile_ap_handle.load();
    std::memcpy(req, &handle, sizeof handle);
  }
  return qmi_client_send_msg_sync(kzr_qcmap_client_handle, msg_id, req, req_len, resp, resp_len,
                                  kTimeoutMs);
}

// Sends one request and folds both kinds of failure, transport and service, into a 0. The response
// structure must begin with the common QMI result, and fail_fmt must take two integers. On success
// qmi_err is left untouched, so a caller should set it beforehand if it reads it regardless.
int kzr_qcmap_request(const char* func, uint16_t msg_id, void* req, uint32_t req_len,
                      bool with_handle, void* resp, uint32_t resp_len, const char* fail_fmt,
                      int32_t* qmi_err) {
  KZR_QMI_DIAG("Entering function %s\n", func);
  int rc = kzr_qcmap_send(msg_id, req, req_len, with_handle, resp, resp_len);
  qmi_response_type_v01 r = {};
  // The response type is unknown here, so just its leading result is copied out, and only after a
  // send that worked.
  if (rc == QMI_NO_ERR) std::memcpy(&r, resp, sizeof r);
  if (rc == QMI_NO_ERR && r.result == QMI_RESULT_SUCCESS_V01) return 1;
  // The answer is cleared before a send: a failed send stores 0.
  int32_t error = rc == QMI_NO_ERR ? static_cast<int32_t>(r.error) : 0;
  kzr_qmi_diag(func, __LINE__, fail_fmt, rc, error);
  if (qmi_err) *qmi_err = error;
  return 0;
}

// A later call replaces the receiver, and null stops the forwarding.
void kzr_qcmap_qmi_set_ind_receiver(kzr_qcmap_ind_receiver cb) { g_receiver = cb; }

int kzr_qcmap_qmi_Init() {
  KZR_QMI_DIAG("Entering function %s\n", __func__);
  {
    // Taking the lock alone waits for requests under way; those that follow find a null handle
    // until the new client is stored.
    std::unique_lock<std::shared_mutex> lock(g_client_lock);
    kzr_qcmap_enabled = 0;
    kzr_qcmap_client_handle = nullptr;
    kzr_mobile_ap_handle = 0;
  }
  qmi_idl_service_object_type obj = qcmap_msgr_get_service_object_internal_v01(1, 40, 6);
  if (!obj) {
    KZR_QMI_DIAG("#kzr_qmi# qcmap_msgr service object not available");
    return -1;
  }
  // Found and started without the lock: the wait for the service has no end.
  qmi_client_type notifier = nullptr, handle = nullptr;
  // The step in the result says how far the start got, and with it what has to be released:
  // nothing if the notifier itself failed, the notifier if a later step did.
  kzr_qmi_start_result r =
      kzr_qmi_start_client(obj, kzr_qcmap_qmi_ind_cb, log_list, &notifier, &handle);
  switch (r.step) {
    case KZR_QMI_START_NOTIFIER:
      KZR_QMI_DIAG("#kzr_qmi# qmi_client_notifier_init(qcmap_msgr) returned %d", r.rc);
      return -1;
    case KZR_QMI_START_LIST:
      (void)qmi_client_release(notifier);  // the start failed; only its resources go
      KZR_QMI_DIAG("#kzr_qmi# Can not get qcmap_msgr service list %d", r.rc);
      return -1;
    case KZR_QMI_START_INIT:
      KZR_QMI_DIAG("#kzr_qmi# qmi_client_init: %d", r.rc);
      (void)qmi_client_release(notifier);  // the start failed; only its resources go
      KZR_QMI_DIAG("#kzr_qmi# Can not init qcmap_msgr client %d", r.rc);
      return -1;
    case KZR_QMI_START_OK:
      break;
  }
  KZR_QMI_DIAG("#kzr_qmi# qmi_client_init: %d", r.rc);
  {
    // The handle is published only once the client is ready, so a request sees either null or a
    // usable client.
    std::unique_lock<std::shared_mutex> lock(g_client_lock);
    kzr_qcmap_client_handle = handle;
  }
  // The notifier served only to find the service. A failure to release it is logged and does not
  // fail the start.
  int rc = qmi_client_release(notifier);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#kzr_qmi# kzr_qcmap_qmi_Init: returned qmi_error =%d", rc);
  return 0;
}

void kzr_qcmap_qmi_Release() {
  std::unique_lock<std::shared_mutex> lock(g_client_lock);
  int rc = qmi_client_release(kzr_qcmap_client_handle);
  // Cleared whatever the release returned, so the old handle is not used again.
  kzr_qcmap_client_handle = nullptr;
  if (rc != QMI_NO_ERR) KZR_QMI_DIAG("Can not release client qcmap handle %d", rc);
}

// Returns 1 only when the service gave a nonzero handle and all the status registrations
// succeeded.
int kzr_qcmap_qmi_EnableMobileAP(int32_t* qmi_err) {
  KZR_QMI_DIAG("Entering function %s\n", __func__);
  qcmap_msgr_mobile_ap_enable_resp_msg_v01 resp = {};
  int rc = kzr_qcmap_send(QMI_QCMAP_MSGR_MOBILE_AP_ENABLE_REQ_V01, nullptr, 0, false, &resp,
                          sizeof resp);
  KZR_QMI_DIAG("qmi_client_send_msg_sync(enable): error %d result %d valid %d", rc,
               resp.resp.result, resp.mobile_ap_handle_valid);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01 ||
      resp.mobile_ap_handle_valid != 1) {
    KZR_QMI_DIAG("Can not enable qcmap %d : %d", rc, resp.resp.error);
    if (qmi_err) *qmi_err = static_cast<int32_t>(resp.resp.error);
    return 0;
  }
  if (resp.mobile_ap_handle == 0) {
    KZR_QMI_DIAG("QCMAP Enable Failure\n");
    return 0;
  }
  // Stored before the registrations, so a failed one returns 0 with the session still marked as
  // enabled, and a later disable request can go out.
  kzr_mobile_ap_handle = resp.mobile_ap_handle;
  kzr_qcmap_enabled = 1;
  KZR_QMI_DIAG("QCMAP Enabled\n");
  for (const Registration& reg : kRegistrations) {
    // The 1 goes to the structure's first member and asks for the indications to be turned on.
    qcmap_msgr_ind_register_req_msg_v01 req = {1};
    qmi_resp_only_msg_v01 r = {};
    rc = kzr_qcmap_send(reg.msg_id, &req, sizeof req, false, &r, sizeof r);
    KZR_QMI_DIAG("qmi_client_send_msg_sync(enable): error %d result %d", rc, r.resp.result);
    if (rc != QMI_NO_ERR || r.resp.result != QMI_RESULT_SUCCESS_V01) {
      kzr_qmi_diag(__func__, __LINE__, reg.failed, rc, r.resp.error);
      return 0;
    }
    KZR_QMI_DIAG("%s", reg.done);
  }
  return 1;
}

int kzr_qcmap_qmi_DisableMobileAP(int32_t* qmi_err) {
  if (!kzr_qcmap_enabled.load()) {
    KZR_QMI_DIAG("QCMAP not enabled\n");
    return 0;
  }
  qcmap_msgr_mobile_ap_handle_req_msg_v01 req = {};
  qmi_resp_only_msg_v01 resp = {};
  if (!kzr_qcmap_request(__func__, QMI_QCMAP_MSGR_MOBILE_AP_DISABLE_REQ_V01, &req, sizeof req, true,
                         &resp, sizeof resp, "Can not disable qcmap %d : %d", qmi_err)) {
    return 0;
  }
  // The session is forgotten only after the service has confirmed; a failed request leaves the
  // handle in place for another try.
  kzr_mobile_ap_handle = 0;
  kzr_qcmap_enabled = 0;
  return 1;
}

void kzr_qcmap_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                          unsigned int ind_buf_len, void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "qcmap ind: user_handle %p msg_id %u ind_buf_len %u",
              static_cast<void*>(handle), msg_id, ind_buf_len);
  KZR_QMI_DIAG("qcmap_msgr_qmi_qcmap_ind: user_handle %X msg_id %d ind_buf_len %d.",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), msg_id, ind_buf_len);
  const IndKind* kind = nullptr;
  for (const IndKind& k : kInds) {
    if (k.msg_id == msg_id) kind = &k;
  }
  if (!kind) return;
  // Zeroed first, so that fields beyond a shorter message's structure read as 0.
  kzr_qcmap_ind_data d = {};
  int rc = qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, ind_buf, ind_buf_len, &d,
                                     kind->size);
  if (rc != QMI_NO_ERR) {
    KZR_QMI_DIAG("qcmap_msgr_qmi_qcmap_ind: qmi_client_message_decode error %d", rc);
    return;
  }
  log_status(static_cast<uint16_t>(msg_id), d);
  // Loaded once, so the null check and the call use the same pointer even if the receiver is
  // changed meanwhile. The data lives on this stack frame, so a receiver must copy what it wants
  // to keep.
  kzr_qcmap_ind_receiver receiver = g_receiver.load();
  if (kind->forwarded && receiver) receiver(msg_id, &d);
}
