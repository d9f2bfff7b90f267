/*
 * Runs the modem's data service client: starts and releases it, binds the data port, and asks for
 * event reports, call duration, rates, connection status, byte counts and dormancy. The requests
 * share one global handle and go through send(), which refuses them until wds_qmi_init has
 * succeeded. Indications take the opposite path, from the QMI library through ind_cb to the one
 * callback set by wds_qmi_set_indication_cb. Return conventions differ between the functions,
 * above all for a request the modem refuses, so check each one before relying on 0.
 */
#include "kzr_qmi/kzr_qmi_wds.h"

#include <atomic>

#include "diag.h"
#include "ds.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_qmi/kzr_qmi_common.h"

// Null stands for "not started", which is what send() tests. The notifier serves only the start
// and is given back once the client is up.
qmi_client_type wds_qmi_handle = nullptr;
qmi_client_type wds_qmi_notifier = nullptr;

namespace {

// A request can hold its caller for up to 100 seconds.
constexpr uint32_t kTimeoutMs = 100000;
constexpr uint8_t kStatsPeriodSec = 5;
// Used for both the periodic reports and the direct query, so the two cover the same pair of
// counters: bytes sent and bytes received without error.
constexpr uint32_t kStatsMask =
    QMI_WDS_MASK_STATS_TX_BYTES_OK_V01 | QMI_WDS_MASK_STATS_RX_BYTES_OK_V01;
constexpr const char* kDataDevice = "rmnet0";
constexpr uint8_t kMuxId = 1;

// Atomic because indications can arrive on a thread of the QMI library while another thread sets
// the callback.
std::atomic<qmi_client_ind_cb> g_ind_cb{nullptr};

// Registered with the client in place of the user's callback, so that one can be changed without a
// restart. The pointer is loaded once: testing and calling g_ind_cb separately could call null if
// it were cleared in between.
void ind_cb(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len, void* data) {
  qmi_client_ind_cb cb = g_ind_cb.load();
  if (cb) cb(handle, msg_id, buf, len, data);
}

void log_list(int rc, unsigned) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "#kzr_qmi# qmi_client_get_service_list: %d", rc);
}

// Releases the notifier of a start; the code of that release.
[[nodiscard]] int drop_notifier() {
  // The pointer is cleared whatever the release returns, so the same notifier is not released a
  // second time by wds_qmi_release.
  int rc = qmi_client_release(wds_qmi_notifier);
  wds_qmi_notifier = nullptr;
  return rc;
}

// Sends one request on the client; a client that is not started sends nothing.
template <typename Resp>
[[nodiscard]] int send(uint16_t msg_id, void* req, uint32_t req_len, Resp* resp) {
  // This code differs from QMI_NO_ERR, so callers handle a missing client in the same branch as a
  // failed send.
  if (!wds_qmi_handle) return QMI_CLIENT_INVALID_CLNT;
  return qmi_client_send_msg_sync(wds_qmi_handle, msg_id, req, req_len, resp, sizeof *resp,
                                  kTimeoutMs);
}

}  // namespace

// Best called before wds_qmi_init, because indications that arrive while no callback is set are
// dropped. Null turns delivery off again.
void wds_qmi_set_indication_cb(qmi_client_ind_cb cb) { g_ind_cb = cb; }

int wds_qmi_init() {
  qmi_idl_service_object_type obj = wds_get_service_object_internal_v01(1, 110, 6);
  if (!obj) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "#kzr_qmi# wds_msgr service object not available");
    return -1;
  }
  // The step in the result tells how far the start got, and with it what has to be undone; rc is
  // the code of that step.
  kzr_qmi_start_result r =
      kzr_qmi_start_client(obj, ind_cb, log_list, &wds_qmi_notifier, &wds_qmi_handle);
  switch (r.step) {
    case KZR_QMI_START_NOTIFIER:
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "#kzr_qmi# qmi_client_notifier_init ERR = %d", r.rc);
      return -1;
    case KZR_QMI_START_LIST:
      (void)drop_notifier();  // the start failed; only its resources go
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "#kzr_qmi# can not get wds_msgr service list ERR = %d", r.rc);
      return -1;
    case KZR_QMI_START_INIT:
      (void)drop_notifier();  // the start failed; only its resources go
      // Set back to null so that send() and the users of wds_qmi_get_handle see a client that is
      // not started.
      wds_qmi_handle = nullptr;
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "#kzr_qmi# can not init wds_msgr client %d", r.rc);
      return -1;
    case KZR_QMI_START_OK:
      break;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "#kzr_qmi# qmi_client_init returned %d", r.rc);
  // The client is up and no longer needs the notifier. The release is an argument of the log call,
  // so that statement must not be removed as mere logging.
  if (wds_qmi_notifier) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#kzr_qmi# wds_qmi_init: returned qmi_error =%d", drop_notifier());
  }
  return 0;
}

