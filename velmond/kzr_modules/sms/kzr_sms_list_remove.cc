// Removing conversation messages and conversations, marking a conversation read, and replacing
// a received message by a later replace-type one from the same sender.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

[[nodiscard]] bool unlink_msg(kzr_sms_contact_msg** link, kzr_sms_contact_msg* msg,
                              bool base_time) {
  for (; *link != nullptr; link = base_time ? &(*link)->base_time_next : &(*link)->next) {
    if (*link != msg) continue;
    *link = base_time ? msg->base_time_next : msg->next;
    return true;
  }
  return false;
}

// Frees the conversation with its messages and takes it out of the half; mutex held.
void remove_contact_locked(kzr_sms_contact_list_info* half, kzr_sms_contact* contact) {
  uint32_t messages = 0;
  while (contact->msg_list != nullptr) {
    kzr_sms_contact_msg* m = contact->msg_list;
    sms_uncount_locked(half, contact, m, m->unread_parts);
    contact->msg_list = m->next;
    // Each message is in both lists; one missing from the time list is logged, never freed twice.
    if (!unlink_msg(&half->base_time_list, m, true)) SMS_LIST_LOG(3, "message not in time list");
    free(m);
    messages++;
  }
  sms_count_down(half->total_msg_cnt, messages);
  sms_count_down(half->unread_msg_cnt, contact->unread_msg_cnt);
  for (kzr_sms_contact** link = &half->contact_list; *link != nullptr; link = &(*link)->next) {
    if (*link == contact) {
      *link = contact->next;
      sms_count_down(half->contact_num, 1);
      break;
    }
  }
  free(contact);
}

// The conversation with that id, NV half first; mutex held.
kzr_sms_contact* find_contact_locked(uint32_t contact_id, kzr_sms_contact_list_info** half) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return nullptr;
  for (kzr_sms_contact_list_info* h : {&root->nv, &root->uim}) {
    for (kzr_sms_contact* c = h->contact_list; c != nullptr; c = c->next) {
      if (c->contact_id == contact_id) {
        *half = h;
        return c;
      }
    }
  }
  return nullptr;
}

// The earlier message a replace-type node supersedes: same protocol identifier, same sender, and
// received (never one this device sent or saved), whatever its reference; never `joined`, the
// long message the node becomes a part of.
[[nodiscard]] bool is_replaced_by(const kzr_sms_contact_msg* m, const kzr_sms_msg_record& r,
                                  const kzr_sms_contact_msg* joined) {
  const char(*sender)[KZR_SMS_NUMBER_SIZE] = &r.number;
  return m != joined && m->pid == r.pid && m->tag_type != E_KZR_SMS_TAG_SENT &&
         m->tag_type != E_KZR_SMS_TAG_NOT_SENT && if_contact_num_match(m->number, sender, 1) == 1;
}

[[nodiscard]] int storage_of(const kzr_sms_contact_list_info* half) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  return root != nullptr && half == &root->nv ? E_KZR_SMS_STORAGE_NV : E_KZR_SMS_STORAGE_UIM;
}

}  // namespace

void sms_uncount_locked(kzr_sms_contact_list_info* half, kzr_sms_contact* contact,
                        kzr_sms_contact_msg* msg, uint32_t parts) {
  if (msg->unread_parts == 0 || parts == 0) return;
  const uint8_t taken = parts < msg->unread_parts ? static_cast<uint8_t>(parts) : msg->unread_parts;
  msg->unread_parts = static_cast<uint8_t>(msg->unread_parts - taken);
  if (msg->unread_parts == 0) {
    sms_count_down(contact->unread_msg_cnt, 1);
    sms_count_down(half->unread_msg_cnt, 1);
  }
  // The published count is the configured storage's: a message of the other half was never in it.
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root != nullptr && half == sms_counted_half(root)) {
    kzr_sms_info_change(-static_cast<int32_t>(taken), -1, false);
  }
}

