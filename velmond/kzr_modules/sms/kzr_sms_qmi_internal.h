// The request pattern the messaging-service client's operations share.
#pragma once

#include <cstdint>

#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

constexpr uint32_t kWmsTimeoutMs = 5000;
constexpr uint32_t kWmsDeleteTimeoutMs = 10000;

struct kzr_wms_result {
  int rc;        // 0, the framework's code, or the service's error
  bool service;  // the service refused (rc is its error)
};

// One synchronous request: the framework's code when the exchange failed, the service's error
// when it refused, else 0. The response is cleared first; the request is sent as given.
template <typename Req, typename Resp>
kzr_wms_result kzr_wms_send_sync(uint16_t msg_id, Req* req, Resp* resp,
                                 uint32_t timeout = kWmsTimeoutMs) {
  int rc = qmi_client_send_msg_sync(kzr_wms_handle, msg_id, req, req ? sizeof *req : 0, resp,
                                    sizeof *resp, timeout);
  if (rc != QMI_NO_ERR) return {rc, false};
  if (resp->resp.result != QMI_RESULT_SUCCESS_V01)
    return {static_cast<int>(resp->resp.error), true};
  return {0, false};
}
