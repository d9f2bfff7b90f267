/*
 * Carries USSD dialogues over the QMI voice service. Requests go out through send(), which reduces
 * transport errors and refusals to -1, while the network's side arrives later in
 * kzr_qmi_voice_ind_cb and is handed to the registered callbacks. kzr_qmi_voice_init must have
 * succeeded before a request, because started() only checks and does not start the client.
 * Callbacks should be registered before a request is sent, or its indications may find no
 * listener.
 */
#include "kzr_qmi/kzr_qmi_voice.h"

#include <cstdlib>

#include "kzr_common/kzr_oem_log.h"

kzr_qmi_info* kzr_qmi_voice_info = nullptr;
kzr_qmi_msg_list kzr_qmi_voice_msg_list;

namespace {

constexpr uint32_t kTimeoutMs = 5000;

[[nodiscard]] bool started() { return kzr_qmi_voice_info && kzr_qmi_voice_info->inited == 1; }

// Sends one USSD request and reports whether the modem took it: a delivered request that the
// modem refused is a failure too, or the caller would wait for an answer that never comes.
template <typename Req, typename Resp>
[[nodiscard]] int send(uint16_t msg_id, Req* req, uint32_t req_len, Resp* resp, const char* what) {
  int rc = qmi_client_send_msg_sync(kzr_qmi_voice_info->client_handle, msg_id, req, req_len, resp,
                                    sizeof *resp, kTimeoutMs);
  // The answer's result is worth reading only past this point: after a failed send, resp may still
  // hold just the zeros it was created with.
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Error, %s(error code:%d).", what, rc);
    return -1;
  }
  if (resp->resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, %s refused(result:%d, error:0x%x).", what,
                resp->resp.result, resp->resp.error);
    return -1;
  }
  return 0;
}

// Fills a USSD request from the caller's text; false when the text does not fit.
[[nodiscard]] bool put_uss(voice_uss_info_type_v02* info, const char* text, uint32_t len) {
  // The text is declared as ASCII whatever the caller passes; no conversion takes place here, so
  // other encodings must be dealt with beforehand.
  info->uss_dcs = USS_DCS_ASCII_V02;
  if (kzr_qmi_put_text(reinterpret_cast<char*>(info->uss_data), sizeof info->uss_data,
                       &info->uss_data_len, text, len)) {
    return true;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, ussd text of %u bytes longer than %u.", len,
              QMI_VOICE_USS_DATA_MAX_V02);
  return false;
}

}  // namespace

int kzr_qmi_voice_init() {
  return kzr_qmi_client_start(&kzr_qmi_voice_info, "voice",
                              voice_get_service_object_internal_v02(2, 75, 6),
                              kzr_qmi_voice_ind_cb);
}

int kzr_qmi_voice_exit() { return kzr_qmi_client_stop(&kzr_qmi_voice_info, nullptr); }

int kzr_qmi_voice_msg_register(kzr_qmi_msg_cb cb) {
  return kzr_qmi_msg_list_register(&kzr_qmi_voice_msg_list, cb);
}

int kzr_qmi_voice_msg_unregister(kzr_qmi_msg_cb cb) {
  return kzr_qmi_msg_list_unregister(&kzr_qmi_voice_msg_list, cb);
}

void kzr_qmi_voice_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                          unsigned int ind_buf_len, void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, voice qmi callback indication msg_id: %d.", msg_id);
  switch (msg_id) {
    // These two are passed on by id alone: the callbacks get a null payload of length 0 and must
    // look at the id before touching the data.
    case QMI_VOICE_USSD_RELEASE_IND_V02:
    case QMI_VOICE_ORIG_USSD_NO_WAIT_IND_V02:
      kzr_qmi_msg_list_call(&kzr_qmi_voice_msg_list, static_cast<int32_t>(msg_id), nullptr, 0);
      return;
    case QMI_VOICE_USSD_IND_V02:
      // The one indication here whose content is decoded, so its callbacks receive a
      // voice_ussd_ind_msg_v02.
      kzr_qmi_ind_fanout(handle, &kzr_qmi_voice_msg_list, msg_id, ind_buf, ind_buf_len,
                         sizeof(voice_ussd_ind_msg_v02),
                         "Error, KZR_MALLOC voice ussd indication message.",
                         "Error, decode voice ussd indication message failed.");
      return;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, unknown the indication msg_id: %d.", msg_id);
  }
}

// Does not wait for the network, only for the modem's answer, at most 5 seconds. What the network
// says comes through the indication callbacks.
int kzr_qmi_voice_orig_ussd_no_wait(const char* text, uint32_t len) {
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!started()) return -1;
  voice_orig_ussd_no_wait_req_msg_v02 req = {};
  // Filled before the allocation below, so a text that does not fit can return with nothing to
  // free.
  if (!put_uss(&req.uss_info, text, len)) return -1;
  // The answer is large: kept off the stack of the module thread.
  auto* resp = static_cast<voice_orig_ussd_no_wait_resp_msg_v02*>(
      std::calloc(1, sizeof(voice_orig_ussd_no_wait_resp_msg_v02)));
  if (!resp) return -1;
  int result =
      send(QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02, &req, sizeof req, resp, "orig ussd no wait");
  std::free(resp);
  return result;
}

int kzr_qmi_voice_answer_ussd(const char* text, uint32_t len) {
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!started()) return -1;
  voice_answer_ussd_req_msg_v02 req = {};
  voice_answer_ussd_resp_msg_v02 resp = {};
  if (!put_uss(&req.uss_info, text, len)) return -1;
  return send(QMI_VOICE_ANSWER_USSD_REQ_V02, &req, sizeof req, &resp, "answer ussd");
}

int kzr_qmi_voice_cancel_ussd() {
  if (!started()) return -1;
  voice_cancel_ussd_resp_msg_v02 resp = {};
  // This request has no body. The cast lets the template deduce Req as void, which a bare nullptr
  // would not, and a void request has no sizeof, so send() takes the length as an argument.
  return send(QMI_VOICE_CANCEL_USSD_REQ_V02, static_cast<void*>(nullptr), 0, &resp, "cancel ussd");
}
