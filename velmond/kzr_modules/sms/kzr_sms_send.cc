// Sending: a request becomes one job whose parts are cut, written to the storage and queued for
// the send thread (kzr_sms_send_thread.cc); the two web send acts.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_host_clock.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_coding_proc.h"
#include "kzr_modules/sms/kzr_sms_decode_proc.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "kzr_modules/sms/kzr_sms_send_internal.h"
#include "utils/time.h"

// Checks a send request, encodes and cuts its text, writes the parts for each recipient to the
// storage and hands them to the send thread through g_sms_job. The web handlers read the
// parameters and call sms_send_sms, which refuses while a job is running and holds the job's mutex
// while the parts are built. Setting the cursor and signalling the condition starts the thread; a
// build that fails puts the job back to idle. The helpers for encoding, part writing and message
// times serve the saving of drafts too.
kzr_sms_send_job& g_sms_job = *new kzr_sms_send_job;

namespace {

constexpr int kMaxNumberChars = 20;
// Ten full parts each: 10 x 153 septets, and 10 x 67 UCS-2 characters of two octets.
constexpr int kMaxGsm7Chars = 1530;
constexpr int kMaxUcs2Chars = 670;
// A short message carries 140 octets, which is 160 septets. The six-octet concatenation header
// leaves 134 octets or 153 septets for text.
constexpr int kSingleSeptets = 160, kPartSeptets = 153;
constexpr int kSingleOctets = 140, kPartOctets = 134;
constexpr uint8_t kEscape = 0x1B;

// Works on encoded bytes, one septet a byte for alphabet 0 and octets otherwise. 320 septets give
// parts of 153, 153 and 14. The 134-octet limit is even, so a two-octet UCS-2 unit is not split.
std::vector<kzr_sms_cut> cut_text(const std::vector<uint8_t>& enc, uint8_t alphabet,
                                  int single_septets, int single_octets) {
  int len = static_cast<int>(enc.size());
  std::vector<kzr_sms_cut> parts;
  // An empty text also leaves here, as one part of length 0, so callers get at least one part.
  if (alphabet == 0 ? len <= single_septets : len <= single_octets) return {{0, len}};
  for (int at = 0; at < len;) {
    int take = alphabet == 0 ? kPartSeptets : kPartOctets;
    if (take > len - at) take = len - at;
    // An escape always travels with the character it announces.
    if (alphabet == 0 && take == kPartSeptets && enc[at + take - 1] == kEscape) take--;
    // With an escape at offset 152 the first part shrinks to 152 and the next starts at 152 with
    // that escape.
    parts.push_back({at, take});
    at += take;
  }
  return parts;
}

// Deletes the parts written so far and frees them: a job that cannot be made leaves nothing.
}  // namespace

// The slot is read from the node, so the stored copy goes before the node is freed. A delete that
// fails is logged and the rest still go. The chain is null when the very first write failed.
void sms_drop_parts(kzr_sms_msg_node* first) {
  for (kzr_sms_msg_node* n = first; n; n = n->next) {
    if (qmi_delete_sms(n->node.storage_type, n->node.store_index) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "part at %u left in its slot", n->node.store_index);
  }
  kzr_sms_free_msg_node_chain(first);
}

// On success the caller owns the node in *out; on failure it is already freed and *out is left as
// it was. The data is copied without a length check, so len has to fit the record's content; parts
// from cut_text are at most 160 bytes.
int sms_write_part(const uint8_t* data, int len, const char* number, uint8_t alphabet, uint16_t ref,
                   uint32_t time, uint8_t total, uint8_t index, kzr_sms_msg_node** out) {
  kzr_sms_msg_node* n = nullptr;
  if (kzr_sms_alloc_msg_node(&n) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "#kzr# sms_create_msg_node_for_send:msg_list_creat_node failed, rc =%d.", -1);
    return -1;
  }
  kzr_sms_msg_record& r = n->node;
  r.tag_type = E_KZR_SMS_TAG_NOT_SENT;
  std::memcpy(r.content, data, static_cast<size_t>(len));
  r.content_len = static_cast<uint16_t>(len);
  std::snprintf(r.number, sizeof r.number, "%s", number);
  // Measured on the copy in the record, so the length agrees with what is stored even if the
  // number was cut.
  r.number_len = static_cast<uint8_t>(std::strlen(r.number));
  r.alphabet = alphabet;
  r.sms_ref = ref;
  r.sms_total = total;
  r.index = index;
  r.concat_flag = total > 1 ? 1 : 0;
  r.time = time;
  int rc = qmi_write_sms(g_sms_data.cfg_data.storage_type, n);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "write sms failed!");
    kzr_sms_free_msg_node_chain(n);
    return rc;
  }
  uint32_t slots = 0, free_slots = 0;
  // Asked again after each write, because this part may have taken the last slot. If the query
  // fails the flag stays as it is, and the write still counts as done.
  if (sms_check_capacity_info(g_sms_data.cfg_data.storage_type, &slots, &free_slots) == 0) {
    kzr_sms_info_change(0, free_slots == 0 ? 1 : 0, false);
  }
  *out = n;
  return 0;
}

