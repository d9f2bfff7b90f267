// The conversation layout's lists: the conversations (act 16), the messages of one conversation
// (act 17, which marks them read), the SIM list (act 18), the unread list (act 19) and the
// message list of act 20 in the conversation layout.
#include <json-c/json.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_items.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"

namespace {

// Frees with json_object_put, which drops one reference. Each early return below can therefore
// leave a half-built tree to its JsonPtr, and release() marks the point where a parent object or
// the answer takes that reference over.
struct JsonFree {
  void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonFree>;

// Returns an array the caller owns, or null when json-c cannot allocate one, which both callers
// check. The second bound keeps a count larger than the record's number table from reading past
// it.
json_object* numbers_of(const char (*numbers)[KZR_SMS_NUMBER_SIZE], uint32_t count) {
  json_object* list = json_object_new_array();
  for (uint32_t i = 0; list && i < count && i < KZR_SMS_MAX_NUMBERS; i++)
    json_object_array_add(list, json_object_new_string(numbers[i]));
  return list;
}

// Ignores the bit of value 4, so a tag that carries it on top of the unread value passes too. The
// layout list and mark_conversation_read compare the whole tag instead.
[[nodiscard]] bool unread(uint32_t tag) { return (tag & ~4u) == E_KZR_SMS_TAG_UNREAD; }

// One entry of a form-style list per number of the record.
enum class FormList { kSim, kUnread, kLayout };

// Text and time are worked out once and repeated in every entry: a record with three numbers gives
// three entries with the same id, time and content, and one without numbers gives none. Only
// kLayout uses position.
void add_entries(const kzr_sms_contact_msg& m, FormList kind, int32_t position,
                 std::deque<kzr_web_item>* items) {
  const std::string text = sms_joined_text(m);
  std::string when = sms_time_text(m.time);
  for (int n = 0; n < m.number_cnt && n < KZR_SMS_MAX_NUMBERS; n++) {
    kzr_web_item& it = items->emplace_back();
    it.integer(SMS_PARAM_SMS_ID, static_cast<int32_t>(m.msg_id[0]));
    if (kind == FormList::kSim) it.integer(SMS_PARAM_SMS_TAG, static_cast<int32_t>(m.tag_type));
    // The layout gets the shown type, in which a draft differs from a message that was not sent;
    // the SIM list above gets the stored tag.
    if (kind == FormList::kLayout) it.integer(SMS_PARAM_SMS_TAG, sms_type_of(m));
    it.text(SMS_PARAM_NUMBER, m.number[n]);
    it.text(SMS_PARAM_SMS_TIME, when);
    it.text(SMS_PARAM_CONTENT, text);
    if (kind == FormList::kSim) {
      // The entry is already in the deque, so size() counts it and the numbering starts at 1. Two
      // records with two numbers and one number get the ids 1, 2 and 3.
      it.integer(SMS_PARAM_GROUP_ID, static_cast<int32_t>(items->size()));
      it.integer(SMS_PARAM_IS_NEW, unread(m.tag_type) ? 1 : 0);
    } else if (kind == FormList::kLayout) {
      // Entries of one record share its place in the list as their group. The third record with
      // two numbers gives two entries of group 3, while a record with a single number belongs to
      // no group and gets -1.
      it.integer(SMS_PARAM_GROUP_ID, m.number_cnt < 2 ? -1 : position);
      it.integer(SMS_PARAM_IS_NEW, m.tag_type == E_KZR_SMS_TAG_UNREAD ? 1 : 0);
    }
    it.integer(SMS_PARAM_TIMEZONE, m.timezone);
  }
}

// Takes no lock itself: each caller holds SmsMsgListLock across the walk. A null head is answered
// as an empty list.
void answer_form_list(cmd_data* req, kzr_sms_contact_list_info* half, FormList kind) {
  std::deque<kzr_web_item> items;
  int32_t position = 0;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    // Counted before the filter, so it is the record's place in the whole list and not among the
    // entries shown.
    position++;
    if (kind == FormList::kUnread && !unread(m->tag_type)) continue;
    add_entries(*m, kind, position, &items);
  }
  kzr_web_answer_items(req, MODULE_SMS, SMS_PARAM_DATA, items);
}

}  // namespace

