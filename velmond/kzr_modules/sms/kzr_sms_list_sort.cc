// Orders of the SMS lists: message lists oldest first with the parts of one long message together
// and in part order; conversations and base-time lists latest first; and the message that a
// conversation shows.
#include <cstring>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

// The two insert searches answer with these. After kBeforeCurrent or kAfterPrevious the new node's
// place is at the cursors they leave in *prev and *cur; kNoPart and kNullNode mean that no place
// was found.
enum { kBeforeCurrent = 0, kAfterPrevious = 1, kNoPart = 2, kNullNode = 4 };

// Latest shown message first. Conversations whose shown messages share a second stand in an order
// that does not depend on which changed last, so that a load ranks them as the live lists did;
// only equal ones keep their previous order.
[[nodiscard]] bool ranks_before(const kzr_sms_contact& a, const kzr_sms_contact& b) {
  if (a.show_time != b.show_time) return a.show_time > b.show_time;
  return a.show_msg_id > b.show_msg_id;
}

}  // namespace

// Finds the place by time in a list sorted oldest first; the caller starts both cursors on nodes,
// since a null one gives kNullNode. A node older than the first one leaves the cursors untouched.
// Otherwise they advance until *cur is later than the node, so equal times keep arrival order: a
// 20 filed into 10, 20, 20, 30 stops with *prev on the second 20 and *cur on 30.
int msg_insert_by_time(kzr_sms_msg_node** cur, kzr_sms_msg_node** prev, kzr_sms_msg_node* node) {
  if (node == nullptr || *prev == nullptr || *cur == nullptr) return kNullNode;
  if ((*cur)->node.time > node->node.time) return kBeforeCurrent;
  do {
    *prev = *cur;
    *cur = (*cur)->next;
    // The end of the list: *prev is the last node and *cur is null, so the node can only be linked
    // after *prev.
    if (*cur == nullptr) return kAfterPrevious;
  } while (node->node.time >= (*cur)->node.time);
  // Never between two parts of one long message: go past the rest of the run.
  while ((*cur)->node.sms_total >= 2 && sms_same_message((*prev)->node, (*cur)->node)) {
    *prev = *cur;
    *cur = (*cur)->next;
    if (*cur == nullptr) return kAfterPrevious;
  }
  return kAfterPrevious;
}

// Finds the place of a part among the parts of its own message that are already filed. With parts
// 1 and 3 in the list, part 2 passes 1 and stops at 3, to go between them. An index that is
// already there goes before its equal.
int insert_by_index(kzr_sms_msg_node** cur, kzr_sms_msg_node** prev, kzr_sms_msg_node* node) {
  if (node == nullptr || *prev == nullptr || *cur == nullptr) return kNullNode;
  while (!sms_parts_of_one_message((*cur)->node, node->node)) {
    *prev = *cur;
    *cur = (*cur)->next;
    // No part of this message is filed yet, so the index gives no place; the cursors have run to
    // the end by now.
    if (*cur == nullptr) return kNoPart;
  }
  if ((*cur)->node.index >= node->node.index) return kBeforeCurrent;
  do {
    *prev = *cur;
    *cur = (*cur)->next;
  } while (*cur != nullptr && (*cur)->node.index < node->node.index &&
           sms_is_long_part((*cur)->node) && sms_parts_of_one_message((*cur)->node, node->node));
  // *cur may be null here, when the node belongs after the last node of the list. The caller has
  // to link it between *prev and *cur without reading *cur.
  return kBeforeCurrent;
}

int msg_list_sort(kzr_sms_msg_node** head, kzr_sms_msg_node* node) {
  if (node == nullptr) {
    SMS_LIST_LOG(3, "#kzr# msg_list_sort new_node point NULL!");
    return kNullNode;
  }
  SmsMsgListLock lock;
  // An empty list is only logged: the node is filed through the same call below, which gets the
  // head's address and so can set it.
  if (*head == nullptr) SMS_LIST_LOG(3, "#kzr# msg_list_sort cur_node is NULL!");
  sms_file_msg_node(head, node);
  return 0;
}

