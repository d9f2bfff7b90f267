// The messaging-service client's operations on messages.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms_data.h"
#include "kzr_modules/sms/kzr_sms_decode_proc.h"
#include "kzr_modules/sms/kzr_sms_qmi_internal.h"

namespace {

// Put into store_index when the service refuses a write or a copy. A failed exchange leaves the
// index as it was.
constexpr uint16_t kNoPlace = 0xFFFF;
constexpr uint8_t kLinkTimerSeconds = 5;

// The raw message of a write or a send: an empty service-centre address, so the modem uses its
// own, then the TPDU. 0, or -1 when the part cannot be built.
[[nodiscard]] int build_raw(const kzr_sms_msg_record& n, uint8_t status_report, int for_send,
                            uint8_t* out, uint32_t* out_len) {
  auto msg = std::make_unique<kzr_sms_client_message>();
  // A number that fills the whole field without a terminator is refused by the builder.
  const char* number = n.number;
  // The stated length is capped at the size of the content field, so the encoder is not told to
  // read beyond it.
  uint16_t len = n.content_len < KZR_SMS_CONTENT_SIZE ? n.content_len : KZR_SMS_CONTENT_SIZE;
  if (kzr_sms_encode_submit_tpdu(number, reinterpret_cast<const uint8_t*>(n.content), len,
                                 msg.get(), n.sms_ref, n.sms_total, n.index, status_report,
                                 n.alphabet, n.time, for_send) != 0) {
    return -1;
  }
  const kzr_sms_tpdu_raw& raw = msg->raw_ts_data;
  // One byte more than the TPDU is needed for the empty address: 20 bytes of TPDU make 21 in out.
  // The caller's buffer must hold WMS_MESSAGE_LENGTH_MAX_V01 bytes.
  if (raw.data_len + 1 > WMS_MESSAGE_LENGTH_MAX_V01) return -1;
  out[0] = 0x00;
  std::memcpy(out + 1, raw.data, raw.data_len);
  *out_len = raw.data_len + 1;
  return 0;
}

void log_record(const char* op, const kzr_sms_msg_record& r) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#kzr# %s tag_type = %u, format = %u, mode = %u, storage = %u\n", op,
              r.tag_type, r.format, r.message_mode, r.storage_type);
  // Numbers and texts stay out of the log.
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#kzr# %s store_index = %u, msg_id = %u, content_len = %u\n", op,
              r.store_index, r.msg_id, r.content_len);
}

// Decodes a stored message read from the modem into a cleared record.
[[nodiscard]] int fill_from_read(const wms_raw_message_data_v01& d, uint8_t mode,
                                 kzr_sms_msg_record* r) {
  kzr_sms_raw_message raw = {};
  // The length comes with the modem's answer, so it is held against the local buffer before the
  // copy.
  if (d.data_len > sizeof raw.data) return -1;
  raw.tag_type = d.tag_type;
  raw.format = d.format;
  raw.data_len = d.data_len;
  std::memcpy(raw.data, d.data, d.data_len);
  r->message_mode = mode;
  r->tag_type = d.tag_type;
  r->format = d.format;
  return kzr_sms_decode_stored_message(&raw, d.tag_type, r);
}

// Storage for the answer of one asynchronous request: it lives until the answer arrived.
struct AsyncSend {
  wms_raw_send_resp_msg_v01 resp;
  qmi_client_recv_msg_async_cb reply;
  void* reply_data;
};

// Hands the answer to the caller's own callback with the caller's own data, then ends the
// request's storage. resp lies in that storage, so the callback must copy what it wants to keep;
// the order of the two steps matters for the same reason.
void send_answered(qmi_client_type handle, unsigned int msg_id, void* resp, unsigned int len,
                   void* data, qmi_client_error_type err) {
  auto* a = static_cast<AsyncSend*>(data);
  a->reply(handle, msg_id, resp, len, a->reply_data, err);
  delete a;
}

// Shared by read and copy. The log tells a refusal by the service from a failed exchange, but the
// returned code does not say which it was.
[[nodiscard]] int read_raw(int32_t storage, uint32_t index, uint8_t mode,
                           wms_raw_read_resp_msg_v01* resp, const char* op) {
  wms_raw_read_req_msg_v01 req = {};
  req.storage_type = storage;
  req.storage_index = index;
  req.message_mode_valid = 1;
  req.message_mode = mode;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_RAW_READ_REQ_V01, &req, resp);
  if (r.rc != 0 && r.service) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# IN %s:  wms_read_resp.resp.error = %d\n", op, r.rc);
  } else if (r.rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# IN %s: qmi_client_send_msg_sync error! rc = %d\n", op,
                r.rc);
  }
  return r.rc;
}

