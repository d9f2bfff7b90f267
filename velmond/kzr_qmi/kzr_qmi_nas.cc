/*
 * Runs the QMI network access client: it starts it, switches on indications and event reports, and
 * sends reads, settings and two kinds of long-running request. Most synchronous reads describe
 * themselves in a Getter and go through get, which maps failures to the result codes that function
 * promises. Scan and registration go through send_async, and their answers return through
 * async_answer on a framework thread. The module's callbacks are held in atomics and reached
 * through fixed trampolines, so they can be set before the client exists. Sending needs the handle
 * that client init fills.
 */
#include "kzr_qmi/kzr_qmi_nas.h"

#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_qmi/kzr_qmi_common.h"

qmi_client_type kzr_qmi_nas_notifier = nullptr;
qmi_client_type kzr_qmi_nas_handle = nullptr;

namespace {

constexpr uint32_t kTimeoutMs = 5000;
// Limits the signal strength read to these four quantities; the mask is sent together with its
// valid flag.
constexpr uint16_t kSignalMask =
    QMI_NAS_REQUEST_SIG_INFO_RSSI_MASK_V01 | QMI_NAS_REQUEST_SIG_INFO_SINR_MASK_V01 |
    QMI_NAS_REQUEST_SIG_INFO_RSRQ_MASK_V01 | QMI_NAS_REQUEST_SIG_INFO_LTE_RSRP_MASK_V01;

// Atomic because the module sets it on its own thread while the framework's thread reads it for an
// indication.
std::atomic<qmi_client_ind_cb> g_ind_handler{nullptr};

struct AsyncKind;

// The answer storage of one request sent: the framework writes the answer into it when it comes,
// however late, so it lives until then.
struct Sent {
  // Leads from the framework's opaque callback pointer back to the right kind, so one answer
  // function serves both scan and registration.
  AsyncKind* kind;
  std::unique_ptr<uint8_t[]> resp;
};

// One kind of asynchronous request (scan, registration): the module's answer callback, the
// storage of every request still unanswered, and the one whose answer is awaited. An answer to
// any other (one the module stopped waiting for) is dropped, so a new request need not wait for
// the modem to answer an old one.
struct AsyncKind {
  // Kept outside the mutex's protection so that the callback can be loaded and run without holding
  // the lock.
  std::atomic<qmi_client_recv_msg_async_cb> cb{nullptr};
  std::mutex mu;
  // A list, because its elements keep their addresses while others are added or removed; the
  // framework holds a pointer to the element and another to its buffer.
  std::list<Sent> sent;
  // Either null or the address of an element of sent. It is cleared before that element is erased,
  // so it does not dangle.
  const Sent* awaited = nullptr;
};

AsyncKind g_search;
AsyncKind g_regist;

// Runs once the framework has an answer or an error for a request. It decides under the lock
// whether the request is still awaited, calls the module without the lock, then takes the lock
// again to free the storage. The resp pointer is therefore valid only until the callback returns,
// and the module must copy what it wants to keep.
void async_answer(qmi_client_type handle, unsigned msg_id, void* resp, unsigned len, void* data,
                  qmi_client_error_type err) {
  auto* s = static_cast<Sent*>(data);
  AsyncKind& k = *s->kind;
  bool awaited;
  {
    std::lock_guard<std::mutex> hold(k.mu);
    // Comparing addresses is enough: an abandoned element stays in the list until its answer
    // comes, so a newer request cannot have been given the same address.
    awaited = k.awaited == s;
  }
  qmi_client_recv_msg_async_cb cb = k.cb.load();
  if (!awaited) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "answer 0x%04x of an abandoned request dropped", msg_id);
  } else if (cb) {
    // The lock is not held here because the callback may ask whether a request is outstanding or
    // abandon it, which locks the same non-recursive mutex. The data argument is null, as the
    // pointer registered with the framework is internal. A new request of this kind sent from
    // inside the callback is refused unless the current one is abandoned first.
    cb(handle, msg_id, resp, len, nullptr, err);
  }
  std::lock_guard<std::mutex> hold(k.mu);
  // The callback may have abandoned request A and sent request B; awaited then points to B and
  // must stay, while only A is erased below.
  if (k.awaited == s) k.awaited = nullptr;
  k.sent.remove_if([s](const Sent& e) { return &e == s; });
}

