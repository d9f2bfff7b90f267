// Which long message a received part joins: one rule for the live filing and the load.
#include <cstring>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"

namespace {

// A message read or unread takes received parts of either state; any other only parts of its tag.
[[nodiscard]] bool tags_fit(const kzr_sms_contact_msg& m, const kzr_sms_msg_record& r) {
  return m.tag_type == E_KZR_SMS_TAG_READ || m.tag_type == E_KZR_SMS_TAG_UNREAD ||
         m.tag_type == r.tag_type;
}

[[nodiscard]] bool is_received(const kzr_sms_contact_msg& m) {
  return m.tag_type == E_KZR_SMS_TAG_READ || m.tag_type == E_KZR_SMS_TAG_UNREAD;
}

// Received long messages of one sender, reference and part count, in any time: the joining
// rule may regroup their parts.
[[nodiscard]] bool may_regroup(const kzr_sms_contact_msg& a, const kzr_sms_contact_msg& b) {
  return is_received(a) && is_received(b) && a.number_cnt == 1 && b.number_cnt == 1 &&
         a.sms_ref == b.sms_ref && a.sms_total == b.sms_total && a.sms_total >= 2 &&
         a.sms_total <= KZR_SMS_MAX_PARTS &&
         strncmp(a.number[0], b.number[0], KZR_SMS_NUMBER_SIZE) == 0;
}

[[nodiscard]] bool may_join(const kzr_sms_contact_msg& m, const kzr_sms_msg_record& r) {
  return sms_is_long_part(r) && r.index >= 1 && r.index <= r.sms_total && tags_fit(m, r) &&
         m.number_cnt == 1 && sms_same_long_message(&m, r) && m.content[r.index - 1][0] == '\0' &&
         m.msg_id_cnt < KZR_SMS_MAX_MSG_IDS;
}

}  // namespace

void SmsJoinChoice::offer(kzr_sms_contact_msg* m) {
  if (m == nullptr || !may_join(*m, part_)) return;
  const uint32_t d = m->time > part_.time ? m->time - part_.time : part_.time - m->time;
  if (best_ == nullptr || d < distance_ || (d == distance_ && m->time < best_->time)) {
    best_ = m;
    distance_ = d;
  }
}

void sms_add_part_id(kzr_sms_contact_msg* m, const kzr_sms_msg_record& r) {
  if (m->msg_id_cnt >= KZR_SMS_MAX_MSG_IDS) return;
  int at = 0;
  for (int i = 0; i + 1 < r.index && i < KZR_SMS_MAX_PARTS; i++) at += m->content[i][0] != '\0';
  if (at > m->msg_id_cnt) at = m->msg_id_cnt;
  memmove(&m->msg_id[at + 1], &m->msg_id[at], (m->msg_id_cnt - at) * sizeof m->msg_id[0]);
  m->msg_id[at] = r.msg_id;
  m->msg_id_cnt++;
}

kzr_sms_contact_msg* sms_joined_message_locked(kzr_sms_contact_list_info* half,
                                               const kzr_sms_msg_record& r,
                                               kzr_sms_contact** owner) {
  SmsJoinChoice choice(r);
  kzr_sms_contact* found = nullptr;
  const char(*number)[KZR_SMS_NUMBER_SIZE] = &r.number;
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    if (c->number_cnt != 1 || if_contact_num_match(c->number, number, 1) != 1) continue;
    for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
      kzr_sms_contact_msg* before = choice.best();
      choice.offer(m);
      if (choice.best() != before) found = c;
    }
  }
  if (owner != nullptr) *owner = found;
  return choice.best();
}

std::vector<kzr_sms_contact_msg> sms_filing_group_locked(uint32_t id, int* storage) {
  std::vector<kzr_sms_contact_msg> group;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return group;
  for (int s : {E_KZR_SMS_STORAGE_UIM, E_KZR_SMS_STORAGE_NV}) {
    kzr_sms_contact_list_info* half = sms_half_of(root, s);
    const kzr_sms_contact_msg* held = sms_msg_holding_locked(half, id);
    if (held == nullptr) continue;
    *storage = s;
    for (const kzr_sms_contact_msg* m = half->base_time_list; m; m = m->base_time_next) {
      if (m == held || may_regroup(*m, *held)) group.push_back(*m);
    }
    for (kzr_sms_contact_msg& m : group) m.next = m.base_time_next = nullptr;
    return group;
  }
  return group;
}