// Null before a successful start and after wds_qmi_release. Fetch it anew for each use, since a
// kept copy goes stale with the release.
qmi_client_type wds_qmi_get_handle() { return wds_qmi_handle; }

// Binds the client to mux id 1 on rmnet0. Nothing is returned: a failure shows up only in the diag
// messages.
void wds_qmi_bind_mux_data_port() {
  int ep_type = -1, iface_id = -1;
  // Ids it cannot find stay -1, and the request then carries none.
  (void)ds_get_epid(kDataDevice, &ep_type, &iface_id);
  wds_bind_mux_data_port_req_msg_v01 req = {};
  // If the lookup fails, the casts below turn -1 into 0xFFFFFFFF, but with this flag at 0 those
  // values do not count as part of the request.
  req.ep_id_valid = iface_id != -1;
  req.ep_id.ep_type = static_cast<uint32_t>(ep_type);
  req.ep_id.iface_id = static_cast<uint32_t>(iface_id);
  req.mux_id_valid = 1;
  req.mux_id = kMuxId;
  wds_bind_mux_data_port_resp_msg_v01 resp = {};
  int rc = send(QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01, &req, sizeof req, &resp);
  if (rc == QMI_NO_ERR && resp.resp.result == QMI_RESULT_SUCCESS_V01) return;
  static const diag_msg_const kFailed = {
      __LINE__, 7, 8, "%s(): Error while sending QMI_WDS_BIND_MUX_DATA_PORT_REQ message: %d %d",
      __FILE__};
  static const diag_msg_const kError = {
      __LINE__, 7, 8,
      "%s(): Error while sending QMI_WDS_BIND_MUX_DATA_PORT_REQ message: %d resp.resp.error%d",
      __FILE__};
  // One failure gives two messages with the same rc, the first adding the result and the second
  // the error.
  msg_sprintf(&kFailed, __func__, rc, resp.resp.result);
  msg_sprintf(&kError, __func__, rc, resp.resp.error);
}

// Asks for channel rate reports and, every 5 seconds, byte counts. The return value is the
// transport code if the send failed and otherwise the modem's result, so 0 means that both were
// good.
int wds_set_event_report() {
  wds_set_event_report_req_msg_v01 req = {};
  req.report_channel_rate_valid = req.report_channel_rate = 1;
  req.report_stats_valid = 1;
  req.report_stats.stats_period = kStatsPeriodSec;
  req.report_stats.stats_mask = kStatsMask;
  wds_set_event_report_resp_msg_v01 resp = {};
  int rc = send(QMI_WDS_SET_EVENT_REPORT_REQ_V01, &req, sizeof req, &resp);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI_WDS_SET_EVENT_REPORT_REQ_V01 rc:%d,result:%d,error:%d", rc,
              resp.resp.result, resp.resp.error);
  if (rc != QMI_NO_ERR) return rc;
  return static_cast<int>(resp.resp.result);
}

// The output is zeroed before sending, so it is defined after any failure past the null check. A
// refusal by the modem also returns 0 with a duration of 0; only a failed send returns its code.
int wds_qmi_get_call_duration(uint64_t* call_duration) {
  if (!call_duration) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_qmi_get_call_duration parm: null pointer");
    return -1;
  }
  *call_duration = 0;
  wds_get_call_duration_resp_msg_v01 resp = {};
  int rc = send(QMI_WDS_GET_CALL_DURATION_REQ_V01, nullptr, 0, &resp);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
                "ERROR QMI_WDS_GET_CALL_DURATION_REQ_V01 message, ERROR CODE:%d", rc);
    return rc;
  }
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "ERROR QMI_WDS_GET_CALL_DURATION_REQ_V01, result %d",
                resp.resp.result);
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI_WDS_GET_CALL_DURATION_REQ_V01 successfully.......... ");
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "result:%d", resp.resp.result);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "error:%d", resp.resp.error);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "last_call_active_duration:%llu",
              static_cast<unsigned long long>(resp.last_call_active_duration));
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "call_duration:%llu",
              static_cast<unsigned long long>(resp.call_duration));
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "call_active_duration:%llu",
              static_cast<unsigned long long>(resp.call_active_duration));
  *call_duration = resp.call_duration;
  return 0;
}