bool sms_remove_contact_msg_locked(kzr_sms_contact_list_info* half, kzr_sms_contact* contact,
                                   kzr_sms_contact_msg* msg) {
  if (!unlink_msg(&contact->msg_list, msg, false)) return false;
  if (!unlink_msg(&half->base_time_list, msg, true)) SMS_LIST_LOG(3, "message not in time list");
  sms_count_down(contact->all_msg_cnt, 1);
  sms_count_down(half->total_msg_cnt, 1);
  sms_uncount_locked(half, contact, msg, msg->unread_parts);
  if (msg->tag_type == E_KZR_SMS_TAG_NOT_SENT) {
    if (sms_is_draft(msg)) {
      contact->draft_msg_id = 0;
    } else {
      sms_count_down(contact->send_fail_cnt, 1);
    }
  }
  const bool was_shown = contact->show_msg_id == msg->msg_id[0];
  free(msg);
  if (contact->msg_list == nullptr) {
    remove_contact_locked(half, contact);
    return true;
  }
  // Another message takes the place of a removed shown one.
  if (was_shown) kzr_sms_reshow(contact, nullptr);
  return false;
}

int kzr_delete_contact_list_msg(uint32_t contact_id, uint32_t msg_id) {
  kzr_sms_msg_list_lock(1);
  kzr_sms_contact_list_info* half = nullptr;
  kzr_sms_contact* contact = find_contact_locked(contact_id, &half);
  if (contact == nullptr) {
    kzr_sms_msg_list_lock(0);
    SMS_LIST_LOG(3, "cant find contact! id=%u", contact_id);
    return -1;
  }
  kzr_sms_contact_msg* msg = contact->msg_list;
  while (msg != nullptr && msg->msg_id[0] != msg_id) msg = msg->next;
  // Only a message this conversation holds leaves the base-time list, so no entry is lost there.
  if (msg == nullptr) {
    kzr_sms_msg_list_lock(0);
    return 0;
  }
  const bool sent = msg->tag_type == E_KZR_SMS_TAG_SENT;
  const uint32_t time = msg->time;
  // A shown message's successor ranks the conversation as it is shown.
  (void)sms_remove_contact_msg_locked(half, contact, msg);  // a conversation gone needs no rank
  const std::vector<uint32_t> refiled =
      sent ? sms_refile_reports_locked(half, time) : std::vector<uint32_t>{};
  kzr_sms_msg_list_lock(0);
  sms_refresh_contacts(storage_of(half), refiled);
  return 0;
}

std::vector<uint32_t> sms_refile_reports_locked(kzr_sms_contact_list_info* half, uint32_t time) {
  std::vector<uint32_t> to;
  for (;;) {
    kzr_sms_contact* from = nullptr;
    kzr_sms_contact_msg* report = nullptr;
    for (kzr_sms_contact* c = half->contact_list; c != nullptr && report == nullptr; c = c->next) {
      for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
        if (!sms_is_report(*m) || m->time != time || sms_conversation_for_locked(half, m) == c)
          continue;
        from = c;
        report = m;
        break;
      }
    }
    if (report == nullptr) return to;
    auto* copy = static_cast<kzr_sms_contact_msg*>(malloc(sizeof *report));
    if (copy == nullptr) return to;
    *copy = *report;
    copy->next = copy->base_time_next = nullptr;
    (void)sms_remove_contact_msg_locked(half, from, report);  // its conversation may go
    const uint32_t id = save_bak_to_contact_list(storage_of(half), copy);
    if (id == 0) return to;
    to.push_back(id);
  }
}

void sms_refresh_contacts(int storage, const std::vector<uint32_t>& contacts) {
  for (uint32_t id : contacts) {
    kzr_set_contact_sms_content(storage, id);
    if (single_contact_rank(id) != 0) SMS_LIST_LOG(3, "conversation %u not ranked", id);
  }
}

int kzr_delete_one_contact(uint32_t contact_id) {
  SmsMsgListLock lock;
  kzr_sms_contact_list_info* half = nullptr;
  kzr_sms_contact* contact = find_contact_locked(contact_id, &half);
  if (contact == nullptr) {
    SMS_LIST_LOG(3, "can't find contact, contact id = %u", contact_id);
    return -1;
  }
  remove_contact_locked(half, contact);
  return 0;
}