void ind_handler(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len, void* data) {
  // Loaded once into a local, so that a change between the test and the call cannot lead to
  // calling null.
  qmi_client_ind_cb cb = g_ind_handler.load();
  if (cb) cb(handle, msg_id, buf, len, data);
}

void log_list(int rc, unsigned count) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "qmi_client_get_service_list() returned :rc = %d , num_services = %d", rc, count);
}

// Two result conventions: with the first, a missing handle or buffer gives 2 and a failed request
// 1; with the second, both give -1.
enum Scheme { kSendFailedIsOne, kFailureIsMinusOne };

// One synchronous read: its message, the size of its answer and its log texts.
struct Getter {
  uint16_t msg_id;
  uint32_t resp_size;
  Scheme scheme;
  const char* failed;
  const char* not_started;
};

// A delivered answer that reports a failure is a failure too: the caller would otherwise read an
// empty answer as the modem's state.
[[nodiscard]] int get(const Getter& g, void* req, uint32_t req_len, void* out) {
  // The caller's buffer must hold resp_size bytes, because the framework writes the answer
  // straight into it. Its contents count only when the result is 0.
  if (!kzr_qmi_nas_handle || !out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", g.not_started);
    return g.scheme == kSendFailedIsOne ? 2 : -1;
  }
  int rc = qmi_client_send_msg_sync(kzr_qmi_nas_handle, g.msg_id, req, req_len, out, g.resp_size,
                                    kTimeoutMs);
  qmi_response_type_v01 resp = {};
  // Each answer type passed here begins with the common response header, so copying that many
  // bytes reads the result without knowing the type. After a transport failure the header stays
  // zero, and the log shows zeros instead of stale buffer contents.
  if (rc == QMI_NO_ERR) std::memcpy(&resp, out, sizeof resp);
  if (rc != QMI_NO_ERR || resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s rc:%d result:%u error:%u", g.failed, rc, resp.result,
                resp.error);
    return g.scheme == kSendFailedIsOne ? 1 : -1;
  }
  return 0;
}

// Registers the storage first and sends second, since the answer can arrive on another thread
// before the send call returns. Each kind has at most one awaited request, though abandoned ones
// may still be waiting in the list beside it.
[[nodiscard]] int send_async(uint16_t msg_id, void* req, uint32_t req_len, uint32_t resp_len,
                             AsyncKind* k, const char* failed) {
  if (!kzr_qmi_nas_handle || !req) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "null QMI handle ");
    return 2;
  }
  Sent* s;
  {
    std::lock_guard<std::mutex> hold(k->mu);
    // Checked and set under one lock, so two threads cannot both start a request of the same kind.
    if (k->awaited) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: one is still outstanding", failed);
      return 1;
    }
    s = &k->sent.emplace_back(Sent{k, std::make_unique<uint8_t[]>(resp_len)});
    k->awaited = s;
  }
  qmi_txn_handle txn;
  // Called without the lock, which async_answer also takes. After a successful send the element
  // may already be answered and freed, so s is not touched again on that path.
  int rc = qmi_client_send_msg_async(kzr_qmi_nas_handle, msg_id, req, req_len, s->resp.get(),
                                     resp_len, async_answer, s, &txn);
  // A request that was not sent gets no answer, so its storage is removed here instead of in
  // async_answer.
  if (rc != QMI_NO_ERR) {
    std::lock_guard<std::mutex> hold(k->mu);
    if (k->awaited == s) k->awaited = nullptr;
    k->sent.remove_if([s](const Sent& e) { return &e == s; });
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", failed);
    return 1;
  }
  return 0;
}

