// Filing conversation messages into conversations, and building a storage's conversations from
// its message lists: parts of a long message join one conversation message, and on NV one message
// sent to several recipients becomes one conversation message with all their addresses.
#include <cstdlib>
#include <cstring>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

// A previous draft is deleted at most this often per filing; more means deletion keeps failing.
constexpr int kDraftDeleteRounds = 3;

[[nodiscard]] bool filed_on(const kzr_sms_copy_reports& reports, uint32_t id) {
  for (int k = 0; k < reports.cnt && k < KZR_SMS_MAX_COPY_REPORTS; k++) {
    if (reports.filed[k].id == id) return true;
  }
  return false;
}

// A delivery report carries the send time of the message it answers and its recipient's number:
// it goes to the conversation of the copy it was filed on, which names it, else to that of a
// message sent to that number at that time whose copy names no report (its TP-MR unknown, or
// known from the older TP-MR file, which named none), also when the message went to several
// numbers. A copy whose TP-MR is known names every report filed on it: another send in that
// second is not the one answered. The copy in *copy, its recipient's index in *recipient.
kzr_sms_contact* answered_conversation(kzr_sms_contact_list_info* half,
                                       const kzr_sms_contact_msg* report,
                                       kzr_sms_contact_msg** copy = nullptr,
                                       int* recipient = nullptr) {
  kzr_sms_contact* sent_then = nullptr;
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
      if (m->tag_type != E_KZR_SMS_TAG_SENT || m->time != report->time) continue;
      for (int i = 0; i < m->number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
        if (if_contact_num_match(&m->number[i], &report->number[0], 1) != 1) continue;
        const bool names = (m->tp_mr_known & ~m->tp_mr_older & 1u << i) != 0;
        if (names && !filed_on(m->tp_mr_reports[i], report->msg_id[0])) continue;
        if (names || sent_then == nullptr) {
          sent_then = c;
          if (copy != nullptr) *copy = m;
          if (recipient != nullptr) *recipient = i;
        }
        if (names) return c;
      }
    }
  }
  return sent_then;
}

kzr_sms_contact* find_conversation(kzr_sms_contact_list_info* half,
                                   const kzr_sms_contact_msg* msg) {
  if (sms_is_report(*msg) && msg->number_cnt == 1) {
    kzr_sms_contact* c = answered_conversation(half, msg);
    if (c != nullptr) return c;
  }
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    if (c->number_cnt == msg->number_cnt &&
        if_contact_num_match(c->number, msg->number, msg->number_cnt) == 1) {
      return c;
    }
  }
  return nullptr;
}

// Latest first. Messages of one second stand in an order that does not depend on which was filed
// first, so that a load gives back the order the live filing showed: a report in front of the
// messages it may answer, then the higher id in front.
[[nodiscard]] bool stands_before(const kzr_sms_contact_msg& a, const kzr_sms_contact_msg& b) {
  if (a.time != b.time) return a.time > b.time;
  if (sms_is_report(a) != sms_is_report(b)) return sms_is_report(a);
  return a.msg_id[0] > b.msg_id[0];
}

void insert_by_time(kzr_sms_contact* contact, kzr_sms_contact_msg* msg) {
  kzr_sms_contact_msg** at = &contact->msg_list;
  while (*at != nullptr && stands_before(**at, *msg)) at = &(*at)->next;
  msg->next = *at;
  *at = msg;
}

// The previous draft goes before the new one is linked anywhere, so that nothing another thread
// does while the mutex is released can meet the new draft half-filed.
void delete_previous_draft(int storage, const kzr_sms_contact_msg* msg) {
  for (int round = 0; round < kDraftDeleteRounds; round++) {
    kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
    if (root == nullptr) return;
    kzr_sms_contact* contact = find_conversation(sms_half_of(root, storage), msg);
    if (contact == nullptr || contact->draft_msg_id == 0) return;
    const uint32_t old_draft = contact->draft_msg_id;
    kzr_sms_msg_list_lock(0);
    const int rc = sms_delete_contact_msg(old_draft);
    kzr_sms_msg_list_lock(1);
    if (rc != 0) {
      SMS_LIST_LOG(3, "previous draft %u not deleted", old_draft);
      return;
    }
  }
}

}  // namespace

void sms_note_older_reports_locked(kzr_sms_contact_list_info* half) {
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    for (const kzr_sms_contact_msg* r = c->msg_list; r != nullptr; r = r->next) {
      if (!sms_is_report(*r) || r->number_cnt != 1) continue;
      kzr_sms_contact_msg* copy = nullptr;
      int i = 0;
      if (answered_conversation(half, r, &copy, &i) != c || copy == nullptr ||
          (copy->tp_mr_older & 1u << i) == 0) {
        continue;
      }
      kzr_sms_copy_reports& filed = copy->tp_mr_reports[i];
      if (filed_on(filed, r->msg_id[0]) || filed.cnt >= KZR_SMS_MAX_COPY_REPORTS) continue;
      filed.filed[filed.cnt++] = {r->msg_id[0], r->report_time, KZR_SMS_REPORT_KEY_UNKNOWN,
                                  KZR_SMS_REPORT_KEY_UNKNOWN};
    }
  }
  for (kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
    m->tp_mr_older = 0;
  }
}

