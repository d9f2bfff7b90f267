// Deleting one message as the user sees it: its stored copies in the modem, then its record.
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

// What a deletion needs of a record, copied under the message-list mutex.
struct Found {
  uint32_t contact_id = 0;
  uint32_t tag_type = 0;
  uint16_t sms_ref = 0;
  uint8_t sms_report = 0;
  std::vector<uint32_t> ids;
};

bool find_record(uint32_t msg_id, Found* out) {
  SmsMsgListLock lock;
  kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
  if (!half) return false;
  for (kzr_sms_contact* c = half->contact_list; c; c = c->next) {
    for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
      if (m->msg_id[0] != msg_id) continue;
      out->contact_id = c->contact_id;
      out->tag_type = m->tag_type;
      out->sms_ref = m->sms_ref;
      out->sms_report = m->sms_report;
      for (uint32_t i = 0; i < m->msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
        out->ids.push_back(m->msg_id[i]);
      }
      return true;
    }
  }
  return false;
}

// Deletes the stored copies; true when none is left in the modem. Runs without the list mutex:
// each delete may wait 10 s for the modem.
bool delete_copies(const Found& f) {
  bool all = true;
  for (uint32_t id : f.ids) {
    int rc = qmi_delete_sms(static_cast<int32_t>(id >> 16), (id & 0xFFFF) - 1);
    // A copy already gone (deleted by an earlier, partly failed attempt) is no longer there.
    if (rc == 0 || rc == static_cast<int>(QMI_ERR_INVALID_INDEX_V01)) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "delete success!");
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete failed!");
      all = false;
    }
  }
  // A sent or unsent message's reference is free again once its stored copies are gone.
  if (f.tag_type == E_KZR_SMS_TAG_NOT_SENT || f.tag_type == E_KZR_SMS_TAG_SENT) {
    kzr_sms_release_sms_ref(f.sms_ref);
  }
  kzr_sms_info_ind_data info = kzr_sms_get_info_ind_data();
  info.sms_mem_full = 0;
  if (f.tag_type == E_KZR_SMS_TAG_UNREAD) info.unread_count -= static_cast<int32_t>(f.ids.size());
  kzr_sms_ind_data_chg_proc(&info);
  if (g_sms_data.cfg_data.redirect_enable) sms_send_auto_redirect_ind();
  return all;
}

bool record_exists(uint32_t msg_id) {
  Found f;
  return find_record(msg_id, &f);
}

bool has_copies(const Found& f) {
  return f.tag_type != E_KZR_SMS_TAG_REPORT && f.tag_type != E_KZR_SMS_TAG_TRANSFER &&
         !f.sms_report;
}

}  // namespace

int sms_delete_stored_copies(uint32_t msg_id) {
  Found f;
  if (!find_record(msg_id, &f)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find msg id!");
    return -1;
  }
  if (f.tag_type == E_KZR_SMS_TAG_REPORT || f.tag_type == E_KZR_SMS_TAG_TRANSFER) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "no need delete!");
    return 0;
  }
  return delete_copies(f) ? 0 : -1;
}

int sms_delete_for_webs(uint32_t msg_id) {
  return sms_delete_stored_copies(msg_id) == -1 && !record_exists(msg_id) ? -1 : 0;
}

int sms_delete_contact_msg(uint32_t msg_id) {
  if (!kzr_sms_contact_root_ptr.load()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "contact list is NULL");
    return -1;
  }
  Found f;
  if (!find_record(msg_id, &f)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find msg, msg_id = %u", msg_id);
    return -1;
  }
  // A copy the modem kept stays named in the record, so the user sees it and can try again.
  if (has_copies(f) && !delete_copies(f)) return -1;
  // A message handed over unstored was counted unread until it is gone.
  if (f.tag_type == E_KZR_SMS_TAG_TRANSFER)
    kzr_sms_info_change(-static_cast<int32_t>(f.ids.size()), -1, false);
  return kzr_delete_contact_list_msg(f.contact_id, msg_id);
}
