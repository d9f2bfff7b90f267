/*
 * Carries the service side of QMI over a Unix packet socket. Registration opens the listening
 * socket; the service's own thread then selects on the descriptor set and calls
 * qmi_csi_handle_event to accept clients and read their packets. Each request is decoded through
 * its TLV table into a record and given to the service's handler, which answers through the
 * request handle; responses and indications are encoded from structures through the tables too.
 * The service's os_params must always match the open descriptors, so accepting and dropping a
 * client update it. Nothing here locks, so calls that touch one service's clients must not
 * overlap.
 */
#include "qmi_csi.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kzr_root.h"
#include "qmi_tlv.h"

// Its address is the handle the service receives in its connect callback and uses for indications.
// It is valid until drop_client deletes it, just after the disconnect callback.
struct qmi_csi_client {
  int fd;
  // Chosen by the service in its connect callback and passed back to it with each request and at
  // disconnect.
  void* connection_handle;
  qmi_csi_service* service;
};

struct qmi_csi_service {
  qmi_idl_service_object_type obj;
  qmi_csi_connect connect;
  qmi_csi_disconnect disconnect;
  qmi_csi_process_req process_req;
  void* cookie;
  qmi_csi_os_params* os_params;  // the set the service's thread copies before each select
  int listen_fd;
  std::vector<qmi_csi_client*> clients;
};

// Lives on the stack of serve_client, so a request handle is valid only until the handler returns;
// the service must not keep it to answer later.
struct qmi_csi_req {
  qmi_csi_service* service;
  qmi_csi_client* client;
  uint16_t txn;
  bool answered;
};

