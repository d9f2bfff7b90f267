// Which stored slots a conversation message names: an id is only a storage and an index, and the
// modem gives a freed slot to the next message it stores, so a record's parts are recognised by
// their whole identity, and a record keeps naming only the parts the modem still holds.
#include <cstring>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

[[nodiscard]] bool sent_by_us(uint32_t tag) {
  return tag == E_KZR_SMS_TAG_SENT || tag == E_KZR_SMS_TAG_NOT_SENT;
}

[[nodiscard]] bool is_long(const kzr_sms_contact_msg& m) {
  return m.sms_total >= 2 && m.sms_total <= KZR_SMS_MAX_PARTS;
}

[[nodiscard]] bool names_address(const kzr_sms_contact_msg& m, const char* number) {
  for (int i = 0; i < m.number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
    if (strncmp(m.number[i], number, KZR_SMS_NUMBER_SIZE) == 0) return true;
  }
  return false;
}

// The record whose first id is first_id, and its conversation and half; mutex held.
kzr_sms_contact_msg* find_record_locked(uint32_t first_id, kzr_sms_contact_list_info** half,
                                        kzr_sms_contact** owner) {
  *half = sms_half_listing_locked(first_id);
  for (kzr_sms_contact* c = *half ? (*half)->contact_list : nullptr; c != nullptr; c = c->next) {
    for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
      if (m->msg_id[0] != first_id) continue;
      *owner = c;
      return m;
    }
  }
  return nullptr;
}

[[nodiscard]] bool held_part(const kzr_sms_contact_msg* m, uint32_t id,
                             const kzr_sms_msg_record& r) {
  for (int i = 0; i < m->msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
    if (m->msg_id[i] == id) return sms_slot_holds(*m, r);
  }
  return false;
}

[[nodiscard]] bool part_listed_locked(const kzr_sms_contact_list_info* half,
                                      const kzr_sms_msg_record& r) {
  for (const kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
    if (held_part(m, r.msg_id, r)) return true;
  }
  return false;
}

}  // namespace

bool sms_slot_holds(const kzr_sms_contact_msg& m, const kzr_sms_msg_record& r) {
  if (sent_by_us(m.tag_type) != sent_by_us(r.tag_type)) return false;
  if (!names_address(m, r.number)) return false;
  // A written message's stored copy has no time of its own; a received one has the centre's.
  if (!sent_by_us(m.tag_type)) {
    const bool same_time =
        is_long(m) ? sms_times_close(m.sms_ref, m.time, r.time) : m.time == r.time;
    if (!same_time) return false;
  }
  if (!is_long(m)) return !sms_is_long_part(r);
  return sms_is_long_part(r) && r.sms_ref == m.sms_ref && r.sms_total == m.sms_total &&
         r.index >= 1 && r.index <= r.sms_total && m.content[r.index - 1][0] != '\0';
}

int kzr_sms_part_listed(const kzr_sms_msg_record* r) {
  if (r == nullptr) return 0;
  SmsMsgListLock lock;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return 0;
  return part_listed_locked(&root->nv, *r) || part_listed_locked(&root->uim, *r) ? 1 : 0;
}

int sms_forget_parts(uint32_t first_id, const sms_gone_part* gone, size_t count) {
  uint32_t contact_id = 0;
  {
    SmsMsgListLock lock;
    kzr_sms_contact_list_info* half = nullptr;
    kzr_sms_contact* c = nullptr;
    kzr_sms_contact_msg* m = find_record_locked(first_id, &half, &c);
    if (m == nullptr) return -1;
    uint32_t ids[KZR_SMS_MAX_MSG_IDS];
    uint8_t kept = 0;
    for (int i = 0; i < m->msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
      bool went = false;
      for (size_t g = 0; g < count && !went; g++) went = gone[g].id == m->msg_id[i];
      if (!went) ids[kept++] = m->msg_id[i];
    }
    if (kept == m->msg_id_cnt) return 0;
    contact_id = c->contact_id;
    if (kept != 0) {
      sms_uncount_locked(half, c, m, m->msg_id_cnt - kept);
      memcpy(m->msg_id, ids, kept * sizeof ids[0]);
      m->msg_id_cnt = kept;
      // The text of a part no copy holds any more goes with it; with several numbers another
      // number's copy of that part may still be there.
      for (size_t g = 0; g < count && m->number_cnt == 1 && is_long(*m); g++) {
        if (gone[g].part >= 1 && gone[g].part <= m->sms_total) m->content[gone[g].part - 1][0] = 0;
      }
      if (c->draft_msg_id == first_id) c->draft_msg_id = m->msg_id[0];
      if (c->show_msg_id == first_id) {
        c->show_msg_id = m->msg_id[0];
        kzr_sms_set_preview(c, m);
      }
      SMS_LIST_LOG(1, "message %u is %u now, %u part(s) left", first_id, m->msg_id[0], kept);
      return 0;
    }
  }
  // Nothing of it is stored any more: it goes as any removed message does.
  if (kzr_delete_contact_list_msg(contact_id, first_id) != 0)
    SMS_LIST_LOG(3, "conversation %u gone before message %u", contact_id, first_id);
  return 1;
}