// A raw write; the new index into *index. Logs as the caller's op.
kzr_wms_result write_raw(int32_t storage, const uint8_t* data, uint32_t len, uint32_t* index,
                         const char* op, const uint32_t* tag = nullptr) {
  auto req = std::make_unique<wms_raw_write_req_msg_v01>();
  wms_raw_write_resp_msg_v01 resp;
  req->storage_type = storage;
  // Without a tag the optional field stays marked absent, because make_unique zeroes the request.
  if (tag) {
    req->tag_type_valid = 1;
    req->tag_type = *tag;
  }
  req->format = WMS_MESSAGE_FORMAT_GW_PP_V01;
  req->raw_message_len = len;
  // len must fit the request's array. Both callers see to it: build_raw limits what it builds, and
  // qmi_copy_sms checks the length it read.
  std::memcpy(req->raw_message, data, len);
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_RAW_WRITE_REQ_V01, req.get(), &resp);
  if (r.service) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# %s failed, resp.error = %d\n", op, r.rc);
  // The index is handed out only on success; on failure *index keeps the caller's value.
  if (r.rc == 0) *index = resp.storage_index;
  return r;
}

}  // namespace

// Reads one slot and decodes it into record. A failed read leaves the record untouched, while a
// message that was read but does not decode gives KZR_SMS_READ_BAD_PDU, so callers can tell the
// two apart.
int qmi_read_sms(int32_t storage, uint32_t index, uint8_t mode, kzr_sms_msg_record* record) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_read_sms storage_type=%d, storage_index=%u\n", storage,
              index);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " message_mode=%d\n", mode);
  auto resp = std::make_unique<wms_raw_read_resp_msg_v01>();
  int rc = read_raw(storage, index, mode, resp.get(), "qmi_read_sms");
  // A null record is allowed: the call then only tells whether the slot can be read.
  if (rc != 0 || !record) return rc;
  std::memset(record, 0, sizeof *record);
  record->storage_type = static_cast<uint8_t>(storage);
  record->store_index = static_cast<uint16_t>(index);
  record->tag_type = resp->raw_message_data.tag_type;
  record->format = resp->raw_message_data.format;
  // The id is made from the record, so storage and index are set before it. All of this precedes
  // the decoding, so the place is filled in even for a message that does not decode.
  record->msg_id = get_the_value_of_sms_id(record);
  if (fill_from_read(resp->raw_message_data, mode, record) != 0) return KZR_SMS_READ_BAD_PDU;
  log_record("qmi_read_sms", *record);
  return 0;
}

// Stores the node's message in the modem and gives the node its new place. Storage, index and id
// change together and only after the modem accepted the write, so a failed exchange leaves the
// node naming its old place.
int qmi_write_sms(int32_t storage, kzr_sms_msg_node* node) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start.");
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# new_msg_node is NULL! when qmi_write_sms.");
    return -1;
  }
  uint8_t raw[WMS_MESSAGE_LENGTH_MAX_V01];
  uint32_t len = 0;
  if (build_raw(node->node, 0, 0, raw, &len) != 0) return -1;
  uint32_t index = 0;
  kzr_wms_result r = write_raw(storage, raw, len, &index, "qmi_write_sms");
  if (r.service) node->node.store_index = kNoPlace;
  if (r.rc != 0) return r.rc;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "#kzr# qmi_write_sms orig.index: %d, resp.index = %u\n",
              node->node.store_index, index);
  node->node.storage_type = static_cast<uint8_t>(storage);
  node->node.store_index = static_cast<uint16_t>(index);
  node->node.msg_id = get_the_value_of_sms_id(&node->node);
  // One slot fewer is free, counted only once the write succeeded; qmi_delete_sms gives it back.
  sms_adjust_free_slots(storage, -1);
  return 0;
}

// Reads the raw message and writes the same bytes to the other storage, without encoding them
// anew. The source stays where it is; a move needs qmi_delete_sms after it.
int qmi_copy_sms(int32_t src_storage, uint32_t src_index, uint8_t mode, int32_t dst_storage,
                 kzr_sms_msg_record* record) {
  if (!record) return -1;
  auto resp = std::make_unique<wms_raw_read_resp_msg_v01>();
  int rc = read_raw(src_storage, src_index, mode, resp.get(), "qmi_copy_sms");
  if (rc != 0) return rc;
  const wms_raw_message_data_v01& d = resp->raw_message_data;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# qmi_copy_sms tag_type = %u\n", d.tag_type);
  // Checked before anything is written: an empty message is not worth a slot, and a longer one
  // would not fit the write request.
  if (d.data_len == 0 || d.data_len > WMS_MESSAGE_LENGTH_MAX_V01) return -1;
  uint32_t index = 0;
  // The copy keeps the source's tag (a message not read stays unread), written with it: no later
  // step can leave it with another.
  kzr_wms_result r =
      write_raw(dst_storage, d.data, d.data_len, &index, "qmi_copy_sms", &d.tag_type);
  if (r.service) record->store_index = kNoPlace;
  if (r.rc != 0) return r.rc;
  // Cleared only now, so that a copy that failed earlier does not cost the caller the record's old
  // contents.
  std::memset(record, 0, sizeof *record);
  // The copy exists and is counted whatever its text turns out to be.
  sms_adjust_free_slots(dst_storage, -1);
  // Logged but not returned as an error: the copy takes up a slot, and the caller still gets its
  // storage, index and id along with 0.
  if (fill_from_read(d, mode, record) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "copy %d/%u does not decode\n", dst_storage, index);
  }
  record->storage_type = static_cast<uint8_t>(dst_storage);
  record->store_index = static_cast<uint16_t>(index);
  record->msg_id = get_the_value_of_sms_id(record);
  log_record("qmi_copy_sms", *record);
  return 0;
}

