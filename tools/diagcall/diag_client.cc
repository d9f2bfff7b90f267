/*
 * Builds request records, sends them as framed TLV messages over a Unix socket, and decodes the
 * answers. A caller connects once, then pairs each send with a wait for the same message id. No
 * state is kept between calls: the caller owns the descriptor and closes it.
 */
#include "diag_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qmi_csi.h"
#include "qmi_tlv.h"

namespace {

constexpr size_t kMaxFrame = 65536;

}  // namespace

int kzr_diag_connect(const std::string& root) {
  std::string path = root + qmi_csi_socket_path(QMI_OEM_DIAG_SERVICE_ID);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating null: with Linux's 108-byte sun_path, 107 characters
  // is the longest accepted.
  if (path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries, so one send carries a whole frame and one recv takes
  // one.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int kzr_diag_send(int fd, uint16_t msg_id, const void* req_record) {
  std::vector<uint8_t> frame(kMaxFrame);
  const qmi_tlv_msg* table = qmi_tlv_find(QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_REQUEST, msg_id);
  // An unknown id or a null record gives n = 0, so the frame is a bare head.
  int n = table && req_record ? qmi_tlv_encode(table, req_record, frame.data() + QMI_TLV_HEAD_SIZE,
                                               frame.size() - QMI_TLV_HEAD_SIZE)
                              : 0;
  if (n < 0) return -1;
  qmi_tlv_put_head({0, 1, msg_id, static_cast<uint16_t>(n)}, frame.data());
  size_t len = QMI_TLV_HEAD_SIZE + static_cast<size_t>(n);
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // process.
  return send(fd, frame.data(), len, MSG_NOSIGNAL) == static_cast<ssize_t>(len) ? 0 : -1;
}

int kzr_diag_wait(int fd, uint16_t msg_id, void* resp_record, int timeout_ms) {
  const qmi_tlv_msg* table = qmi_tlv_find(QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_RESPONSE, msg_id);
  if (!table) return -1;
  pollfd p = {fd, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready == 0) return 1;
  if (ready < 0) return -1;
  std::vector<uint8_t> frame(kMaxFrame);
  ssize_t n = recv(fd, frame.data(), frame.size(), 0);
  qmi_tlv_head head;
  // A frame with another id is consumed and fails the wait, not skipped.
  if (n <= 0 || !qmi_tlv_get_head(frame.data(), static_cast<size_t>(n), &head) || head.kind != 1 ||
      head.msg_id != msg_id)
    return -1;
  memset(resp_record, 0, table->record_size);
  // A framework refusal carries only the result.
  if (qmi_tlv_decode(table, frame.data() + QMI_TLV_HEAD_SIZE, head.tlv_len, resp_record) == 0)
    return 0;
  // The result's value follows a one-byte type and two-byte length, hence the offset of 3.
  // Returning 0 means answered, so the caller must still check the result.
  return head.tlv_len >= 3 + sizeof(qmi_response_type_v01) && frame[QMI_TLV_HEAD_SIZE] == 0x02
             ? (memcpy(resp_record, &frame[QMI_TLV_HEAD_SIZE + 3], sizeof(qmi_response_type_v01)),
                0)
             : -1;
}

kzrsys_req1_msg_v01 kzr_diag_name_req(const std::string& name) {
  kzrsys_req1_msg_v01 req = {};
  req.type = 1;
  req.client_name_valid = 1;
  req.client_name.name_len = static_cast<uint32_t>(name.size());
  memcpy(req.client_name.name, name.data(), std::min(name.size(), sizeof req.client_name.name));
  return req;
}

kzrsys_req1_msg_v01 kzr_diag_test_req(const std::string& bytes) {
  kzrsys_req1_msg_v01 req = {};
  req.type = 2;
  // Bytes that don't fit are dropped.
  req.len = static_cast<uint8_t>(std::min<size_t>(bytes.size(), sizeof req.data));
  memcpy(req.data, bytes.data(), req.len);
  return req;
}

kzrsys_req2_msg_v01 kzr_diag_file_req(uint8_t op, uint8_t file_index, int32_t offset,
                                      const std::string& bytes) {
  kzrsys_req2_msg_v01 req = {};
  req.type = 3;
  req.data[0] = op;
  req.data[1] = file_index;
  // Ten bytes precede the payload: a 4-byte write gives len 14, a read without bytes 10.
  qmi_put_le32(req.data + 2, static_cast<uint32_t>(offset));
  qmi_put_le32(req.data + 6, static_cast<uint32_t>(bytes.size()));
  memcpy(req.data + 10, bytes.data(), std::min(bytes.size(), sizeof req.data - 10));
  req.len = static_cast<uint32_t>(10 + bytes.size());
  return req;
}
