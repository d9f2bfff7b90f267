// Deleting messages from the web: a list of ids (act 25), and one message, one conversation with
// its reports, or the whole configured storage (act 35).
#include <json-c/json.h>

#include <cstring>
#include <set>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"

namespace {

// The ids whose delete failed, as last written.
kzr_log_conditions failed_ids;

[[nodiscard]] int delete_ids(cmd_data* req, int32_t fail_code) {
  std::vector<uint32_t> ids;
  if (sms_read_ids(req, &ids) != 0) {
    req->error_code = fail_code;
    return 0;
  }
  int deleted = 0;
  for (size_t i = 0; i < ids.size(); i++) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "sms_id_index = %zu, sms_id = %u", i, ids[i]);
    if (sms_delete_contact_msg(ids[i]) == 0) {
      deleted++;
    } else {
      KZR_OEM_LOG_CHANGED_FOR(&failed_ids, kzr_log_key(ids[i]), KZR_OEM_LOG_ERROR,
                              "delete failed msg_id:%u,index:%zu", ids[i], i + 1);
    }
  }
  if (deleted == 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "can't find sms_id");
    req->error_code = fail_code;
    return 0;
  }
  req->error_code = 0;
  return 0;
}

}  // namespace

int sms_read_ids(cmd_data* req, std::vector<uint32_t>* ids) {
  const int32_t count = kzr_web_req_count(req, MODULE_SMS, SMS_PARAM_SMS_ID);
  if (count == 0 || count > KZR_SMS_MAX_ID_ELEMENTS) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%d ids refused: 1 to %d are taken", count,
                         KZR_SMS_MAX_ID_ELEMENTS);
    return -1;
  }
  ids->clear();
  for (int32_t i = 0; i < count; i++) {
    int32_t id = 0;
    if (kzr_web_elem_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, i, &id) != 0) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "id %d of the list is no id", i);
      return -1;
    }
    ids->push_back(static_cast<uint32_t>(id));
  }
  return 0;
}

int kzr_oem_sms_delete(cmd_data* req, kzr_sms_module_data*) {
  switch (g_sms_data.cfg_data.display_mode) {
    case 0:
      return delete_ids(req, SMS_ERR_DELETE);
    case 2:
      return delete_ids(req, 1);
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid display_mode: %d", g_sms_data.cfg_data.display_mode);
      req->error_code = -1;
      return 0;
  }
}

namespace {

// The report list's records, in their order.
std::vector<kzr_sms_msg_record> listed_reports() {
  std::vector<kzr_sms_msg_record> out;
  SmsContactListLock lock;
  kzr_sms_report_list* list = get_report_list_head_by_storagetype(kzr_sms_report_root_ptr.load());
  for (const kzr_sms_msg_node* n = list ? list->first : nullptr; n; n = n->next) {
    out.push_back(n->node);
  }
  return out;
}

// Reports of a sent message the modem kept go back where they stood in the list (`listed`, as it
// was before the delete), and the file is written again from it: it then reads as before.
void restore_reports(const std::vector<kzr_sms_msg_record>& listed,
                     const std::set<uint32_t>& back) {
  if (back.empty()) return;
  kzr_sms_report_list* list = get_report_list_head_by_storagetype(kzr_sms_report_root_ptr.load());
  if (!list) return;
  {
    SmsContactListLock lock;
    // The list is what it was less the reports taken out, so each one goes before the next
    // record still listed; none was uncounted when it was taken out.
    kzr_sms_msg_node** link = &list->first;
    for (const kzr_sms_msg_record& r : listed) {
      if (!back.count(r.msg_id)) {
        if (*link && (*link)->node.msg_id == r.msg_id) link = &(*link)->next;
        continue;
      }
      kzr_sms_msg_node* node = nullptr;
      if (kzr_sms_alloc_msg_node(&node) != 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report %u of a kept message not listed again", r.msg_id);
        continue;
      }
      node->node = r;
      node->next = *link;
      *link = node;
      link = &node->next;
    }
  }
  if (kzr_dele_file_report() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "reports of a kept message not written again");
}

}  // namespace

