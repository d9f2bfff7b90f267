/*
 * Serves the QMI service from one thread, which registers it and then passes each wake-up of
 * select to the service library. The library calls back for connects, disconnects and requests; a
 * request goes through a table indexed by message id, and its handler builds the response and
 * sends it. Message 1 stores a client's name or runs a diag request, message 2 reads or writes one
 * piece of a file. The connect, disconnect and message 1 callbacks share client_table. File
 * transfers keep no state between requests, so the client names the offset of each piece.
 */
#include "kzr_qmi/qmi/qcsi_v02/qmi_oem_server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_host.h"
#include "kzr_root.h"
#include "kzr_time.h"
#include "qmi_csi.h"
#include "qmi_tlv.h"

namespace {

constexpr int kMaxClients = 5;
constexpr uint16_t kDiagSsOem = 7;  // the diagnostics subsystem of the service's texts
constexpr uint16_t kDiagSsName = 0;

// A text for the diagnostics service, one constant per call site.
#define QCSI_MSG(ss, text)                                                               \
  ([]() -> const diag_msg_const* {                                                       \
    static const diag_msg_const d = {static_cast<uint16_t>(__LINE__), (ss), 0x4, (text), \
                                     __FILE__};                                          \
    return &d;                                                                           \
  }())

// One connected client. in_use alone tells whether the other fields count, because a disconnect
// clears it and leaves the rest in place. Once a name is stored, name_len is at most 31 and name
// is terminated at that length.
struct qmi_oem_client_info {
  uint8_t in_use;
  qmi_client_handle client;
  uint32_t name_len;
  char name[KZRSYS_CLIENT_NAME_MAX_V01];
};

// Holds the handles given out by the two registrations. Its address is also the cookie passed to
// qmi_csi_register, so it has to outlive the service.
struct qmi_oem_service_info {
  qmi_csi_service_handle service_handle;
  qmi_sap_client_handle qsap_handle;
};

qmi_oem_client_info client_table[kMaxClients];
qmi_oem_service_info service_info;

// The position in this table is the file index a client sends, so reordering the entries changes
// which file a request reaches.
const char* const kXmlFiles[] = {
    "/kzr-resource/resource/kzrcfg/config.xml",
    "/kzr-resource/resource/kzrcfg/custom_info.xml",
    "/cache/kzrcfg/traceability.txt",
    nullptr,  // a trace file named by the request
    "/cache/kzrcfg/vomex.txt",
};
// Must stay the position of the nullptr above: xml_file_path assigns any other entry to a string,
// which a null pointer would break.
constexpr uint8_t kTraceIndex = 3;

// The client's name as stored, without the characters a diagnostics line cannot show.
std::string shown_name(const char* name) {
  // Any byte outside 0x20 to 0x7e becomes a question mark, so a name holding a, newline, b is
  // shown as a?b. The stored name keeps its bytes; the loop relies on its terminator.
  std::string out;
  for (const char* c = name; *c; c++) out += (*c >= 0x20 && *c < 0x7f) ? *c : '?';
  return out;
}

// Finds the entry of a live connection. in_use is tested as well because a freed entry still holds
// its last handle. The result is null for a client that found the table full when it connected.
qmi_oem_client_info* client_of(qmi_client_handle client) {
  for (qmi_oem_client_info& e : client_table)
    if (e.in_use && e.client == client) return &e;
  return nullptr;
}

[[nodiscard]] qmi_csi_cb_error qmi_oem_connect_cb(qmi_client_handle client_handle, void*,
                                                  void** connection_handle) {
  if (!connection_handle) return QMI_CSI_CB_CONN_REFUSED;
  msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: somebody connects the server"));
  // Takes the first free entry. A sixth client is still accepted while five are connected; it just
  // has no entry, so a name it sends later is not stored.
  qmi_oem_client_info* free_entry = nullptr;
  for (qmi_oem_client_info& e : client_table)
    if (!e.in_use) {
      free_entry = &e;
      break;
    }
  if (free_entry) {
    free_entry->in_use = 1;
    free_entry->client = client_handle;
  } else {
    msg_send_1(
        QCSI_MSG(kDiagSsOem, "oem qcsi v02: indications function just support %d clients regist"),
        kMaxClients);
  }
  // This heap copy of the handle is the connection's identity: the request and disconnect
  // callbacks receive the pointer back, and the disconnect callback frees it.
  auto* handle = static_cast<qmi_client_handle*>(malloc(sizeof(qmi_client_handle)));
  if (!handle) return QMI_CSI_CB_CONN_REFUSED;
  *handle = client_handle;
  *connection_handle = handle;
  return QMI_CSI_CB_NO_ERR;
}

void qmi_oem_disconnect_cb(void* connection_handle, void*) {
  msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: somebody disconnects the server"));
  if (!connection_handle) return;
  // The lookup reads the handle through the pointer, so it has to come before the free below.
  if (qmi_oem_client_info* e = client_of(*static_cast<qmi_client_handle*>(connection_handle)))
    e->in_use = 0;
  free(connection_handle);
}

// Turns the library's send code into a callback code, so a handler can return the result directly
// to its caller.
[[nodiscard]] int send_resp(qmi_req_handle req_handle, unsigned int msg_id, void* resp,
                            unsigned int len) {
  qmi_csi_error rc = qmi_csi_send_resp(req_handle, msg_id, resp, len);
  if (rc != QMI_CSI_NO_ERR) {
    msg_send_1(QCSI_MSG(kDiagSsOem, "oem qcsi v02: qmi_csi_send_resp returned error: %d"), rc);
    return QMI_CSI_CB_INTERNAL_ERR;
  }
  return QMI_CSI_CB_NO_ERR;
}

// Answers message 1. Type 1 stores the client's name here, because this is where the connection is
// known; other types go to qmi_oem_server_msg. For type 1 the response stays zeroed, whether or
// not the name was stored.
[[nodiscard]] int qmi_oem_handle_req(void* connection_handle, qmi_req_handle req_handle,
                                     unsigned int msg_id, void* req_c_struct) {
  // Works on a zeroed copy, so a missing request structure reads as type 0 and nothing is
  // dereferenced.
  qmi_oem_req_msg request = {};
  if (req_c_struct) memcpy(&request, req_c_struct, sizeof request);
  qmi_oem_resp_msg response = {};
  if (request.type == 1) {
    qmi_oem_client_info* e = connection_handle
                                 ? client_of(*static_cast<qmi_client_handle*>(connection_handle))
                                 : nullptr;
    if (e && request.client_name_valid == 1) {
      // A name of 32 bytes or more is cut to 31, so it always ends inside the field.
      uint32_t len = request.client_name.name_len;
      if (len > KZRSYS_CLIENT_NAME_MAX_V01 - 1) len = KZRSYS_CLIENT_NAME_MAX_V01 - 1;
      e->name_len = len;
      // Copies the whole field, then cuts it at len: a length of 5 puts the terminator at index 5,
      // and what follows is not read as part of the name.
      memcpy(e->name, request.client_name.name, KZRSYS_CLIENT_NAME_MAX_V01);
      e->name[len] = '\0';
      msg_sprintf(QCSI_MSG(kDiagSsName, "oem qcsi v02: get one client name is %s and store it"),
                  shown_name(e->name).c_str());
    }
  } else {
    qmi_oem_server_msg(&request, &response);
  }
  return send_resp(req_handle, msg_id, &response, sizeof response);
}

[[nodiscard]] int qmi_oem_handle_data_req(void*, qmi_req_handle req_handle, unsigned int msg_id,
                                          void* req_c_struct) {
  auto* response = static_cast<qmi_oem_data_resp_msg*>(malloc(sizeof(qmi_oem_data_resp_msg)));
  if (!response) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: KZR_MALLOC error"));
    return QMI_CSI_CB_INTERNAL_ERR;
  }
  // qmi_oem_server_data_msg fills in just the fields it needs and the whole structure is sent, so
  // without this old heap contents would go to the client.
  memset(response, 0, sizeof *response);
  qmi_oem_data_req_msg request = {};
  if (req_c_struct) memcpy(&request, req_c_struct, sizeof request);
  qmi_oem_server_data_msg(&request, response);
  int rc = send_resp(req_handle, msg_id, response, sizeof *response);
  free(response);
  return rc;
}