// A draft is kept as a not-sent message whose reference is KZR_SMS_REF_DRAFT. Both conditions are
// needed, since a not-sent message with another reference keeps its own tag.
int32_t sms_type_of(const kzr_sms_contact_msg& m) {
  return m.tag_type == E_KZR_SMS_TAG_NOT_SENT && m.sms_ref == KZR_SMS_REF_DRAFT
             ? E_KZR_SMS_TAG_DRAFT_SHOWN
             : static_cast<int32_t>(m.tag_type);
}

// Gives the number of bytes to copy, without the NUL. With a limit of 5, text whose fifth byte is
// a lone backslash gives 4, while text whose fourth and fifth bytes are both backslashes gives 5.
// The limit must be at least 1, because the byte before the cut is read.
int get_preview_length_of_content(const char* content, int max_preview_len) {
  int len = static_cast<int>(strnlen(content, static_cast<size_t>(max_preview_len)));
  // A length below the limit means the text ends there and nothing is cut, so a closing backslash
  // needs no check.
  if (len < max_preview_len || content[len - 1] != '\\') return len;
  // An even run of backslashes consists of complete pairs. In an odd run the last one opens a pair
  // whose second byte lies beyond the cut.
  int run = 0;
  for (int i = len - 1; i >= 0 && content[i] == '\\'; i--) run++;
  // Never end on the first byte of a backslash pair.
  return run % 2 == 0 ? len : len - 1;
}

// Returns 0 on every path; the caller learns of a failure from req->error_code alone.
int kzr_oem_sms_get_contact_list(cmd_data* req, kzr_sms_module_data*) {
  int32_t page = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_PAGE, &page) != 0) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get pageNum fail");
    req->error_code = SMS_ERR_GET_CONTACT_LIST;
    return 0;
  }
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  if (!half) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get contact_list_head fail");
    req->error_code = SMS_ERR_GET_CONTACT_LIST;
    return 0;
  }
  JsonPtr list(json_object_new_array());
  if (!list) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create contact_list_array fail!");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  int pages = 0;
  {
    // The send thread refreshes a conversation's summary under this lock.
    SmsMsgListLock lock;
    // Counted under the same lock as the walk, so the number of pages and the rows come from one
    // state of the list.
    pages = kzr_sms_page_count(half->contact_num, KZR_SMS_PAGE_SIZE);
    int begin = 0, end = -1;
    if (get_page_begin_and_end(half->contact_num, KZR_SMS_PAGE_SIZE, page, &begin, &end) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "No contact list");
      // Set again in case the failed call wrote to it. With end at -1 the loop stops at index 0,
      // so a page out of range is answered as an empty list without an error, unlike in the
      // message list below.
      end = -1;
    }
    int index = 0;
    // Both bounds are inclusive and count from the head of the list. With begin 10 and end 19 the
    // first ten conversations are passed over and the walk stops at index 20.
    for (const kzr_sms_contact* c = half->contact_list; c && index <= end; c = c->next, index++) {
      if (index < begin) continue;
      JsonPtr numbers(numbers_of(c->number, c->number_cnt));
      JsonPtr obj(json_object_new_object());
      if (!numbers || !obj) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create contact_object fail!");
        req->error_code = SMS_ERR_GET_CONTENT_LIST;
        return 0;
      }
      // One byte more than the longest preview, for the NUL. The length is trimmed before the copy
      // so that the preview does not end within an escape.
      char preview[KZR_SMS_PREVIEW_LEN + 1] = {};
      kzr_sms_utf8_copy(preview, c->content,
                        get_preview_length_of_content(c->content, KZR_SMS_PREVIEW_LEN));
      json_object* o = obj.get();
      json_object_object_add(o, "ContactId", json_object_new_int64(c->contact_id));
      // The object takes over the array's reference here. Without release() the array would be
      // freed a second time when numbers goes out of scope.
      json_object_object_add(o, "PhoneNumber", numbers.release());
      // This id, the type, the time and the counts come from the summary kept on the conversation,
      // so no message list is walked for a row.
      json_object_object_add(o, "SMSId", json_object_new_int64(c->show_msg_id));
      json_object_object_add(o, "SMSType", json_object_new_int64(c->show_tag_type));
      json_object_object_add(o, "ReportStatus", json_object_new_int(c->report_type));
      json_object_object_add(o, "sms_report", json_object_new_int(c->sms_report));
      json_object_object_add(o, "report_id", json_object_new_int(c->report_id));
      json_object_object_add(o, "SMSContent", json_object_new_string(preview));
      // json-c copies the string, so the temporary may end with this statement.
      json_object_object_add(o, "SMSTime",
                             json_object_new_string(sms_time_text(c->show_time).c_str()));
      json_object_object_add(o, "report_time",
                             json_object_new_string(sms_time_text(c->report_time).c_str()));
      json_object_object_add(o, "SMSTimezone", json_object_new_int(c->show_timezone));
      json_object_object_add(o, "UnreadCount", json_object_new_int64(c->unread_msg_cnt));
      json_object_object_add(o, "TSMSCount", json_object_new_int64(c->all_msg_cnt));
      json_object_array_add(list.get(), obj.release());
    }
  }
  // Reached only once the whole page is built and the lock is released. The earlier returns leave
  // their own error code and do not touch the unread report flag.
  req->error_code = 0;
  sms_answer_json(req, SMS_PARAM_CONTACT_LIST, list.release());
  sms_answer_int(req, SMS_PARAM_PAGE, page);
  sms_answer_int(req, SMS_PARAM_TOTAL_PAGES, pages);
  sms_set_unread_report_flag(0);
  return 0;
}