int kzr_modify_contact_all_msg_tag_to_read(uint32_t contact_id) {
  SmsMsgListLock lock;
  kzr_sms_contact_list_info* half = nullptr;
  kzr_sms_contact* contact = find_contact_locked(contact_id, &half);
  if (contact == nullptr) return -1;
  // A handed-over message counts until it is removed, once shown: the page that shows it asks
  // for that, and one past the page is still new.
  uint32_t still_counted = 0;
  for (const kzr_sms_contact_msg* m = contact->msg_list; m != nullptr; m = m->next) {
    still_counted += m->tag_type == E_KZR_SMS_TAG_TRANSFER && m->unread_parts != 0;
  }
  if (contact->unread_msg_cnt <= still_counted) return 0;
  SMS_LIST_LOG(0, "start, contact id = %u", contact_id);
  int drafts = 0;
  for (kzr_sms_contact_msg* m = contact->msg_list; m != nullptr; m = m->next) {
    if (m->tag_type != E_KZR_SMS_TAG_TRANSFER)
      sms_uncount_locked(half, contact, m, m->unread_parts);
    if (sms_is_draft(m) && ++drafts == 2) SMS_LIST_LOG(3, "there is more than one draft!");
    // Transfer-route messages keep their tag: they are dropped once read, not marked.
    if (m->tag_type == E_KZR_SMS_TAG_UNREAD) m->tag_type = E_KZR_SMS_TAG_READ;
  }
  // Counts that no message carries any more (never expected) go too.
  if (contact->unread_msg_cnt > still_counted) {
    sms_count_down(half->unread_msg_cnt, contact->unread_msg_cnt - still_counted);
    contact->unread_msg_cnt = still_counted;
  }
  kzr_sms_reshow(contact, nullptr);
  SMS_LIST_LOG(0, "end, contact id = %u", contact_id);
  return 0;
}

int kzr_oem_free_replase_msg_node(const kzr_sms_msg_node* node) {
  if (node == nullptr) return 0;
  SmsMsgListLock lock;
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  if (half == nullptr || half->base_time_list == nullptr) {
    SMS_LIST_LOG(3, "time list head is NULL when replace msg list");
    return 0;
  }
  const kzr_sms_contact_msg* joined = sms_joined_message_locked(half, node->node, nullptr);
  // One record found in the whole half leaves both its lists at once.
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
      if (is_replaced_by(m, node->node, joined)) {
        (void)sms_remove_contact_msg_locked(half, c, m);  // whether its conversation went too
        return 0;
      }
    }
  }
  return 0;
}

int kzr_sms_replaced_msg(int storage, const kzr_sms_msg_node* node, kzr_sms_contact_msg* out) {
  if (node == nullptr || out == nullptr) return 0;
  SmsMsgListLock lock;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (sms_get_default_list_head() == nullptr || root == nullptr) return 0;
  // A part joins only a message of the half it is filed in.
  kzr_sms_contact_list_info* half = sms_half_of(root, storage);
  const kzr_sms_contact_msg* joined = sms_joined_message_locked(half, node->node, nullptr);
  // Each store's messages are listed in its own half: the predecessor may be in either.
  for (kzr_sms_contact_list_info* h : {half, half == &root->nv ? &root->uim : &root->nv}) {
    for (kzr_sms_contact* c = h->contact_list; c != nullptr; c = c->next) {
      for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
        if (!is_replaced_by(m, node->node, joined)) continue;
        *out = *m;
        out->next = out->base_time_next = nullptr;
        return 1;
      }
    }
  }
  return 0;
}

int msg_list_replace_stored_by_pid_oa(const kzr_sms_msg_node* node) {
  if (kzr_oem_free_replase_msg_node(node) != 0) SMS_LIST_LOG(3, "replaced message not removed");
  if (kzr_add_single_msg_to_contact_list(kzr_sms_get_store_cfg().storage_type, node) < 0) {
    SMS_LIST_LOG(3, "added node failure  failure");
    return -1;
  }
  return 0;
}
