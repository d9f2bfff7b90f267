// The module's view of the modem's two message stores: loading them into the lists, the storage
// and its routes, the service centre, re-tagging and copying stored messages.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_db.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

namespace {

std::mutex& load_lock() {
  static std::mutex& mu = *new std::mutex;
  return mu;
}
// The lists call back into the loader while it builds them: the inner calls must not load again.
thread_local bool t_loading = false;

std::mutex& send_result_lock() {
  static std::mutex& mu = *new std::mutex;
  return mu;
}
int32_t g_sms_web_send_result = E_SMS_WEB_SEND_NONE;

[[nodiscard]] int normalise(int storage) { return storage != 0 ? 1 : 0; }

// Builds one storage's conversations from the message lists and empties them.
[[nodiscard]] int load_store(int storage) {
  int rc = qmi_geti_msg_list(storage);
  if (rc == 0 && kzr_creat_contact_list(storage) != 0) rc = -1;
  kzr_sms_free_all_msg_lists();
  return rc;
}

// The storage as it was before a refused change: in memory and in the modem's routes.
void put_back_storage_type(int32_t old) {
  if (sms_set_storage_type(old) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "routes of storage %d not put back", old);
}

}  // namespace

int sms_list_init() {
  if (t_loading) return 0;
  std::lock_guard<std::mutex> hold(load_lock());
  if (kzr_sms_get_list_inited()) return 0;
  // Without a ready card there is no store to list; the card's arrival loads it.
  if (!g_sms_data.user_data.usim_ready) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "no card ready: store not loaded");
    return -1;
  }
  t_loading = true;
  int rc = 0;
  kzr_free_contact_list(2);
  if (load_store(1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init nv sms list fail");
    rc = -1;
  } else if (load_store(0) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init uim sms list fail");
    rc = -1;
  }
  if (rc == 0) {
    sms_refresh_info_state();
    kzr_sms_set_list_inited(1);
    if (kzr_sms_storage_report_enabled()) {
      if (!kzr_sms_get_report_list_inited() && kzr_oem_report_list_init() < 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init uim nv report list fail");
      }
      if (kzr_sms_get_report_list_inited()) kzr_sms_add_reports_to_contact_lists();
    }
    // With the reports filed: those of a copy known from the older TP-MR file are noted on it.
    sms_mrs_loaded();
  }
  t_loading = false;
  return rc;
}

