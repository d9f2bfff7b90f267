// The conversation root with its two halves, conversation ids, conversation lookups and freeing.
#include <cstdlib>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

// Holds the one pointer through which conversations of both storages are reached, and the counter
// their ids come from. The root is allocated zeroed on first demand and filled by the filing code;
// id lookups walk the NV half before the UIM half. The pointers handed out lead into the live
// lists, not to copies, so they last only until the conversation or its half is freed.
std::atomic<kzr_sms_contact_root*> kzr_sms_contact_root_ptr{nullptr};
std::atomic<uint32_t> kzr_sms_contact_id_counter{1};

namespace {

kzr_sms_contact* find_contact(kzr_sms_contact_list_info* half, uint32_t contact_id) {
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    if (c->contact_id == contact_id) return c;
  }
  return nullptr;
}

}  // namespace

// Also serves to make sure a root exists: the filing and load code check the result for null
// before they use a half, which need not be the configured one returned here.
kzr_sms_contact_list_info* sms_get_default_list_head() {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) {
    auto* fresh =
        static_cast<kzr_sms_contact_root*>(kzr_sms_list_calloc(1, sizeof(kzr_sms_contact_root)));
    if (fresh == nullptr) {
      SMS_LIST_LOG(3, "NULL pointer");
      return nullptr;
    }
    // Two threads may create at once: the first root stays, the other is dropped.
    if (kzr_sms_contact_root_ptr.compare_exchange_strong(root, fresh)) {
      root = fresh;
    } else {
      // The failed exchange has put the winner's pointer into root, so the return below uses the
      // surviving root.
      free(fresh);
    }
  }
  return sms_half_of(root, kzr_sms_get_store_cfg().storage_type);
}

kzr_sms_contact_root* kzr_sms_get_contact_list_head() {
  // A store not loaded shows what is loaded, if anything; the next request tries again.
  if (sms_list_init() != 0) SMS_LIST_LOG(3, "store not loaded");
  return kzr_sms_contact_root_ptr.load();
}

kzr_sms_contact_list_info* sms_get_list_head_by_contact_id(uint32_t contact_id) {
  SmsMsgListLock lock;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) {
    SMS_LIST_LOG(3, "NULL pointer");
    return nullptr;
  }
  for (kzr_sms_contact_list_info* half : {&root->nv, &root->uim}) {
    if (find_contact(half, contact_id) != nullptr) return half;
  }
  SMS_LIST_LOG(3, "Not find contact id %u", contact_id);
  return nullptr;
}

// Takes no lock: the caller holds the list mutex for the call and for as long as it uses the
// pointer.
kzr_sms_contact* sms_get_contact(uint32_t contact_id) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) {
    SMS_LIST_LOG(3, "contact list is NULL");
    return nullptr;
  }
  for (kzr_sms_contact_list_info* half : {&root->nv, &root->uim}) {
    kzr_sms_contact* c = find_contact(half, contact_id);
    if (c != nullptr) return c;
  }
  SMS_LIST_LOG(3, "can't find contact, contact id = %u", contact_id);
  return nullptr;
}

// Returns the id, not the conversation, so the result stays usable after the lock is released; 0
// means no conversation holds the message.
uint32_t sms_contact_of_msg(uint32_t msg_id) {
  SmsMsgListLock lock;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return 0;
  for (kzr_sms_contact_list_info* half : {&root->nv, &root->uim}) {
    kzr_sms_contact* owner;
    if (sms_find_msg_locked(half, msg_id, &owner) != nullptr) return owner->contact_id;
  }
  return 0;
}

kzr_sms_contact_msg* sms_get_contact_msg_list(uint32_t contact_id) {
  kzr_sms_contact* c = sms_get_contact(contact_id);
  return c != nullptr ? c->msg_list : nullptr;
}

uint32_t get_the_value_of_contact_id() {
  uint32_t id = kzr_sms_contact_id_counter.load();
  uint32_t next;
  do {
    // 0 is never handed out and 4294967295 is skipped: after 4294967294 comes 1.
    next = id + 1 == UINT32_MAX ? 1 : id + 1;
  } while (!kzr_sms_contact_id_counter.compare_exchange_weak(id, next));
  return id;
}

// Messages are freed through their conversations only, since base_time_list links the same nodes.
// The half's heads and counts are left as they were, so the caller must clear or free the half
// afterwards.
void kzr_free_contact_list_by_storagetype(kzr_sms_contact_list_info* half) {
  if (half == nullptr) {
    SMS_LIST_LOG(3, "cur_contact_list_info is NULL!");
    return;
  }
  kzr_sms_contact* c = half->contact_list;
  while (c != nullptr) {
    kzr_sms_contact_msg* m = c->msg_list;
    while (m != nullptr) {
      kzr_sms_contact_msg* next_msg = m->next;
      free(m);
      m = next_msg;
    }
    kzr_sms_contact* next = c->next;
    free(c);
    c = next;
  }
}

void kzr_free_contact_list(int which) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) {
    SMS_LIST_LOG(3, "contact list head is NULL!");
    return;
  }
  switch (which) {
    case 0:
      SMS_LIST_LOG(3, "delete uim sms list ");
      kzr_free_contact_list_by_storagetype(&root->uim);
      // Also drops base_time_list and the counts, which would otherwise still refer to freed
      // messages.
      root->uim = {};
      break;
    case 1:
      SMS_LIST_LOG(3, "delete nv sms list ");
      kzr_free_contact_list_by_storagetype(&root->nv);
      root->nv = {};
      break;
    case 2:
      SMS_LIST_LOG(3, "delete uim && nv sms list ");
      kzr_free_contact_list_by_storagetype(&root->uim);
      kzr_free_contact_list_by_storagetype(&root->nv);
      kzr_sms_contact_root_ptr.store(nullptr);
      free(root);
      break;
    default:
      break;
  }
}