[[nodiscard]] bool outstanding(AsyncKind& k) {
  std::lock_guard<std::mutex> hold(k.mu);
  return k.awaited != nullptr;
}

// Only forgets the request; its element and buffer stay in the list because the framework may
// still write into them. async_answer frees them when the late answer comes.
void abandon(AsyncKind& k) {
  std::lock_guard<std::mutex> hold(k.mu);
  k.awaited = nullptr;
}

}  // namespace

void kzr_qmi_nas_set_callbacks(qmi_client_ind_cb ind_handler,
                               qmi_client_recv_msg_async_cb search_result_cb,
                               qmi_client_recv_msg_async_cb regist_cb) {
  // Three separate stores, not one step: an answer arriving in between could meet a mix of old and
  // new callbacks, which is why this precedes the client's start.
  g_ind_handler = ind_handler;
  g_search.cb = search_result_cb;
  g_regist.cb = regist_cb;
}

int kzr_oem_qmi_nas_init() {
  if (kzr_qmi_nas_client_init() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr qmi nas init failed");
    return -1;
  }
  // Both are tried, the event report also when the registration failed; without either the
  // module would miss news of the network, so the start reports the failure.
  int rc = 0;
  // A failure from here on leaves the client handle set, so requests can still be sent although
  // the start reported -1.
  if (kzr_qmi_nas_func_register_serving_system_indication() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr qmi nas indications not registered");
    rc = -1;
  }
  if (kzr_qmi_nas_func_set_event_report() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr qmi nas event report not set");
    rc = -1;
  }
  return rc;
}

// Starts the client through a temporary notifier and keeps only the client handle. The step in the
// result tells how far the start got: a notifier failure returns at once, while the other outcomes
// pass through the notifier's release below.
int kzr_qmi_nas_client_init() {
  qmi_idl_service_object_type obj = nas_get_service_object_internal_v01(1, 158, 6);
  if (!obj) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "nas_get_service_object_v01 error");
    return -1;
  }
  kzr_qmi_start_result r =
      kzr_qmi_start_client(obj, ind_handler, log_list, &kzr_qmi_nas_notifier, &kzr_qmi_nas_handle);
  switch (r.step) {
    case KZR_QMI_START_NOTIFIER:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi_client_notifier_init fail, returned %d", r.rc);
      return -1;
    case KZR_QMI_START_LIST:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi_client_get_service_list fail, returned %d", r.rc);
      break;
    case KZR_QMI_START_INIT:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi_client_init fail, returned %d", r.rc);
      break;
    case KZR_QMI_START_OK:
      break;
  }
  // The notifier served only to find the service, so it is released on success as well as after a
  // failed list or init step.
  int release_rc = qmi_client_release(kzr_qmi_nas_notifier);
  kzr_qmi_nas_notifier = nullptr;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "qmi_nas_init , returned rc = %d", release_rc);
  if (r.step != KZR_QMI_START_OK) {
    // Clearing the handle matters as much as releasing it, since the request functions take a
    // non-null handle as a started client.
    if (kzr_qmi_nas_handle) (void)qmi_client_release(kzr_qmi_nas_handle);  // start failed
    kzr_qmi_nas_handle = nullptr;
    return -1;
  }
  // The client works whatever became of the notifier: a failed release is only logged.
  return 0;
}

