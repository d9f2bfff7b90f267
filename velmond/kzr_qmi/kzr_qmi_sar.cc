/*
 * Sets and queries the modem's SAR RF state over QMI, each request as one blocking exchange of at
 * most 5 seconds. A request first passes through started(), which starts the client under a lock
 * if needed, then sends on the shared record's handle and checks both the transport code and the
 * modem's own result. Callers see 0 or -1; the details go to the log.
 */
#include "kzr_qmi/kzr_qmi_sar.h"

#include <cstdlib>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"

kzr_qmi_info* kzr_qmi_sar_info = nullptr;
kzr_qmi_msg_list kzr_qmi_sar_msg_list;

namespace {

constexpr uint32_t kTimeoutMs = 5000;

// Serialises the start on first use, should requests come from more than one thread.
std::mutex g_start_lock;

// The lock is held through the start, so a second thread waits and then finds inited at 1 instead
// of starting again. std::mutex is not recursive: kzr_qmi_sar_init must not call back into this
// function.
[[nodiscard]] bool started() {
  std::lock_guard<std::mutex> lock(g_start_lock);
  // Whether it started is read below.
  if (!kzr_qmi_sar_info || kzr_qmi_sar_info->inited != 1) (void)kzr_qmi_sar_init();
  return kzr_qmi_sar_info && kzr_qmi_sar_info->inited == 1;
}

}  // namespace

int kzr_qmi_sar_init() {
  // The callback list is usable from its first use; nodes registered before the start stay.
  return kzr_qmi_client_start(&kzr_qmi_sar_info, "sar",
                              sar_get_service_object_internal_v01(1, 3, 6), nullptr);
}

int kzr_qmi_sar_exit() { return kzr_qmi_client_stop(&kzr_qmi_sar_info, &kzr_qmi_sar_msg_list); }

int kzr_qmi_sar_rf_set_state(uint32_t state) {
  if (!started()) return -1;
  sar_rf_set_state_req_msg_v01 req = {};
  sar_rf_set_state_resp_msg_v01 resp = {};
  req.sar_rf_state = state;
  int rc = qmi_client_send_msg_sync(kzr_qmi_sar_info->client_handle, QMI_SAR_RF_SET_STATE_REQ_V01,
                                    &req, sizeof req, &resp, sizeof resp, kTimeoutMs);
  // A good rc means only that an answer came back; the modem can still refuse the state in resp,
  // so both are tested.
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Error, sar rf set state:%d failed(qmi_error:%d, result:%d, error:0x%x).", state,
                rc, resp.resp.result, resp.resp.error);
    return -1;
  }
  return 0;
}

int kzr_qmi_sar_rf_get_state() {
  if (!started()) return -1;
  sar_rf_get_state_resp_msg_v01 resp = {};
  int rc = qmi_client_send_msg_sync(kzr_qmi_sar_info->client_handle, QMI_SAR_RF_GET_STATE_REQ_V01,
                                    nullptr, 0, &resp, sizeof resp, kTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Error, sar rf get state failed(qmi_error:%d, result:%d, error:0x%x).", rc,
                resp.resp.result, resp.resp.error);
    return -1;
  }
  // The state is an optional field: its flag decides whether the value means anything, and an
  // answer without it still returns 0.
  if (resp.sar_rf_state_valid) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, sar rf state:%d.", resp.sar_rf_state);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, failed to get sar rf state.");
  }
  return 0;
}

int kzr_qmi_sar_msg_register(kzr_qmi_msg_cb cb) {
  return kzr_qmi_msg_list_register(&kzr_qmi_sar_msg_list, cb);
}

int kzr_qmi_sar_msg_unregister(kzr_qmi_msg_cb cb) {
  return kzr_qmi_msg_list_unregister(&kzr_qmi_sar_msg_list, cb);
}
