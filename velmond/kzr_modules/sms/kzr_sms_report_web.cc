// The web operations on delivery reports: the status-report setting shown, the report list and
// its pages, one report read or deleted.
#include <json-c/json.h>

#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"

namespace {

// Weighs each report record by its number_cnt, as kzr_oem_sms_get_report_list does when it emits
// rows, so the page count and the rows agree. It takes the list lock itself and releases it on
// return, so the result is a snapshot.
[[nodiscard]] int count_reports() {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  SmsMsgListLock lock;
  int n = 0;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    if (sms_is_report(*m)) n += m->number_cnt;
  }
  return n;
}

// The report record of the configured storage whose first id is msg_id; under the list mutex.
const kzr_sms_contact_msg* find_report(uint32_t msg_id) {
  // The returned pointer belongs to the list: callers copy what they need, or only test it for
  // null, before their lock ends.
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    if (sms_is_report(*m) && m->msg_id[0] == msg_id) return m;
  }
  return nullptr;
}

// Removes a report everywhere it is kept: the report list and its file, so it does not come back
// at the next load, then the conversation lists; one the file keeps stays in view.
[[nodiscard]] int delete_report(uint32_t msg_id) {
  // The order matters: when the report list or its file can't drop the report, the early return
  // leaves the conversation entry in place too. With report storage disabled only the conversation
  // lists are touched.
  if (kzr_sms_storage_report_enabled() && kzr_delete_report_node(msg_id) != 0) return -1;
  return sms_delete_contact_msg(msg_id);
}

}  // namespace

int kzr_oem_sms_get_status_report_state(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_REPORT_FLAG, g_sms_data.cfg_data.status_report_enable);
  return 0;
}

int kzr_oem_sms_get_report_list(cmd_data* req, kzr_sms_module_data*) {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  int32_t page = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_PAGE_NUM, &page) == KZR_WEB_BAD) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "curr_page:%d\n", page);
  // Held from the count to the last row, so the total and the rows describe the same list.
  SmsMsgListLock lock;
  int total = 0;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    if (sms_is_report(*m)) total += m->number_cnt;
  }
  // Rows are the half-open range from read_begin to read_end, worked out in 64 bits so that an
  // extreme page number can't overflow. With page size S and page 3, a total of 2S+1 gives one
  // row, a total of 2S gives an empty list, and a total of 2S-1 is a page error. Page 0 ends at
  // row 0 and so gives an empty list with the total.
  int64_t read_begin = (static_cast<int64_t>(page) - 1) * KZR_SMS_PAGE_SIZE;
  int64_t read_end =
      read_begin + KZR_SMS_PAGE_SIZE < total ? read_begin + KZR_SMS_PAGE_SIZE : total;
  if (read_begin > read_end) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "page error!");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  json_object* list = json_object_new_array();
  // Numbers the rows across all report records; it starts at -1 because it is raised before the
  // range test, which makes the first row 0.
  int64_t index = -1;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    if (!sms_is_report(*m)) continue;
    for (int n = 0; n < m->number_cnt; n++) {
      index++;
      if (index < read_begin || index >= read_end) continue;
      char when[32] = {};
      kzr_sms_time_text(g_sms_data.cfg_data.time_format, when, m->time);
      json_object* entry = json_object_new_object();
      json_object_object_add(entry, "report_id", json_object_new_int64(m->msg_id[0]));
      json_object_object_add(entry, "report_time", json_object_new_string(when));
      json_object_object_add(entry, "sms_timezone", json_object_new_int(m->timezone));
      // json-c copies the string, so the answer doesn't depend on the record once the lock is
      // released.
      json_object_object_add(entry, "report_number", json_object_new_string(m->number[0]));
      json_object_object_add(entry, "report_content", json_object_new_string(m->content[0]));
      json_object_array_add(list, entry);
    }
  }
  req->error_code = 0;
  kzr_oem_add_param_to_resp_object(req, MODULE_SMS, SMS_PARAM_LIST, list);
  sms_answer_int(req, SMS_PARAM_COUNT, total);
  return 0;
}

