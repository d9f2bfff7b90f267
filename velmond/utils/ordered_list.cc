/*
 * Keeps items in order of weight in a doubly linked chain whose links live inside the items, so
 * adding or removing one only rewires pointers. A scoped guard takes the list's mutex for most
 * operations and initialises an untouched list first; push_after, push_before and swap rely on a
 * lock the caller already holds. Push and merge place items by weight, direction and tie rule,
 * while append and split move whole chains without comparing weights. Throughout, the front has no
 * prev, the back has no next, and an empty list has null ends and size 0.
 */
#include "utils/list.h"

namespace {

using olink = kzr_ordered_list_link;

olink* link_of(void* item) { return static_cast<olink*>(item); }

// The low 12 bits hold the direction and the rest the tie rule, and each must match exactly one
// constant. 0x1001 passes as ascending with new first; 0x1003, with both direction bits set,
// fails.
[[nodiscard]] bool type_valid(int32_t type) {
  int32_t dir = type & 0xfff, tie = type & ~0xfff;
  return (dir == ORDERED_LIST_ASCENDING || dir == ORDERED_LIST_DESCENDING) &&
         (tie == ORDERED_LIST_NEW_FIRST || tie == ORDERED_LIST_NEW_LAST);
}

// Whether weight a stands before weight b in the list's direction; with `strict`, equal weights
// keep b first.
[[nodiscard]] bool precedes(int32_t type, bool strict, uint32_t a, uint32_t b) {
  // Any direction other than ascending is treated as descending here, so push and merge check
  // type_valid before they compare.
  if ((type & 0xfff) == ORDERED_LIST_ASCENDING) return strict ? a < b : a <= b;
  return strict ? a > b : a >= b;
}

// A pushed item goes before its equals under NEW_FIRST; in a merge the destination's items stay
// before the source's equals under NEW_FIRST, and after them under NEW_LAST.
[[nodiscard]] bool push_precedes(int32_t type, uint32_t w, const olink* e) {
  return precedes(type, (type & ORDERED_LIST_NEW_LAST) != 0, w, e->weight);
}
[[nodiscard]] bool merge_precedes(int32_t type, const olink* s, const olink* d) {
  return precedes(type, (type & ORDERED_LIST_NEW_FIRST) != 0, s->weight, d->weight);
}

class olist_guard {
 public:
  explicit olist_guard(kzr_ordered_list* list) : list_(list) {
    // This test runs before the lock because the mutex itself may not exist yet. A list set up
    // this way is ascending with new items first; any other type needs an explicit
    // ordered_list_init.
    if (list_->inited != 1)
      ordered_list_init(list_, ORDERED_LIST_ASCENDING, ORDERED_LIST_NEW_FIRST);
    pthread_mutex_lock(&list_->mutex);
  }
  ~olist_guard() { pthread_mutex_unlock(&list_->mutex); }
  olist_guard(const olist_guard&) = delete;
  olist_guard& operator=(const olist_guard&) = delete;

 private:
  kzr_ordered_list* list_;
};

// The caller holds both locks. The source's links are reused as they stand, so the cost does not
// depend on its length, and the source is left empty but still usable.
void append_locked(kzr_ordered_list* dest, kzr_ordered_list* src) {
  if (src->size == 0) return;
  // Reads the destination's old back, so it must come before that field is overwritten below; for
  // an empty destination it stores the null a front item needs.
  src->front->prev = dest->back;
  if (dest->size == 0)
    dest->front = src->front;
  else
    dest->back->next = src->front;
  dest->back = src->back;
  dest->size += src->size;
  src->front = nullptr;
  src->back = nullptr;
  src->size = 0;
}

// Links the source run first..last (n items) before `at` in dest; the run is already cut out.
void link_run_before(kzr_ordered_list* dest, olink* first, olink* last, int32_t n, olink* at) {
  // The item before `at` must be read and rewired before at->prev is overwritten, or the part of
  // the chain ahead of the run would be lost.
  first->prev = at->prev;
  if (at->prev)
    at->prev->next = first;
  else
    dest->front = first;
  last->next = at;
  at->prev = last;
  dest->size += n;
}

}  // namespace