int sms_delete_contact(uint32_t contact_id) {
  // The records first: deleting must not walk a chain that changes under it.
  struct Record {
    uint32_t id;
    bool report, sent;
    uint32_t time;
  };
  std::vector<Record> records;
  {
    SmsMsgListLock lock;
    for (kzr_sms_contact_msg* m = sms_get_contact_msg_list(contact_id); m; m = m->next) {
      records.push_back(
          {m->msg_id[0], sms_is_report(*m), m->tag_type == E_KZR_SMS_TAG_SENT, m->time});
    }
  }
  if (records.empty()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find contact");
    return -1;
  }
  std::vector<uint32_t> reports;
  for (const Record& r : records) {
    if (r.report) reports.push_back(r.id);
  }
  // The report file first: when it cannot drop the conversation's reports, nothing is deleted.
  const bool in_file = !reports.empty() && kzr_sms_storage_report_enabled();
  std::vector<kzr_sms_msg_record> listed;
  if (in_file) {
    listed = listed_reports();
    for (uint32_t id : reports) {
      if (kzr_dele_msg_on_report_list(id) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report %u no longer listed", id);
    }
    if (kzr_dele_file_report() != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report file not rewritten: conversation %u kept", contact_id);
      if (sms_put_back_reports() != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report lists not read back from their file");
      return -1;
    }
  }
  // A record whose copy the modem kept stays, naming what is left, and a sent message kept keeps
  // its reports (a report takes the time of the message it reports on).
  bool all = true;
  std::set<uint32_t> kept_sent;
  for (const Record& r : records) {
    if (r.report || sms_delete_record(r.id) == 0) continue;
    all = false;
    if (r.sent) kept_sent.insert(r.time);
  }
  std::set<uint32_t> kept_reports;
  for (const Record& r : records) {
    if (r.report && kept_sent.count(r.time)) kept_reports.insert(r.id);
  }
  if (in_file) restore_reports(listed, kept_reports);
  for (const Record& r : records) {
    if (!r.report) continue;
    if (kept_reports.count(r.id)) {
      all = false;
    } else {
      all = sms_delete_record(r.id) == 0 && all;
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "delete contact finish, contact id = %u", contact_id);
  return all ? 0 : -1;
}

namespace {

// Deletes every record of a half; false when a copy stayed in the modem (its record with it).
[[nodiscard]] bool delete_half(kzr_sms_contact_list_info* half) {
  std::vector<uint32_t> ids;
  {
    SmsMsgListLock lock;
    for (kzr_sms_contact* c = half ? half->contact_list : nullptr; c; c = c->next) {
      for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) ids.push_back(m->msg_id[0]);
    }
  }
  bool all = true;
  for (uint32_t id : ids) all = sms_delete_record(id) == 0 && all;
  return all;
}

}  // namespace

int sms_delete_all() {
  kzr_sms_contact_root* root = kzr_sms_get_contact_list_head();
  if (!root) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "contact list is NULL");
    return 0;
  }
  int32_t storage = g_sms_data.cfg_data.storage_type;
  bool all = true;
  if (storage == 0 || storage == SMS_STORAGE_TYPE_BOTH) all = delete_half(&root->uim) && all;
  if (storage == 1 || storage == SMS_STORAGE_TYPE_BOTH) all = delete_half(&root->nv) && all;
  if (all && (storage == 0 || storage == 1 || storage == SMS_STORAGE_TYPE_BOTH)) {
    kzr_free_contact_list(storage);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "delete contact all finish");
  sms_refresh_info_state();
  return all ? 0 : -1;
}

int kzr_oem_sms_delete_conv(cmd_data* req, kzr_sms_module_data*) {
  int32_t flag = -1;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_DEL_FLAG, &flag) != 0 || flag < 0 || flag > 2) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get del_flag fail");
    req->error_code = SMS_ERR_DELETE;
    return 0;
  }
  if (flag == 0) {
    // The report file first: one left in place would bring its reports back at the next load,
    // so nothing is deleted then.
    if (kzr_dele_report_list_report_file() != 0) {
      if (sms_put_back_reports() != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report lists not read back from their file");
      req->error_code = SMS_ERR_DELETE;
      return 0;
    }
    req->error_code = sms_delete_all() == 0 ? 0 : SMS_ERR_DELETE;
    return 0;
  }
  if (flag == 1) {
    int32_t contact_id = 0;
    if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_CONTACT_ID, &contact_id) != 0) {
      KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get contact_id fail");
      req->error_code = SMS_ERR_DELETE;
      return 0;
    }
    req->error_code =
        sms_delete_contact(static_cast<uint32_t>(contact_id)) == 0 ? 0 : SMS_ERR_DELETE;
    return 0;
  }
  int32_t id = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_id fail");
    req->error_code = SMS_ERR_DELETE;
    return 0;
  }
  int32_t report = 0;
  if ((static_cast<uint32_t>(id) >> 16) == E_KZR_SMS_ID_KEPT &&
      kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_REPORT, &report) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get sms report error");
    req->error_code = SMS_ERR_DELETE;
    return 0;
  }
  // A report leaves its file first: one the file keeps stays in view.
  if (report == 1 && kzr_delete_report_node(static_cast<uint32_t>(id)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "report %d kept", id);
    req->error_code = SMS_ERR_DELETE;
    return 0;
  }
  req->error_code = 0;
  if (sms_delete_contact_msg(static_cast<uint32_t>(id)) != 0 && report != 1) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "can't find sms_id");
    req->error_code = SMS_ERR_DELETE;
  }
  return 0;
}
