// Intrusive FIFO queue. Every queued item begins with a kzr_q_link, so an item's address is its
// link's address; the queue never allocates. Each queue has its own (non-recursive) mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

struct kzr_q_link {
  kzr_q_link* next;
  kzr_q_link* prev;
};

struct kzr_q {
  kzr_q_link link;  // head: next is the first item, prev the last
  int32_t cnt;
  pthread_mutex_t mutex;
};

// Callbacks of the search operations; they run with the queue's lock held in the delete forms.
typedef int (*q_compare_func)(void* item, void* value);
typedef void (*q_action_func)(void* item, void* value);

kzr_q* q_init(kzr_q* q);
void q_destroy(kzr_q* q);
kzr_q_link* q_link(void* unused, kzr_q_link* link);
void q_put(kzr_q* q, kzr_q_link* item);
void* q_get(kzr_q* q);
void* q_last_get(kzr_q* q);
void* q_check(kzr_q* q);
void* q_last_check(kzr_q* q);
void* q_next(kzr_q* q, kzr_q_link* item);
void q_insert(kzr_q* q, kzr_q_link* item, kzr_q_link* before);
// Puts the item before the first queued item for which compare(queued, value) is nonzero, or last;
// the search and the insertion are one step under the queue's lock.
void q_put_before_first(kzr_q* q, kzr_q_link* item, q_compare_func compare, void* value);
void q_delete(kzr_q* q, kzr_q_link* item);
[[nodiscard]] int q_delete_ext(kzr_q* q, kzr_q_link* item);
[[nodiscard]] int q_cnt(kzr_q* q);
void q_m_put(kzr_q* dst, kzr_q* src);
void* q_linear_search(kzr_q* q, q_compare_func compare, void* value);
void* q_linear_delete_new(kzr_q* q, q_compare_func compare, void* value, q_action_func action,
                          void* action_value);
void q_linear_delete(kzr_q* q, q_compare_func compare, void* action_value, q_action_func action);