typedef int (*qmi_oem_msg_handler)(void*, qmi_req_handle, unsigned int, void*);
// Indexed by message id. Ids start at 1, so slot 0 is empty and is refused by the null test in the
// dispatcher.
const qmi_oem_msg_handler kHandlers[] = {nullptr, qmi_oem_handle_req, qmi_oem_handle_data_req};

[[nodiscard]] qmi_csi_cb_error qmi_oem_process_req_cb(void* connection_handle,
                                                      qmi_req_handle req_handle,
                                                      unsigned int msg_id, void* req_c_struct,
                                                      unsigned int, void*) {
  // The range test must come before the table is read. With three slots, id 3 is the first one
  // refused here; id 0 passes and is caught by the next test.
  if (msg_id >= std::size(kHandlers)) {
    msg_send_1(
        QCSI_MSG(kDiagSsOem, "oem qcsi v02: Message ID %d greater than maximum known message ID"),
        msg_id);
    return QMI_CSI_CB_INTERNAL_ERR;
  }
  if (!kHandlers[msg_id]) {
    msg_send_1(QCSI_MSG(kDiagSsOem,
                        "oem qcsi v02: No function defined to handle request for message ID: %d"),
               msg_id);
    return QMI_CSI_CB_INTERNAL_ERR;
  }
  return static_cast<qmi_csi_cb_error>(
      kHandlers[msg_id](connection_handle, req_handle, msg_id, req_c_struct));
}

