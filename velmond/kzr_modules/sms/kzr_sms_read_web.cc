// Reading: one message by id (acts 22 and 32, which mark it read), marking read (act 26), the
// newest unread message (act 38), the SMS state (act 1) and the storage counts (acts 2 and 39).
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"

namespace {

// SMS states (act 1).
enum : int32_t {
  SMS_STATE_NONE = 0,
  SMS_STATE_FULL = 1,
  SMS_STATE_UNREAD = 2,
  SMS_STATE_READ = 3,
  SMS_STATE_EMPTY = 4,
  SMS_STATE_REDIRECTING = 5,
};

// A received unread message becomes read in the modem, the record, its conversation and its
// storage; the unread count drops by its parts. A handed-over message goes once it was shown.
// False when the modem refused to mark it.
// The caller holds the list mutex.
[[nodiscard]] bool mark_read(kzr_sms_contact_list_info* half, kzr_sms_contact* c,
                             kzr_sms_contact_msg* m) {
  if (m->tag_type == E_KZR_SMS_TAG_UNREAD) {
    // A message the modem still holds unread stays unread here too, and whole: the parts the
    // modem did mark go back to unread, or its tags would count fewer than the list.
    if (sms_modify_tag(m, E_KZR_SMS_TAG_READ) != 0) {
      if (sms_modify_tag(m, E_KZR_SMS_TAG_UNREAD) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u: parts left read", m->msg_id[0]);
      return false;
    }
    m->tag_type = E_KZR_SMS_TAG_READ;
    sms_uncount_locked(half, c, m, m->unread_parts);
    // An older unread one is shown now, as a load shows it.
    kzr_sms_reshow(c, m);
  } else if (m->tag_type == E_KZR_SMS_TAG_TRANSFER) {
    uint32_t msg_id = m->msg_id[0];
    const ind_data ind = {MODULE_SMS, KZR_SMS_DEL_MSG_IND, &msg_id, sizeof msg_id};
    if (kzr_oem_ind_notify(&ind, MODULE_SMS) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete of message %u not posted", msg_id);
  }
  return true;
}

// Capacity of a storage as the web shows it: 101 free when the store reports no slots at all.
[[nodiscard]] bool capacity(int32_t storage, uint32_t* total, uint32_t* free_slots) {
  if (sms_check_capacity_info(storage, total, free_slots) != 0) return false;
  if (*total == 0 && *free_slots == 0) *free_slots = 101;
  return true;
}

[[nodiscard]] bool mask_has(const cmd_data* req, int id) { return (req->param_mask[0] >> id) & 1; }

}  // namespace

int kzr_oem_sms_get_single_msg_old_UI(cmd_data* req, kzr_sms_module_data*) {
  int32_t id = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_id fail");
    req->error_code = 3;
    return 0;
  }
  uint32_t msg_id = static_cast<uint32_t>(id);
  kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
  SmsMsgListLock lock;
  kzr_sms_contact* c = nullptr;
  kzr_sms_contact_msg* m = sms_find_msg_locked(half, msg_id, &c);
  if (!m) {
    req->error_code = 1;
    return 0;
  }
  // A mark the modem refused leaves the message unread, and the tag answered says so.
  if (!mark_read(half, c, m))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u shown unread: the modem kept its tag", msg_id);
  sms_answer_int(req, SMS_PARAM_SMS_ID, id);
  sms_answer_int(req, SMS_PARAM_SMS_TAG, m->tag_type);
  sms_answer_text(req, SMS_PARAM_NUMBER, m->number[0]);
  sms_answer_text(req, SMS_PARAM_SMS_TIME, sms_time_text(m->time).c_str());
  sms_answer_int(req, SMS_PARAM_TIMEZONE, m->timezone);
  sms_answer_text(req, SMS_PARAM_CONTENT, sms_joined_text(*m).c_str());
  req->error_code = 0;
  return 0;
}

int kzr_oem_sms_get_single_msg_conv(cmd_data* req, kzr_sms_module_data*) {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  int32_t id = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_id fail");
    req->error_code = SMS_ERR_GET_SINGLE;
    return 0;
  }
  if (!half) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "contact list is NULL");
    return -1;
  }
  SmsMsgListLock lock;
  kzr_sms_contact* c = nullptr;
  kzr_sms_contact_msg* m = sms_find_msg_locked(half, static_cast<uint32_t>(id), &c);
  if (!m) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "can't find msgmsg_id = %d", id);
    req->error_code = SMS_ERR_GET_SINGLE;
    return 0;
  }
  // Showing it marks it read; its answer has no tag to tell a mark the modem refused, so the
  // refusal is the answer.
  if (!mark_read(half, c, m)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %d not marked read", id);
    req->error_code = SMS_ERR_GET_SINGLE;
    return 0;
  }
  sms_answer_text(req, SMS_PARAM_CONTENT, sms_joined_text(*m).c_str());
  req->error_code = 0;
  return 0;
}

