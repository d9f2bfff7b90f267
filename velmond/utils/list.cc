/*
 * Keeps singly linked lists whose links lie inside the items, so nothing is allocated and the
 * items stay the caller's. Each operation on a list takes its mutex through a guard, while the
 * helpers ending in _locked expect it to be held already. The guard also sets up a list on first
 * use, so a new list needs its inited field to be something other than 1. An item can be in one
 * list at a time, since it has a single link.
 */
#include "utils/list.h"

namespace {

// The link must be the first thing in an item, because the item's address is used as the link's.
kzr_list_link* link_of(void* item) { return static_cast<kzr_list_link*>(item); }

// Initialises a list on first use, then holds its lock for the scope.
class list_guard {
 public:
  explicit list_guard(kzr_list* list) : list_(list) {
    if (list_->inited != 1) list_init(list_);
    pthread_mutex_lock(&list_->mutex);
  }
  ~list_guard() { pthread_mutex_unlock(&list_->mutex); }
  list_guard(const list_guard&) = delete;
  list_guard& operator=(const list_guard&) = delete;

 private:
  kzr_list* list_;
};

// The item before `item`, or NULL when it is the front or not in the list.
kzr_list_link* prev_locked(kzr_list* list, kzr_list_link* item) {
  // Without a back link the list is walked from the front, so the cost grows with the item's
  // position.
  if (list->front == item) return nullptr;
  for (kzr_list_link* l = list->front; l; l = l->next) {
    if (l->next == item) return l;
  }
  return nullptr;
}

// Moves `item` and what follows it into `second`; the caller holds both locks.
void split_locked(kzr_list* list, kzr_list_link* item, kzr_list* second) {
  // Splitting a, b, c, d at c counts 2 items before it and stops with b as prev; second gets c and
  // d with size 4 - 2 = 2. The item must be in the list, and whatever second held is overwritten.
  int32_t before = 0;
  kzr_list_link* prev = nullptr;
  for (kzr_list_link* l = list->front; l && l != item; l = l->next) {
    prev = l;
    before++;
  }
  // Saved first, because the list's own back is replaced before second needs the old one.
  kzr_list_link* old_back = list->back;
  // No item before it means the item is the front, and the whole list moves.
  if (!prev) {
    list->front = nullptr;
    list->back = nullptr;
  } else {
    prev->next = nullptr;
    list->back = prev;
  }
  second->front = item;
  second->back = old_back;
  second->size = list->size - before;
  list->size = before;
}

}  // namespace

// A mutex with the default attributes cannot fail to be made.
void list_init(kzr_list* list) {
  pthread_mutex_init(&list->mutex, nullptr);
  list->front = nullptr;
  list->back = nullptr;
  list->size = 0;
  list->inited = 1;
}

// Destroying the mutex of a list nobody holds cannot fail; a list still held is a fault of the
// caller, which nothing here can put right.
void list_destroy(kzr_list* list) {
  pthread_mutex_destroy(&list->mutex);
  list->front = nullptr;
  list->back = nullptr;
  list->size = 0;
  // Marks the list as unused, so a later operation would set it up afresh.
  list->inited = 0;
}

void list_push_front(kzr_list* list, void* item) {
  list_guard guard(list);
  kzr_list_link* l = link_of(item);
  l->next = list->front;
  list->front = l;
  // Only an empty list has no back; its first item is both ends.
  if (!list->back) list->back = l;
  list->size++;
}

void list_push_back(kzr_list* list, void* item) {
  list_guard guard(list);
  kzr_list_link* l = link_of(item);
  // The item may carry an old link from a list it was popped from, and the last item must end the
  // chain.
  l->next = nullptr;
  if (list->size == 0)
    list->front = l;
  else
    list->back->next = l;
  list->back = l;
  list->size++;
}

void* list_pop_front(kzr_list* list) {
  list_guard guard(list);
  if (list->size == 0) return nullptr;
  kzr_list_link* l = list->front;
  list->front = l->next;
  // The last item is gone; back must not go on pointing at it.
  if (!list->front) list->back = nullptr;
  list->size--;
  return l;
}

void* list_pop_back(kzr_list* list) {
  list_guard guard(list);
  if (list->size == 0) return nullptr;
  kzr_list_link* l = list->back;
  if (l == list->front) {
    list->front = nullptr;
    list->back = nullptr;
  } else {
    // The item is not the front here, so there is one before it.
    kzr_list_link* prev = prev_locked(list, l);
    prev->next = nullptr;
    list->back = prev;
  }
  list->size--;
  return l;
}

int32_t list_size(kzr_list* list) {
  list_guard guard(list);
  // The number may be out of date as soon as the lock is released.
  return list->size;
}

void* list_peek_front(kzr_list* list) {
  list_guard guard(list);
  return list->front;
}

void* list_peek_back(kzr_list* list) {
  list_guard guard(list);
  return list->back;
}

void* list_peek_next(kzr_list* list, void* item) {
  list_guard guard(list);
  return link_of(item)->next;
}

void* list_peek_prev(kzr_list* list, void* item) {
  list_guard guard(list);
  return prev_locked(list, link_of(item));
}

// The existing item must be in this list, as its predecessor is looked up and then written to.
void list_push_before(kzr_list* list, void* item, void* existing) {
  list_guard guard(list);
  kzr_list_link* l = link_of(item);
  kzr_list_link* e = link_of(existing);
  l->next = e;
  if (list->front == e)
    list->front = l;
  else
    prev_locked(list, e)->next = l;
  list->size++;
}

void list_push_after(kzr_list* list, void* item, void* existing) {
  list_guard guard(list);
  kzr_list_link* l = link_of(item);
  kzr_list_link* e = link_of(existing);
  l->next = e->next;
  e->next = l;
  // Inserting behind the last item makes the new one the back.
  if (list->back == e) list->back = l;
  list->size++;
}

// The item must be in this list: having no predecessor is taken to mean that it is the front.
void list_pop_item(kzr_list* list, void* item) {
  list_guard guard(list);
  kzr_list_link* l = link_of(item);
  kzr_list_link* prev = prev_locked(list, l);
  if (prev)
    prev->next = l->next;
  else
    list->front = l->next;
  // For a single item prev is NULL, so both ends become empty.
  if (list->back == l) list->back = prev;
  list->size--;
}

void* list_linear_search(kzr_list* list, kzr_list_compare_func compare, void* value) {
  list_guard guard(list);
  // The comparison runs under the lock and must not call an operation on the same list, whose
  // mutex is not recursive.
  for (kzr_list_link* l = list->front; l; l = l->next) {
    if (compare(l, value)) return l;
  }
  return nullptr;
}

// The lists must be different, as both locks are held at once, dest first.
void list_merge(kzr_list* dest, kzr_list* src) {
  list_guard dest_guard(dest);
  list_guard src_guard(src);
  // Going on with an empty source would set the back of dest to NULL and lose its tail.
  if (src->size == 0) return;
  if (dest->size == 0)
    dest->front = src->front;
  else
    dest->back->next = src->front;
  dest->back = src->back;
  dest->size += src->size;
  // The items now belong to dest; src stays usable as an empty list.
  src->front = nullptr;
  src->back = nullptr;
  src->size = 0;
}

void list_split(kzr_list* list, void* item, kzr_list* second) {
  list_guard list_lock(list);
  list_guard second_lock(second);
  split_locked(list, link_of(item), second);
}
