// Deleting one message as the user sees it: its stored copies in the modem, then its record.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

// The ids deletes asked for that name no message, as last written.
kzr_log_conditions missing_ids;

// A copy of the record to delete, taken under the message-list mutex.
struct Found {
  uint32_t contact_id = 0;
  std::unique_ptr<kzr_sms_contact_msg> msg = std::make_unique<kzr_sms_contact_msg>();
};

[[nodiscard]] bool find_record(uint32_t msg_id, Found* out) {
  SmsMsgListLock lock;
  kzr_sms_contact_list_info* half = sms_half_listing_locked(msg_id);
  if (!half) return false;
  for (kzr_sms_contact* c = half->contact_list; c; c = c->next) {
    for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
      if (m->msg_id[0] != msg_id) continue;
      out->contact_id = c->contact_id;
      *out->msg = *m;
      out->msg->next = out->msg->base_time_next = nullptr;
      return true;
    }
  }
  return false;
}

// Reports and handed-over messages were never stored in the modem.
[[nodiscard]] bool has_copies(const kzr_sms_contact_msg& m) {
  return !sms_is_report(m) && m.tag_type != E_KZR_SMS_TAG_TRANSFER;
}

// Frees the slot of one part, unless the slot holds another message by now; true when the part
// holds no slot any more, with its part number in *part when the slot was read. Each modem
// request may wait 10 s, so the list mutex is not held.
[[nodiscard]] bool free_slot(const kzr_sms_contact_msg& m, uint32_t id, uint8_t* part) {
  const auto storage = static_cast<int32_t>(id >> 16);
  const uint32_t index = (id & 0xFFFF) - 1;
  auto held = std::make_unique<kzr_sms_msg_record>();
  int rc = qmi_read_sms(storage, index, WMS_MESSAGE_MODE_GW_V01, held.get());
  // A copy already gone (deleted by an earlier, partly failed attempt) is no longer there.
  if (rc == static_cast<int>(QMI_ERR_INVALID_INDEX_V01)) return true;
  if (rc == KZR_SMS_READ_BAD_PDU || (rc == 0 && !sms_slot_holds(m, *held))) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "slot %d/%u holds another message now: left alone", storage,
                index);
    return true;
  }
  if (rc == 0) {
    *part = held->index;
    rc = qmi_delete_sms(storage, index);
  }
  if (rc == 0 || rc == static_cast<int>(QMI_ERR_INVALID_INDEX_V01)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "delete success!");
    return true;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete failed!");
  return false;
}

// Deletes the stored copies; the parts whose slots are free now go into *gone. True when none
// is left in the modem.
[[nodiscard]] bool delete_copies(const kzr_sms_contact_msg& m, std::vector<sms_gone_part>* gone) {
  for (uint32_t i = 0; i < m.msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
    uint8_t part = 0;
    if (free_slot(m, m.msg_id[i], &part)) gone->push_back({m.msg_id[i], part});
  }
  const bool all = gone->size() == m.msg_id_cnt;
  // A sent or unsent message's reference is free again once its stored copies are gone.
  if (all && (m.tag_type == E_KZR_SMS_TAG_NOT_SENT || m.tag_type == E_KZR_SMS_TAG_SENT)) {
    kzr_sms_release_sms_ref(m.sms_ref);
  }
  kzr_sms_info_change(0, 0, false);
  if (g_sms_data.cfg_data.redirect_enable) sms_send_auto_redirect_ind();
  return all;
}

// The TP-MR lines of a sent message's copies go with them: left in the file, a line would give
// the next copy in its slot, of the same time and number, the reports of this one at a load.
void forget_mrs(const kzr_sms_contact_msg& m) {
  if (m.tag_type != E_KZR_SMS_TAG_SENT) return;
  for (int storage : {E_KZR_SMS_STORAGE_UIM, E_KZR_SMS_STORAGE_NV}) {
    bool kept = false;
    for (int i = 0; i < m.number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
      kept = kept || ((m.tp_mr_known & 1u << i) != 0 &&
                      m.tp_mr_part[i] >> 16 == static_cast<uint32_t>(storage));
    }
    if (kept && sms_keep_mrs(storage, {}) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "TP-MRs of deleted message %u left in the file", m.msg_id[0]);
  }
}

}  // namespace

int sms_delete_record(uint32_t msg_id) {
  Found f;
  if (!find_record(msg_id, &f)) {
    KZR_OEM_LOG_CHANGED_FOR(&missing_ids, kzr_log_key(msg_id), KZR_OEM_LOG_ERROR,
                            "can't find msg, msg_id = %u", msg_id);
    return -1;
  }
  if (!has_copies(*f.msg)) return kzr_delete_contact_list_msg(f.contact_id, msg_id);
  std::vector<sms_gone_part> gone;
  if (delete_copies(*f.msg, &gone)) {
    const int rc = kzr_delete_contact_list_msg(f.contact_id, msg_id);
    forget_mrs(*f.msg);
    return rc;
  }
  // The record keeps naming only the copies the modem kept, so the user sees them and can try
  // again, and a freed slot is never deleted in its name.
  const int left = sms_forget_parts(msg_id, gone.data(), gone.size());
  if (left < 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u gone before its deleted parts were forgotten",
                msg_id);
  // What the modem kept may be another message to a load: the copies of fewer numbers, a lone
  // part that joins another message's.
  const uint32_t* kept =
      std::find_if(f.msg->msg_id, f.msg->msg_id + f.msg->msg_id_cnt, [&gone](uint32_t id) {
        return std::none_of(gone.begin(), gone.end(),
                            [id](const sms_gone_part& g) { return g.id == id; });
      });
  if (left == 0 && kept != f.msg->msg_id + f.msg->msg_id_cnt && sms_refile_from_store(*kept) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "what is left of message %u not filed again", msg_id);
  forget_mrs(*f.msg);
  return -1;
}

int sms_delete_contact_msg(uint32_t msg_id) {
  if (!kzr_sms_contact_root_ptr.load()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "contact list is NULL");
    return -1;
  }
  return sms_delete_record(msg_id);
}