namespace {

constexpr size_t kMaxFrame = 65536;
constexpr int kMaxClients = 64;  // beyond this a new connection is closed at once

// Worked out afresh because the highest descriptor may have gone: with the listener at 5 and
// clients at 7 and 9, dropping 9 brings max_fd down to 7.
void refresh_max_fd(qmi_csi_service* s) {
  int max_fd = s->listen_fd;
  for (const qmi_csi_client* c : s->clients) max_fd = std::max(max_fd, c->fd);
  s->os_params->max_fd = max_fd;
}

// The kind is 1 for a response and 2 for an indication; requests arrive with kind 0.
[[nodiscard]] qmi_csi_error send_frame(int fd, uint8_t kind, uint16_t txn, uint16_t msg_id,
                                       const qmi_tlv_msg* table, const void* record) {
  std::vector<uint8_t> frame(kMaxFrame);
  int n = qmi_tlv_encode(table, record, frame.data() + QMI_TLV_HEAD_SIZE,
                         frame.size() - QMI_TLV_HEAD_SIZE);
  if (n < 0) return QMI_CSI_ENCODE_ERR;
  // The encoder had the frame less its head to fill, so n fits the 16-bit length.
  qmi_tlv_put_head({kind, txn, msg_id, static_cast<uint16_t>(n)}, frame.data());
  // The socket keeps packet boundaries, so head and body must go out in a single send.
  // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would end
  // the process.
  ssize_t sent = send(fd, frame.data(), QMI_TLV_HEAD_SIZE + n, MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(QMI_TLV_HEAD_SIZE + n) ? QMI_CSI_NO_ERR
                                                             : QMI_CSI_INTERNAL_ERR;
}

// A request the framework cannot decode, or whose service handler failed without answering, is
// answered here with a failure result: the client is never left waiting for its time-out.
void answer_failure(int fd, uint16_t txn, uint16_t msg_id, uint32_t error) {
  // Built by hand, without a table, so that it also works for message ids the tables do not know.
  // The 3 bytes are the TLV's type and its two-byte length, low byte first.
  uint8_t frame[QMI_TLV_HEAD_SIZE + 3 + sizeof(qmi_response_type_v01)];
  qmi_response_type_v01 r = {QMI_RESULT_FAILURE_V01, error};
  qmi_tlv_put_head({1, txn, msg_id, static_cast<uint16_t>(3 + sizeof r)}, frame);
  frame[QMI_TLV_HEAD_SIZE] = 0x02;
  frame[QMI_TLV_HEAD_SIZE + 1] = sizeof r;
  frame[QMI_TLV_HEAD_SIZE + 2] = 0;
  memcpy(frame + QMI_TLV_HEAD_SIZE + 3, &r, sizeof r);
  // The result is not needed: if the client has gone, a later recv finds out and the client is
  // dropped.
  send(fd, frame, sizeof frame, MSG_NOSIGNAL);
}

// The service is told first, while the client still exists. The descriptor leaves the set before
// it is closed, because its number may be reused at once, and max_fd is worked out after the
// client has left the list. The pointer is dead once this returns.
void drop_client(qmi_csi_service* s, qmi_csi_client* c) {
  s->disconnect(c->connection_handle, s->cookie);
  FD_CLR(c->fd, &s->os_params->fds);
  close(c->fd);
  s->clients.erase(std::find(s->clients.begin(), s->clients.end(), c));
  delete c;
  refresh_max_fd(s);
}

void accept_client(qmi_csi_service* s) {
  int fd = accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // FD_SET is undefined for descriptors of FD_SETSIZE and above. The connection is accepted before
  // it is turned away because a pending one would keep the listening socket readable and wake
  // select again and again.
  if (static_cast<int>(s->clients.size()) >= kMaxClients || fd >= FD_SETSIZE) {
    close(fd);
    return;
  }
  auto* c = new qmi_csi_client{fd, nullptr, s};
  // The client joins the list and the set only after the service agrees, so a refused one gets no
  // disconnect callback.
  if (s->connect(c, s->cookie, &c->connection_handle) != QMI_CSI_CB_NO_ERR) {
    close(fd);
    delete c;
    return;
  }
  s->clients.push_back(c);
  FD_SET(fd, &s->os_params->fds);
  refresh_max_fd(s);
}

// One packet of a client: false when the client has gone.
[[nodiscard]] bool serve_client(qmi_csi_service* s, qmi_csi_client* c) {
  std::vector<uint8_t> frame(kMaxFrame);
  ssize_t n = recv(c->fd, frame.data(), frame.size(), 0);
  // 0 means the client closed its end; an error is treated the same way.
  if (n <= 0) return false;
  qmi_tlv_head head;
  // A packet without a usable head, or one that is not a request, is ignored without an answer,
  // and the client stays connected.
  if (!qmi_tlv_get_head(frame.data(), static_cast<size_t>(n), &head) || head.kind != 0) return true;
  qmi_csi_req req = {s, c, head.txn, false};
  const qmi_tlv_msg* table = qmi_tlv_find(s->obj->service_id, QMI_IDL_REQUEST, head.msg_id);
  // Zeroed, so fields the decoder does not fill read as 0 in the handler. Without a table the
  // record is empty and the handler gets a null pointer with length 0.
  std::vector<uint8_t> record(table ? table->record_size : 0, 0);
  if (table &&
      qmi_tlv_decode(table, frame.data() + QMI_TLV_HEAD_SIZE, head.tlv_len, record.data()) != 0) {
    answer_failure(c->fd, head.txn, head.msg_id, QMI_ERR_MALFORMED_MSG_V01);
    return true;
  }
  // A message the table does not know still reaches the service, which answers it as it sees fit.
  if (s->process_req(c->connection_handle, &req, head.msg_id, table ? record.data() : nullptr,
                     static_cast<unsigned int>(record.size()), s->cookie) != QMI_CSI_CB_NO_ERR &&
      !req.answered)
    answer_failure(c->fd, head.txn, head.msg_id, QMI_ERR_INTERNAL_V01);
  // A failed request does not cost the client its connection.
  return true;
}

}  // namespace

// The id is written in hex with at least two digits: 5 gives qmi-service-05.sock and 0x2a gives
// qmi-service-2a.sock.
std::string qmi_csi_socket_path(uint32_t service_id) {
  char path[64];
  snprintf(path, sizeof path, "/run/qmi-service-%02x.sock", service_id);
  return path;
}

qmi_csi_error qmi_csi_register(qmi_idl_service_object_type service_obj,
                               qmi_csi_connect service_connect,
                               qmi_csi_disconnect service_disconnect,
                               qmi_csi_process_req service_process_req, void* service_cookie,
                               qmi_csi_os_params* os_params,
                               qmi_csi_service_handle* service_provider) {
  if (!service_obj || !service_connect || !service_disconnect || !service_process_req ||
      !os_params || !service_provider)
    return QMI_CSI_INVALID_ARGS;
  std::string path = kzr_root_path(qmi_csi_socket_path(service_obj->service_id).c_str());
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path must fit together with its terminating zero, so a path of exactly the array's size is
  // already too long.
  if (path.size() >= sizeof addr.sun_path) return QMI_CSI_INTERNAL_ERR;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return QMI_CSI_INTERNAL_ERR;
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  // Only the daemon's own user reaches the factory channel: the mode is set before listen, so no
  // connection is taken before it holds (the process umask is left alone; other threads create
  // files meanwhile).
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return QMI_CSI_INTERNAL_ERR;
  }
  auto* s = new qmi_csi_service{service_obj,
                                service_connect,
                                service_disconnect,
                                service_process_req,
                                service_cookie,
                                os_params,
                                fd,
                                {}};
  // Clears whatever the set held, so a service that also watches descriptors of its own must add
  // them after registering. The structure is kept by pointer and must outlive the service.
  FD_ZERO(&os_params->fds);
  FD_SET(fd, &os_params->fds);
  os_params->max_fd = fd;
  *service_provider = s;
  return QMI_CSI_NO_ERR;
}