int kzr_oem_sms_get_report_page_info(cmd_data* req, kzr_sms_module_data*) {
  int n = count_reports();
  switch (g_sms_data.cfg_data.display_mode) {
    case 0:
      req->error_code = 0;
      // No reports still counts as one page, which matches the list request: page 1 of an empty
      // list passes its range check.
      sms_answer_int(req, SMS_PARAM_TOTAL_PAGES,
                     n == 0 ? 1 : kzr_sms_page_count(n, KZR_SMS_PAGE_SIZE));
      sms_answer_int(req, SMS_PARAM_PAGE, n);
      return 0;
    case 2:
      req->error_code = 0;
      sms_answer_int(req, SMS_PARAM_REPORT_COUNT, n);
      return 0;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid display_mode: %d\n",
                  g_sms_data.cfg_data.display_mode);
      // An unsupported mode is told to the client through error_code alone; the handler itself
      // still returns 0.
      req->error_code = -1;
      return 0;
  }
}

int kzr_oem_sms_get_report_single(cmd_data* req, kzr_sms_module_data*) {
  int32_t id = 0;
  // Zero-filled so that the answer can be built on every path: without a report, the number and
  // content go out empty and the time is formatted from 0.
  kzr_sms_msg_record found = {};
  bool have = false;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_REPORT_ID, &id) != 0) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get report_id fail");
    req->error_code = 3;
  } else {
    {
      // The lock ends with this block, before delete_report runs. From there on only the copy in
      // found may be used, since the deletion can take the record away.
      SmsMsgListLock lock;
      if (const kzr_sms_contact_msg* m = find_report(static_cast<uint32_t>(id))) {
        found.time = m->time;
        found.timezone = m->timezone;
        std::memcpy(found.number, m->number[0], sizeof found.number);
        std::memcpy(found.content, m->content[0], sizeof found.content);
        have = true;
      }
    }
    // Reading a report removes it; only the report found is touched. One its file keeps stays
    // listed, and the read answers the error a report delete answers, with the report.
    bool kept = false;
    if (!have) {
      KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "can't find report_id %d\n", id);
    } else if (delete_report(static_cast<uint32_t>(id)) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete report fail!");
      kept = true;
    }
    // The client sees 0 for a report read and removed, 1 for one not found or not removed, and 3,
    // set above, when the id couldn't be read.
    req->error_code = have && !kept ? 0 : 1;
  }
  char when[32] = {};
  kzr_sms_time_text(g_sms_data.cfg_data.time_format, when, found.time);
  sms_answer_int(req, SMS_PARAM_REPORT_ID, id);
  sms_answer_text(req, SMS_PARAM_REPORT_NUMBER, found.number);
  sms_answer_text(req, SMS_PARAM_REPORT_TIME, when);
  // Left out when there is no report, as the zero in the empty record would look like a real
  // timezone.
  if (have) sms_answer_int(req, SMS_PARAM_TIMEZONE, found.timezone);
  sms_answer_text(req, SMS_PARAM_REPORT_CONTENT, found.content);
  return 0;
}

int kzr_oem_sms_set_report_delete(cmd_data* req, kzr_sms_module_data*) {
  int32_t id = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_REPORT_ID, &id) != 0) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get report_id fail");
    req->error_code = 3;
    return 0;
  }
  bool have;
  {
    SmsMsgListLock lock;
    // Looking the id up among the reports first keeps this request from deleting an ordinary
    // message that has the same id. An unknown id answers 1 without delete_report being called, so
    // the report file isn't rewritten.
    have = find_report(static_cast<uint32_t>(id)) != nullptr;
  }
  req->error_code = have && delete_report(static_cast<uint32_t>(id)) == 0 ? 0 : 1;
  return 0;
}