// A mutex with the default attributes cannot fail to be made.
void ordered_list_init(kzr_ordered_list* list, int32_t direction, int32_t tie_rule) {
  pthread_mutex_init(&list->mutex, nullptr);
  list->front = nullptr;
  list->back = nullptr;
  list->size = 0;
  list->type = direction | tie_rule;
  list->inited = 1;
}

// Destroying the mutex of a list nobody holds cannot fail; a list still held is a fault of the
// caller, which nothing here can put right.
void ordered_list_destroy(kzr_ordered_list* list) {
  pthread_mutex_destroy(&list->mutex);
  list->front = nullptr;
  list->back = nullptr;
  list->size = 0;
  // Clearing this flag makes the next guarded call build a fresh mutex and reset the type to
  // ascending with new first.
  list->inited = 0;
}

void ordered_list_push_after(kzr_ordered_list* list, void* item, void* existing) {
  olink* l = link_of(item);
  olink* e = link_of(existing);
  l->prev = e;
  l->next = e->next;
  if (e->next)
    e->next->prev = l;
  else
    list->back = l;
  e->next = l;
  list->size++;
}

void ordered_list_push_before(kzr_ordered_list* list, void* item, void* existing) {
  olink* l = link_of(item);
  olink* e = link_of(existing);
  l->next = e;
  l->prev = e->prev;
  if (e->prev)
    e->prev->next = l;
  else
    list->front = l;
  e->prev = l;
  list->size++;
}

// Under ascending order, pushing 20 into 10, 20, 30 puts it before the old 20 with NEW_FIRST and
// between the old 20 and 30 with NEW_LAST. With an invalid type the weight is stored but the item
// is not linked.
void ordered_list_push(kzr_ordered_list* list, void* item, uint32_t weight) {
  olist_guard guard(list);
  olink* l = link_of(item);
  l->weight = weight;
  if (!type_valid(list->type)) return;
  if (list->size == 0) {
    l->next = nullptr;
    l->prev = nullptr;
    list->front = l;
    list->back = l;
    list->size = 1;
    return;
  }
  // Testing the back first makes in-order pushes constant time. It also bounds the scan below:
  // once the item is known to precede the back, the walk must stop there at the latest and cannot
  // reach null.
  if (!push_precedes(list->type, weight, list->back)) {
    ordered_list_push_after(list, l, list->back);
    return;
  }
  olink* at = list->front;
  while (!push_precedes(list->type, weight, at)) at = at->next;  // stops at the back at last
  ordered_list_push_before(list, l, at);
}

void* ordered_list_pop_front(kzr_ordered_list* list) {
  olist_guard guard(list);
  if (list->size == 0) return nullptr;
  olink* l = list->front;
  list->front = l->next;
  if (list->front)
    list->front->prev = nullptr;
  else
    list->back = nullptr;
  list->size--;
  return l;
}

void* ordered_list_pop_back(kzr_ordered_list* list) {
  olist_guard guard(list);
  if (list->size == 0) return nullptr;
  olink* l = list->back;
  list->back = l->prev;
  if (list->back)
    list->back->next = nullptr;
  else
    list->front = nullptr;
  list->size--;
  return l;
}

// Nothing checks membership: the item must be linked in this very list, since its own prev and
// next decide which ends are updated. Those two pointers keep their old values afterwards.
void ordered_list_pop_item(kzr_ordered_list* list, void* item) {
  olist_guard guard(list);
  olink* l = link_of(item);
  if (l->prev)
    l->prev->next = l->next;
  else
    list->front = l->next;
  if (l->next)
    l->next->prev = l->prev;
  else
    list->back = l->prev;
  list->size--;
}

int32_t ordered_list_size(kzr_ordered_list* list) {
  olist_guard guard(list);
  // The return value is copied before the guard's destructor unlocks, so the size is read under
  // the lock.
  return list->size;
}

void* ordered_list_peek_front(kzr_ordered_list* list) {
  olist_guard guard(list);
  return list->front;
}