// Picks the list from the tag and files the node there under the lock that msg_list_sort takes. A
// null node is passed on just so that msg_list_sort logs it and answers kNullNode.
int kzr_sms_add_msg_node_to_list(kzr_sms_msg_node* node) {
  if (node == nullptr)
    return msg_list_sort(kzr_sms_get_msg_list_head(E_KZR_SMS_LIST_RECEIVED), node);
  int list;
  switch (node->node.tag_type) {
    case E_KZR_SMS_TAG_READ:
    case E_KZR_SMS_TAG_UNREAD:
    case E_KZR_SMS_TAG_REPORT:
      list = E_KZR_SMS_LIST_RECEIVED;
      break;
    case E_KZR_SMS_TAG_SENT:
    case E_KZR_SMS_TAG_NOT_SENT:
      // Done for both sent tags, whether or not the message has several parts, and before the node
      // is filed.
      kzr_sms_mark_sms_ref_used(node->node.sms_ref);
      list = E_KZR_SMS_LIST_SENT;
      break;
    case E_KZR_SMS_TAG_TRANSFER:
      list = E_KZR_SMS_LIST_TRANSFER;
      break;
    default:
      // A tag that belongs to no list: the node is given up here, so after a return of 2 the
      // caller must not use it again.
      kzr_sms_free_msg_node_chain(node);
      return 2;
  }
  return msg_list_sort(kzr_sms_get_msg_list_head(list), node);
}

// Sorts one storage's conversations by insertion into a second list. Shown times 5, 9, 7 grow as
// 5, then 9 5, then 9 7 5. A conversation goes in only before one it strictly outranks, which
// keeps equal ones in their previous order.
void kzr_rank_contact_list(int storage) {
  SmsMsgListLock lock;
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(storage);
  if (half == nullptr) {
    SMS_LIST_LOG(3, "sms contact list head is NULL!");
    return;
  }
  if (half->contact_list == nullptr) {
    SMS_LIST_LOG(3, "sms contact list is NULL!");
    return;
  }
  SMS_LIST_LOG(0, "contact num :%d", half->contact_num);
  kzr_sms_contact* sorted = nullptr;
  kzr_sms_contact* rest = half->contact_list;
  while (rest != nullptr) {
    kzr_sms_contact* c = rest;
    // Step on before c is relinked: c->next is overwritten below, and the rest of the list would
    // be lost with it.
    rest = rest->next;
    kzr_sms_contact** link = &sorted;
    while (*link != nullptr && !ranks_before(*c, **link)) link = &(*link)->next;
    c->next = *link;
    *link = c;
  }
  half->contact_list = sorted;
  SMS_LIST_LOG(0, "contact list rank finish");
}

// Moves one conversation to its rank within its own storage, leaving the others in their order.
// The caller holds the list mutex, as single_contact_rank does. It reads show_time and
// show_msg_id, so these must be up to date before the call. An unknown id is logged and changes
// nothing.
void rank_contact_locked(uint32_t contact_id) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  kzr_sms_contact_list_info* half = nullptr;
  kzr_sms_contact** link = nullptr;
  if (root != nullptr) {
    for (kzr_sms_contact_list_info* h : {&root->nv, &root->uim}) {
      for (kzr_sms_contact** l = &h->contact_list; *l != nullptr && half == nullptr;
           l = &(*l)->next) {
        if ((*l)->contact_id == contact_id) {
          half = h;
          // The address of the pointer that leads to the conversation, so that unlinking it is the
          // same for the head as for one further down.
          link = l;
        }
      }
      if (half != nullptr) break;
    }
  }
  if (half == nullptr) {
    SMS_LIST_LOG(3, "sms contact list head is NULL!");
    return;
  }
  SMS_LIST_LOG(0, "find the node");
  kzr_sms_contact* moving = *link;
  *link = moving->next;
  moving->next = nullptr;
  if (half->contact_list == nullptr) {
    SMS_LIST_LOG(0, "this is the only one node!");
    half->contact_list = moving;
    SMS_LIST_LOG(0, "end!");
    return;
  }
  kzr_sms_contact* before = nullptr;
  kzr_sms_contact** at = &half->contact_list;
  // The conversation is out of the list by now, so it is never compared with itself. At equal
  // times the higher show_msg_id goes first: 12 stands before 9.
  while (*at != nullptr && !ranks_before(*moving, **at)) {
    before = *at;
    at = &(*at)->next;
  }
  if (before == nullptr) {
    SMS_LIST_LOG(0, "first node, the contact time is latest!");
  } else {
    SMS_LIST_LOG(0, "insert after node(%u)!", before->contact_id);
  }
  moving->next = *at;
  *at = moving;
  SMS_LIST_LOG(0, "end!");
}

