/*
 * Talks to the SIM card service: reads a file record, fetches the card status, runs the PIN
 * operations and asks for card events. Each request goes through started(), which starts the
 * client if needed, and then sends a blocking message on the handle in kzr_qmi_uim_info; the
 * record read alone repeats a failed one. Results come back as 0 or -1, with the outputs filled on
 * success. Status changes travel the other way: kzr_qmi_uim_ind_cb receives them and passes them
 * to the callbacks in kzr_qmi_uim_msg_list.
 */
#include "kzr_qmi/kzr_qmi_uim.h"

#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_time.h"

kzr_qmi_info* kzr_qmi_uim_info = nullptr;
kzr_qmi_msg_list kzr_qmi_uim_msg_list;
uint32_t kzr_qmi_uim_read_retry_ms = 1000;

namespace {

// Card status and PIN requests wait at most 1 second. Record reads and the event registration wait
// up to 100 seconds, so their callers must be able to block that long.
constexpr uint32_t kShortTimeoutMs = 1000;
constexpr uint32_t kLongTimeoutMs = 100000;
constexpr int kReadAttempts = 3;
// Errors after which a record read is not tried again.
constexpr uint32_t kReadFinalErrors[] = {82, 3};

// Starts the client when an earlier start failed; false when it is still not started.
[[nodiscard]] bool started() {
  // Whether it started is read below.
  if (!kzr_qmi_uim_info || kzr_qmi_uim_info->inited != 1) (void)kzr_qmi_uim_init();
  return kzr_qmi_uim_info && kzr_qmi_uim_info->inited == 1;
}

// Shared by the record read and the PIN requests, so they all address the same session: the
// primary GW one, with an empty aid.
void set_session(uim_session_information_type_v01* s) {
  s->session_type = QMI_UIM_SESSION_TYPE_PRIMARY_GW_V01;
  s->aid_len = 0;
}

// Both lengths come from the pointed-to types, so Req and Resp must be the exact message
// structures for msg_id. The caller must have passed started() first, because the client record is
// dereferenced here without a check.
template <typename Req, typename Resp>
[[nodiscard]] int send(uint16_t msg_id, Req* req, Resp* resp, uint32_t timeout_ms) {
  return qmi_client_send_msg_sync(kzr_qmi_uim_info->client_handle, msg_id, req, sizeof *req, resp,
                                  sizeof *resp, timeout_ms);
}

// Copies the two one-byte counters as they lie in memory: 3 PIN and 10 PUK attempts give the bytes
// 3 and 10, which a little-endian CPU reads as 0x0A03. A null pointer, or an answer without
// counters, leaves the caller's value as it was.
void put_retries(const uim_pin_resp_msg_v01& resp, uint16_t* retries) {
  if (!retries || resp.retries_left_valid != 1) return;
  std::memcpy(retries, &resp.retries_left, sizeof *retries);
}

// The limit is inclusive: 8 characters pass and 9 are refused. The log names the kind of code and
// the limit but not the digits.
[[nodiscard]] bool pin_fits(uint32_t len, const char* what) {
  if (len <= QMI_UIM_PIN_MAX_V01) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, %s longer than %u characters.", what, QMI_UIM_PIN_MAX_V01);
  return false;
}

}  // namespace

int kzr_qmi_uim_init() {
  return kzr_qmi_client_start(&kzr_qmi_uim_info, "uim",
                              uim_get_service_object_internal_v01(1, 54, 6), kzr_qmi_uim_ind_cb);
}

int kzr_qmi_uim_exit() { return kzr_qmi_client_stop(&kzr_qmi_uim_info, &kzr_qmi_uim_msg_list); }

int kzr_qmi_uim_msg_register(kzr_qmi_msg_cb cb) {
  return kzr_qmi_msg_list_register(&kzr_qmi_uim_msg_list, cb);
}

int kzr_qmi_uim_msg_unregister(kzr_qmi_msg_cb cb) {
  return kzr_qmi_msg_list_unregister(&kzr_qmi_uim_msg_list, cb);
}

void kzr_qmi_uim_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                        unsigned int ind_buf_len, void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel uim qmi callback indication msg_id:%d", msg_id);
  if (msg_id != QMI_UIM_STATUS_CHANGE_IND_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, unknown the indication msg_id: %d.", msg_id);
    return;
  }
  // The size must be that of the structure belonging to this msg_id, since the indication is
  // decoded into it. A further indication needs its own branch with its own size.
  kzr_qmi_ind_fanout(handle, &kzr_qmi_uim_msg_list, msg_id, ind_buf, ind_buf_len,
                     sizeof(uim_status_change_ind_msg_v01),
                     "Error, KZR_MALLOC uim status change indication message.",
                     "Error, decode indication message failed.");
}

