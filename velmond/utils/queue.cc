/*
 * Runs a FIFO as a ring closed by the head link inside the queue: an empty queue's head points to
 * itself, so linking and unlinking need no null checks. The public calls check their arguments,
 * take the mutex through q_lock and leave the pointer work to unlink_locked and insert_locked,
 * which expect the lock to be held. q_init must come before any other operation, since nothing
 * here initialises a queue on first use.
 */
#include "utils/queue.h"

#include <cstdio>

namespace {

// A misuse is reported on standard output and the operation does nothing.
[[nodiscard]] bool q_arg_ok(const void* p, const char* op, const char* what) {
  if (p) return true;
  printf("queue.cc %s: %s is NULL\n", op, what);
  return false;
}

struct q_lock {
  explicit q_lock(kzr_q* q) : q_(q) { pthread_mutex_lock(&q_->mutex); }
  ~q_lock() { pthread_mutex_unlock(&q_->mutex); }
  q_lock(const q_lock&) = delete;
  q_lock& operator=(const q_lock&) = delete;
  kzr_q* q_;
};

void unlink_locked(kzr_q* q, kzr_q_link* item) {
  item->prev->next = item->next;
  item->next->prev = item->prev;
  q->cnt--;
  item->next = nullptr;
}

// Passing the head as `before` adds at the end, because the head's prev is the last item; this is
// how q_put appends.
void insert_locked(kzr_q* q, kzr_q_link* item, kzr_q_link* before) {
  item->next = before;
  item->prev = before->prev;
  before->prev->next = item;
  before->prev = item;
  q->cnt++;
}

}  // namespace

kzr_q* q_init(kzr_q* q) {
  if (!q_arg_ok(q, "q_init", "queue")) return nullptr;
  q->link.next = &q->link;
  q->link.prev = &q->link;
  q->cnt = 0;
  pthread_mutex_init(&q->mutex, nullptr);
  return q;
}

void q_destroy(kzr_q* q) {
  if (!q_arg_ok(q, "q_destroy", "queue")) return;
  pthread_mutex_lock(&q->mutex);
  q->link.next = nullptr;
  q->link.prev = nullptr;
  q->cnt = 0;
  pthread_mutex_unlock(&q->mutex);
  pthread_mutex_destroy(&q->mutex);
}

kzr_q_link* q_link(void*, kzr_q_link* link) {
  if (!q_arg_ok(link, "q_link", "link")) return nullptr;
  link->next = nullptr;
  link->prev = nullptr;
  return link;
}

void q_put(kzr_q* q, kzr_q_link* item) {
  if (!q_arg_ok(q, "q_put", "queue") || !q_arg_ok(item, "q_put", "item")) return;
  q_lock lock(q);
  insert_locked(q, item, &q->link);
}

void* q_get(kzr_q* q) {
  if (!q_arg_ok(q, "q_get", "queue")) return nullptr;
  q_lock lock(q);
  // Without this test an empty queue would hand out its own head as an item, since the head's next
  // points to itself.
  if (q->cnt < 1) return nullptr;
  kzr_q_link* item = q->link.next;
  unlink_locked(q, item);
  return item;
}

void* q_last_get(kzr_q* q) {
  if (!q_arg_ok(q, "q_last_get", "queue")) return nullptr;
  q_lock lock(q);
  if (q->cnt < 1) return nullptr;
  kzr_q_link* item = q->link.prev;
  unlink_locked(q, item);
  return item;
}

void* q_check(kzr_q* q) {
  if (!q_arg_ok(q, "q_check", "queue")) return nullptr;
  q_lock lock(q);
  return q->cnt < 1 ? nullptr : q->link.next;
}

void* q_last_check(kzr_q* q) {
  if (!q_arg_ok(q, "q_last_check", "queue")) return nullptr;
  q_lock lock(q);
  return q->cnt < 1 ? nullptr : q->link.prev;
}

void* q_next(kzr_q* q, kzr_q_link* item) {
  if (!q_arg_ok(q, "q_next", "queue") || !q_arg_ok(item, "q_next", "item")) return nullptr;
  q_lock lock(q);
  // The head marks the end of the ring and must not reach callers. An item already unlinked has a
  // null next, so it also yields null.
  return item->next == &q->link ? nullptr : item->next;
}

