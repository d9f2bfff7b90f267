#include "kzr_qmi/kzr_qmi_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "diag.h"
#include "kzr_common/kzr_oem_log.h"

namespace {

// Entries asked for at once; the modem lists one instance of each service.
constexpr unsigned kServiceEntriesMax = 8;
// The daemon's subsystem in the diagnostics service.
constexpr uint16_t kDiagSubsystem = 7;

struct ListLock {
  explicit ListLock(kzr_qmi_msg_list* l) : list(l) { pthread_mutex_lock(&list->lock); }
  ~ListLock() { pthread_mutex_unlock(&list->lock); }
  kzr_qmi_msg_list* list;
};

struct Signal {
  Signal() { qmi_client_os_signal_init(&sig); }
  ~Signal() { qmi_client_os_signal_deinit(&sig); }
  qmi_client_os_params sig;
};

}  // namespace

int kzr_qmi_register(kzr_qmi_info* info) {
  if (!info || !info->service_object) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  Signal signal;
  qmi_client_type notifier = nullptr;
  int rc = qmi_client_notifier_init(info->service_object, &signal.sig, &notifier);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, client notifier qmi.");
    return rc;
  }
  unsigned count = 0;
  while (qmi_client_get_service_list(info->service_object, nullptr, nullptr, &count) !=
         QMI_NO_ERR) {
    (void)qmi_client_os_signal_wait(&signal.sig, 0);  // the list is asked again either way
  }
  qmi_service_info entries[kServiceEntriesMax];
  unsigned capacity = count < kServiceEntriesMax ? count : kServiceEntriesMax;
  rc = qmi_client_get_service_list(info->service_object, entries, &capacity, &count);
  if (rc != QMI_NO_ERR || capacity == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, client get service list.");
    (void)qmi_client_release(notifier);  // the start failed; only its resources go
    return rc != QMI_NO_ERR ? rc : QMI_SERVICE_ERR;
  }
  rc = qmi_client_init(&entries[0], info->service_object, info->ind_cb, info->ind_cb_data,
                       &signal.sig, &info->client_handle);
  (void)qmi_client_release(notifier);  // it only waited for the service; the client is rc's
  return rc;
}

void kzr_qmi_release(kzr_qmi_info* info) {
  if (!info || !info->client_handle) return;
  (void)qmi_client_release(info->client_handle);  // the handle is forgotten either way
  info->client_handle = nullptr;
}

int kzr_qmi_msg_list_register(kzr_qmi_msg_list* list, kzr_qmi_msg_cb cb) {
  if (!cb) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, callback pointer is NULL.");
    return -1;
  }
  auto* node = static_cast<kzr_qmi_msg_node*>(std::calloc(1, sizeof(kzr_qmi_msg_node)));
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, KZR_MALLOC new msg node.");
    return -1;
  }
  node->cb = cb;
  ListLock lock(list);
  if (list->tail) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  list->count++;
  return 0;
}

int kzr_qmi_msg_list_unregister(kzr_qmi_msg_list* list, kzr_qmi_msg_cb cb) {
  if (!cb) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, callback pointer is NULL.");
    return -1;
  }
  kzr_qmi_msg_node* found = nullptr;
  {
    ListLock lock(list);
    kzr_qmi_msg_node* prev = nullptr;
    for (kzr_qmi_msg_node* n = list->head; n; prev = n, n = n->next) {
      if (n->cb != cb) continue;
      (prev ? prev->next : list->head) = n->next;
      if (list->tail == n) list->tail = prev;
      list->count--;
      found = n;
      break;
    }
  }
  std::free(found);
  return 0;
}

void kzr_qmi_msg_list_clear(kzr_qmi_msg_list* list) {
  kzr_qmi_msg_node* n;
  {
    ListLock lock(list);
    n = list->head;
    list->head = list->tail = nullptr;
    list->count = 0;
  }
  while (n) {
    kzr_qmi_msg_node* next = n->next;
    std::free(n);
    n = next;
  }
}

void kzr_qmi_msg_list_call(kzr_qmi_msg_list* list, int32_t msg_id, void* ind, int32_t len) {
  // The callbacks are taken under the lock and called without it, so a callback that is
  // unregistered meanwhile never leaves the walk holding a freed node.
  std::vector<kzr_qmi_msg_cb> cbs;
  {
    ListLock lock(list);
    for (kzr_qmi_msg_node* n = list->head; n; n = n->next) {
      if (n->cb) cbs.push_back(n->cb);
    }
  }
  for (kzr_qmi_msg_cb cb : cbs) cb(msg_id, ind, len);
}

