// The QMI service framework and service access proxy for services the daemon offers itself. On a
// PC a service listens on a socket under the device root ("/run/qmi-service-<id>.sock", hex id,
// mode 0600); each connection is one client and each packet one message (qmi_tlv.h). The
// framework decodes requests into their records, runs the service's callbacks on the thread that
// calls qmi_csi_handle_event, and encodes the answers.
#pragma once

#include <sys/select.h>

#include <cstdint>
#include <string>

#include "qmi_idl.h"

enum qmi_csi_error {
  QMI_CSI_NO_ERR = 0,
  QMI_CSI_CONN_REFUSED = 1,
  QMI_CSI_CONN_BUSY = 2,
  QMI_CSI_INTERNAL_ERR = 3,
  QMI_CSI_INVALID_HANDLE = 4,
  QMI_CSI_INVALID_ARGS = 5,
  QMI_CSI_ENCODE_ERR = 6,
};

// What a service's callbacks answer the framework.
enum qmi_csi_cb_error {
  QMI_CSI_CB_NO_ERR = 0,
  QMI_CSI_CB_CONN_REFUSED = 1,
  QMI_CSI_CB_NO_MEM = 2,
  QMI_CSI_CB_INTERNAL_ERR = 3,
};

// The descriptors the service's thread waits on: the framework keeps the set given at
// registration up to date as clients come and go.
struct qmi_csi_os_params {
  fd_set fds;
  int max_fd;
};

struct qmi_csi_client;
struct qmi_csi_service;
struct qmi_csi_req;
typedef qmi_csi_client* qmi_client_handle;
typedef qmi_csi_service* qmi_csi_service_handle;
typedef qmi_csi_req* qmi_req_handle;

typedef qmi_csi_cb_error (*qmi_csi_connect)(qmi_client_handle client_handle, void* service_cookie,
                                            void** connection_handle);
typedef void (*qmi_csi_disconnect)(void* connection_handle, void* service_cookie);
// req_c_struct is the decoded record (NULL, length 0, for a message the service object does not
// describe); it lives until the callback returns.
typedef qmi_csi_cb_error (*qmi_csi_process_req)(void* connection_handle, qmi_req_handle req_handle,
                                                unsigned int msg_id, void* req_c_struct,
                                                unsigned int req_c_struct_len,
                                                void* service_cookie);

[[nodiscard]] qmi_csi_error qmi_csi_register(qmi_idl_service_object_type service_obj,
                                             qmi_csi_connect service_connect,
                                             qmi_csi_disconnect service_disconnect,
                                             qmi_csi_process_req service_process_req,
                                             void* service_cookie, qmi_csi_os_params* os_params,
                                             qmi_csi_service_handle* service_provider);
// Serves what the descriptors of `os_params` (the set select returned) have: new clients, their
// requests, their departures.
[[nodiscard]] qmi_csi_error qmi_csi_handle_event(qmi_csi_service_handle service_provider,
                                                 qmi_csi_os_params* os_params);
// Answers a request; valid only while its process_req callback runs.
[[nodiscard]] qmi_csi_error qmi_csi_send_resp(qmi_req_handle req_handle, unsigned int msg_id,
                                              void* resp_c_struct, unsigned int resp_c_struct_len);
[[nodiscard]] qmi_csi_error qmi_csi_send_ind(qmi_client_handle client_handle, unsigned int msg_id,
                                             void* ind_c_struct, unsigned int ind_c_struct_len);

// The access proxy that carries a service to the modem's side: on a PC the socket already serves
// every local client, so registration only hands back a handle.
typedef void* qmi_sap_client_handle;
enum qmi_sap_error { QMI_SAP_NO_ERR = 0, QMI_SAP_INTERNAL_ERR = 1 };
[[nodiscard]] qmi_sap_error qmi_sap_register(qmi_idl_service_object_type service_obj,
                                             void* os_params, qmi_sap_client_handle* user_handle);

// The device path of a service's socket.
std::string qmi_csi_socket_path(uint32_t service_id);
