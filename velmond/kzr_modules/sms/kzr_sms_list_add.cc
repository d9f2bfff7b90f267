// Keeping built conversations up to date: a received part or report joins its long message or is
// filed anew; stored reports, messages being sent and saved drafts are filed.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kzr_sms_codec.h"
#include "kzr_sms_coding_proc.h"
#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

// A total of 1 to 10 names the message's parts; any other value makes a single message.
[[nodiscard]] bool has_parts(const kzr_sms_msg_record& r) {
  return r.sms_total >= 1 && r.sms_total <= KZR_SMS_MAX_PARTS;
}

[[nodiscard]] bool index_fits(const kzr_sms_msg_record& r) {
  return r.index >= 1 && r.index <= r.sms_total;
}

// The slot of a part; 1 for a single message or a part numbered outside its message.
[[nodiscard]] int slot_of(const kzr_sms_msg_record& r) {
  return has_parts(r) && index_fits(r) ? r.index : 1;
}

void put_text(kzr_sms_contact_msg* m, int slot, const kzr_sms_msg_record& r) {
  const size_t n =
      sms_copy_utf8(m->content[slot - 1], KZR_SMS_CONTENT_SIZE, r.content, sizeof r.content);
  if (n < strnlen(r.content, sizeof r.content)) {
    SMS_LIST_LOG(3, "text of message %u cut to %zu bytes", r.msg_id, n);
  }
}

kzr_sms_contact_msg* new_message_of(const kzr_sms_msg_record& r, bool kept) {
  auto* m = static_cast<kzr_sms_contact_msg*>(kzr_sms_list_calloc(1, sizeof(kzr_sms_contact_msg)));
  if (m == nullptr) return nullptr;
  m->msg_id[m->msg_id_cnt++] = r.msg_id;
  m->tag_type = r.tag_type;
  m->sms_ref = r.sms_ref;
  m->sms_total = r.sms_total;
  m->report_type = r.report_type;
  // Kept whatever the report setting: a later replace-type message finds its predecessor by it.
  m->pid = r.pid;
  if (kept) {
    m->sms_report = r.sms_report;
    m->report_id = r.report_id;
    m->report_time = r.report_time;
  }
  sms_copy_text(m->number[m->number_cnt++], KZR_SMS_NUMBER_SIZE, r.number, sizeof r.number);
  m->time = r.time;
  m->timezone = r.timezone;
  put_text(m, slot_of(r), r);
  return m;
}

// Refreshes the preview and the place of a conversation a message was just filed into.
void refresh_contact(int storage, uint32_t contact_id) {
  kzr_set_contact_sms_content(storage, contact_id);
  if (single_contact_rank(contact_id) != 0)
    SMS_LIST_LOG(3, "conversation %u not ranked", contact_id);
}

}  // namespace

int kzr_add_single_msg_to_contact_list(int storage, const kzr_sms_msg_node* node) {
  if (node == nullptr) return -1;
  const kzr_sms_msg_record& r = node->node;
  const bool kept = kzr_sms_storage_report_enabled() == 1;
  kzr_sms_msg_list_lock(1);
  // A part joins only messages of the store that holds it, as a load of that store would.
  kzr_sms_contact_list_info* half =
      sms_get_default_list_head() == nullptr ? nullptr : sms_get_list_head_by_store_type(storage);
  if (half == nullptr) {
    kzr_sms_msg_list_lock(0);
    return -1;
  }
  if (!has_parts(r)) {
    SMS_LIST_LOG(1, "process short message, new_msg_node->node.sms_total:%d", r.sms_total);
  } else if (!index_fits(r)) {
    // No slot of its message to join: it stands alone with its text in slot 1.
    SMS_LIST_LOG(3, "part %d of %d stands alone", r.index, r.sms_total);
  } else {
    kzr_sms_contact* contact = nullptr;
    kzr_sms_contact_msg* m = sms_joined_message_locked(half, r, &contact);
    if (m == nullptr) {
      // A part no message lacks (a repeated one) starts a message of its own.
      SMS_LIST_LOG(1, "no long message to join, part %d starts one", r.index);
    } else {
      sms_add_part_id(m, r);
      put_text(m, r.index, r);
      SMS_LIST_LOG(0, "find long sms ,index:%d", r.index);
      int32_t now_unread = 0;
      if (m->unread_parts != 0) {
        m->unread_parts++;
      } else if (sms_is_unread(r.tag_type)) {
        if (m->tag_type == E_KZR_SMS_TAG_READ) m->tag_type = E_KZR_SMS_TAG_UNREAD;
        m->unread_parts = m->msg_id_cnt;
        contact->unread_msg_cnt++;
        half->unread_msg_cnt++;
        // The parts joined before this one count as unread now too.
        now_unread = m->msg_id_cnt - 1;
      }
      kzr_sms_reshow(contact, m);
      kzr_sms_msg_list_lock(0);
      if (now_unread != 0 && kzr_sms_storage_counted(storage))
        kzr_sms_info_change(now_unread, -1, false);
      return 0;
    }
  }
  kzr_sms_contact_msg* m = new_message_of(r, kept);
  if (m == nullptr) {
    SMS_LIST_LOG(3, "KZR_MALLOC sms_info_bak fail!");
    kzr_sms_msg_list_lock(0);
    return -1;
  }
  const uint32_t contact_id = save_bak_to_contact_list(storage, m);
  kzr_sms_msg_list_lock(0);
  if (contact_id == 0) return -1;
  refresh_contact(storage, contact_id);
  return 0;
}