int kzr_qmi_nas_func_register_serving_system_indication() {
  nas_indication_register_req_msg_v01 req = {};
  // An optional QMI field is sent only when its valid flag is set, so each line sets the flag and
  // the switch together.
  req.reg_serving_system_valid = req.reg_serving_system = 1;
  req.sig_info_valid = req.sig_info = 1;
  req.reg_rf_band_info_valid = req.reg_rf_band_info = 1;
  req.reg_lte_cphy_ca_valid = req.reg_lte_cphy_ca = 1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Registering/deregister:%d for serving system NAS indication", 1);
  qmi_resp_only_msg_v01 resp = {};
  int rc = qmi_client_send_msg_sync(kzr_qmi_nas_handle, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01,
                                    &req, sizeof req, &resp, sizeof resp, kTimeoutMs);
  if (rc != QMI_NO_ERR)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to register to NAS indications %d", rc);
  return rc;
}

int kzr_qmi_nas_func_set_event_report() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start");
  if (!kzr_qmi_nas_handle) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " : null QMI handle");
    return -1;
  }
  nas_set_event_report_req_msg_v01 req = {};
  req.signal_strength_valid = 1;
  req.signal_strength.report_signal_strength = 1;
  // Announces one threshold; the entry itself keeps the zero from the initializer.
  req.signal_strength.report_signal_strength_threshold_list_len = 1;
  req.report_rf_band_info_valid = req.report_rf_band_info = 1;
  req.report_reg_reject_valid = req.report_reg_reject = 1;
  req.report_rssi_valid = 1;
  req.report_rssi = {1, 1};
  req.report_ecio_valid = 1;
  req.report_ecio = {1, 1};
  req.report_sinr_valid = 1;
  req.report_sinr = {1, 1};
  req.report_rsrq_valid = 1;
  req.report_rsrq = {1, 1};
  req.report_lte_snr_valid = 1;
  // Written member by member, unlike its neighbours: the first member switches the report on and
  // the second is the delta that triggers it.
  req.report_lte_snr.report = 1;
  req.report_lte_snr.delta = 1;
  req.report_lte_rsrp_valid = 1;
  req.report_lte_rsrp = {1, 1};
  qmi_resp_only_msg_v01 resp = {};
  int rc = qmi_client_send_msg_sync(kzr_qmi_nas_handle, QMI_NAS_SET_EVENT_REPORT_REQ_MSG_V01, &req,
                                    sizeof req, &resp, sizeof resp, kTimeoutMs);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " : send qmi message False");
    return -1;
  }
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " : set response Fail, erorr:%d", resp.resp.error);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " : set message OK");
  return 0;
}

int kzr_qmi_nas_get_cell_info(nas_get_cell_location_info_resp_msg_v01* out) {
  // The sizeof operand is not evaluated, so a null out reaches the check in get and returns 2
  // there.
  static const Getter g = {QMI_NAS_GET_CELL_LOCATION_INFO_REQ_MSG_V01, sizeof *out,
                           kSendFailedIsOne, " Get cell info failed", " null QMI handle"};
  return get(g, nullptr, 0, out);
}

int kzr_qmi_nas_get_nw_serving_system(nas_get_serving_system_resp_msg_v01* out) {
  static const Getter g = {QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, sizeof *out, kSendFailedIsOne,
                           "Get serving system info failed ", "null QMI handle "};
  return get(g, nullptr, 0, out);
}

int kzr_qmi_nas_get_operator_name_info(nas_get_operator_name_data_resp_msg_v01* out) {
  static const Getter g = {QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_MSG_V01, sizeof *out,
                           kSendFailedIsOne, "Get operator name info failed ", "null QMI handle "};
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_qmi_nas_get_operator_name_info!!!");
  return get(g, nullptr, 0, out);
}

int kzr_qmi_nas_get_signal_strength(nas_get_signal_strength_resp_msg_v01* out) {
  static const Getter g = {QMI_NAS_GET_SIGNAL_STRENGTH_REQ_MSG_V01, sizeof *out, kSendFailedIsOne,
                           "Get signal strength failed ", "null QMI handle "};
  nas_get_signal_strength_req_msg_v01 req = {};
  req.request_mask_valid = 1;
  req.request_mask = kSignalMask;
  return get(g, &req, sizeof req, out);
}