int sms_refile_from_store(uint32_t id) {
  // A load files everything anyway, and a refiling files what it read.
  if (t_loading) return 0;
  std::lock_guard<std::mutex> hold(load_lock());
  int storage = 0;
  std::vector<kzr_sms_contact_msg> group;
  {
    SmsMsgListLock lock;
    group = sms_filing_group_locked(id, &storage);
  }
  if (group.empty()) return -1;
  // Each modem request may wait 10 s: read without the mutex, as a load does.
  std::vector<kzr_sms_msg_node*> read;
  auto drop_read = [&read] {
    for (kzr_sms_msg_node* n : read) kzr_sms_free_msg_node_chain(n);
  };
  for (const kzr_sms_contact_msg& m : group) {
    for (int i = 0; i < m.msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
      kzr_sms_msg_node* node = nullptr;
      if (kzr_sms_alloc_msg_node(&node) != 0) {
        drop_read();
        return -1;
      }
      const uint32_t part = m.msg_id[i];
      const int rc = qmi_read_sms(static_cast<int>(part >> 16), (part & 0xFFFF) - 1,
                                  WMS_MESSAGE_MODE_GW_V01, &node->node);
      // A slot freed, or holding another message by now, is no part of this one any more.
      if (rc == static_cast<int>(QMI_ERR_INVALID_INDEX_V01) || rc == KZR_SMS_READ_BAD_PDU ||
          (rc == 0 && !sms_slot_holds(m, node->node))) {
        kzr_sms_free_msg_node_chain(node);
        continue;
      }
      read.push_back(node);
      if (rc != 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "part %u not read (%d): message %u not filed again", part,
                    rc, id);
        drop_read();
        return -1;
      }
    }
  }
  t_loading = true;
  kzr_sms_contact_list_info* half = nullptr;
  {
    SmsMsgListLock lock;
    half = sms_half_of(kzr_sms_contact_root_ptr.load(), storage);
    for (const kzr_sms_contact_msg& m : group) {
      kzr_sms_contact* c = nullptr;
      kzr_sms_contact_msg* listed = sms_find_msg_locked(half, m.msg_id[0], &c);
      // The removal takes its unread parts out of the published count; the filing below puts
      // those of the messages it makes back.
      if (listed != nullptr) (void)sms_remove_contact_msg_locked(half, c, listed);  // gone or not
    }
  }
  std::vector<uint32_t> parts;
  for (kzr_sms_msg_node* n : read) {
    parts.push_back(n->node.msg_id);
    if (kzr_sms_add_msg_node_to_list(n) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u not listed", n->node.msg_id);
  }
  const int rc = kzr_creat_contact_list(storage);
  kzr_sms_free_all_msg_lists();
  // The reports of a sent message filed again go where a load files them.
  std::vector<uint32_t> refiled;
  {
    SmsMsgListLock lock;
    for (const kzr_sms_contact_msg& m : group) {
      if (m.tag_type != E_KZR_SMS_TAG_SENT) continue;
      for (uint32_t c : sms_refile_reports_locked(half, m.time)) refiled.push_back(c);
    }
  }
  sms_refresh_contacts(storage, refiled);
  {
    SmsMsgListLock lock;
    kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
    uint32_t unread = 0;
    for (const kzr_sms_contact_msg* m = half->base_time_list; m; m = m->base_time_next) {
      if (m->msg_id_cnt > 0 && std::find(parts.begin(), parts.end(), m->msg_id[0]) != parts.end()) {
        unread += m->unread_parts;
      }
    }
    if (root != nullptr && half == sms_counted_half(root) && unread != 0)
      kzr_sms_info_change(static_cast<int32_t>(unread), -1, false);
  }
  t_loading = false;
  return rc;
}

int qmi_geti_msg_list(int storage) {
  storage = normalise(storage);
  auto list = std::make_unique<wms_list_messages_resp_msg_v01>();
  int rc = qmi_get_sms_list_info(storage, list.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "rc = %d", rc);
    return rc;
  }
  for (uint32_t i = 0; i < list->message_tuple_len; i++) {
    kzr_sms_msg_node* node = nullptr;
    if (kzr_sms_alloc_msg_node(&node) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# new_msg_node KZR_MALLOC err");
      return -1;
    }
    rc = qmi_read_sms(storage, list->message_tuple[i].message_index, WMS_MESSAGE_MODE_GW_V01,
                      &node->node);
    if (rc == KZR_SMS_READ_BAD_PDU) {
      // One broken message must not keep every other one from the user.
      sms_log_bad_slot(storage, list->message_tuple[i].message_index);
      kzr_sms_free_msg_node_chain(node);
      continue;
    }
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "rc = %d", rc);
      kzr_sms_free_msg_node_chain(node);
      return rc;
    }
    if (kzr_sms_add_msg_node_to_list(node) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u not listed", node->node.msg_id);
  }
  return 0;
}

void sms_log_bad_slot(int storage, uint32_t index) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %d/%u skipped: it does not decode", storage, index);
}

int sms_set_storage_type(int32_t storage) {
  if (!g_sms_data.user_data.usim_ready) return -1;
  g_sms_data.cfg_data.storage_type = storage;
  int rc = qmi_set_routes(storage);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# sms_set_storage_type rc=%d\n", rc);
  sms_refresh_info_state();
  return rc;
}

int sms_modify_tag(const kzr_sms_contact_msg* record, uint32_t tag) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start");
  if (!record) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cur_msg_node is NULL!");
    return -1;
  }
  if (record->msg_id_cnt == 0) return -1;
  // Every part is tried; one the modem refused fails the whole. Each part names its own store:
  // the parts of one message may lie in both when the modem filled one up meanwhile.
  int rc = 0;
  for (uint32_t i = 0; i < record->msg_id_cnt && i < KZR_SMS_MAX_MSG_IDS; i++) {
    const int32_t storage = static_cast<int32_t>(record->msg_id[i] >> 16);
    kzr_sms_tag_record t = {storage, (record->msg_id[i] & 0xFFFF) - 1, tag};
    int part = qmi_modify_tag(&t);
    if (part != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi modify tag failed, rc: %d\n", part);
      rc = part;
    }
  }
  return rc;
}

