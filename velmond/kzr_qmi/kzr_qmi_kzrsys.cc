/*
 * Exchanges data with a modem service over QMI using two messages: message 1 fetches a block by
 * type number, and message 2 reads, writes or restores one, with the length field telling these
 * apart. Init comes first, because it fills the shared client pointer that the requests test and
 * send through. Each request builds a zeroed message, sends it synchronously and returns 0 or -1.
 * A length output is written only on success.
 */
#include "kzr_qmi/kzr_qmi_kzrsys.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"

kzr_qmi_info* kzr_kzrsys_qmi_info = nullptr;

namespace {

constexpr uint32_t kTimeoutMs = 1000;
constexpr uint32_t kLongTimeoutMs = 5000;
constexpr uint32_t kTypeClientName = 1;
// A request-2 length of the whole request asks for data rather than handing it over.
constexpr uint32_t kReadAll = sizeof(kzrsys_req2_msg_v01);
constexpr uint32_t kRestoreLen = 1;
constexpr char kClientName[] = "client_apps";

// The length counts characters without the terminator: "client_apps" takes 12 bytes as an array,
// so name_len becomes 11 and 11 bytes are copied.
void put_client_name(kzrsys_req1_msg_v01* req) {
  req->client_name_valid = 1;
  req->client_name.name_len = sizeof kClientName - 1;
  std::memcpy(req->client_name.name, kClientName, sizeof kClientName - 1);
}

// Dereferences the shared client pointer, so callers test it for null first. Success needs both a
// delivered message and a success result inside the answer; either failure gives -1.
template <typename Req, typename Resp>
[[nodiscard]] int send(uint16_t msg_id, Req* req, Resp* resp, uint32_t timeout_ms) {
  int rc = qmi_client_send_msg_sync(kzr_kzrsys_qmi_info->client_handle, msg_id, req, sizeof *req,
                                    resp, sizeof *resp, timeout_ms);
  return rc == QMI_NO_ERR && resp->resp.result == QMI_RESULT_SUCCESS_V01 ? 0 : -1;
}

// Request 2 and its answer are over 2 KiB each: kept off the module threads' stacks.
struct Msg2 {
  kzrsys_req2_msg_v01 req;
  kzrsys_resp2_msg_v01 resp;
};

// The block comes from calloc, so it must go back through free; the default deleter would call
// delete.
struct FreeMsg2 {
  void operator()(Msg2* m) const { std::free(m); }
};
using Msg2Ptr = std::unique_ptr<Msg2, FreeMsg2>;

// A cleared request 2 with its type and length; none when memory ran out.
Msg2Ptr new_msg2(uint32_t type, uint32_t len) {
  Msg2Ptr m(static_cast<Msg2*>(std::calloc(1, sizeof(Msg2))));
  if (!m) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, KZR_MALLOC kzrsys message.");
    return m;
  }
  m->req.type = type;
  m->req.len = len;
  return m;
}

}  // namespace

int kzr_qmi_kzrsys_init() {
  if (kzr_kzrsys_qmi_info) return 0;  // keeps the running client
  if (kzr_qmi_client_start(&kzr_kzrsys_qmi_info, "kzrsys",
                           kzrsys_get_service_object_internal_v01(1, 1, 6), nullptr) != 0)
    return -1;
  kzrsys_req1_msg_v01 req = {};
  kzrsys_resp1_msg_v01 resp = {};
  req.type = kTypeClientName;
  put_client_name(&req);
  // Sent directly rather than through send, so that the log can show the transport code and the
  // modem's own result apart.
  int rc = qmi_client_send_msg_sync(kzr_kzrsys_qmi_info->client_handle, QMI_KZRSYS_MSG1_V01, &req,
                                    sizeof req, &resp, sizeof resp, kLongTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "send failed,rc=%d,result=%d,error=%d", rc, resp.resp.result,
                resp.resp.error);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "send client name successfully");
  }
  // A refused name is only logged: the client is already running, and the message 1 requests carry
  // the name again.
  return 0;
}

int kzr_qmi_kzrsys_exit() { return kzr_qmi_client_stop(&kzr_kzrsys_qmi_info, nullptr); }

int kzr_qmi_kzrsys_request_msg(uint32_t type, uint8_t* out, int32_t* out_len) {
  kzrsys_req1_msg_v01 req = {};
  kzrsys_resp1_msg_v01 resp = {};
  if (!out || !out_len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!kzr_kzrsys_qmi_info) return -1;
  req.type = type;
  put_client_name(&req);
  if (send(QMI_KZRSYS_MSG1_V01, &req, &resp, kTimeoutMs) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get modem data failed.");
    return -1;
  }
  // The length is the modem's claim, so it is checked against the field before out_len is set.
  if (!kzr_qmi_answer_field(resp.data, resp.len, out, sizeof resp.data, "modem data")) return -1;
  *out_len = resp.len;
  return 0;
}

int kzr_qmi_kzrsys_get_data(uint32_t type, uint8_t* out, uint32_t* out_len) {
  if (!out || !out_len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!kzr_kzrsys_qmi_info) return -1;
  // The whole-request size also counts the type and length fields, so it exceeds the longest
  // length set_data accepts and cannot be taken for a write.
  auto m = new_msg2(type, kReadAll);
  if (!m) return -1;
  if (send(QMI_KZRSYS_MSG2_V01, &m->req, &m->resp, kTimeoutMs) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get modem data failed.");
    return -1;
  }
  uint32_t len = m->resp.len;
  if (!kzr_qmi_answer_field(m->resp.data, len, out, sizeof m->resp.data, "modem data")) return -1;
  *out_len = len;
  return 0;
}

int kzr_qmi_restore_signal(uint32_t type) {
  if (!kzr_kzrsys_qmi_info) return -1;
  // The one data byte announced here stays zero from the cleared allocation; the type selects what
  // is restored.
  auto m = new_msg2(type, kRestoreLen);
  if (!m) return -1;
  if (send(QMI_KZRSYS_MSG2_V01, &m->req, &m->resp, kLongTimeoutMs) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem data failed.");
    return -1;
  }
  return 0;
}

int kzr_qmi_kzrsys_set_data(uint32_t type, const uint8_t* in, uint32_t in_len) {
  if (!in) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  // Checked before the allocation and the copy, since in_len bounds the memcpy into the request's
  // fixed array. A length of 0 passes and sends no data, but the pointer must still be non-null.
  if (in_len > KZRSYS_DATA2_MAX_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, modem data of %u bytes beyond %u.", in_len,
                KZRSYS_DATA2_MAX_V01);
    return -1;
  }
  if (!kzr_kzrsys_qmi_info) return -1;
  auto m = new_msg2(type, in_len);
  if (!m) return -1;
  if (in_len) std::memcpy(m->req.data, in, in_len);
  if (send(QMI_KZRSYS_MSG2_V01, &m->req, &m->resp, kTimeoutMs) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set modem data failed.");
    return -1;
  }
  return 0;
}