void kzr_qmi_ind_fanout(qmi_client_type handle, kzr_qmi_msg_list* list, unsigned msg_id,
                        const void* ind_buf, unsigned ind_len, uint32_t size,
                        const char* alloc_error, const char* decode_error) {
  void* decoded = std::calloc(1, size);
  if (!decoded) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", alloc_error);
    return;
  }
  if (qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, ind_buf, ind_len, decoded,
                                size) != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", decode_error);
    std::free(decoded);
    return;
  }
  kzr_qmi_msg_list_call(list, static_cast<int32_t>(msg_id), decoded, static_cast<int32_t>(size));
  std::free(decoded);
}

bool kzr_qmi_put_text(char* field, uint32_t cap, uint32_t* field_len, const char* text,
                      uint32_t len) {
  if (len > cap) return false;
  *field_len = len;
  if (len) std::memcpy(field, text, len);
  return true;
}

kzr_qmi_start_result kzr_qmi_start_client(qmi_idl_service_object_type obj, qmi_client_ind_cb ind_cb,
                                          void (*on_list)(int rc, unsigned count),
                                          qmi_client_type* notifier, qmi_client_type* handle) {
  Signal signal;
  int rc = qmi_client_notifier_init(obj, &signal.sig, notifier);
  if (rc != QMI_NO_ERR) return {KZR_QMI_START_NOTIFIER, rc};
  unsigned count = 0;
  for (;;) {
    rc = qmi_client_get_service_list(obj, nullptr, nullptr, &count);
    if (on_list) on_list(rc, count);
    if (rc == QMI_NO_ERR) break;
    (void)qmi_client_os_signal_wait(&signal.sig, 0);  // the list is asked again either way
  }
  qmi_service_info entries[kServiceEntriesMax];
  unsigned capacity = count < kServiceEntriesMax ? count : kServiceEntriesMax;
  rc = qmi_client_get_service_list(obj, entries, &capacity, &count);
  if (rc != QMI_NO_ERR || capacity == 0) {
    return {KZR_QMI_START_LIST, rc != QMI_NO_ERR ? rc : QMI_SERVICE_ERR};
  }
  rc = qmi_client_init(&entries[0], obj, ind_cb, nullptr, nullptr, handle);
  if (rc != QMI_NO_ERR) return {KZR_QMI_START_INIT, rc};
  return {KZR_QMI_START_OK, QMI_NO_ERR};
}

void kzr_qmi_diag(const char* func, int line, const char* fmt, ...) {
  char body[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(body, sizeof body, fmt, ap);
  va_end(ap);
  char text[320];
  snprintf(text, sizeof text, "%s(): %s", func, body);
  const diag_msg_const desc = {static_cast<uint16_t>(line), kDiagSubsystem, 4u, "%s", __FILE__};
  msg_sprintf(&desc, text);
}

int kzr_qmi_client_start(kzr_qmi_info** info, const char* name, qmi_idl_service_object_type obj,
                         qmi_client_ind_cb ind_cb) {
  if (*info && (*info)->inited == 1) return 0;
  auto* rec = static_cast<kzr_qmi_info*>(std::calloc(1, sizeof(kzr_qmi_info)));
  if (!rec) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, KZR_MALLOC %s qmi info failed.", name);
    return -1;
  }
  rec->ind_cb = ind_cb;
  rec->service_object = obj;
  if (!obj) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get %s serivce object failed.", name);
  } else if (kzr_qmi_register(rec) == 0 && rec->client_handle) {
    rec->inited = 1;
    *info = rec;
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register %s qmi client failed.", name);
  std::free(rec);
  *info = nullptr;
  return -1;
}

int kzr_qmi_client_stop(kzr_qmi_info** info, kzr_qmi_msg_list* list) {
  if (!*info) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, not need exit.");
    return -1;
  }
  kzr_qmi_release(*info);
  if (list) kzr_qmi_msg_list_clear(list);
  std::free(*info);
  *info = nullptr;
  return 0;
}

bool kzr_qmi_field_fits(uint32_t len, size_t field_n, size_t cap, const char* what) {
  if (len <= field_n && len <= cap) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, %s length %u beyond %zu.", what, len,
              field_n < cap ? field_n : cap);
  return false;
}