// Follows the same convention as the call duration: a refused request returns 0 with both rates at
// 0, so the return value alone does not tell it from a modem that reported zero rates.
int wds_qmi_get_cur_channel_rate(uint32_t* max_rx_rate, uint32_t* max_tx_rate) {
  if (!max_rx_rate || !max_tx_rate) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_qmi_get_cur_channel_rate parm: null pointer");
    return -1;
  }
  *max_rx_rate = *max_tx_rate = 0;
  wds_get_current_channel_rate_resp_msg_v01 resp = {};
  int rc = send(QMI_WDS_GET_CURRENT_CHANNEL_RATE_REQ_V01, nullptr, 0, &resp);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
                "ERROR QMI_WDS_GET_CURRENT_CHANNEL_RATE_REQ_V01 message, ERROR CODE:%d", rc);
    return rc;
  }
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
              "QMI_WDS_GET_CURRENT_CHANNEL_RATE_REQ_V01 successfully.......... result:%d error:%d",
              resp.resp.result, resp.resp.error);
  *max_rx_rate = resp.rates.max_channel_rx_rate;
  *max_tx_rate = resp.rates.max_channel_tx_rate;
  return 0;
}

// On success the return value is the connection status itself, so compare it with the service's
// status values instead of testing for 0. A failed send returns its code.
int wds_qmi_get_pkt_srvc_status() {
  wds_get_pkt_srvc_status_resp_msg_v01 resp = {};
  int rc = send(QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01, nullptr, 0, &resp);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI::wds_get_pkt_srvc_status() failed, error code = %d", rc);
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
              "QMI::wds_get_pkt_srvc_status(), connection status = %d, result code = %d, error "
              "code = %d",
              resp.connection_status, resp.resp.result, resp.resp.error);
  // A refused request carries no status: reading it would report "not connected" as fact.
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) return -1;
  return static_cast<int>(resp.connection_status);
}

// A failed send sets both counts to 0 and returns its code. When the modem refuses, the counts are
// copied from the answer all the same, so use them only after a return of 0.
int wds_qmi_get_statistics(uint64_t* tx_bytes, uint64_t* rx_bytes) {
  if (!tx_bytes || !rx_bytes) return -1;
  wds_get_pkt_statistics_req_msg_v01 req = {kStatsMask};
  wds_get_pkt_statistics_resp_msg_v01 resp = {};
  int rc = send(QMI_WDS_GET_PKT_STATISTICS_REQ_V01, &req, sizeof req, &resp);
  if (rc != QMI_NO_ERR) {
    *tx_bytes = *rx_bytes = 0;
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI::wds_get_statistics() failed, error code = %d", rc);
    return rc;
  }
  *tx_bytes = resp.tx_ok_bytes_count;
  *rx_bytes = resp.rx_ok_bytes_count;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI::wds_get_statistics(), result code = %d, error code = %d",
              resp.resp.result, resp.resp.error);
  KZR_OEM_LOG(
      KZR_OEM_LOG_MEDIAM, "QMI::wds_get_statistics(), send bytes = %llu, receive bytes = %llu",
      static_cast<unsigned long long>(*tx_bytes), static_cast<unsigned long long>(*rx_bytes));
  return resp.resp.result == QMI_RESULT_SUCCESS_V01 ? 0 : -1;
}

// The timer value is passed on without a range check, and its flag is set even for 0. Unlike the
// duration and rate queries, a refusal gives -1 here.
int wds_qmi_go_dormant(uint32_t dormancy_timer) {
  wds_go_dormant_req_msg_v01 req = {};
  req.dormancy_timer_valid = 1;
  req.dormancy_timer = dormancy_timer;
  wds_go_dormant_resp_msg_v01 resp = {};
  int rc = send(QMI_WDS_GO_DORMANT_REQ_V01, &req, sizeof req, &resp);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI::wds_qmi_go_dormant() failed, error code = %d", rc);
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI::wds_qmi_go_dormant(), result code = %d, error code = %d",
              resp.resp.result, resp.resp.error);
  return resp.resp.result == QMI_RESULT_SUCCESS_V01 ? 0 : -1;
}

// Gives back the notifier, then the client. A notifier error is logged and does not stop the
// second release, whose code alone is returned; after a normal start the notifier is already null.
// The indication callback stays set for a later wds_qmi_init.
int wds_qmi_release() {
  int rc = qmi_client_release(wds_qmi_notifier);
  wds_qmi_notifier = nullptr;
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Can not release client wds notifier %d", rc);
  }
  // Clearing the handle after this makes later requests end in send() with QMI_CLIENT_INVALID_CLNT
  // instead of using a released client.
  rc = qmi_client_release(wds_qmi_handle);
  wds_qmi_handle = nullptr;
  if (rc != QMI_NO_ERR) KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Can not release client wds handle %d", rc);
  return rc;
}