// Asks up to three times. With the default pause, three timeouts add up to 3 x 100 s plus 3 x 1 s,
// so the caller may wait about 303 seconds for its -1.
int kzr_qmi_uim_read_record(const uim_file_id_type_v01* file_id, uint8_t* out, uint32_t* out_len) {
  if (!file_id) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!started()) return -1;
  uim_read_record_req_msg_v01 req = {};
  set_session(&req.session_information);
  req.file_id = *file_id;
  req.read_record.record = 1;
  // Length 0 asks for the complete record rather than a set number of bytes.
  req.read_record.length = 0;
  // The answers are large: kept off the stack of the module threads.
  auto* resp =
      static_cast<uim_read_record_resp_msg_v01*>(std::malloc(sizeof(uim_read_record_resp_msg_v01)));
  if (!resp) return -1;
  int result = -1;
  for (int attempt = 1;; attempt++) {
    // Cleared before every attempt, or a valid flag or error code from the previous answer could
    // be taken for this one's when the send fails.
    std::memset(resp, 0, sizeof *resp);
    int rc = send(QMI_UIM_READ_RECORD_REQ_V01, &req, resp, kLongTimeoutMs);
    if (rc == QMI_NO_ERR && resp->read_result_valid == 1) {
      uint32_t len = resp->read_result.content_len;
      // Content that fails this check ends the loop at once with -1: there is no further attempt,
      // and out_len is not written.
      if (!kzr_qmi_answer_field(resp->read_result.content, len, out, QMI_UIM_CONTENT_RECORD_MAX_V01,
                                "read record content"))
        break;
      if (out_len) *out_len = len;
      result = 0;
      break;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Error, read record failed(qmi_error:%d, result:%d, error:0x%x).", rc,
                resp->resp.result, resp->resp.error);
    // A send that brought no answer leaves the error at 0, which is not in the list, so it is
    // tried again. An answer with 82 or 3 stops here without a pause.
    bool final_error = false;
    for (uint32_t e : kReadFinalErrors) final_error |= resp->resp.error == e;
    if (final_error) break;
    kzr_time_sleep_ms(kzr_qmi_uim_read_retry_ms);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, read record number:%d.", attempt);
    // The count starts at 1: after failures 1 and 2 the loop goes round again, and failure 3 ends
    // it, after its pause.
    if (attempt >= kReadAttempts) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, qmi uim read record failed.");
      break;
    }
  }
  // Success, final error and exhausted attempts all leave the loop by break, so the buffer is
  // freed here exactly once.
  std::free(resp);
  return result;
}

int kzr_qmi_uim_get_card_status(uim_card_status_type_v01* out) {
  if (!out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!started()) return -1;
  auto* resp = static_cast<uim_get_card_status_resp_msg_v01*>(
      std::calloc(1, sizeof(uim_get_card_status_resp_msg_v01)));
  if (!resp) return -1;
  int rc =
      qmi_client_send_msg_sync(kzr_qmi_uim_info->client_handle, QMI_UIM_GET_CARD_STATUS_REQ_V01,
                               nullptr, 0, resp, sizeof *resp, kShortTimeoutMs);
  int result = -1;
  // Three things must hold in turn: the send worked, the modem accepted the request, and the
  // optional status is present. Only then is *out written, so after -1 it still holds what the
  // caller put there.
  if (rc != QMI_NO_ERR || resp->resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Error, uim get card status failed(qmi_error:%d, result:%d, error:0x%x).", rc,
                resp->resp.result, resp->resp.error);
  } else if (resp->card_status_valid != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get card_status failed.");
  } else {
    *out = resp->card_status;
    result = 0;
  }
  std::free(resp);
  return result;
}

// The pin_id and operation values go to the modem unchanged. The retry counters are written only
// after success, so a caller should preset them if it reads them regardless of the result.
int kzr_qmi_uim_set_pin_protection(uint32_t pin_id, uint32_t operation, const char* pin,
                                   uint32_t pin_len, uint16_t* retries) {
  if (!pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  // The length test comes first and short-circuits, so an overlong PIN neither starts the client
  // nor reaches the card.
  if (!pin_fits(pin_len, "PIN") || !started()) return -1;
  uim_set_pin_protection_req_msg_v01 req = {};
  uim_pin_resp_msg_v01 resp = {};
  set_session(&req.session_information);
  auto& p = req.set_pin_protection;
  p.pin_id = pin_id;
  p.pin_operation = operation;
  if (!kzr_qmi_put_text(p.pin_value, sizeof p.pin_value, &p.pin_value_len, pin, pin_len)) return -1;
  int rc = send(QMI_UIM_SET_PIN_PROTECTION_REQ_V01, &req, &resp, kShortTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Error, set pin protection(qmi_error:%d, result:%d, error:0x%x).", rc,
                resp.resp.result, resp.resp.error);
    return -1;
  }
  put_retries(resp, retries);
  return 0;
}

