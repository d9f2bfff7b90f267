// Intrusive lists: a singly linked list and a doubly linked list kept sorted by a weight. Every
// item begins with its link, so an item's address is its link's address; the lists never
// allocate. Each list has its own non-recursive mutex, and a zero-filled list initialises itself
// on first use (not thread-safe: lists shared between threads are initialised before sharing).
#pragma once

#include <pthread.h>

#include <cstdint>

struct kzr_list_link {
  kzr_list_link* next;
};

struct kzr_list {
  kzr_list_link* front;
  kzr_list_link* back;
  int32_t size;
  int32_t inited;
  pthread_mutex_t mutex;
};

struct kzr_ordered_list_link {
  kzr_ordered_list_link* next;
  kzr_ordered_list_link* prev;
  uint32_t weight;
};

struct kzr_ordered_list {
  kzr_ordered_list_link* front;
  kzr_ordered_list_link* back;
  int32_t size;
  int32_t type;  // direction | tie rule
  int32_t inited;
  pthread_mutex_t mutex;
};

enum {
  ORDERED_LIST_ASCENDING = 1,
  ORDERED_LIST_DESCENDING = 2,
  ORDERED_LIST_NEW_FIRST = 0x1000,
  ORDERED_LIST_NEW_LAST = 0x2000,
};

// Search callbacks run with the list's lock held and must not call back into the same list.
typedef int (*kzr_list_compare_func)(void* item, void* value);

void list_init(kzr_list* list);
void list_destroy(kzr_list* list);
void list_push_front(kzr_list* list, void* item);
void list_push_back(kzr_list* list, void* item);
void* list_pop_front(kzr_list* list);
void* list_pop_back(kzr_list* list);
[[nodiscard]] int32_t list_size(kzr_list* list);
void* list_peek_front(kzr_list* list);
void* list_peek_back(kzr_list* list);
void* list_peek_next(kzr_list* list, void* item);
void* list_peek_prev(kzr_list* list, void* item);
void list_push_before(kzr_list* list, void* item, void* existing);
void list_push_after(kzr_list* list, void* item, void* existing);
void list_pop_item(kzr_list* list, void* item);
void* list_linear_search(kzr_list* list, kzr_list_compare_func compare, void* value);
// Moves the source's items after the destination's; locks destination, then source.
void list_merge(kzr_list* dest, kzr_list* src);
// Moves `item` and every item after it into `second`, which is expected to be empty.
void list_split(kzr_list* list, void* item, kzr_list* second);

void ordered_list_init(kzr_ordered_list* list, int32_t direction, int32_t tie_rule);
void ordered_list_destroy(kzr_ordered_list* list);
void ordered_list_push(kzr_ordered_list* list, void* item, uint32_t weight);
// No lock, no order check: the caller holds the list's lock.
void ordered_list_push_after(kzr_ordered_list* list, void* item, void* existing);
void ordered_list_push_before(kzr_ordered_list* list, void* item, void* existing);
void* ordered_list_pop_front(kzr_ordered_list* list);
void* ordered_list_pop_back(kzr_ordered_list* list);
void ordered_list_pop_item(kzr_ordered_list* list, void* item);
[[nodiscard]] int32_t ordered_list_size(kzr_ordered_list* list);
void* ordered_list_peek_front(kzr_ordered_list* list);
void* ordered_list_peek_back(kzr_ordered_list* list);
void* ordered_list_peek_next(kzr_ordered_list* list, void* item);
void* ordered_list_peek_prev(kzr_ordered_list* list, void* item);
void* ordered_list_linear_search(kzr_ordered_list* list, kzr_list_compare_func compare,
                                 void* value);
// Links the source's chain after the destination's back, without an order check.
void ordered_list_append(kzr_ordered_list* dest, kzr_ordered_list* src);
// Sorted merge of two lists of the same type; an empty destination takes any source.
void ordered_list_merge(kzr_ordered_list* dest, kzr_ordered_list* src);
void ordered_list_split(kzr_ordered_list* list, void* item, kzr_ordered_list* second);
// Exchanges the two lists' contents and types; no lock: the caller holds both.
void ordered_list_swap(kzr_ordered_list* a, kzr_ordered_list* b);
