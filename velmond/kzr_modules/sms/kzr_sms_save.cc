// Saving drafts (acts 24 and 34), the storage state of one storage (act 36) and the copy of the
// SIM's messages into the device (act 37).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_coding_proc.h"
#include "kzr_modules/sms/kzr_sms_decode_proc.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_send_internal.h"

namespace {

// Answers the web requests that save a draft, report how full a storage is and copy the SIM's
// messages into the device. The handler for the configured display mode reads a draft's fields,
// then sms_write_sms cuts the text, checks for room, writes the parts for each recipient and files
// one conversation record over them. The draft being edited is deleted only after that succeeds,
// so a failed save leaves the old text in place. Handlers return 0 in every case and put the
// outcome in req->error_code.
constexpr int kMaxNumberChars = 20;

uint32_t request_time(cmd_data* req) {
  return sms_time_of_text(kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_SMS_TIME));
}

// The part's text as the lists keep it: its user data back in UTF-8.
void part_text(const kzr_sms_msg_record& r, char* out) {
  // Starts at 0 so that a conversion that yields nothing still ends in an empty string. The limit
  // passed below is one byte under the buffer size, which leaves room for the terminator.
  uint16_t len = 0;
  if (kzr_sms_raw_data_convert_to_utf8(reinterpret_cast<const uint8_t*>(r.content), r.content_len,
                                       r.alphabet, reinterpret_cast<uint8_t*>(out),
                                       KZR_SMS_CONTENT_SIZE - 1, &len) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "draft text cut to %u bytes\n", len);
  }
  out[len] = '\0';
}

}  // namespace

// Expects count to be at least 1; the handlers refuse an empty list before calling. Null
// arguments, a text that cannot be encoded and a failed allocation give -1, other failures an
// SMS_ERR code.
int sms_write_sms(const char* const* numbers, const char* text, uint32_t time, int count) {
  if (!numbers || !text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "#kzr# sms_write_sms failed, des_addr == NULL || content == NULL");
    return -1;
  }
  // Every number is checked before anything is written, so a bad one late in the list leaves no
  // parts behind.
  for (int i = 0; i < count; i++) {
    if (!numbers[i]) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid parameter,des_addr[%d]== NULL", i);
      return SMS_ERR_SEND;
    }
    int len = static_cast<int>(std::strlen(numbers[i]));
    if (len > kMaxNumberChars) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_STRLEN(des_addr[%d])=%d,max is %d", i, len,
                  kMaxNumberChars);
      return SMS_ERR_SEND;
    }
  }
  kzr_sms_encoded enc;
  // Cut with the draft limits: a GSM-7 text of 160 characters, one part when sent, becomes two
  // parts here, 153 and 7.
  if (sms_encode_and_cut(text, true, &enc) != 0) return -1;
  size_t parts = enc.parts.size();
  uint32_t slots = 0, free_slots = 0;
  // Room not known is no room.
  if (sms_check_capacity_info(g_sms_data.cfg_data.storage_type, &slots, &free_slots) != 0)
    return SMS_ERR_SAVE_FULL;
  // Each recipient gets a full set of parts: 200 GSM-7 characters to two numbers need 2 x 2 = 4
  // free slots.
  if (free_slots < parts * static_cast<size_t>(count)) return SMS_ERR_SAVE_FULL;
  auto* record =
      static_cast<kzr_sms_contact_msg*>(kzr_sms_list_calloc(1, sizeof(kzr_sms_contact_msg)));
  if (!record) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC new_contact_msg_node fail!");
    return -1;
  }
  record->tag_type = E_KZR_SMS_TAG_NOT_SENT;
  record->sms_ref = KZR_SMS_REF_DRAFT;
  record->time = sms_stored_time(time);
  // 0 stands for an unsplit message, and the part index is then 0 as well; numbering from 1 starts
  // with two parts.
  uint8_t total = parts > 1 ? static_cast<uint8_t>(parts) : 0;
  record->sms_total = total;
  kzr_sms_msg_node* written = nullptr;
  // Points at the link to fill next, so the first part needs no special case.
  kzr_sms_msg_node** tail = &written;
  // The ids in the record run recipient by recipient: two numbers with two parts give first/1,
  // first/2, second/1, second/2. The counters serve as the write index, so the record has to start
  // out zeroed.
  for (int n = 0; n < count; n++) {
    std::snprintf(record->number[record->number_cnt++], KZR_SMS_NUMBER_SIZE, "%s", numbers[n]);
    for (size_t p = 0; p < parts; p++) {
      kzr_sms_msg_node* node = nullptr;
      int rc = sms_write_part(enc.bytes.data() + enc.parts[p].offset, enc.parts[p].length,
                              numbers[n], enc.alphabet, KZR_SMS_REF_DRAFT, time, total,
                              total ? static_cast<uint8_t>(p + 1) : 0, &node);
      if (rc != 0) {
        // A draft is whole or not at all: what was written goes again.
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# sms_create_msg_node_for_write creat node ERR:%d", rc);
        // The failed part is not in this chain, because sms_write_part frees its own node; only
        // parts that reached the storage are deleted.
        sms_drop_parts(written);
        free(record);
        return SMS_ERR_SAVE;
      }
      record->msg_id[record->msg_id_cnt++] = node->node.msg_id;
      // All recipients hold the same text, so the first one's parts are enough to fill the record.
      if (n == 0) part_text(node->node, record->content[p]);
      *tail = node;
      tail = &node->next;
    }
  }
  // Frees only the nodes in memory. The stored copies stay, and the record keeps their ids.
  kzr_sms_free_msg_node_chain(written);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "add to contact list,num_index = %d,current_sms = %zu", count,
              parts);
  if (kzr_add_draft_to_contact_list(g_sms_data.cfg_data.storage_type, record) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "draft stored but not filed");
  return 0;
}