// Sent once: repeating a wrong PIN would use up another of the card's attempts. The -1 covers a
// failed send as well as a refused PIN, and the attempts left are not passed back.
int kzr_qmi_uim_verify_pin(uint32_t pin_id, const char* pin, uint32_t pin_len) {
  if (!pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!pin_fits(pin_len, "PIN") || !started()) return -1;
  uim_verify_pin_req_msg_v01 req = {};
  uim_pin_resp_msg_v01 resp = {};
  set_session(&req.session_information);
  req.verify_pin.pin_id = pin_id;
  if (!kzr_qmi_put_text(req.verify_pin.pin_value, sizeof req.verify_pin.pin_value,
                        &req.verify_pin.pin_value_len, pin, pin_len))
    return -1;
  int rc = send(QMI_UIM_VERIFY_PIN_REQ_V01, &req, &resp, kShortTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, verify pin(error code:%d).", rc);
    return -1;
  }
  return 0;
}

// The new PIN comes before the old one in the arguments, although the request is filled old first.
// Both pairs have the same types, so a swapped call compiles without complaint.
int kzr_qmi_uim_change_pin(uint32_t pin_id, const char* new_pin, uint32_t new_len,
                           const char* old_pin, uint32_t old_len) {
  if (!new_pin || !old_pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!pin_fits(new_len, "PIN") || !pin_fits(old_len, "PIN") || !started()) return -1;
  uim_change_pin_req_msg_v01 req = {};
  uim_pin_resp_msg_v01 resp = {};
  set_session(&req.session_information);
  auto& p = req.change_pin;
  p.pin_id = pin_id;
  if (!kzr_qmi_put_text(p.old_pin_value, sizeof p.old_pin_value, &p.old_pin_value_len, old_pin,
                        old_len))
    return -1;
  if (!kzr_qmi_put_text(p.new_pin_value, sizeof p.new_pin_value, &p.new_pin_value_len, new_pin,
                        new_len))
    return -1;
  int rc = send(QMI_UIM_CHANGE_PIN_REQ_V01, &req, &resp, kShortTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, change pin(error code:%d).", rc);
    return -1;
  }
  return 0;
}

// As in the PIN change, the new PIN precedes the secret that authorises it, here the PUK. Like the
// other PIN requests it is not repeated, since wrong PUKs use up a limited number of attempts too.
int kzr_qmi_uim_unblock_pin(uint32_t pin_id, const char* new_pin, uint32_t new_len, const char* puk,
                            uint32_t puk_len, uint16_t* retries) {
  if (!new_pin || !puk) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!pin_fits(new_len, "PIN") || !pin_fits(puk_len, "PUK") || !started()) return -1;
  uim_unblock_pin_req_msg_v01 req = {};
  uim_pin_resp_msg_v01 resp = {};
  set_session(&req.session_information);
  auto& p = req.unblock_pin;
  p.pin_id = pin_id;
  if (!kzr_qmi_put_text(p.puk_value, sizeof p.puk_value, &p.puk_value_len, puk, puk_len)) return -1;
  if (!kzr_qmi_put_text(p.new_pin_value, sizeof p.new_pin_value, &p.new_pin_value_len, new_pin,
                        new_len))
    return -1;
  int rc = send(QMI_UIM_UNBLOCK_PIN_REQ_V01, &req, &resp, kShortTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unblock pin(qmi_error:%d, result:%d, error:0x%x).", rc,
                resp.resp.result, resp.resp.error);
    return -1;
  }
  put_retries(resp, retries);
  return 0;
}

// Sends the mask as given, with no check of its bits. It uses the long timeout, so it can block
// for 100 seconds where the PIN requests give up after one.
int kzr_qmi_uim_event_register(uint32_t event_mask) {
  if (!started()) return -1;
  uim_event_reg_req_msg_v01 req = {event_mask};
  uim_event_reg_resp_msg_v01 resp = {};
  int rc = send(QMI_UIM_EVENT_REG_REQ_V01, &req, &resp, kLongTimeoutMs);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Error, event register failed(even_mask = %d, error_code = 0x%x, result = %d).",
                event_mask, resp.resp.error, resp.resp.result);
    return -1;
  }
  return 0;
}
