/*
 * Converts between C records and TLV bytes by walking constant field tables, so no message needs
 * code of its own. A caller finds the message's entry with qmi_tlv_find by service, kind and id,
 * then passes it to qmi_tlv_encode or qmi_tlv_decode. The 7-byte frame head is written and read
 * separately, and its tlv_len covers the TLV bytes alone. Nothing is kept between calls; a new
 * message needs a field table and a kMsgs row.
 */
#include "qmi_tlv.h"

#include <cstring>

#include "kzrsys_v01.h"

namespace {

// The diagnostic service 0x56 (and the maker's service 0x55, which has the same messages).
constexpr qmi_tlv_field kReq1[] = {
    {0x01, offsetof(kzrsys_req1_msg_v01, type), 4, -1},
    {0x02, offsetof(kzrsys_req1_msg_v01, len), 1, -1},
    {0x03, offsetof(kzrsys_req1_msg_v01, data), KZRSYS_DATA1_MAX_V01, -1},
    {0x10, offsetof(kzrsys_req1_msg_v01, client_name), sizeof(kzrsys_client_name_type_v01),
     offsetof(kzrsys_req1_msg_v01, client_name_valid)},
};
// Type 0x02 carries the result here, so len and data sit one type higher than in the request. The
// data TLV has the full array size whatever len says.
constexpr qmi_tlv_field kResp1[] = {
    {0x02, offsetof(kzrsys_resp1_msg_v01, resp), sizeof(qmi_response_type_v01), -1},
    {0x03, offsetof(kzrsys_resp1_msg_v01, len), 1, -1},
    {0x04, offsetof(kzrsys_resp1_msg_v01, data), KZRSYS_DATA1_MAX_V01, -1},
    {0x10, offsetof(kzrsys_resp1_msg_v01, client_name), sizeof(kzrsys_client_name_type_v01),
     offsetof(kzrsys_resp1_msg_v01, client_name_valid)},
};
constexpr qmi_tlv_field kReq2[] = {
    {0x01, offsetof(kzrsys_req2_msg_v01, type), 4, -1},
    {0x02, offsetof(kzrsys_req2_msg_v01, len), 4, -1},
    {0x03, offsetof(kzrsys_req2_msg_v01, data), KZRSYS_DATA2_MAX_V01, -1},
    {0x10, offsetof(kzrsys_req2_msg_v01, client_name), sizeof(kzrsys_client_name_type_v01),
     offsetof(kzrsys_req2_msg_v01, client_name_valid)},
};
constexpr qmi_tlv_field kResp2[] = {
    {0x02, offsetof(kzrsys_resp2_msg_v01, resp), sizeof(qmi_response_type_v01), -1},
    {0x03, offsetof(kzrsys_resp2_msg_v01, len), 4, -1},
    {0x04, offsetof(kzrsys_resp2_msg_v01, data), KZRSYS_DATA2_MAX_V01, -1},
    {0x10, offsetof(kzrsys_resp2_msg_v01, client_name), sizeof(kzrsys_client_name_type_v01),
     offsetof(kzrsys_resp2_msg_v01, client_name_valid)},
};

// The indications borrow the request field tables, so their records must keep the same member
// offsets as the requests.
constexpr qmi_tlv_msg kMsgs[] = {
    {QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_REQUEST, QMI_KZRSYS_MSG1_V01, sizeof(kzrsys_req1_msg_v01),
     kReq1},
    {QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_RESPONSE, QMI_KZRSYS_MSG1_V01, sizeof(kzrsys_resp1_msg_v01),
     kResp1},
    {QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_REQUEST, QMI_KZRSYS_MSG2_V01, sizeof(kzrsys_req2_msg_v01),
     kReq2},
    {QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_RESPONSE, QMI_KZRSYS_MSG2_V01, sizeof(kzrsys_resp2_msg_v01),
     kResp2},
    {QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_INDICATION, QMI_KZRSYS_MSG1_V01, sizeof(kzrsys_ind1_msg_v01),
     kReq1},
    {QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_INDICATION, QMI_KZRSYS_IND3_V01, sizeof(kzrsys_ind3_msg_v01),
     kReq2},
};

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

void qmi_tlv_put_head(const qmi_tlv_head& head, uint8_t* out) {
  out[0] = head.kind;
  put16(out + 1, head.txn);
  put16(out + 3, head.msg_id);
  put16(out + 5, head.tlv_len);
}

bool qmi_tlv_get_head(const uint8_t* in, size_t len, qmi_tlv_head* head) {
  if (len < QMI_TLV_HEAD_SIZE) return false;
  head->kind = in[0];
  head->txn = get16(in + 1);
  head->msg_id = get16(in + 3);
  head->tlv_len = get16(in + 5);
  // The subtraction cannot wrap after the length test above. A 10-byte frame may announce up to 3
  // TLV bytes; bytes beyond the announced ones are tolerated.
  return head->tlv_len <= len - QMI_TLV_HEAD_SIZE;
}

const qmi_tlv_msg* qmi_tlv_find(uint32_t service_id, qmi_idl_type_of_message_type kind,
                                uint16_t msg_id) {
  for (const qmi_tlv_msg& m : kMsgs)
    if (m.service_id == service_id && m.kind == kind && m.msg_id == msg_id) return &m;
  return nullptr;
}

int qmi_tlv_encode(const qmi_tlv_msg* msg, const void* record, uint8_t* out, size_t cap) {
  const auto* rec = static_cast<const uint8_t*>(record);
  size_t n = 0;
  for (const qmi_tlv_field& f : msg->fields) {
    if (f.valid_offset >= 0 && rec[f.valid_offset] == 0) continue;
    // n never exceeds cap, so cap - n cannot wrap. A 4-byte field needs 7 bytes of room.
    if (cap - n < 3 + f.size) return -1;
    out[n] = f.type;
    put16(out + n + 1, static_cast<uint16_t>(f.size));
    memcpy(out + n + 3, rec + f.offset, f.size);
    n += 3 + f.size;
  }
  return static_cast<int>(n);
}

int qmi_tlv_decode(const qmi_tlv_msg* msg, const uint8_t* in, size_t len, void* record) {
  auto* rec = static_cast<uint8_t*>(record);
  // One bit per field limits a message table to 32 fields.
  uint32_t seen = 0;  // bit i: field i arrived
  for (size_t pos = 0; pos < len;) {
    if (len - pos < 3) return -1;
    uint8_t type = in[pos];
    uint16_t size = get16(in + pos + 1);
    pos += 3;
    if (size > len - pos) return -1;
    for (size_t i = 0; i < msg->fields.size(); i++) {
      const qmi_tlv_field& f = msg->fields[i];
      if (f.type != type) continue;
      if (size != f.size) return -1;
      memcpy(rec + f.offset, in + pos, size);
      // Flags are set but never cleared, which is why the record must arrive zeroed.
      if (f.valid_offset >= 0) rec[f.valid_offset] = 1;
      // A repeated type overwrites the earlier value, so the last one wins.
      seen |= 1u << i;
    }
    pos += size;
  }
  // Mandatory fields can be judged only after the whole input is read, since TLVs may come in any
  // order. On -1 the record may already be partly filled.
  for (size_t i = 0; i < msg->fields.size(); i++)
    if (msg->fields[i].valid_offset < 0 && !(seen & (1u << i))) return -1;
  return 0;
}