namespace {

// Marks every unread received message of the conversation read, in the modem and in memory;
// the lists take each shown message out of the unread count. When the modem refuses one, the
// conversation stays unread as a whole, its tags put back, and the next opening tries again:
// the list never calls read what the modem holds unread. False when the modem refused.
[[nodiscard]] bool mark_conversation_read(uint32_t contact_id) {
  kzr_sms_contact* c = sms_get_contact(contact_id);
  // A missing conversation counts as done, and one without unread messages costs no modem call
  // when it is opened again.
  if (!c || c->unread_msg_cnt == 0) return true;
  const kzr_sms_contact_msg* refused = nullptr;
  // Changes the modem only and stops at the first refusal. The tags in memory must stay unread
  // during this walk, because the walk that puts them back picks its messages by them.
  for (const kzr_sms_contact_msg* m = c->msg_list; m && !refused; m = m->next) {
    if (m->tag_type == E_KZR_SMS_TAG_UNREAD && sms_modify_tag(m, E_KZR_SMS_TAG_READ) != 0)
      refused = m;
  }
  if (!refused) {
    // The modem holds them read; a conversation gone meanwhile has no count left to clear.
    if (kzr_modify_contact_all_msg_tag_to_read(contact_id) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "conversation %u gone before its count was cleared",
                  contact_id);
    return true;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u not marked read: conversation %u left unread",
              refused->msg_id[0], contact_id);
  // Goes from the head up to and including the refused message, some of whose parts may already
  // have been changed. With A, B and C unread and B refused, A and B are put back and C was never
  // touched.
  for (const kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
    if (m->tag_type == E_KZR_SMS_TAG_UNREAD && sms_modify_tag(m, E_KZR_SMS_TAG_UNREAD) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message %u: parts left read", m->msg_id[0]);
    if (m == refused) break;
  }
  return false;
}

}  // namespace

// The order matters: the request, the conversation and the page are checked before anything is
// marked read, so a request for a page that does not exist leaves the unread count alone.
int kzr_oem_sms_get_content_list(cmd_data* req, kzr_sms_module_data*) {
  int32_t id = 0, page = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_CONTACT_ID, &id) != 0) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get contact_id fail");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_PAGE, &page) != 0) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get pageNum fail");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  // The id travels as a signed number, and the cast gives back the unsigned one: -1 stands for
  // 4294967295. The answer returns it in the signed form it came in.
  uint32_t contact_id = static_cast<uint32_t>(id);
  kzr_sms_contact* c = sms_get_contact(contact_id);
  int begin = 0, end = 0;
  if (!c) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find contact");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  int pages = kzr_sms_page_count(static_cast<int>(c->all_msg_cnt), KZR_SMS_PAGE_SIZE);
  if (get_page_begin_and_end(static_cast<int>(c->all_msg_cnt), KZR_SMS_PAGE_SIZE, page, &begin,
                             &end) != 0 ||
      !c->msg_list) {
    // Logged only when the count and the list disagree. An empty conversation or a page out of
    // range gets the error code without a log entry.
    if (c->all_msg_cnt && !c->msg_list)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find contact sms list");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  // Opening a conversation marks it read: a conversation the modem would not mark is not shown
  // as opened, so the answer never stands for a change that was not made.
  if (!mark_conversation_read(contact_id)) {
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  JsonPtr list(json_object_new_array());
  JsonPtr numbers(numbers_of(c->number, c->number_cnt));
  if (!list || !numbers) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create sms_list_array fail!");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  // Filled during the walk and used after the lock is released, so no delete is posted while the
  // list is being read.
  std::vector<uint32_t> handed_over;
  {
    SmsMsgListLock lock;
    int index = 0;
    for (const kzr_sms_contact_msg* m = c->msg_list; m && index <= end; m = m->next, index++) {
      if (index < begin) continue;
      JsonPtr obj(json_object_new_object());
      // One failed object gives up the whole answer. The ids collected so far are dropped with it,
      // so no message is deleted that was not shown.
      if (!obj) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create sms_object fail!");
        req->error_code = SMS_ERR_GET_CONTENT_LIST;
        return 0;
      }
      json_object* o = obj.get();
      json_object_object_add(o, "SMSId", json_object_new_int64(m->msg_id[0]));
      json_object_object_add(o, "SMSType", json_object_new_int(sms_type_of(*m)));
      json_object_object_add(o, "sms_report", json_object_new_int(m->sms_report));
      json_object_object_add(o, "report_id", json_object_new_int(m->report_id));
      json_object_object_add(o, "ReportStatus", json_object_new_int(m->report_type));
      json_object_object_add(o, "SMSContent", json_object_new_string(sms_joined_text(*m).c_str()));
      json_object_object_add(o, "SMSTime", json_object_new_string(sms_time_text(m->time).c_str()));
      json_object_object_add(o, "report_time",
                             json_object_new_string(sms_time_text(m->report_time).c_str()));
      json_object_object_add(o, "SMSTimezone", json_object_new_int(m->timezone));
      json_object_array_add(list.get(), obj.release());
      // Only messages on the requested page are collected; one on another page stays until that
      // page is asked for.
      if (m->tag_type == E_KZR_SMS_TAG_TRANSFER) handed_over.push_back(m->msg_id[0]);
    }
  }
  // A message handed over without being stored is shown once, then deleted.
  for (uint32_t msg_id : handed_over) {
    // Each id is posted on its own, and a failed post holds up neither the remaining ones nor the
    // answer.
    const ind_data ind = {MODULE_SMS, KZR_SMS_DEL_MSG_IND, &msg_id, sizeof msg_id};
    if (kzr_oem_ind_notify(&ind, MODULE_SMS) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "delete of handed-over message %u not posted", msg_id);
  }
  req->error_code = 0;
  sms_answer_json(req, SMS_PARAM_CONTENT_LIST, list.release());
  sms_answer_int(req, SMS_PARAM_PAGE, page);
  sms_answer_int(req, SMS_PARAM_CONTACT_ID, id);
  sms_answer_json(req, SMS_PARAM_NUMBER, numbers.release());
  sms_answer_int(req, SMS_PARAM_TOTAL_PAGES, pages);
  sms_set_unread_report_flag(0);
  return 0;
}

int kzr_oem_sms_get_sim_list_orvelle(cmd_data* req, kzr_sms_module_data*) {
  SmsMsgListLock lock;
  answer_form_list(req, sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_UIM), FormList::kSim);
  req->error_code = 0;
  return 0;
}

// Without a root this answers an empty list, where the layout list below reports an error.
int kzr_oem_sms_get_unread_list_orvelle(cmd_data* req, kzr_sms_module_data*) {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  SmsMsgListLock lock;
  answer_form_list(req, half, FormList::kUnread);
  return 0;
}

int kzr_oem_sms_get_list_orvelle(cmd_data* req) {
  // Stays -1 when the request names no location, which then selects the default list like any
  // other value but 0.
  int32_t location = -1;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_LOCATION, &location) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get location fail");
  // Before the lock: the SIM list takes it itself, and the root is made here when missing.
  if (location == 0) return kzr_oem_sms_get_sim_list_orvelle(req, nullptr);
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  if (!half) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get contact_list_head fail");
    req->error_code = SMS_ERR_GET_CONTACT_LIST;
    return 0;
  }
  SmsMsgListLock lock;
  answer_form_list(req, half, FormList::kLayout);
  return 0;
}