int qmi_delete_sms(int32_t storage, uint32_t index) {
  wms_delete_req_msg_v01 req = {};
  wms_delete_resp_msg_v01 resp;
  req.storage_type = storage;
  // Marks the index as present; without it the request would not name this one slot.
  req.index_valid = 1;
  req.index = index;
  req.message_mode_valid = 1;
  req.message_mode = WMS_MESSAGE_MODE_GW_V01;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_DELETE_REQ_V01, &req, &resp, kWmsDeleteTimeoutMs);
  if (r.service) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# sms_delete_sms failed, wms_delete_resp.resp.error = %d",
                r.rc);
  }
  // Counted only when the modem confirmed the deletion. After a timeout or a refusal the count
  // stays as it was.
  if (r.rc == 0) sms_adjust_free_slots(storage, 1);
  return r.rc;
}

// Starts a send and returns without waiting for the network. 0 means only that the request went
// out; the outcome comes through reply. On the -1 returns reply is not called, so the caller has
// to deal with the failure itself.
int qmi_send_sms(const kzr_sms_msg_node* node, qmi_client_recv_msg_async_cb reply, void* reply_data,
                 uint8_t status_report) {
  if (!node || !reply) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# sms_send_single_sms failed, new_msg_node == NULL");
    return -1;
  }
  // A message without a recipient would only come back refused by the network.
  if (node->node.number[0] == '\0') {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "send without a number refused");
    return -1;
  }
  auto req = std::make_unique<wms_raw_send_req_msg_v01>();
  req->format = WMS_MESSAGE_FORMAT_GW_PP_V01;
  // Unlike a write, this encodes for sending and passes on the caller's wish for a status report.
  if (build_raw(node->node, status_report, 1, req->raw_message, &req->raw_message_len) != 0) {
    return -1;
  }
  // Keeps the link to the network up between the parts of a long message.
  if (node->node.sms_total > 1) {
    req->link_timer_valid = 1;
    req->link_timer = kLinkTimerSeconds;
  }
  // On the heap because the answer is written into it after this function has returned;
  // send_answered deletes it.
  auto* a = new AsyncSend{{}, reply, reply_data};
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# send start");
  int rc =
      qmi_client_send_msg_async(kzr_wms_handle, QMI_WMS_RAW_SEND_REQ_V01, req.get(), sizeof *req,
                                &a->resp, sizeof a->resp, send_answered, a, nullptr);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# send QMI rc = %d, resp = %d\n", rc, 0);
  // A request that was not accepted gets no answer, so its storage is freed here. After success it
  // must not be touched any more: the callback may already have run and deleted it.
  if (rc != QMI_NO_ERR) delete a;
  return rc;
}

// Sets the tag of one stored message. The result is 0, the framework's code or the service's
// error, without telling the last two apart.
int qmi_modify_tag(const kzr_sms_tag_record* tag) {
  if (!tag) return -1;
  wms_modify_tag_req_msg_v01 req = {};
  wms_modify_tag_resp_msg_v01 resp;
  req.storage_type = tag->storage_type;
  req.storage_index = tag->storage_index;
  req.tag_type = tag->tag_type;
  req.message_mode_valid = 1;
  req.message_mode = WMS_MESSAGE_MODE_GW_V01;
  // Waited for, so that a message is taken as read or sent only once the modem holds it so.
  return kzr_wms_send_sync(QMI_WMS_MODIFY_TAG_REQ_V01, &req, &resp).rc;
}

int qmi_get_sms_list_info(int32_t storage, wms_list_messages_resp_msg_v01* answer) {
  if (!answer) return -1;
  wms_list_messages_req_msg_v01 req = {};
  req.storage_type = storage;
  req.message_mode_valid = 1;
  req.message_mode = WMS_MESSAGE_MODE_GW_V01;
  kzr_wms_result r = kzr_wms_send_sync(QMI_WMS_LIST_MESSAGES_REQ_V01, &req, answer);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "rc = %d, wms_info_resp->resp.result = %u\n", r.rc,
              answer->resp.result);
  if (r.service) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# QMI_WMS_LIST_MESSAGES_REQ_V01 resp err = %d", r.rc);
  }
  // The count must not exceed the answer's array, so after a return of 0 a caller can loop up to
  // message_tuple_len.
  if (r.rc == 0 && answer->message_tuple_len > WMS_MESSAGE_TUPLE_MAX_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "list of %u messages refused\n", answer->message_tuple_len);
    return -1;
  }
  return r.rc;
}