namespace {

// A sent message's mark has nothing to put back (the message went): one the modem refused is asked
// once more, as the same change asked twice, so a later load does not show it unsent.
[[nodiscard]] int mark_part_sent(const kzr_sms_tag_record& t) {
  return qmi_modify_tag(&t) == 0 || qmi_modify_tag(&t) == 0 ? 0 : -1;
}
[[nodiscard]] int mark_sent(const kzr_sms_contact_msg* m) {
  return sms_modify_tag(m, E_KZR_SMS_TAG_SENT) == 0 || sms_modify_tag(m, E_KZR_SMS_TAG_SENT) == 0
             ? 0
             : -1;
}

}  // namespace

int sms_set_contact_msg_sent(uint32_t contact_id, uint32_t msg_id,
                             const std::vector<kzr_sms_mr_entry>& mrs) {
  SmsMsgListLock lock;
  kzr_sms_contact* c = sms_get_contact(contact_id);
  if (!c) return -1;
  for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
    if (m->msg_id[0] != msg_id) continue;
    m->tag_type = E_KZR_SMS_TAG_SENT;
    if (mark_sent(m) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u not marked sent in the modem", msg_id);
    for (const kzr_sms_mr_entry& e : mrs) {
      if (!sms_note_sent_mr(m, e))
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u has no number for TP-MR %u", msg_id, e.mr);
    }
    kzr_sms_reshow(c, m);
    if (c->send_fail_cnt > 0) c->send_fail_cnt--;
    return 0;
  }
  return -1;
}

void sms_set_unlisted_msg_sent(const kzr_sms_msg_node* first,
                               const std::vector<kzr_sms_mr_entry>& mrs) {
  // No load runs meanwhile: one that ran since the message was stored holds it in the lists,
  // marked there as in the modem; a later one reads the modem's mark.
  std::lock_guard<std::mutex> hold(load_lock());
  const uint32_t contact = sms_contact_of_msg(first->node.msg_id);
  if (contact != 0 && sms_set_contact_msg_sent(contact, first->node.msg_id, mrs) == 0) return;
  for (const kzr_sms_msg_node* n = first; n; n = n->next) {
    const uint32_t id = n->node.msg_id;
    if ((id & 0xFFFF) == 0) continue;
    kzr_sms_tag_record t = {static_cast<int32_t>(id >> 16), (id & 0xFFFF) - 1, E_KZR_SMS_TAG_SENT};
    if (mark_part_sent(t) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "part %u not marked sent", id);
  }
}

void sms_keep_sent_mrs(const std::vector<kzr_sms_mr_entry>& sent) {
  // Each in the file of the storage its copy went to, whatever the storage set since.
  for (int storage : {E_KZR_SMS_STORAGE_UIM, E_KZR_SMS_STORAGE_NV}) {
    if (std::none_of(sent.begin(), sent.end(), [storage](const kzr_sms_mr_entry& e) {
          return e.part >> 16 == static_cast<uint32_t>(storage);
        })) {
      continue;
    }
    if (sms_keep_mrs(storage, sent) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "TP-MRs of sent messages not kept");
  }
}

int32_t sms_take_web_send_result() {
  std::lock_guard<std::mutex> hold(send_result_lock());
  int32_t r = g_sms_web_send_result;
  if (r == E_SMS_WEB_SEND_OK || r == 4 || r == E_SMS_WEB_SEND_FAIL) {
    g_sms_web_send_result = E_SMS_WEB_SEND_NONE;
  }
  return r;
}

void sms_set_web_send_result(int32_t result) {
  std::lock_guard<std::mutex> hold(send_result_lock());
  g_sms_web_send_result = result;
}