int kzr_qmi_nas_get_nw_sys_sel_pref(nas_get_system_selection_preference_resp_msg_v01* out) {
  static const Getter g = {QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01, sizeof *out,
                           kSendFailedIsOne, " get nw system sel pref failed ",
                           " : null QMI handle"};
  return get(g, nullptr, 0, out);
}

int kzr_qmi_nas_get_rx_tx_info(nas_get_tx_rx_info_req_msg_v01* req,
                               nas_get_tx_rx_info_resp_msg_v01* out) {
  static const Getter g = {QMI_NAS_GET_TX_RX_INFO_REQ_MSG_V01, sizeof *out, kFailureIsMinusOne,
                           " get tx/rx power failed ", "null QMI handle "};
  // Passing a null out makes get take its not-started branch, so a missing request returns -1
  // without being sent.
  if (!req) return get(g, nullptr, 0, nullptr);
  return get(g, req, sizeof *req, out);
}

int kzr_qmi_nas_get_active_band_info(nas_get_rf_band_info_resp_msg_v01* out) {
  static const Getter g = {QMI_NAS_GET_RF_BAND_INFO_REQ_MSG_V01, sizeof *out, kFailureIsMinusOne,
                           " get band information failed ", "null QMI handle "};
  nas_empty_req_msg_v01 req = {};
  return get(g, &req, sizeof req, out);
}

int kzr_qmi_nas_get_sig_info(nas_get_sig_info_resp_msg_v01* out) {
  // Does its own checks instead of using get: a missing handle returns -1 without a log line, and
  // transport and modem failures are logged with different texts.
  if (!kzr_qmi_nas_handle) return -1;
  if (!out) {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "Invalid buffer");
    return -1;
  }
  nas_empty_req_msg_v01 req = {};
  int rc = qmi_client_send_msg_sync(kzr_qmi_nas_handle, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01, &req,
                                    sizeof req, out, sizeof *out, kTimeoutMs);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " : send qmi message False");
    return -1;
  }
  if (out->resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " : set response Fail, erorr:%d", out->resp.error);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " : set message OK");
  return 0;
}

int kzr_qmi_nas_set_nw_sys_sel_pref(nas_set_system_selection_preference_req_msg_v01* req) {
  if (!kzr_qmi_nas_handle || !req) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "null QMI handle ");
    return 2;
  }
  // The modem's answer carries only a result, so it stays local and the caller gets just the code.
  qmi_resp_only_msg_v01 resp = {};
  int rc = qmi_client_send_msg_sync(kzr_qmi_nas_handle,
                                    QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01, req,
                                    sizeof *req, &resp, sizeof resp, kTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " set nw system sel pref failed ");
    return -1;
  }
  return 0;
}

int kzr_qmi_nas_search_network(nas_perform_network_scan_req_msg_v01* req) {
  // The storage is sized for the full scan answer, and the module's callback receives it as that
  // type. A null request is caught in send_async with 2.
  return send_async(QMI_NAS_PERFORM_NETWORK_SCAN_REQ_MSG_V01, req, sizeof *req,
                    sizeof(nas_perform_network_scan_resp_msg_v01), &g_search,
                    " send search network qmi msg failed ");
}

int kzr_qmi_nas_regist_nw(nas_initiate_network_register_req_msg_v01* req) {
  // Here the answer storage holds just the result header, so the registration callback must not
  // read beyond it.
  return send_async(QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01, req, sizeof *req,
                    sizeof(qmi_response_type_v01), &g_regist,
                    " send regist network qmi msg failed ");
}

bool kzr_qmi_nas_scan_outstanding() { return outstanding(g_search); }

bool kzr_qmi_nas_regist_outstanding() { return outstanding(g_regist); }

void kzr_qmi_nas_scan_abandon() { abandon(g_search); }

void kzr_qmi_nas_regist_abandon() { abandon(g_regist); }