// The os_params passed in is the set select has marked as ready, while s->os_params is the lasting
// set that clients are added to and removed from.
qmi_csi_error qmi_csi_handle_event(qmi_csi_service_handle service_provider,
                                   qmi_csi_os_params* os_params) {
  qmi_csi_service* s = service_provider;
  if (!s || !os_params) return QMI_CSI_INVALID_HANDLE;
  // Copied first: serving a client may drop it from the list.
  std::vector<qmi_csi_client*> ready;
  for (qmi_csi_client* c : s->clients)
    if (FD_ISSET(c->fd, &os_params->fds)) ready.push_back(c);
  for (qmi_csi_client* c : ready)
    if (!serve_client(s, c)) drop_client(s, c);
  // Accepting comes last, so a client dropped above makes room: at 64 clients with one gone, a
  // waiting connection still gets in.
  if (FD_ISSET(s->listen_fd, &os_params->fds)) accept_client(s);
  return QMI_CSI_NO_ERR;
}

qmi_csi_error qmi_csi_send_resp(qmi_req_handle req_handle, unsigned int msg_id, void* resp_c_struct,
                                unsigned int resp_c_struct_len) {
  if (!req_handle || !resp_c_struct) return QMI_CSI_INVALID_ARGS;
  const qmi_tlv_msg* table = qmi_tlv_find(req_handle->service->obj->service_id, QMI_IDL_RESPONSE,
                                          static_cast<uint16_t>(msg_id));
  // A structure shorter than the record is refused, because the encoder would read past its end.
  // These early returns leave answered false, so serve_client still sends a failure if the handler
  // then reports an error.
  if (!table || resp_c_struct_len < table->record_size) return QMI_CSI_INVALID_ARGS;
  qmi_csi_error rc = send_frame(req_handle->client->fd, 1, req_handle->txn,
                                static_cast<uint16_t>(msg_id), table, resp_c_struct);
  // Tried counts as answered: a second frame for one transaction would confuse the client more.
  req_handle->answered = true;
  return rc;
}

qmi_csi_error qmi_csi_send_ind(qmi_client_handle client_handle, unsigned int msg_id,
                               void* ind_c_struct, unsigned int ind_c_struct_len) {
  if (!client_handle || !ind_c_struct) return QMI_CSI_INVALID_ARGS;
  const qmi_tlv_msg* table = qmi_tlv_find(client_handle->service->obj->service_id,
                                          QMI_IDL_INDICATION, static_cast<uint16_t>(msg_id));
  if (!table || ind_c_struct_len < table->record_size) return QMI_CSI_INVALID_ARGS;
  // An indication belongs to no request, so its transaction number is 0.
  return send_frame(client_handle->fd, 2, 0, static_cast<uint16_t>(msg_id), table, ind_c_struct);
}

// Opens no socket and allocates nothing: the handle is the service object itself.
qmi_sap_error qmi_sap_register(qmi_idl_service_object_type service_obj, void*,
                               qmi_sap_client_handle* user_handle) {
  if (!service_obj || !user_handle) return QMI_SAP_INTERNAL_ERR;
  *user_handle = const_cast<qmi_idl_service_object*>(service_obj);
  return QMI_SAP_NO_ERR;
}