int sms_encode_and_cut(const char* text, bool draft, kzr_sms_encoded* out) {
  // UTF-8 never needs more 16-bit units than it has bytes, so the text's byte length plus one is
  // enough.
  std::vector<uint16_t> units(std::strlen(text) + 1);
  int unicode_len = kzr_sms_utf8_to_ucs2(text, units.data());
  // One character outside GSM-7 moves the whole text to UCS-2 and lowers the limit from 1530 to
  // 670.
  uint8_t alphabet = kzr_sms_check_gsm7_alphabet(units.data(), unicode_len) == 0 ? 0 : 2;
  int max_chars = alphabet == 0 ? kMaxGsm7Chars : kMaxUcs2Chars;
  if (unicode_len > max_chars) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "unicode_len:%d > %d", unicode_len, max_chars);
    return -1;
  }
  if (alphabet == 2) {
    for (int i = 0; i < unicode_len; i++) {
      if (units[i] == 0x0005) units[i] = 0x0020;
    }
  }
  out->alphabet = alphabet;
  // Two bytes a character covers both a UCS-2 pair and a GSM-7 escape with its character. The
  // buffer is then shrunk to what was written, because cut_text takes its size as the text's
  // length.
  out->bytes.assign(2 * static_cast<size_t>(unicode_len) + 2, 0);
  int len = kzr_sms_ucs2_to_alphabet_bytes(alphabet, units.data(), unicode_len, out->bytes.data());
  out->bytes.resize(static_cast<size_t>(len));
  // Every draft part carries the concatenation header, so a draft's single part is as short as
  // a part of a long message.
  out->parts = draft ? cut_text(out->bytes, alphabet, kPartSeptets, kPartOctets)
                     : cut_text(out->bytes, alphabet, kSingleSeptets, kSingleOctets);
  // The conversation record and the redirect list hold ten parts.
  if (out->parts.size() > KZR_SMS_MAX_PARTS) {
    // The character limit alone does not ensure this: 800 "{" characters pass it, but take an
    // escape each, so 1600 septets fall into parts of 152 and need 11.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%zu parts over %d", out->parts.size(), KZR_SMS_MAX_PARTS);
    return -1;
  }
  return 0;
}

// Text and room are checked before a reference is taken or a part written, so those early returns
// have nothing to undo.
int sms_pre_process_for_sending(const char* const* numbers, int count, const char* text,
                                uint32_t time, kzr_sms_msg_node** first) {
  *first = nullptr;
  kzr_sms_encoded encoded;
  if (sms_encode_and_cut(text, false, &encoded) != 0) return SMS_ERR_SEND;
  const std::vector<kzr_sms_cut>& parts = encoded.parts;
  const std::vector<uint8_t>& enc = encoded.bytes;
  uint8_t alphabet = encoded.alphabet;
  uint32_t slots = 0, free_slots = 0;
  // Room not known is no room.
  if (sms_check_capacity_info(g_sms_data.cfg_data.storage_type, &slots, &free_slots) != 0)
    return SMS_ERR_SEND_FULL;
  if (free_slots < parts.size() * static_cast<size_t>(count)) return SMS_ERR_SEND_FULL;
  uint16_t ref = get_the_value_of_sms_ref();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_sms_ref_tmp %d", ref);
  // The reference stays taken while the job's stored messages exist.
  kzr_sms_mark_sms_ref_used(ref);
  // The send thread compares this with the parts that went to tell when a recipient's message is
  // complete; 0 means a single part.
  uint8_t total = parts.size() > 1 ? static_cast<uint8_t>(parts.size()) : 0;
  // The message is listed with the time its stored copy reads back as.
  const uint32_t listed_time = sms_stored_time(time);
  kzr_sms_msg_node** tail = first;
  // All parts of one recipient stay together and in order. The send thread counts along the chain
  // and, after a part fails twice, steps over the rest of that recipient's parts, so another order
  // would make it skip the wrong ones.
  for (int r = 0; r < count; r++) {
    for (size_t p = 0; p < parts.size(); p++) {
      kzr_sms_msg_node* n = nullptr;
      if (sms_write_part(enc.data() + parts[p].offset, parts[p].length, numbers[r], alphabet, ref,
                         listed_time, total, total ? static_cast<uint8_t>(p + 1) : 0, &n) != 0) {
        sms_drop_parts(*first);
        *first = nullptr;
        // Given back only after the parts that carry it have been dropped.
        kzr_sms_release_sms_ref(ref);
        return SMS_ERR_SEND;
      }
      *tail = n;
      tail = &n->next;
    }
  }
  return 0;
}

