/*
 * Carries indications from a source module to the modules subscribed to them. A module's list must
 * be registered before anyone can subscribe to it or publish through it, since both find the list
 * in the shared table. Publishing walks the subscriber chain of one id and queues a separate item
 * for each node. Sending to a single target skips the table, so that target needs no subscription.
 */
#include "kzr_common/kzr_oem_ind.h"

#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"

namespace {

// Written during early initialisation, before any module thread runs; read-only afterwards.
ind_list_info* kzr_ind_broadcast_table[KZR_MODULE_SLOTS];

}  // namespace

int kzr_oem_register_ind(ind_list_info* list) {
  if (!list) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid ind_list_info pointer");
    return -1;
  }
  // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, which is past
  // the last slot.
  if (static_cast<uint32_t>(list->module_id) >= KZR_MODULE_SLOTS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid module ID: %d\n", list->module_id);
    return -1;
  }
  // The first list keeps the slot; replacing it would cut off the subscribers already chained to
  // it.
  if (kzr_ind_broadcast_table[list->module_id]) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Module has been register, module ID: %d\n", list->module_id);
    return -1;
  }
  // The table keeps the pointer itself, so the list must outlive every later subscription and
  // publication.
  kzr_ind_broadcast_table[list->module_id] = list;
  return 0;
}

int kzr_oem_register_ind_cb(const kzr_ind_cb_row* row, int32_t target) {
  if (!row) return -1;
  uint32_t src = static_cast<uint32_t>(row->module_id);
  uint32_t id = static_cast<uint32_t>(row->ind_id);
  if (src >= KZR_MODULE_SLOTS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid module ID: %d\n", row->module_id);
    return -1;
  }
  if (static_cast<uint32_t>(target) >= KZR_MODULE_SLOTS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid register module ID: %d\n", target);
    return -1;
  }
  ind_list_info* list = kzr_ind_broadcast_table[src];
  if (!list) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No indication info for this module ID: %d\n", row->module_id);
    return -1;
  }
  // With a count of 4, ids 0 to 3 pass, while 4 and -1 are refused before they can index the
  // heads.
  if (id >= static_cast<uint32_t>(list->count)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No this indication (%d) exist  in this module (%d)\n",
                row->ind_id, row->module_id);
    return -1;
  }
  // Duplicates are not looked for: a target that subscribes twice gets two nodes, and so two items
  // per publication.
  auto* node = new (std::nothrow) kzr_ind_cb_node{{nullptr}, target};
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Malloc ind list memory failed, indication (%d) module (%d)\n",
                row->ind_id, row->module_id);
    return -1;
  }
  // The node is whole before it is linked, so a concurrent publisher sees it whole or not at all.
  std::atomic<kzr_ind_cb_node*>* link = &list->heads[id];
  while (kzr_ind_cb_node* next = link->load(std::memory_order_acquire)) link = &next->next;
  // Appending at the tail keeps subscription order: targets 5 then 9 are told in that order. The
  // release store pairs with the acquire loads of a walking publisher.
  link->store(node, std::memory_order_release);
  return 0;
}

bool kzr_oem_ind_listed(const ind_data* ind) {
  if (!ind || static_cast<uint32_t>(ind->module_id) >= KZR_MODULE_SLOTS) return false;
  const ind_list_info* list = kzr_ind_broadcast_table[ind->module_id];
  return list && static_cast<uint32_t>(ind->ind_id) < static_cast<uint32_t>(list->count);
}

void kzr_oem_ind(const ind_data* ind) {
  if (!kzr_oem_ind_listed(ind)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "indication %d of module %d is not listed\n",
                ind ? ind->ind_id : -1, ind ? ind->module_id : -1);
    return;
  }
  ind_list_info* list = kzr_ind_broadcast_table[ind->module_id];
  for (kzr_ind_cb_node* node = list->heads[ind->ind_id].load(std::memory_order_acquire); node;
       node = node->next.load(std::memory_order_acquire)) {
    (void)kzr_oem_ind_notify(ind, node->target);  // logged there; the others are still told
  }
}

int kzr_oem_ind_notify(const ind_data* ind, int32_t target) {
  if (!ind) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ind=%p\n", static_cast<const void*>(ind));
    return -1;
  }
  if (static_cast<uint32_t>(ind->module_id) >= KZR_MODULE_SLOTS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid indication module id: %d\n", ind->module_id);
    return -1;
  }
  // An empty or null payload leaves this null, and the indication is still sent.
  void* copy = nullptr;
  if (ind->len != 0 && ind->data) {
    copy = malloc(ind->len);
    if (!copy) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "Molloc ind_data failed src module: %d, , target module: %d, ind: %d\n",
                  ind->module_id, target, ind->ind_id);
      return -1;
    }
    memcpy(copy, ind->data, ind->len);
  }
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid malloc_cmd_q_data failed, module ID: %d, ind ID: %d\n",
                ind->module_id, ind->ind_id);
    // The copy is not attached to an item yet, so it has to be freed here.
    free(copy);
    return -1;
  }
  item->dest_m_id = target;
  item->src_m_id = ind->module_id;
  *static_cast<ind_data*>(item->data) = {ind->module_id, ind->ind_id, copy, ind->len};
  // The remembered line is shared by all callers, so alternating targets are logged each time and
  // only an immediate repeat is left out.
  KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "Ind notify src: %d, dest: %d, ind: %d\n", ind->module_id,
                      target, ind->ind_id);
  // The item is not touched after this call, because the receiving thread may already have handled
  // and freed it.
  kzr_oem_send_cmd(item);
  return 0;
}
