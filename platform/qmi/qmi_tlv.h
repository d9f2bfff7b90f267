// Messages on the wire of a service offered over a socket: a frame head and TLVs, each TLV holding
// one field of the message's record. The record's fields are copied one by one at the offsets the
// message table gives, so the wire never depends on the PC's structure layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qmi_idl.h"

// One TLV of a message: its type, where its value lies in the record and how many bytes it has.
// An optional TLV has a flag byte in the record (valid_offset) that says whether it is present.
struct qmi_tlv_field {
  uint8_t type;
  uint32_t offset;
  uint32_t size;
  int32_t valid_offset;  // -1: mandatory
};

struct qmi_tlv_msg {
  uint32_t service_id;
  qmi_idl_type_of_message_type kind;
  uint16_t msg_id;
  uint32_t record_size;
  std::span<const qmi_tlv_field> fields;
};

// The frame: kind (0 request, 1 response, 2 indication), transaction, message id, TLV bytes.
constexpr size_t QMI_TLV_HEAD_SIZE = 7;
struct qmi_tlv_head {
  uint8_t kind;
  uint16_t txn;
  uint16_t msg_id;
  uint16_t tlv_len;
};
void qmi_tlv_put_head(const qmi_tlv_head& head, uint8_t* out);
// False when the frame is shorter than its head says.
[[nodiscard]] bool qmi_tlv_get_head(const uint8_t* in, size_t len, qmi_tlv_head* head);

// Little-endian words at any alignment, as the messages' payloads carry them.
inline uint32_t qmi_get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void qmi_put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The table of a message, or none.
const qmi_tlv_msg* qmi_tlv_find(uint32_t service_id, qmi_idl_type_of_message_type kind,
                                uint16_t msg_id);
// Writes the record's TLVs (optional ones only when flagged present); their length, or -1 when
// they do not fit `cap`.
[[nodiscard]] int qmi_tlv_encode(const qmi_tlv_msg* msg, const void* record, uint8_t* out,
                                 size_t cap);
// Fills the zeroed record from TLVs: every mandatory TLV must come with its exact size, an
// optional one sets its flag, an unknown type is skipped. 0, or -1 for bytes that do not make
// the message (a TLV past the end, a wrong size, a mandatory TLV missing).
[[nodiscard]] int qmi_tlv_decode(const qmi_tlv_msg* msg, const uint8_t* in, size_t len,
                                 void* record);