// Registers the same service object twice, with the service library and then with the access-point
// library. The first call fills os_params with the descriptors the thread has to watch. A null
// result makes the thread end.
qmi_csi_service_handle qmi_oem_register_service(qmi_csi_os_params* os_params) {
  qmi_idl_service_object_type obj = qmi_oem_get_service_object_internal_v02(2, 1, 6);
  qmi_csi_error rc =
      qmi_csi_register(obj, qmi_oem_connect_cb, qmi_oem_disconnect_cb, qmi_oem_process_req_cb,
                       &service_info, os_params, &service_info.service_handle);
  if (rc != QMI_CSI_NO_ERR) {
    msg_send_1(
        QCSI_MSG(kDiagSsOem, "oem qcsi v02: qmi_oem_register_service: register failed rc=%d"), rc);
    return nullptr;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "qmi_csi_register() rc=%d\n", rc);
  // Static, so it is still valid after this function returns; os_params needs no such care, as it
  // lives on the stack of the thread that loops on it.
  static qmi_csi_os_params sap_params;
  qmi_sap_error sap = qmi_sap_register(obj, &sap_params, &service_info.qsap_handle);
  if (sap != QMI_SAP_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi_sap_register() rc=%d\n", sap);
    return nullptr;
  }
  return service_info.service_handle;
}

void* qmi_oem_server_thread_cd(void*) {
  qmi_csi_os_params os_params = {}, os_params_in = {};
  qmi_csi_service_handle handle = qmi_oem_register_service(&os_params);
  if (!handle) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Unable to register service!\n");
    return nullptr;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "csd-server is up\n");
  for (;;) {
    // select overwrites the set it is given with the ready descriptors, so each round starts from
    // a fresh copy. The ready set then goes to the library in os_params_in, leaving os_params
    // whole.
    fd_set fds = os_params.fds;
    int rc = select(os_params.max_fd + 1, &fds, nullptr, nullptr, nullptr);
    if (rc < 0) {
      // An interruption is retried at once; anything else would spin, so it waits a second.
      if (errno != EINTR) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi oem server select failed: %s\n", strerror(errno));
        kzr_time_sleep_ms(1000);
      }
      continue;
    }
    os_params_in.fds = fds;
    os_params_in.max_fd = os_params.max_fd;
    (void)qmi_csi_handle_event(handle, &os_params_in);  // a bad event is the service's; serve on
  }
}

// The path of a file index; the trace file's path is built from the request's number.
[[nodiscard]] bool xml_file_path(uint8_t index, int32_t number, std::string* path) {
  if (index >= std::size(kXmlFiles)) return false;
  if (index != kTraceIndex) {
    *path = kXmlFiles[index];
    return true;
  }
  // Number 7 gives /cache/kzrcfg/vqd_trace07.txt. The longest 32-bit number takes 11 characters,
  // 38 for the whole path, so the buffer does not cut it.
  char name[64];
  snprintf(name, sizeof name, "%s%02d%s", "/cache/kzrcfg/vqd_trace", number, ".txt");
  *path = name;
  return true;
}

// Puts one piece of a file into the response. The caller has already set the result to failure, so
// each early return answers with that. An offset equal to the file size is refused too, which
// makes an empty file a failure.
void read_chunk(const std::string& path, int32_t offset, qmi_oem_data_resp_msg* response) {
  msg_send(QCSI_MSG(kDiagSsOem,
                    "oem qcsi v02: kzr diag get req_msg from Q6 QMI_OEM_GET_CONFIG_XML_V02"));
  int fd = open(kzr_root_path(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: qmi_oem_server_data_msg open xml failure"));
    return;
  }
  struct stat st;
  // A negative offset would pass the size test and read before the file.
  if (fstat(fd, &st) != 0 || offset < 0 || st.st_size <= offset) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: file_len < offset"));
    close(fd);
    return;
  }
  uint32_t rest = static_cast<uint32_t>(st.st_size - offset);
  uint32_t chunk = rest < QMI_OEM_XML_CHUNK_MAX ? rest : QMI_OEM_XML_CHUNK_MAX;
  // The answer starts with the size of this piece and the bytes left after it. For a 2500-byte
  // file, offset 1024 gives 1024 and 452; offset 2048 then gives 452 and 0, which ends the
  // transfer.
  qmi_put_le32(response->data, chunk);
  qmi_put_le32(response->data + 4, rest - chunk);
  ssize_t got = pread(fd, response->data + 8, chunk, offset);
  (void)got;
  close(fd);
  response->resp.result = QMI_RESULT_SUCCESS_V01;
  // The length is 1032 even for a short last piece, so the client has to take the real size from
  // the first word.
  response->len = QMI_OEM_XML_RESP_SIZE;
}