int kzr_oem_sms_set_msg_to_read(cmd_data* req, kzr_sms_module_data*) {
  std::vector<uint32_t> ids;
  if (sms_read_ids(req, &ids) != 0) {
    req->error_code = kzr_web_req_count(req, MODULE_SMS, SMS_PARAM_SMS_ID) == 0 ? 3 : -1;
    return 0;
  }
  int result = -1;
  for (uint32_t msg_id : ids) {
    kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
    SmsMsgListLock lock;
    kzr_sms_contact* c = nullptr;
    kzr_sms_contact_msg* m = sms_find_msg_locked(half, msg_id, &c);
    if (!m || m->tag_type != E_KZR_SMS_TAG_UNREAD) continue;
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "found msg, msg id:%u", msg_id);
    if (mark_read(half, c, m))
      result = 0;
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "modify tag error, msg id:%u", msg_id);
  }
  req->error_code = result;
  return 0;
}

int kzr_oem_sms_get_new_unread_message(cmd_data* req, kzr_sms_module_data*) {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  SmsMsgListLock lock;
  const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr;
  while (m && (m->tag_type & ~4u) != E_KZR_SMS_TAG_UNREAD) m = m->base_time_next;
  req->error_code = 0;
  if (!m) return 0;
  if (kzr_oem_get_web_msg_type(req) != E_TN_MSG_REQ)
    sms_answer_text(req, SMS_PARAM_PHONE_NUMBER, m->number[0]);
  sms_answer_int(req, SMS_PARAM_SMS_TYPE, m->tag_type);
  sms_answer_text(req, SMS_PARAM_CONTENT, sms_joined_text(*m).c_str());
  sms_answer_int(req, SMS_PARAM_SMS_ID, m->msg_id[0]);
  sms_answer_text(req, SMS_PARAM_SMS_TIME, sms_time_text(m->time).c_str());
  sms_answer_int(req, SMS_PARAM_TIMEZONE, m->timezone);
  return 0;
}

int kzr_oem_sms_get_sms_state(cmd_data* req, kzr_sms_module_data*) {
  int32_t state = SMS_STATE_EMPTY;
  int32_t storage = g_sms_data.cfg_data.storage_type;
  uint32_t total = 0, free_slots = 0;
  if (!g_sms_data.user_data.usim_ready) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "USIM card not ready, return WEBS_NO_SMS!");
    state = SMS_STATE_NONE;
  } else if (!kzr_sms_get_list_inited()) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "SMS list havn't not ready, return WEBS_NO_SMS!");
    state = SMS_STATE_NONE;
  } else if (g_sms_data.cfg_data.redirect_ind_enable == 1 &&
             kzr_sms_get_info_ind_data().sms_in_redirecting) {
    state = SMS_STATE_REDIRECTING;
  } else if (sms_check_capacity_info(storage, &total, &free_slots) == 0 && free_slots == 0) {
    state = SMS_STATE_FULL;
  } else if (kzr_sms_check_mt_not_read_short() > 0) {
    state = SMS_STATE_UNREAD;
  } else if (kzr_sms_contact_count_by_tag_mask(storage, 3) > 0) {
    state = SMS_STATE_READ;
  }
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_SMS_STATE, state);
  return 0;
}