int single_contact_rank(uint32_t contact_id) {
  SmsMsgListLock lock;
  rank_contact_locked(contact_id);
  return 0;
}

// Files a message latest first through base_time_next, a link of its own apart from next, so the
// message can stand in its conversation's list as well. A message of equal time goes after those
// already there. It must not be in the list yet, because its link is overwritten.
int kzr_oem_insert_base_time_node(kzr_sms_contact_msg** head, kzr_sms_contact_msg* msg) {
  if (msg == nullptr) return 0;
  kzr_sms_contact_msg** at = head;
  while (*at != nullptr && (*at)->time >= msg->time) at = &(*at)->base_time_next;
  msg->base_time_next = *at;
  *at = msg;
  return 0;
}

// Picked from the whole conversation, never from the order its messages were filed in, so that
// live filing and a load agree: the first unread message or draft in list order, else the first.
const kzr_sms_contact_msg* kzr_sms_shown_msg(const kzr_sms_contact* contact) {
  for (const kzr_sms_contact_msg* m = contact->msg_list; m != nullptr; m = m->next) {
    if (sms_is_unread(m->tag_type) || sms_is_draft(m)) return m;
  }
  return contact->msg_list;
}

// Brings the conversation's copied fields back in line with the message it should show. Passing
// the shown message as changed forces the copy even when id, time and tag are the same, as after a
// change of text. The list mutex must be held, since this may rank.
void kzr_sms_reshow(kzr_sms_contact* contact, const kzr_sms_contact_msg* changed) {
  const kzr_sms_contact_msg* shown = kzr_sms_shown_msg(contact);
  if (shown == nullptr) return;
  // The same mapping as in kzr_set_contact_show_msg; compared by its raw tag, a shown draft would
  // seem changed on each call.
  const uint32_t tag = sms_is_draft(shown) ? uint32_t{E_KZR_SMS_TAG_DRAFT_SHOWN} : shown->tag_type;
  if (shown == changed || shown->msg_id[0] != contact->show_msg_id ||
      shown->time != contact->show_time || tag != contact->show_tag_type) {
    // The rank follows the shown message, or a load ranks the conversation elsewhere.
    const bool moves =
        shown->msg_id[0] != contact->show_msg_id || shown->time != contact->show_time;
    kzr_set_contact_show_msg(contact, shown);
    if (moves) rank_contact_locked(contact->contact_id);
  }
}

// Copies what the conversation list shows from msg, which must not be null. It does not rank, so a
// caller that changes the id or time has to do that afterwards. The report fields are left as they
// were while report storage is off.
void kzr_set_contact_show_msg(kzr_sms_contact* contact, const kzr_sms_contact_msg* msg) {
  contact->show_msg_id = msg->msg_id[0];
  if (sms_is_draft(msg)) {
    contact->draft_msg_id = msg->msg_id[0];
    contact->show_tag_type = E_KZR_SMS_TAG_DRAFT_SHOWN;
  } else {
    contact->show_tag_type = msg->tag_type;
  }
  contact->show_time = msg->time;
  contact->show_timezone = msg->timezone;
  if (kzr_sms_storage_report_enabled() == 1) {
    contact->report_type = msg->report_type;
    contact->sms_report = msg->sms_report;
    contact->report_id = msg->report_id;
    contact->report_time = msg->report_time;
  }
  kzr_sms_set_preview(contact, msg);
}

void kzr_sms_set_preview(kzr_sms_contact* contact, const kzr_sms_contact_msg* msg) {
  char joined[KZR_SMS_JOIN_SIZE] = {};
  // A text that cannot be joined gives an empty preview rather than a partial one.
  if (kzr_get_sms_content(msg, joined) != 0) joined[0] = '\0';
  // The whole field is cleared first, so a shorter text leaves no tail of the previous one and
  // stays terminated.
  memset(contact->content, 0, sizeof contact->content);
  memcpy(contact->content, joined, strnlen(joined, KZR_SMS_PREVIEW_LEN));
}