void write_chunk(const std::string& path, int32_t offset, const uint8_t* bytes, uint32_t len,
                 qmi_oem_data_resp_msg* response) {
  std::string dir = kzr_root_path("/cache/kzrcfg");
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: create /cache/kzrcfg failed"));
    return;
  }
  if (offset < 0) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: qmi_oem_server_data_msg open xml failure"));
    return;
  }
  // Offset 0 creates or empties the file; any other offset appends at the end, whatever its value.
  // Pieces must therefore arrive in order: 3000 bytes go as 2038 at offset 0, then 962 at offset
  // 2038.
  FILE* f = fopen(kzr_root_path(path.c_str()).c_str(), offset == 0 ? "we+" : "ae+");
  if (!f) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: qmi_oem_server_data_msg open xml failure"));
    return;
  }
  size_t written = fwrite(bytes, 1, len, f);
  (void)written;
  // fflush has to come first: fsync covers just what has reached the kernel, not bytes still in
  // the stream's buffer.
  fflush(f);
  fsync(fileno(f));
  fclose(f);
  kzr_host_sync();
  response->resp.result = QMI_RESULT_SUCCESS_V01;
  response->len = QMI_OEM_XML_RESP_SIZE;
}

}  // namespace

void qmi_oem_server_msg(const qmi_oem_req_msg* request, qmi_oem_resp_msg* response) {
  if (request->type != 2) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: there is no such a msg id"));
    return;
  }
  msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: kzr diag get req_msg from Q6"));
  response->resp.result = QMI_RESULT_FAILURE_V01;
  if (kzr_diag_process(request->data, response->data, &response->len) == 0) {
    response->resp.result = QMI_RESULT_SUCCESS_V01;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "qmi_oem_server_msg: kzr_diag_process success\n");
  } else {
    // Drops a length the dispatcher may have set before it failed.
    response->len = 0;
  }
}

void qmi_oem_server_data_msg(qmi_oem_data_req_msg* request, qmi_oem_data_resp_msg* response) {
  if (request->type == 4) {
    response->resp.result = QMI_RESULT_FAILURE_V01;
    return;
  }
  if (request->type != 3) {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: there is no such a msg id"));
    return;
  }
  response->resp.result = QMI_RESULT_FAILURE_V01;
  uint8_t* xml = request->data;
  // Byte 0 is the operation, 1 the file index, 2 to 5 the offset, 6 to 9 the write length, and
  // data follows from 10. So 01 02, four zeros, 05 00 00 00 writes five bytes to the start of
  // traceability.txt.
  uint8_t op_flag = xml[0], index = xml[1];
  int32_t offset = static_cast<int32_t>(qmi_get_le32(xml + 2));
  uint32_t len = qmi_get_le32(xml + 6);
  std::string path;
  // An index past the table or a write longer than the request carries is refused.
  if (!xml_file_path(index, offset, &path)) {
    msg_send_1(QCSI_MSG(kDiagSsOem, "oem qcsi v02: no file of index %d"), index);
    return;
  }
  // For a trace file the offset field carried the file's number, already used in the path, so the
  // transfer starts at byte 0 and a write replaces the file.
  if (index == kTraceIndex) {
    offset = 0;
    qmi_put_le32(xml + 2, 0);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "qmi_oem_server_data_msg: tmp_buf is %s, xml_req_buf->offset = %d\n", path.c_str(),
                offset);
  }
  if (op_flag == 0) {
    read_chunk(path, offset, response);
  } else if (op_flag == 1) {
    // 2038 bytes after the 10-byte head fill the data field exactly; one more would be read from
    // beyond it. A read ignores this length.
    if (len > QMI_OEM_XML_DATA_MAX) {
      msg_send_1(QCSI_MSG(kDiagSsOem, "oem qcsi v02: write length %d too long"), len);
      return;
    }
    write_chunk(path, offset, xml + QMI_OEM_XML_HEAD_SIZE, len, response);
  } else {
    msg_send(QCSI_MSG(kDiagSsOem, "oem qcsi v02: op_flag not support"));
  }
}

int qmi_oem_create_thread() {
  pthread_t tid;
  if (pthread_create(&tid, nullptr, qmi_oem_server_thread_cd, nullptr) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create qmi oem server pthread error!\n");
    return -1;
  }
  // Success means just that the thread exists; a failed registration shows up later, in the log.
  return 0;
}