int kzr_oem_sms_get_storage_counts(cmd_data* req, kzr_sms_module_data*) {
  uint32_t total = 0, free_slots = 0;
  // A failed query is an error: its members are not made up.
  if (!capacity(g_sms_data.cfg_data.storage_type, &total, &free_slots)) {
    req->error_code = SMS_ERR_GET_STORAGE;
    return 0;
  }
  req->error_code = 0;
  if (mask_has(req, SMS_PARAM_LEFT_COUNT)) sms_answer_int(req, SMS_PARAM_LEFT_COUNT, free_slots);
  if (mask_has(req, SMS_PARAM_MAX_COUNT)) sms_answer_int(req, SMS_PARAM_MAX_COUNT, total);
  if (mask_has(req, SMS_PARAM_USED_COUNT)) {
    sms_answer_int(req, SMS_PARAM_USED_COUNT,
                   static_cast<int64_t>(total) - static_cast<int64_t>(free_slots));
  }
  if (mask_has(req, SMS_PARAM_SIM_USED) || mask_has(req, SMS_PARAM_SIM_TOTAL)) {
    uint32_t sim_total = 0, sim_free = 0;
    // A card whose capacity is not known shows none.
    if (sms_check_capacity_info(E_KZR_SMS_STORAGE_UIM, &sim_total, &sim_free) != 0)
      sim_total = sim_free = 0;
    sms_answer_int(req, SMS_PARAM_SIM_USED,
                   static_cast<int64_t>(sim_total) - static_cast<int64_t>(sim_free));
    sms_answer_int(req, SMS_PARAM_SIM_TOTAL, sim_total);
  }
  if (!mask_has(req, SMS_PARAM_TOTAL_USE) && !mask_has(req, SMS_PARAM_NEW_COUNT) &&
      !mask_has(req, SMS_PARAM_UNREAD_COUNT) && !mask_has(req, SMS_PARAM_LONG_NEW_COUNT)) {
    return 0;
  }
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  if (!half) {
    req->error_code = SMS_ERR_GET_STORAGE;
    return 0;
  }
  if (mask_has(req, SMS_PARAM_TOTAL_USE))
    sms_answer_int(req, SMS_PARAM_TOTAL_USE, half->total_msg_cnt);
  if (mask_has(req, SMS_PARAM_UNREAD_COUNT))
    sms_answer_int(req, SMS_PARAM_UNREAD_COUNT, half->unread_msg_cnt);
  if (mask_has(req, SMS_PARAM_NEW_COUNT)) {
    int n = kzr_sms_check_mt_not_read_short();
    sms_answer_int(req, SMS_PARAM_NEW_COUNT, n < 0 ? 0 : n);
  }
  if (mask_has(req, SMS_PARAM_LONG_NEW_COUNT)) {
    int used = 0, fresh = 0;
    if (sms_check_count_deal_long_sms(g_sms_data.cfg_data.storage_type, &used, &fresh) != 0)
      fresh = 0;
    sms_answer_int(req, SMS_PARAM_LONG_NEW_COUNT, fresh);
  }
  return 0;
}

int32_t sms_location_storage(cmd_data* req) {
  int32_t location = -1;
  // A location that cannot be read stands for no storage: nothing is found there.
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_LOCATION, &location) == KZR_WEB_BAD) return -1;
  return location == 0 || location == 1 ? location : g_sms_data.cfg_data.storage_type;
}

int kzr_oem_sms_get_sms_state_by_location_json(cmd_data* req, kzr_sms_module_data*) {
  uint32_t total = 0, free_slots = 0;
  if (!capacity(sms_location_storage(req), &total, &free_slots)) {
    req->error_code = SMS_ERR_GET_STORAGE;
    return 0;
  }
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_MAX_COUNT, total);
  sms_answer_int(req, SMS_PARAM_LEFT_COUNT, free_slots);
  return 0;
}

int sms_check_count_deal_long_sms(int32_t storage, int* used_count, int* new_count) {
  *used_count = 0;
  *new_count = 0;
  kzr_sms_contact_root* root = kzr_sms_get_contact_list_head();
  kzr_sms_contact_list_info* half = root ? (storage == 1 ? &root->nv : &root->uim) : nullptr;
  SmsMsgListLock lock;
  if (!half || !half->base_time_list) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "cur_msg_node is NULL");
  // A message to several numbers counts once per number.
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    *used_count += m->number_cnt;
    if ((m->tag_type & ~4u) == E_KZR_SMS_TAG_UNREAD) *new_count += m->number_cnt;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "used_count = %d, new_count = %d", *used_count, *new_count);
  return 0;
}
