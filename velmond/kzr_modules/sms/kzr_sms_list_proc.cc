// Message nodes, the staging message lists, their two mutexes, the loaded flags and the pool of
// concatenation references.
#include "kzr_sms_list_proc.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kzr_sms_list_internal.h"

kzr_sms_list_log_fn kzr_sms_list_log_hook = nullptr;
void* (*kzr_sms_list_calloc)(size_t count, size_t size) = calloc;

namespace {

// Both mutexes are usable from the start, whatever thread touches the lists first.
pthread_mutex_t msg_list_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t contact_list_mutex = PTHREAD_MUTEX_INITIALIZER;

// Received, sent and unsent, spare, transfer route.
kzr_sms_msg_node* list_heads[4];
// List number to slot of list_heads: 1 and 2 name the same list.
constexpr int kListSlot[] = {0, 1, 1, 2, 3};
constexpr int kListCount = sizeof kListSlot / sizeof kListSlot[0];

std::atomic<uint8_t> list_inited{0};
std::atomic<uint8_t> report_list_inited{0};

// One byte per reference 0 to 255, 1 while in use. Atomic because the module thread files and
// releases while the send thread takes references.
std::atomic<uint8_t> sms_ref_table[256];

// A default mutex fails only when misused (unlocked by a thread that does not hold it): logged.
void lock_or_unlock(pthread_mutex_t* mutex, int flag) {
  int rc = flag != 0 ? pthread_mutex_lock(mutex) : pthread_mutex_unlock(mutex);
  if (rc != 0) SMS_LIST_LOG(3, "list mutex %s failed: %d", flag != 0 ? "lock" : "unlock", rc);
}

}  // namespace

void kzr_sms_list_log(int severity, const char* func, int line, const char* fmt, ...) {
  kzr_sms_list_log_fn hook = kzr_sms_list_log_hook;
  if (hook == nullptr) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  hook(severity, func, line, text);
}

int kzr_sms_alloc_msg_node(kzr_sms_msg_node** out) {
  if (out == nullptr) return -1;
  *out = static_cast<kzr_sms_msg_node*>(kzr_sms_list_calloc(1, sizeof(kzr_sms_msg_node)));
  if (*out == nullptr) {
    SMS_LIST_LOG(3, "no memory for a message node");
    return -1;
  }
  (*out)->in_use = 1;
  return 0;
}

kzr_sms_msg_node** kzr_sms_get_msg_list_head(int list) {
  if (list < 0 || list >= kListCount) {
    SMS_LIST_LOG(3, "#kzr# msg type err when get_sms_list,msg type:%d", list);
    return nullptr;
  }
  return &list_heads[kListSlot[list]];
}

void kzr_sms_free_msg_node_chain(kzr_sms_msg_node* node) {
  while (node != nullptr) {
    kzr_sms_msg_node* next = node->next;
    free(node);
    node = next;
  }
}

void kzr_sms_free_all_msg_lists() {
  SmsMsgListLock lock;
  for (int list = 0; list < kListCount; list++) {
    kzr_sms_msg_node** head = kzr_sms_get_msg_list_head(list);
    kzr_sms_free_msg_node_chain(*head);
    *head = nullptr;
  }
}

void kzr_sms_msg_list_lock(int flag) { lock_or_unlock(&msg_list_mutex, flag); }

void kzr_sms_contact_list_lock(int flag) { lock_or_unlock(&contact_list_mutex, flag); }

int kzr_sms_get_list_inited() { return list_inited.load(std::memory_order_relaxed); }

void kzr_sms_set_list_inited(int value) {
  list_inited.store(static_cast<uint8_t>(value), std::memory_order_relaxed);
}

int kzr_sms_get_report_list_inited() { return report_list_inited.load(std::memory_order_relaxed); }

void kzr_sms_set_report_list_inited(int value) {
  report_list_inited.store(static_cast<uint8_t>(value), std::memory_order_relaxed);
}

uint8_t get_the_value_of_sms_ref() {
  sms_ref_table[0].store(1, std::memory_order_relaxed);
  int ref = 1;
  while (ref < KZR_SMS_REF_DRAFT && sms_ref_table[ref].load(std::memory_order_relaxed) != 0) ref++;
  if (ref == KZR_SMS_REF_DRAFT) {
    SMS_LIST_LOG(3, "sms_ref used out!");
    return 1;
  }
  SMS_LIST_LOG(0, "sms_ref:%d", ref);
  return static_cast<uint8_t>(ref);
}

namespace {

void set_sms_ref(int ref, uint8_t value) {
  if (ref < 1 || ref >= KZR_SMS_REF_DRAFT) return;
  sms_ref_table[ref].store(value, std::memory_order_relaxed);
}

}  // namespace

void kzr_sms_mark_sms_ref_used(int ref) { set_sms_ref(ref, 1); }

void kzr_sms_release_sms_ref(int ref) { set_sms_ref(ref, 0); }
