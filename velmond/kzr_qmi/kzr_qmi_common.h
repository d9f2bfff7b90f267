// What the modem service clients share: the client record, registration with a service, and the
// callback lists through which modules receive decoded indications.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qmi_client.h"

struct kzr_qmi_info {
  qmi_idl_service_object_type service_object;
  qmi_client_ind_cb ind_cb;
  void* ind_cb_data;
  qmi_client_type client_handle;
  uint32_t inited;
};

// Receives (message id, decoded indication or none, its length). The indication belongs to the
// client and is valid only during the call.
typedef void (*kzr_qmi_msg_cb)(int32_t msg_id, void* ind, int32_t len);

struct kzr_qmi_msg_node {
  kzr_qmi_msg_node* next;
  kzr_qmi_msg_cb cb;
};

// A callback list: registration order, its own lock; usable from its first use.
struct kzr_qmi_msg_list {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  kzr_qmi_msg_node* head = nullptr;
  kzr_qmi_msg_node* tail = nullptr;
  uint32_t count = 0;
};

// Starts a client from its record and blocks until the modem lists the service. 0 with
// client_handle set; -1 for a missing record or service object; else the framework's code.
[[nodiscard]] int kzr_qmi_register(kzr_qmi_info* info);
// Releases the record's client, if it has one.
void kzr_qmi_release(kzr_qmi_info* info);

// A client kept in a record of its own (*info): start makes the record and registers the client
// (a running client is kept: 0); a failure is logged with the service's name and leaves *info
// NULL. Stop releases the client, forgets the callbacks of `list` (when given) and frees the
// record; -1 when there is none.
[[nodiscard]] int kzr_qmi_client_start(kzr_qmi_info** info, const char* name,
                                       qmi_idl_service_object_type obj, qmi_client_ind_cb ind_cb);
[[nodiscard]] int kzr_qmi_client_stop(kzr_qmi_info** info, kzr_qmi_msg_list* list);

// Reads a counted array of a modem answer: `len` elements claimed of the fixed `field`. Copies
// them into out (room for `cap` elements; NULL: none wanted) and returns true; false, nothing
// copied (logged with `what`), when the count exceeds the field or the room: a malformed answer.
[[nodiscard]] bool kzr_qmi_field_fits(uint32_t len, size_t field_n, size_t cap, const char* what);
template <typename T, size_t N>
[[nodiscard]] bool kzr_qmi_answer_field(const T (&field)[N], uint32_t len, T* out, size_t cap,
                                        const char* what) {
  if (!kzr_qmi_field_fits(len, N, out ? cap : N, what)) return false;
  if (out && len) std::memcpy(out, field, len * sizeof(T));
  return true;
}

// 0, or -1 for a missing callback or a failed allocation. A callback registered twice runs twice.
[[nodiscard]] int kzr_qmi_msg_list_register(kzr_qmi_msg_list* list, kzr_qmi_msg_cb cb);
// Removes the first node with this callback; 0 also when there is none, -1 for a missing one.
[[nodiscard]] int kzr_qmi_msg_list_unregister(kzr_qmi_msg_list* list, kzr_qmi_msg_cb cb);
// Frees every node.
void kzr_qmi_msg_list_clear(kzr_qmi_msg_list* list);
// Calls every registered callback in order, with no lock held during a call.
void kzr_qmi_msg_list_call(kzr_qmi_msg_list* list, int32_t msg_id, void* ind, int32_t len);

// The fan-out of an indication that carries data: decodes it into a zeroed buffer of `size`
// bytes, hands it to every callback of the list and frees it. The texts are the client's own.
void kzr_qmi_ind_fanout(qmi_client_type handle, kzr_qmi_msg_list* list, unsigned msg_id,
                        const void* ind_buf, unsigned ind_len, uint32_t size,
                        const char* alloc_error, const char* decode_error);

// Copies a text of `len` bytes into a fixed request field of `cap` bytes: false (nothing copied)
// when it does not fit.
[[nodiscard]] bool kzr_qmi_put_text(char* field, uint32_t cap, uint32_t* field_len,
                                    const char* text, uint32_t len);

// The start-up steps the network-access, data and mobile-AP clients run with handles of their
// own: a notifier, a wait (without time-out) until the modem lists the service, the first listed
// instance, the client. on_list sees every count query (its code and count). The notifier is left
// to the caller, who releases it.
enum kzr_qmi_start_step {
  KZR_QMI_START_OK = 0,
  KZR_QMI_START_NOTIFIER,  // the notifier could not be created
  KZR_QMI_START_LIST,      // the entries could not be read
  KZR_QMI_START_INIT,      // the client could not be started
};
struct kzr_qmi_start_result {
  kzr_qmi_start_step step;
  int rc;  // the framework's code of that step
};
kzr_qmi_start_result kzr_qmi_start_client(qmi_idl_service_object_type obj, qmi_client_ind_cb ind_cb,
                                          void (*on_list)(int rc, unsigned count),
                                          qmi_client_type* notifier, qmi_client_type* handle);

// A line for the diagnostics service only, prefixed with the function's name.
[[gnu::format(printf, 3, 4)]] void kzr_qmi_diag(const char* func, int line, const char* fmt, ...);
#define KZR_QMI_DIAG(...) kzr_qmi_diag(__func__, __LINE__, __VA_ARGS__)
