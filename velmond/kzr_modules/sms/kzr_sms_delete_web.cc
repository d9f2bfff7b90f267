// Deleting messages from the web: a list of ids (act 25), and one message, one conversation with
// its reports, or the whole configured storage (act 35).
#include <json-c/json.h>

#include <cstring>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"

namespace {

int delete_ids(cmd_data* req, int32_t fail_code) {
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
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete failed msg_id:%u,index:%zu", ids[i], i + 1);
    }
  }
  if (deleted == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find sms_id");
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
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%d ids refused: 1 to %d are taken", count,
                KZR_SMS_MAX_ID_ELEMENTS);
    return -1;
  }
  ids->clear();
  for (int32_t i = 0; i < count; i++) {
    int32_t id = 0;
    if (kzr_web_elem_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, i, &id) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "id %d of the list is no id", i);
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

int sms_delete_contact(uint32_t contact_id) {
  kzr_sms_contact_msg* first = sms_get_contact_msg_list(contact_id);
  if (!first) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find contact");
    return -1;
  }
  if (kzr_sms_storage_report_enabled()) {
    char number[KZR_SMS_NUMBER_SIZE] = {};
    std::memcpy(number, first->number[0], KZR_SMS_NUMBER_SIZE - 1);
    kzr_oem_dele_report_list_by_number(number);
  }
  // The ids first: deleting must not walk a chain that changes under it. The conversation goes
  // with its last record; a record whose copy the modem kept stays, naming what is left.
  std::vector<uint32_t> ids;
  for (kzr_sms_contact_msg* m = first; m; m = m->next) ids.push_back(m->msg_id[0]);
  bool all = true;
  for (uint32_t id : ids) all = sms_delete_record(id) == 0 && all;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "delete contact finish, contact id = %u", contact_id);
  return all ? 0 : -1;
}

namespace {

// Deletes every record of a half; false when a copy stayed in the modem (its record with it).
bool delete_half(kzr_sms_contact_list_info* half) {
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
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get del_flag fail");
    req->error_code = SMS_ERR_DELETE;
    return 0;
  }
  if (flag == 0) {
    req->error_code = sms_delete_all() == 0 ? 0 : SMS_ERR_DELETE;
    kzr_dele_report_list_report_file();
    return 0;
  }
  if (flag == 1) {
    int32_t contact_id = 0;
    if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_CONTACT_ID, &contact_id) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get contact_id fail");
      req->error_code = SMS_ERR_DELETE;
      return 0;
    }
    req->error_code =
        sms_delete_contact(static_cast<uint32_t>(contact_id)) == 0 ? 0 : SMS_ERR_DELETE;
    return 0;
  }
  int32_t id = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get sms_id fail");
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
  req->error_code = 0;
  if (sms_delete_contact_msg(static_cast<uint32_t>(id)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find sms_id");
    req->error_code = SMS_ERR_DELETE;
  }
  if (report == 1) {
    if (kzr_delete_report_node(static_cast<uint32_t>(id)) == 0) {
      req->error_code = 0;
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find sms_id");
      req->error_code = SMS_ERR_DELETE;
    }
  }
  return 0;
}