kzr_sms_contact* sms_conversation_for_locked(kzr_sms_contact_list_info* half,
                                             const kzr_sms_contact_msg* msg) {
  return find_conversation(half, msg);
}

void set_contact_member_value(kzr_sms_contact* contact, const kzr_sms_contact_msg* msg) {
  const bool kept = kzr_sms_storage_report_enabled() == 1;
  contact->all_msg_cnt++;
  if (msg->unread_parts != 0) contact->unread_msg_cnt++;
  if (msg->tag_type == E_KZR_SMS_TAG_NOT_SENT) {
    if (sms_is_draft(msg)) {
      contact->draft_msg_id = msg->msg_id[0];
    } else {
      contact->send_fail_cnt++;
    }
  }
  if (contact->contact_id == 0) contact->contact_id = get_the_value_of_contact_id();
  if (contact->number_cnt == 0) contact->number_cnt = msg->number_cnt;
  // A message added changes the pick only to itself.
  if (kzr_sms_shown_msg(contact) == msg) {
    contact->show_msg_id = msg->msg_id[0];
    contact->show_time = msg->time;
    contact->show_timezone = msg->timezone;
    if (kept) {
      contact->report_type = msg->report_type;
      contact->sms_report = msg->sms_report;
      contact->report_id = msg->report_id;
      contact->pid = msg->pid;
      contact->report_time = msg->report_time;
    }
    contact->show_tag_type =
        sms_is_draft(msg) ? uint32_t{E_KZR_SMS_TAG_DRAFT_SHOWN} : msg->tag_type;
  }
  // The conversation carries the state of its latest report, shown or not.
  if (msg->tag_type == E_KZR_SMS_TAG_REPORT) {
    contact->report_type = msg->report_type;
    contact->sms_report = msg->sms_report;
    contact->report_id = msg->report_id;
    contact->report_time = msg->report_time;
  }
}

uint32_t save_bak_to_contact_list(int storage, kzr_sms_contact_msg* msg) {
  if (msg == nullptr) return 0;
  const int32_t display_mode = kzr_sms_get_store_cfg().display_mode;
  if ((display_mode == 1 || display_mode == 2) && sms_is_draft(msg)) {
    delete_previous_draft(storage, msg);
  }
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) {
    SMS_LIST_LOG(3, "contact list head is NULL!!!");
    free(msg);
    return 0;
  }
  kzr_sms_contact_list_info* half = sms_half_of(root, storage);
  kzr_sms_contact* contact = find_conversation(half, msg);
  if (contact == nullptr) {
    contact = static_cast<kzr_sms_contact*>(kzr_sms_list_calloc(1, sizeof(kzr_sms_contact)));
    if (contact == nullptr) {
      // Nothing is linked or counted yet: the lists stay as they were.
      SMS_LIST_LOG(3, "no memory for a conversation, message %u dropped", msg->msg_id[0]);
      free(msg);
      return 0;
    }
    for (int i = 0; i < msg->number_cnt && i < KZR_SMS_MAX_NUMBERS && msg->number[i][0] != '\0';
         i++) {
      sms_copy_text(contact->number[i], KZR_SMS_NUMBER_SIZE, msg->number[i],
                    KZR_SMS_NUMBER_SIZE - 1);
    }
    kzr_sms_contact** end = &half->contact_list;
    while (*end != nullptr) end = &(*end)->next;
    *end = contact;
    half->contact_num++;
    msg->next = nullptr;
    contact->msg_list = msg;
  } else {
    insert_by_time(contact, msg);
  }
  half->total_msg_cnt++;
  msg->unread_parts = sms_is_unread(msg->tag_type) ? msg->msg_id_cnt : 0;
  if (msg->unread_parts != 0) half->unread_msg_cnt++;
  if (kzr_oem_insert_base_time_node(&half->base_time_list, msg) != 0)
    SMS_LIST_LOG(3, "message %u not placed by time", msg->msg_id[0]);
  set_contact_member_value(contact, msg);
  return contact->contact_id;
}

void kzr_set_contact_sms_content(int storage, uint32_t contact_id) {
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
  const bool kept = kzr_sms_storage_report_enabled() == 1;
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    if (contact_id != 0 && c->contact_id != contact_id) continue;
    for (const kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
      if (m->msg_id[0] != c->show_msg_id) continue;
      kzr_sms_set_preview(c, m);
      if (kept) c->sms_report = m->sms_report;
      break;
    }
    if (contact_id != 0) break;
  }
}