// Returns once the job is queued, not once it is sent; the send thread posts the final outcome
// through sms_set_web_send_result. delete_id names a draft this message replaces, 0 for none.
int sms_send_sms(const char* const* numbers, int count, const char* text, uint32_t time,
                 uint32_t delete_id, bool* accepted) {
  if (accepted) *accepted = false;
  // This call locks the job's mutex itself, so it has to stay ahead of the lock below: std::mutex
  // is not recursive.
  if (sms_send_busy()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Still sending last sms!");
    sms_set_web_send_result(E_SMS_WEB_SEND_BUSY);
    return SMS_ERR_SENDING;
  }
  if (!numbers || !text || count <= 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid parameter,des_addr == NULL || content == NULL");
    return SMS_ERR_SEND;
  }
  for (int i = 0; i < count; i++) {
    if (!numbers[i] || std::strlen(numbers[i]) > kMaxNumberChars) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "number %d refused", i);
      return SMS_ERR_SEND;
    }
  }
  kzr_sms_msg_node* first = nullptr;
  int rc;
  {
    // Held through the storage writes, so a busy check from another request waits until this job
    // is queued or given up.
    std::lock_guard<std::mutex> hold(g_sms_job.mu);
    g_sms_job.status = E_SMS_SEND_REQ;
    rc = sms_pre_process_for_sending(numbers, count, text, time, &first);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sms_pre_process_for_sending func failed");
      sms_set_web_send_result(E_SMS_WEB_SEND_FAIL);
      // Without the return to idle, every later send would be refused as busy.
      g_sms_job.status = E_SMS_IDLE;
      return rc;
    }
    int64_t contact =
        kzr_add_send_msg_to_contact_list(g_sms_data.cfg_data.storage_type, first, numbers, count,
                                         delete_id ? delete_id : KZR_SMS_NO_MSG_ID);
    // A message that could not be listed is still sent. With 0 here the send thread marks it as
    // sent from its parts rather than by its conversation.
    g_sms_job.contact_id = contact > 0 ? static_cast<uint32_t>(contact) : 0;
    // The job owns the chain from here on; the send thread frees it when the job ends.
    g_sms_job.first = first;
    g_sms_job.cursor = first;
    // Set under the lock, so the send thread cannot post its outcome first and have it
    // overwritten.
    sms_set_web_send_result(E_SMS_WEB_SENDING);
    g_sms_job.cv.notify_all();
  }
  if (accepted) *accepted = true;
  return 0;
}

// Reads up to the first absent entry; entries beyond KZR_SMS_MAX_NUMBERS are not looked at. One
// refused entry fails the whole list, while no entries at all is a success with a count of 0 that
// callers must check.
int sms_read_numbers(cmd_data* req, const char* (&numbers)[KZR_SMS_MAX_NUMBERS], int* count) {
  for (*count = 0; *count < KZR_SMS_MAX_NUMBERS; ++*count) {
    int rc = kzr_web_elem_str(req, MODULE_SMS, SMS_PARAM_NUMBER, *count, &numbers[*count]);
    if (rc == KZR_WEB_ABSENT) break;
    if (rc != 0) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "phone number %d refused", *count);
      return -1;
    }
  }
  return 0;
}

