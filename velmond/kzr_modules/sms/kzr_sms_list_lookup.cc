// Finding a storage's half, unlinking from the base-time list, unread and per-tag counts, and the
// joined text of a long message.
#include <cstring>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

constexpr char kMissingPart[] = "*****";

// Unlinks the first base-time entry that `match` accepts; 0 when one was unlinked, else 1.
template <typename Match>
[[nodiscard]] int unlink_base_time(kzr_sms_contact_list_info* half, Match match) {
  for (kzr_sms_contact_msg** link = &half->base_time_list; *link != nullptr;
       link = &(*link)->base_time_next) {
    if (match(*link)) {
      kzr_sms_contact_msg* found = *link;
      *link = found->base_time_next;
      found->base_time_next = nullptr;
      return 0;
    }
  }
  return 1;
}

// Appends `text` to `out` (holding `len` bytes of KZR_SMS_JOIN_SIZE) and returns the new length.
size_t append_text(char* out, size_t len, const char* text, size_t text_max) {
  return len + sms_copy_text(out + len, KZR_SMS_JOIN_SIZE - len, text, text_max);
}

}  // namespace

kzr_sms_contact_list_info* sms_get_list_head_by_store_type(int storage) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) {
    SMS_LIST_LOG(3, "NULL pointer");
    return nullptr;
  }
  return sms_half_of(root, storage);
}

kzr_sms_contact_list_info* sms_get_list_head_by_msg_id(uint32_t msg_id) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) {
    SMS_LIST_LOG(3, "NULL pointer");
    return nullptr;
  }
  switch (msg_id >> 16) {
    case E_KZR_SMS_STORAGE_NV:
      return &root->nv;
    case E_KZR_SMS_ID_KEPT:
      return kzr_sms_get_store_cfg().storage_type == E_KZR_SMS_STORAGE_UIM ? &root->uim : &root->nv;
    default:
      return &root->uim;
  }
}

kzr_sms_contact_msg* sms_find_msg_locked(kzr_sms_contact_list_info* half, uint32_t msg_id,
                                         kzr_sms_contact** owner) {
  for (kzr_sms_contact* c = half ? half->contact_list : nullptr; c; c = c->next) {
    for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
      if (m->msg_id_cnt > 0 && m->msg_id[0] == msg_id) {
        *owner = c;
        return m;
      }
    }
  }
  return nullptr;
}

namespace {

[[nodiscard]] bool half_lists(kzr_sms_contact_list_info* half, uint32_t msg_id) {
  kzr_sms_contact* owner;
  return sms_find_msg_locked(half, msg_id, &owner) != nullptr;
}

}  // namespace

kzr_sms_contact_list_info* sms_half_listing_locked(uint32_t msg_id) {
  kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  const uint32_t store = msg_id >> 16;
  if (half == nullptr || (store != E_KZR_SMS_STORAGE_UIM && store != E_KZR_SMS_STORAGE_NV)) {
    return half;
  }
  // A delivery is filed in the configured half whichever store the modem put it in.
  kzr_sms_contact_list_info* other = half == &root->nv ? &root->uim : &root->nv;
  return !half_lists(half, msg_id) && half_lists(other, msg_id) ? other : half;
}

kzr_sms_contact_list_info* get_list_head_by_storagetype(kzr_sms_contact_root* root) {
  if (root == nullptr) {
    SMS_LIST_LOG(3, "list head is NULL");
    return nullptr;
  }
  return sms_half_of(root, kzr_sms_get_store_cfg().storage_type);
}

int del_msg_from_base_time_list(uint32_t msg_id) {
  kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
  if (half == nullptr) return 1;
  return unlink_base_time(half, [msg_id](const kzr_sms_contact_msg* m) {
    return m->msg_id_cnt > 0 && m->msg_id[0] == msg_id;
  });
}

int del_report_msg_from_base_time_list(uint8_t report_id, kzr_sms_contact_list_info* half) {
  if (half == nullptr) return 1;
  // Only reports carry a report id; other messages hold 0 there.
  return unlink_base_time(half, [report_id](const kzr_sms_contact_msg* m) {
    return m->sms_report == 1 && m->report_id == report_id;
  });
}

const kzr_sms_contact_msg* sms_msg_holding_locked(const kzr_sms_contact_list_info* half,
                                                  uint32_t id) {
  for (const kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
    for (int i = 0; i < m->msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
      if (m->msg_id[i] == id) return m;
    }
  }
  return nullptr;
}

bool sms_id_held_locked(const kzr_sms_contact_list_info* half, uint32_t id) {
  return sms_msg_holding_locked(half, id) != nullptr;
}

int kzr_sms_check_mt_not_read_short() {
  // The lock comes first so that the half cannot be freed between finding and walking it.
  SmsMsgListLock lock;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return 0;
  int count = 0;
  kzr_sms_contact_list_info* half = sms_counted_half(root);
  for (const kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
    SMS_LIST_LOG(0, "tag type:%u", m->tag_type);
    count += m->unread_parts;
  }
  return count;
}

bool kzr_sms_storage_counted(int storage) {
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  return root != nullptr && sms_half_of(root, storage) == sms_counted_half(root);
}

int kzr_sms_contact_count_by_tag_mask(int storage, int mask) {
  if (kzr_sms_get_contact_list_head() == nullptr) return 0;
  SmsMsgListLock lock;
  kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
  if (root == nullptr) return 0;
  int count = 0;
  kzr_sms_contact_list_info* half = sms_half_of(root, storage);
  for (const kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
    if (m->tag_type < 32 && (static_cast<uint32_t>(mask) >> m->tag_type & 1u) != 0) {
      count += m->number_cnt;
    }
  }
  return count;
}

int kzr_get_sms_content(const kzr_sms_contact_msg* msg, char* out) {
  if (msg == nullptr || out == nullptr) {
    SMS_LIST_LOG(0, "NULL pointer");
    return -1;
  }
  SMS_LIST_LOG(0, "sms total = %d", msg->sms_total);
  size_t len = strnlen(out, KZR_SMS_JOIN_SIZE - 1);
  if (msg->sms_total == 0 || msg->sms_total > KZR_SMS_MAX_PARTS) {
    len = append_text(out, len, msg->content[0], KZR_SMS_CONTENT_SIZE - 1);
  } else {
    bool previous_empty = false;
    for (int part = 0; part < msg->sms_total; part++) {
      const char* text = msg->content[part];
      if (text[0] != '\0') {
        len = append_text(out, len, text, KZR_SMS_CONTENT_SIZE - 1);
        previous_empty = false;
      } else if (previous_empty) {
        SMS_LIST_LOG(1, "%s,continuous null node, do nothing!", __func__);
      } else {
        len = append_text(out, len, kMissingPart, sizeof kMissingPart - 1);
        previous_empty = true;
      }
    }
  }
  // The text is the user's message: only its length goes to the log.
  SMS_LIST_LOG(0, "content length = %zu", len);
  return 0;
}