void kzr_sms_add_reports_to_contact_lists() {
  kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
  if (root == nullptr) {
    SMS_LIST_LOG(3, "report list head is NULL!");
    return;
  }
  const struct {
    int storage;
    kzr_sms_report_list* list;
  } lists[] = {{E_KZR_SMS_STORAGE_NV, &root->nv}, {E_KZR_SMS_STORAGE_UIM, &root->uim}};
  for (const auto& l : lists) {
    SmsContactListLock lock;
    if (l.list->total_msg_cnt == 0 && l.list->unread_msg_cnt == 0) continue;
    for (const kzr_sms_msg_node* n = l.list->first; n != nullptr; n = n->next) {
      // Filed read, as receiving files a report: the report list's own flag is the report
      // view's, and a report never counts among the unread messages.
      auto filed = std::make_unique<kzr_sms_msg_node>(*n);
      filed->next = nullptr;
      filed->node.tag_type = E_KZR_SMS_TAG_READ;
      if (kzr_add_single_msg_to_contact_list(l.storage, filed.get()) < 0)
        SMS_LIST_LOG(3, "message not filed in its conversation");
    }
  }
}

int64_t kzr_add_send_msg_to_contact_list(int storage, const kzr_sms_msg_node* first,
                                         const char* const* numbers, int number_cnt,
                                         uint32_t draft_id) {
  int parts = 0;
  for (const kzr_sms_msg_node* p = first; p != nullptr; p = p->next) parts++;
  if (number_cnt < 0 || number_cnt > KZR_SMS_MAX_NUMBERS || parts > KZR_SMS_MAX_MSG_IDS) {
    SMS_LIST_LOG(3, "send to %d numbers in %d parts refused", number_cnt, parts);
    return 0;
  }
  auto* m = static_cast<kzr_sms_contact_msg*>(kzr_sms_list_calloc(1, sizeof(kzr_sms_contact_msg)));
  if (m == nullptr) {
    SMS_LIST_LOG(3, "KZR_MALLOC cur_msg_node fail!");
    return -1;
  }
  for (int i = 0; i < number_cnt; i++) {
    if (numbers[i] != nullptr) {
      sms_copy_text(m->number[i], KZR_SMS_NUMBER_SIZE, numbers[i], KZR_SMS_NUMBER_SIZE - 1);
    }
  }
  m->number_cnt = static_cast<uint8_t>(number_cnt);
  if (first == nullptr) {
    SMS_LIST_LOG(3, "send msg list is NULL!");
    free(m);
    return 0;
  }
  for (const kzr_sms_msg_node* p = first; p != nullptr; p = p->next) {
    m->msg_id[m->msg_id_cnt++] = p->node.msg_id;
  }
  // The parts hold encoded user data; the lists keep UTF-8. A single message fills slot 1, a
  // long one a slot per part of the first recipient.
  const int slots =
      first->node.sms_total == 0
          ? 1
          : (first->node.sms_total < KZR_SMS_MAX_PARTS ? first->node.sms_total : KZR_SMS_MAX_PARTS);
  int slot = 0;
  for (const kzr_sms_msg_node* p = first; p != nullptr && slot < slots; p = p->next, slot++) {
    const uint16_t len =
        p->node.content_len < sizeof p->node.content ? p->node.content_len : sizeof p->node.content;
    uint16_t out_len = 0;
    // The slot's size is the stored record's layout: a longer text keeps what fits.
    if (kzr_sms_raw_data_convert_to_utf8(reinterpret_cast<const uint8_t*>(p->node.content), len,
                                         p->node.alphabet,
                                         reinterpret_cast<uint8_t*>(m->content[slot]),
                                         KZR_SMS_CONTENT_SIZE - 1, &out_len) != 0) {
      SMS_LIST_LOG(3, "part %d cut to %u bytes", slot + 1, out_len);
    }
    m->content[slot][out_len] = '\0';
  }
  m->time = first->node.time;
  m->sms_ref = first->node.sms_ref;
  m->sms_total = first->node.sms_total;
  m->tag_type = E_KZR_SMS_TAG_NOT_SENT;

  kzr_sms_msg_list_lock(1);
  const uint32_t contact_id = save_bak_to_contact_list(storage, m);
  kzr_sms_msg_list_lock(0);
  if (contact_id == 0) return 0;
  refresh_contact(storage, contact_id);
  uint32_t pending_draft = 0;
  {
    SmsMsgListLock lock;
    const kzr_sms_contact* c = sms_get_contact(contact_id);
    if (c != nullptr) pending_draft = c->draft_msg_id;
  }
  // A draft that cannot be deleted stays beside the message it became, to be deleted by hand.
  for (uint32_t id : {pending_draft, draft_id}) {
    if (id != 0 && id != KZR_SMS_NO_MSG_ID && sms_delete_contact_msg(id) != 0)
      SMS_LIST_LOG(3, "draft %u kept", id);
  }
  return contact_id;
}

int kzr_add_draft_to_contact_list(int storage, kzr_sms_contact_msg* msg) {
  kzr_sms_msg_list_lock(1);
  const uint32_t contact_id = save_bak_to_contact_list(storage, msg);
  kzr_sms_msg_list_lock(0);
  if (contact_id != 0) refresh_contact(storage, contact_id);
  return 0;
}
