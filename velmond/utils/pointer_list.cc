/*
 * Chains pointers in the order they were added, then frees each block together with its node. A
 * block must be recorded only once, or it would be freed twice.
 */
#include "utils/pointer_list.h"

#include <cstdlib>

#include "kzr_common/kzr_oem_log.h"

void kzr_oem_add_pointer(pointer_node** list, void* ptr) {
  if (!list || !ptr) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Null pointer");
    return;
  }
  auto* node = static_cast<pointer_node*>(malloc(sizeof(pointer_node)));
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC pointer_node fail");
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "KZR_MALLOC %p\n", static_cast<void*>(node));
  node->ptr = ptr;
  node->next = nullptr;
  pointer_node** tail = list;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

void kzr_oem_free_pointer_list(pointer_node** list) {
  if (!list || !*list) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Null pointer");
    return;
  }
  pointer_node* node = *list;
  while (node) {
    // The successor is read first because the node holding it is freed before the loop advances.
    pointer_node* next = node->next;
    free(node->ptr);
    free(node);
    node = next;
  }
  *list = nullptr;
}
