// Deleting one message as the user sees it: its stored copies in the modem, then its record.
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

// A copy of the record to delete, taken under the message-list mutex.
struct Found {
  uint32_t contact_id = 0;
  std::unique_ptr<kzr_sms_contact_msg> msg = std::make_unique<kzr_sms_contact_msg>();
};

bool find_record(uint32_t msg_id, Found* out) {
  SmsMsgListLock lock;
  kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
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
bool has_copies(const kzr_sms_contact_msg& m) {
  return !sms_is_report(m) && m.tag_type != E_KZR_SMS_TAG_TRANSFER;
}

bool sent_by_us(uint32_t tag) { return tag == E_KZR_SMS_TAG_SENT || tag == E_KZR_SMS_TAG_NOT_SENT; }

// True when the slot still holds a part of the record. An id names only a storage and an index,
// and the modem gives a freed slot to the next message it stores: the direction, the address, a
// received message's service-centre time and a long message's reference and part tell them apart.
bool slot_holds(const kzr_sms_contact_msg& m, const kzr_sms_msg_record& r) {
  if (sent_by_us(m.tag_type) != sent_by_us(r.tag_type)) return false;
  bool address = false;
  for (int i = 0; i < m.number_cnt && i < KZR_SMS_MAX_NUMBERS; i++) {
    address = address || strncmp(m.number[i], r.number, KZR_SMS_NUMBER_SIZE) == 0;
  }
  if (!address) return false;
  if (!sent_by_us(m.tag_type) && !sms_times_close(m.sms_ref, m.time, r.time)) return false;
  if (!sms_is_long_part(r) || r.index < 1 || r.index > r.sms_total) return true;
  return r.sms_ref == m.sms_ref && r.sms_total == m.sms_total && m.content[r.index - 1][0] != '\0';
}

// Frees the slot of one part; true when the part holds no slot any more. Each modem request may
// wait 10 s, so the list mutex is not held.
bool free_slot(const kzr_sms_contact_msg& m, uint32_t id) {
  const auto storage = static_cast<int32_t>(id >> 16);
  const uint32_t index = (id & 0xFFFF) - 1;
  auto held = std::make_unique<kzr_sms_msg_record>();
  int rc = qmi_read_sms(storage, index, WMS_MESSAGE_MODE_GW_V01, held.get());
  // A copy already gone (deleted by an earlier, partly failed attempt) is no longer there.
  if (rc == static_cast<int>(QMI_ERR_INVALID_INDEX_V01)) return true;
  if (rc == KZR_SMS_READ_BAD_PDU || (rc == 0 && !slot_holds(m, *held))) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "slot %d/%u holds another message now: left alone", storage,
                index);
    return true;
  }
  if (rc == 0) rc = qmi_delete_sms(storage, index);
  if (rc == 0 || rc == static_cast<int>(QMI_ERR_INVALID_INDEX_V01)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "delete success!");
    return true;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete failed!");
  return false;
}

// Deletes the stored copies; true when none is left in the modem.
bool delete_copies(const kzr_sms_contact_msg& m) {
  const bool all = sms_free_slots(m);
  // A sent or unsent message's reference is free again once its stored copies are gone.
  if (m.tag_type == E_KZR_SMS_TAG_NOT_SENT || m.tag_type == E_KZR_SMS_TAG_SENT) {
    kzr_sms_release_sms_ref(m.sms_ref);
  }
  kzr_sms_info_change(0, 0, false);
  if (g_sms_data.cfg_data.redirect_enable) sms_send_auto_redirect_ind();
  return all;
}

bool record_exists(uint32_t msg_id) {
  Found f;
  return find_record(msg_id, &f);
}

}  // namespace

bool sms_free_slots(const kzr_sms_contact_msg& m) {
  bool all = true;
  for (uint32_t i = 0; i < m.msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
    all = free_slot(m, m.msg_id[i]) && all;
  }
  return all;
}

int sms_delete_stored_copies(uint32_t msg_id) {
  Found f;
  if (!find_record(msg_id, &f)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find msg id!");
    return -1;
  }
  if (!has_copies(*f.msg)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "no need delete!");
    return 0;
  }
  return delete_copies(*f.msg) ? 0 : -1;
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
  if (has_copies(*f.msg) && !delete_copies(*f.msg)) return -1;
  return kzr_delete_contact_list_msg(f.contact_id, msg_id);
}