int kzr_write_sms_to_storagetype(int source, int target) {
  auto list = std::make_unique<wms_list_messages_resp_msg_v01>();
  int rc = qmi_get_sms_list_info(source, list.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "rc = %d", rc);
    return rc;
  }
  for (uint32_t i = 0; i < list->message_tuple_len; i++) {
    kzr_sms_msg_node* node = nullptr;
    if (kzr_sms_alloc_msg_node(&node) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# new_msg_node KZR_MALLOC err");
      return -1;
    }
    rc = qmi_copy_sms(source, list->message_tuple[i].message_index, WMS_MESSAGE_MODE_GW_V01, target,
                      &node->node);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# sms_create_msg_node_for_write creat node ERR:%d\n", rc);
      kzr_sms_free_msg_node_chain(node);
      return rc;
    }
    uint32_t total = 0, free_slots = 0;
    if (sms_check_capacity_info(g_sms_data.cfg_data.storage_type, &total, &free_slots) == 0) {
      kzr_sms_info_change(0, free_slots == 0 ? 1 : 0, false);
    }
    if (kzr_sms_add_msg_node_to_list(node) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u not listed", node->node.msg_id);
  }
  return 0;
}

int kzr_oem_write_uimsms_to_nv() {
  int rc = kzr_write_sms_to_storagetype(0, 1);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "init uim sms list fail");
  } else {
    if (kzr_creat_contact_list(1) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card conversations not built");
  }
  kzr_sms_free_all_msg_lists();
  return rc == 0 ? 0 : -1;
}

int kzr_oem_sms_get_center_address(cmd_data* req, kzr_sms_module_data*) {
  char center[32] = {};
  if (qmi_get_smsc_address(center, sizeof center) == 0) {
    req->error_code = 0;
    sms_answer_text(req, SMS_PARAM_CENTER, center);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "cmd_data->error_code = %d\n", req->error_code);
  return 0;
}

bool sms_center_valid(const char* center) {
  if (center == nullptr) return false;
  const char* p = center[0] == '+' ? center + 1 : center;
  // A centre without a digit is no address: the modem would be left with a bare "+".
  if (*p == '\0') return false;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

int kzr_oem_sms_set_center_address(cmd_data* req, kzr_sms_module_data*) {
  const char* center = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_CENTER);
  if (!center) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get E_SMS_CENTER_NUM fail");
  if (!sms_center_valid(center) || qmi_set_smsc_address(center) != 0) {
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  req->error_code = 0;
  return 0;
}

int kzr_oem_sms_get_storage_type(cmd_data* req, kzr_sms_module_data*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get E_SMS_STORE_FLAG BEGING...");
  int32_t storage = SMS_STORAGE_TYPE_NONE;
  if (qmi_get_routes(&storage) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get E_SMS_STORE_FLAG qmi_get_routes error...");
    return -1;
  }
  if (storage == SMS_STORAGE_TYPE_NONE) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get E_SMS_STORE_FLAG storage_type is SMS_STORAGE_TYPE_NONE...");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get E_SMS_STORE_FLAG storage_type is %d...\n", storage);
  sms_answer_int(req, SMS_PARAM_STORE_FLAG, storage);
  req->error_code = 0;
  return 0;
}

int kzr_oem_sms_set_storage_type(cmd_data* req, kzr_sms_module_data*) {
  int32_t value = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_STORE_FLAG, &value) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get E_SMS_STORE_FLAG fail");
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  // Only the SIM (0) and the device (1) can take routes; nothing is stored for another value or
  // while the card is not ready.
  if (value < 0 || value > SMS_STORAGE_MAX || !g_sms_data.user_data.usim_ready) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "storage %d refused, usim ready %d", value,
                g_sms_data.user_data.usim_ready);
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  // Routed first, then stored; a storage the modem refused or the database could not keep is
  // routed back, so memory, routes and database keep agreeing.
  int32_t old = g_sms_data.cfg_data.storage_type;
  if (sms_set_storage_type(value) != 0) {
    put_back_storage_type(old);
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  if (kzr_sms_update_db_column(SMS_CFG_STORAGE_TYPE) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "save storage_type failed");
    put_back_storage_type(old);
    req->error_code = SMS_ERR_SET_SETTINGS;
    return 0;
  }
  req->error_code = 0;
  return 0;
}