namespace {

// The device's local time as a message time.
uint32_t device_time() {
  const time_t now = kzr_host_time();
  struct tm local = {};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // struct tm counts years from 1900 and months from 0: March 2024 is 124 and 2, and becomes 2024
  // and 3.
  const kzr_calendar_time t = {static_cast<uint16_t>(local.tm_year + 1900),
                               static_cast<uint16_t>(local.tm_mon + 1),
                               static_cast<uint16_t>(local.tm_mday),
                               static_cast<uint16_t>(local.tm_hour),
                               static_cast<uint16_t>(local.tm_min),
                               static_cast<uint16_t>(local.tm_sec),
                               0};
  return kzr_calendar_to_secs(&t);
}

}  // namespace

uint32_t sms_time_of_text(const char* text) {
  if (text == nullptr || *text == '\0') {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "no sms_time, the device's time taken");
    return device_time();
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", text);
  // The year first; a stored copy's stamp carries years 2000 to 2099.
  const int year = atoi(buf);
  const uint32_t time = kzr_date_text_to_secs(buf);
  // A text without a month, or a date the stored copy's stamp cannot carry, would list the
  // message at another date.
  if (year < 2000 || year > 2099 || time == 0 || sms_stored_time(time) != time) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sms_time unreadable, the device's time taken");
    return device_time();
  }
  return time;
}

namespace {

uint32_t request_time(cmd_data* req) {
  return sms_time_of_text(kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_SMS_TIME));
}

}  // namespace

int kzr_oem_sms_send_conversation(cmd_data* req, kzr_sms_module_data*) {
  const char* numbers[KZR_SMS_MAX_NUMBERS];
  int count = 0;
  if (sms_read_numbers(req, numbers, &count) != 0) {
    req->error_code = SMS_ERR_SEND;
    return 0;
  }
  const char* text = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_CONTENT);
  int32_t id = 0;
  if (!text) KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_content fail");
  if (text && kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get sms_id fail");
    // Clearing the text lets the one test below refuse a missing id together with a missing text.
    text = nullptr;
  }
  // The count is tested before numbers[0], which is unset when the list is empty.
  if (!text || count == 0 || !numbers[0][0]) {
    req->error_code = SMS_ERR_SEND;
    return 0;
  }
  // A positive id goes along as the draft to replace while the message is listed; 0 or less means
  // there is none.
  req->error_code = sms_send_sms(numbers, count, text, request_time(req),
                                 id > 0 ? static_cast<uint32_t>(id) : 0, nullptr);
  return 0;
}

int kzr_oem_sms_send_old_UI(cmd_data* req) {
  const char* action = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_ACTION_TYPE);
  // Each field is read only if the one before it was found, so a null text stands for any of the
  // three missing.
  const char* number = action ? kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_NUMBER) : nullptr;
  const char* text = number ? kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_CONTENT) : nullptr;
  int32_t id = 0;
  if (!text || kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_SMS_ID, &id) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get send parameters fail");
    req->error_code = 3;
    return 0;
  }
  if (!*number) {
    req->error_code = 3;
    return 0;
  }
  bool accepted = false;
  // Passes 0 as the draft to replace, because in this mode the draft is deleted below, once the
  // job has been accepted.
  int rc = sms_send_sms(&number, 1, text, request_time(req), 0, &accepted);
  // The draft goes only once its text is on its way.
  if (accepted && std::strcmp(action, "draft") == 0 &&
      sms_delete_contact_msg(static_cast<uint32_t>(id)) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sent draft %d kept", id);
  // A busy sender, a full storage and a refused number all come back as 1; code 3 is kept for
  // parameters.
  req->error_code = rc == 0 ? 0 : 1;
  return 0;
}

// Only modes 0 and 2 have a handler. Any other value is answered with -1 and nothing is sent.
int kzr_oem_sms_send(cmd_data* req, kzr_sms_module_data* ctx) {
  switch (g_sms_data.cfg_data.display_mode) {
    case 0:
      return kzr_oem_sms_send_old_UI(req);
    case 2:
      return kzr_oem_sms_send_conversation(req, ctx);
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid display_mode: %d", g_sms_data.cfg_data.display_mode);
      req->error_code = -1;
      return 0;
  }
}