void q_insert(kzr_q* q, kzr_q_link* item, kzr_q_link* before) {
  if (!q_arg_ok(q, "q_insert", "queue") || !q_arg_ok(item, "q_insert", "item") ||
      !q_arg_ok(before, "q_insert", "item to insert before"))
    return;
  q_lock lock(q);
  insert_locked(q, item, before);
}

void q_put_before_first(kzr_q* q, kzr_q_link* item, q_compare_func compare, void* value) {
  if (!q_arg_ok(q, "q_put_before_first", "queue") ||
      !q_arg_ok(item, "q_put_before_first", "item") ||
      !q_arg_ok(reinterpret_cast<void*>(compare), "q_put_before_first", "compare"))
    return;
  q_lock lock(q);
  // If nothing matches, the walk ends on the head and the insertion below becomes an append.
  kzr_q_link* at = q->link.next;
  while (at != &q->link && !compare(at, value)) at = at->next;
  insert_locked(q, item, at);
}

void q_delete(kzr_q* q, kzr_q_link* item) {
  if (!q_arg_ok(q, "q_delete", "queue") || !q_arg_ok(item, "q_delete", "item")) return;
  q_lock lock(q);
  unlink_locked(q, item);
}

// The 1 is constant and says nothing about whether an item was removed.
int q_delete_ext(kzr_q* q, kzr_q_link* item) {
  q_delete(q, item);
  return 1;
}

int q_cnt(kzr_q* q) {
  if (!q_arg_ok(q, "q_cnt", "queue")) return 0;
  // A snapshot; the lock only keeps race checkers quiet, the count may change right after.
  q_lock lock(q);
  return q->cnt;
}

// Splices the whole source ring onto the destination in constant time, keeping the order: A, B
// receiving C, D becomes A, B, C, D. The source is locked first, and the two must be different
// queues because the mutexes are not recursive.
void q_m_put(kzr_q* dst, kzr_q* src) {
  if (!dst || !src) return;
  q_lock src_lock(src);
  if (src->cnt == 0) return;
  q_lock dst_lock(dst);
  kzr_q_link* first = src->link.next;
  kzr_q_link* last = src->link.prev;
  kzr_q_link* dst_last = dst->link.prev;
  last->next = &dst->link;
  // For an empty destination dst_last is the head itself, so this same line sets the first item.
  dst_last->next = first;
  first->prev = dst_last;
  dst->link.prev = last;
  dst->cnt += src->cnt;
  src->link.next = &src->link;
  src->link.prev = &src->link;
  src->cnt = 0;
}

// Each step takes and drops the lock inside q_check or q_next, so compare runs unlocked here,
// unlike in the delete forms. The caller must keep the visited items in place during the search.
void* q_linear_search(kzr_q* q, q_compare_func compare, void* value) {
  if (!q_arg_ok(reinterpret_cast<const void*>(compare), "q_linear_search", "compare function"))
    return nullptr;
  for (void* item = q_check(q); item; item = q_next(q, static_cast<kzr_q_link*>(item))) {
    if (compare(item, value)) return item;
  }
  return nullptr;
}

void* q_linear_delete_new(kzr_q* q, q_compare_func compare, void* value, q_action_func action,
                          void* action_value) {
  if (!q || !compare) return nullptr;
  q_lock lock(q);
  for (kzr_q_link* item = q->link.next; item != &q->link; item = item->next) {
    if (!compare(item, value)) continue;
    // The item is unlinked before the action sees it, and the function returns at once, so the
    // loop never follows the next pointer that unlinking cleared. The action still runs under the
    // lock and must not call into this queue.
    unlink_locked(q, item);
    if (action) action(item, action_value);
    return item;
  }
  return nullptr;
}

// compare receives null as its value here; the third argument goes to the action instead.
void q_linear_delete(kzr_q* q, q_compare_func compare, void* action_value, q_action_func action) {
  if (!compare) return;
  q_linear_delete_new(q, compare, nullptr, action, action_value);
}