namespace {

// A draft being edited goes once its successor is stored.
void replace_draft(int rc, int32_t old_id) {
  // An id of 0 or below names no earlier draft. A failed delete is only logged, since the new
  // draft is already stored.
  if (rc == 0 && old_id > 0 && sms_delete_contact_msg(static_cast<uint32_t>(old_id)) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "draft %d kept beside its successor", old_id);
}

}  // namespace

int kzr_oem_sms_save_conversation(cmd_data* req, kzr_sms_module_data*) {
  const char* numbers[KZR_SMS_MAX_NUMBERS];
  int count = 0;
  if (sms_read_numbers(req, numbers, &count) != 0) {
    req->error_code = SMS_ERR_SAVE;
    return 0;
  }
  const char* text = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_CONTENT);
  int32_t id = -1;
  if (!text) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_content fail");
    req->error_code = SMS_ERR_SAVE;
    return 0;
  }
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_id fail");
    req->error_code = SMS_ERR_SAVE;
    return 0;
  }
  // sms_read_numbers succeeds with a count of 0 when no number was sent, so the empty list has to
  // be caught here.
  if (count == 0) {
    req->error_code = SMS_ERR_SAVE;
    return 0;
  }
  int rc = sms_write_sms(numbers, text, request_time(req), count);
  if (rc != 0 && rc != SMS_ERR_SAVE_FULL)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "save sms fail: i=%d ", count);
  // Only a full storage is told apart for the client. An overlong number, which comes back as
  // SMS_ERR_SEND, is answered as SMS_ERR_SAVE.
  req->error_code = rc == 0 ? 0 : rc == SMS_ERR_SAVE_FULL ? SMS_ERR_SAVE_FULL : SMS_ERR_SAVE;
  replace_draft(rc, id);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start write data to client %d ", req->error_code);
  return 0;
}

// Takes a single number and answers with codes of its own: 3 for a missing parameter, 1 for any
// failed save, a full storage included, and 0 for success.
int kzr_oem_sms_save_old_UI(cmd_data* req) {
  // The row order fixes the meaning of values[]: 0 is the action, 1 the number, 2 the text. Moving
  // a row means changing the indexes used below.
  static const struct {
    int32_t param;
    const char* log;
  } kNeeded[] = {{SMS_PARAM_ACTION_TYPE, "get action_type fail"},
                 {SMS_PARAM_NUMBER, "get sms_number fail"},
                 {SMS_PARAM_CONTENT, "get sms_content fail"}};
  const char* values[3] = {};
  for (int i = 0; i < 3; i++) {
    values[i] = kzr_web_req_text(req, MODULE_SMS, kNeeded[i].param);
    if (!values[i]) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%s", kNeeded[i].log);
      req->error_code = 3;
      return 0;
    }
  }
  int32_t id = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_id fail");
    req->error_code = 3;
    return 0;
  }
  const char* number = values[1];
  int rc = sms_write_sms(&number, values[2], request_time(req), 1);
  // An id sent with any other action deletes nothing.
  if (std::strcmp(values[0], "draft") == 0) replace_draft(rc, id);
  req->error_code = rc == 0 ? 0 : 1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start write data to client %d ", req->error_code);
  return 0;
}

int kzr_oem_sms_save(cmd_data* req, kzr_sms_module_data* ctx) {
  switch (g_sms_data.cfg_data.display_mode) {
    case 0:
      return kzr_oem_sms_save_old_UI(req);
    case 2:
      return kzr_oem_sms_save_conversation(req, ctx);
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid display_mode: %d", g_sms_data.cfg_data.display_mode);
      req->error_code = -1;
      return 0;
  }
}

int kzr_oem_sms_get_store_state_by_location(cmd_data* req, kzr_sms_module_data*) {
  uint32_t total = 0, free_slots = 0;
  // A failed query is an error: no made-up counts go with it.
  if (sms_check_capacity_info(sms_location_storage(req), &total, &free_slots) != 0) {
    req->error_code = SMS_ERR_GET_STORAGE;
    return 0;
  }
  if (total == 0 && free_slots == 0) free_slots = 101;
  int unread = kzr_sms_check_mt_not_read_short();
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_MAX_COUNT, total);
  // Widened to signed before subtracting, since the adjustment above can make the result negative
  // (0 - 101 = -101) and unsigned arithmetic would wrap.
  sms_answer_int(req, SMS_PARAM_USED_COUNT,
                 static_cast<int64_t>(total) - static_cast<int64_t>(free_slots));
  // A negative unread count is answered as 0, so the capacity figures still reach the client.
  sms_answer_int(req, SMS_PARAM_NEW_COUNT, unread < 0 ? 0 : unread);
  return 0;
}

int kzr_oem_sms_import_sms_to_device(cmd_data* req, kzr_sms_module_data*) {
  // Any result of 0 or more counts as success; the value itself is not passed on.
  req->error_code = kzr_oem_write_uimsms_to_nv() >= 0 ? 0 : SMS_ERR_IMPORT;
  return 0;
}
