// Where a part goes in its message list: the place a walk from the head finds (msg_insert_by_time
// and insert_by_index), found in logarithmic time whatever order the store is read in. The walk
// asks two things of the list ahead of the place: the first node later than the part, and the
// first part of the same long message. A tree over the list's nodes in list order, each subtree
// knowing its latest time, answers the first; the long parts kept by reference, part count and
// number, with their times, answer the second. The walk's short steps past the rest of one
// message follow the list itself.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kzr_result.h"
#include "kzr_sms_list_internal.h"

namespace {

constexpr int kNone = -1;

// One node of the list in the tree (a treap: ordered by list place, heap-ordered by priority).
struct Place {
  kzr_sms_msg_node* node;
  uint32_t priority;
  int parent;
  int left;
  int right;
  int size;         // nodes in the subtree
  uint32_t latest;  // no node of the subtree is later
};

// The list as last filed here. The message lists change only here while they fill, and are
// emptied whole before they fill again; a head that is not the one filed last means the list was
// built elsewhere, and the index is taken again from it.
struct ListIndex {
  kzr_sms_msg_node* head = nullptr;
  std::vector<Place> places;
  int root = kNone;
  uint32_t random = 0x9e3779b9u;
  // Long parts by part_key: their times and places.
  std::unordered_map<std::string, std::multimap<uint32_t, int>> parts;
};

std::string part_key(const kzr_sms_msg_record& r) {
  std::string key(reinterpret_cast<const char*>(&r.sms_ref), sizeof r.sms_ref);
  key += static_cast<char>(r.sms_total);
  key.append(r.number, strnlen(r.number, KZR_SMS_NUMBER_SIZE));
  return key;
}

const kzr_sms_msg_record& record(const ListIndex& x, int p) { return x.places[p].node->node; }

[[nodiscard]] int size_of(const ListIndex& x, int p) { return p == kNone ? 0 : x.places[p].size; }

void pull(ListIndex* x, int p) {
  Place& n = x->places[p];
  n.size = 1 + size_of(*x, n.left) + size_of(*x, n.right);
  n.latest = n.node->node.time;
  if (n.left != kNone) n.latest = std::max(n.latest, x->places[n.left].latest);
  if (n.right != kNone) n.latest = std::max(n.latest, x->places[n.right].latest);
}

[[nodiscard]] int leftmost(const ListIndex& x, int p) {
  while (x.places[p].left != kNone) p = x.places[p].left;
  return p;
}

[[nodiscard]] int rightmost(const ListIndex& x, int p) {
  while (x.places[p].right != kNone) p = x.places[p].right;
  return p;
}

[[nodiscard]] int before(const ListIndex& x, int p) {
  if (x.places[p].left != kNone) return rightmost(x, x.places[p].left);
  int up = x.places[p].parent;
  while (up != kNone && x.places[up].left == p) {
    p = up;
    up = x.places[p].parent;
  }
  return up;
}

[[nodiscard]] int after(const ListIndex& x, int p) {
  if (x.places[p].right != kNone) return leftmost(x, x.places[p].right);
  int up = x.places[p].parent;
  while (up != kNone && x.places[up].right == p) {
    p = up;
    up = x.places[p].parent;
  }
  return up;
}

// Nodes ahead of p in the list.
[[nodiscard]] int rank(const ListIndex& x, int p) {
  int ahead = size_of(x, x.places[p].left);
  for (int up = x.places[p].parent; up != kNone; p = up, up = x.places[p].parent) {
    if (x.places[up].right == p) ahead += size_of(x, x.places[up].left) + 1;
  }
  return ahead;
}

// Lifts p above its parent, keeping the list order.
void rotate_up(ListIndex* x, int p) {
  std::vector<Place>& t = x->places;
  const int up = t[p].parent;
  const int top = t[up].parent;
  if (t[up].left == p) {
    t[up].left = t[p].right;
    if (t[p].right != kNone) t[t[p].right].parent = up;
    t[p].right = up;
  } else {
    t[up].right = t[p].left;
    if (t[p].left != kNone) t[t[p].left].parent = up;
    t[p].left = up;
  }
  t[up].parent = p;
  t[p].parent = top;
  if (top == kNone) {
    x->root = p;
  } else if (t[top].left == up) {
    t[top].left = p;
  } else {
    t[top].right = p;
  }
  pull(x, up);
  pull(x, p);
}

// Puts node into the tree just after place prev (kNone: first); returns its place.
KZR_VALUE int add_place(ListIndex* x, int prev, kzr_sms_msg_node* node) {
  x->random ^= x->random << 13;
  x->random ^= x->random >> 17;
  x->random ^= x->random << 5;
  const int p = static_cast<int>(x->places.size());
  x->places.push_back({node, x->random, kNone, kNone, kNone, 1, node->node.time});
  std::vector<Place>& t = x->places;
  if (x->root == kNone) {
    x->root = p;
  } else if (prev == kNone) {
    const int first = leftmost(*x, x->root);
    t[first].left = p;
    t[p].parent = first;
  } else if (t[prev].right == kNone) {
    t[prev].right = p;
    t[p].parent = prev;
  } else {
    const int next = leftmost(*x, t[prev].right);
    t[next].left = p;
    t[p].parent = next;
  }
  for (int up = t[p].parent; up != kNone; up = t[up].parent) pull(x, up);
  while (t[p].parent != kNone && t[t[p].parent].priority < t[p].priority) rotate_up(x, p);
  if (sms_is_long_part(node->node)) x->parts[part_key(node->node)].emplace(node->node.time, p);
  return p;
}

void take_list(ListIndex* x, kzr_sms_msg_node* head) {
  x->head = head;
  x->places.clear();
  x->parts.clear();
  x->root = kNone;
  int last = kNone;
  for (kzr_sms_msg_node* n = head; n != nullptr; n = n->next) last = add_place(x, last, n);
}

// The first node from the head later than time, or kNone.
[[nodiscard]] int first_later(const ListIndex& x, uint32_t time) {
  int p = x.root;
  while (p != kNone) {
    const Place& n = x.places[p];
    if (n.left != kNone && x.places[n.left].latest > time) {
      p = n.left;
    } else if (n.node->node.time > time) {
      return p;
    } else if (n.right != kNone && x.places[n.right].latest > time) {
      p = n.right;
    } else {
      return kNone;
    }
  }
  return kNone;
}

// The first node from the head that is one long message with the part, or kNone.
[[nodiscard]] int first_of_message(const ListIndex& x, const kzr_sms_msg_record& part) {
  auto key = x.parts.find(part_key(part));
  if (key == x.parts.end()) return kNone;
  const uint32_t tolerance = part.sms_ref == 0 ? 1u : 300u;
  const uint32_t from = part.time > tolerance ? part.time - tolerance : 0;
  const uint32_t to = part.time > UINT32_MAX - tolerance ? UINT32_MAX : part.time + tolerance;
  int first = kNone;
  int first_rank = 0;
  for (auto it = key->second.lower_bound(from); it != key->second.end() && it->first <= to; ++it) {
    if (!sms_parts_of_one_message(record(x, it->second), part)) continue;
    const int r = rank(x, it->second);
    if (first == kNone || r < first_rank) {
      first = it->second;
      first_rank = r;
    }
  }
  return first;
}

// The place the walk from the head puts the part after (kNone: at the head).
[[nodiscard]] int place_before(const ListIndex& x, const kzr_sms_msg_record& part) {
  if (sms_is_long_part(part)) {
    const int first = first_of_message(x, part);
    if (first != kNone) {
      if (record(x, first).index >= part.index) return before(x, first);
      int prev;
      int cur = first;
      do {
        prev = cur;
        cur = after(x, cur);
      } while (cur != kNone && record(x, cur).index < part.index &&
               sms_parts_of_one_message(record(x, cur), part));
      return prev;
    }
    SMS_LIST_LOG(3, "#kzr# insert_by_index find NULL,ready to insert by time!");
  }
  const int later = first_later(x, part.time);
  if (later == kNone) return rightmost(x, x.root);
  int prev = before(x, later);
  if (prev == kNone) return kNone;
  // Never between two parts of one long message: past the rest of the run.
  for (int cur = later; cur != kNone && record(x, cur).sms_total >= 2 &&
                        sms_same_message(record(x, prev), record(x, cur));
       cur = after(x, cur)) {
    prev = cur;
  }
  return prev;
}

}  // namespace

void sms_file_msg_node(kzr_sms_msg_node** head, kzr_sms_msg_node* node) {
  static std::map<kzr_sms_msg_node**, ListIndex> indexes;
  ListIndex& x = indexes[head];
  if (*head == nullptr) {
    take_list(&x, nullptr);
  } else if (x.head != *head) {
    take_list(&x, *head);
  }
  const int prev = x.root == kNone ? kNone : place_before(x, node->node);
  if (prev == kNone) {
    node->next = *head;
    *head = node;
    x.head = node;
  } else {
    node->next = x.places[prev].node->next;
    x.places[prev].node->next = node;
  }
  add_place(&x, prev, node);
}