void* ordered_list_peek_back(kzr_ordered_list* list) {
  olist_guard guard(list);
  return list->back;
}

void* ordered_list_peek_next(kzr_ordered_list* list, void* item) {
  olist_guard guard(list);
  return link_of(item)->next;
}

void* ordered_list_peek_prev(kzr_ordered_list* list, void* item) {
  olist_guard guard(list);
  return link_of(item)->prev;
}

void* ordered_list_linear_search(kzr_ordered_list* list, kzr_list_compare_func compare,
                                 void* value) {
  olist_guard guard(list);
  for (olink* l = list->front; l; l = l->next) {
    if (compare(l, value)) return l;
  }
  return nullptr;
}

// The two lists must be different objects, because the mutex is not recursive and the second guard
// would block on the first. The caller answers for the order: the source's weights should all
// belong after the destination's back.
void ordered_list_append(kzr_ordered_list* dest, kzr_ordered_list* src) {
  olist_guard dest_guard(dest);
  olist_guard src_guard(src);
  append_locked(dest, src);
}

void ordered_list_merge(kzr_ordered_list* dest, kzr_ordered_list* src) {
  olist_guard dest_guard(dest);
  olist_guard src_guard(src);
  if (dest->size == 0) {
    append_locked(dest, src);
    return;
  }
  const int32_t type = dest->type;
  if (src->size == 0 || src->type != type || !type_valid(type)) return;
  // Every source item that belongs before the back is linked in, in runs, before the first
  // destination item it must precede; the rest goes after the back.
  olink* cursor = dest->front;
  // With ascending NEW_FIRST, merging 10, 15, 20, 40 into 10, 20, 30 first links the run 10, 15
  // before 20, then 20 before 30, then appends 40, giving 10, 10, 15, 20, 20, 30, 40. The cursor
  // never moves back, because the source is sorted too.
  while (src->front) {
    olink* first = src->front;
    // Runs go in before an existing item, so the destination's back stays the same until this
    // append. Passing the test also guarantees that the cursor walk below finds a stopping place.
    if (!merge_precedes(type, first, dest->back)) {
      append_locked(dest, src);
      return;
    }
    while (!merge_precedes(type, first, cursor)) cursor = cursor->next;
    olink* last = first;
    int32_t n = 1;
    while (last->next && merge_precedes(type, last->next, cursor)) {
      last = last->next;
      n++;
    }
    // The remainder must be detached while last->next still leads to it, since link_run_before
    // overwrites that pointer. Front, back and size are all kept right because append_locked may
    // take over the rest.
    src->front = last->next;
    if (src->front)
      src->front->prev = nullptr;
    else
      src->back = nullptr;
    src->size -= n;
    link_run_before(dest, first, last, n, cursor);
  }
}

// Splitting five items at the third leaves two in the list and gives three to second; splitting at
// the front empties the list. Whatever second held is overwritten, and it keeps its own type.
void ordered_list_split(kzr_ordered_list* list, void* item, kzr_ordered_list* second) {
  olist_guard list_lock(list);
  olist_guard second_lock(second);
  olink* l = link_of(item);
  int32_t before = 0;
  for (olink* p = list->front; p && p != l; p = p->next) before++;
  olink* old_back = list->back;
  list->back = l->prev;
  if (l->prev)
    l->prev->next = nullptr;
  else
    list->front = nullptr;
  l->prev = nullptr;
  second->front = l;
  second->back = old_back;
  second->size = list->size - before;
  list->size = before;
}

// The mutexes stay where they are: POSIX does not allow a copied mutex to be used, and the caller
// must unlock the same objects it locked.
void ordered_list_swap(kzr_ordered_list* a, kzr_ordered_list* b) {
  kzr_ordered_list_link* front = a->front;
  kzr_ordered_list_link* back = a->back;
  int32_t size = a->size, type = a->type, inited = a->inited;
  a->front = b->front;
  a->back = b->back;
  a->size = b->size;
  a->type = b->type;
  a->inited = b->inited;
  b->front = front;
  b->back = back;
  b->size = size;
  b->type = type;
  b->inited = inited;
}
