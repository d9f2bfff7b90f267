// The folder list and its paging (acts 20 and 21), and the helpers every SMS list shares: the
// page window and count, the time text and the UTF-8 copy that never splits a character.
#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "utils/time.h"

namespace {

// The backslash handling in preview spells out the positions 46 to 49 that follow from this value,
// so the two must change together.
constexpr size_t kPreviewMax = 48;

struct Folder {
  const char* key;
  uint32_t mask;
};
// Bit n of a mask takes tag_type n: 3 takes tags 0 and 1, 4 takes tag 2, 8 takes tag 3. No mask
// may be 0, because folder_mask returns 0 for a key it does not find.
constexpr Folder kFolders[] = {{"inbox", 3}, {"send", 4}, {"draft", 8}};
// Display mode 3's inbox also lists the delivery reports.
constexpr Folder kCombinedFolders[] = {{"inbox", 19}, {"send", 4}, {"draft", 8}};
// Page 0 in display mode 3 lists the first 100 records of the folder in one answer instead of one
// page.
constexpr int64_t kPageZeroMax = 100;

[[nodiscard]] bool in_mask(const kzr_sms_contact_msg* m, uint32_t mask) {
  // The bound comes first: shifting a 32-bit mask by 32 or more is undefined.
  return m->tag_type < 32 && ((mask >> m->tag_type) & 1);
}

// Reports carry the read state of their record as their tag: they belong to no folder.
[[nodiscard]] bool in_folder(const kzr_sms_contact_msg* m, uint32_t mask) {
  return !sms_is_report(*m) && in_mask(m, mask);
}

// The folder a request's "key" names; 0 (error 3 set) when it names none.
uint32_t folder_mask(cmd_data* req) {
  const char* key = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_KEY);
  if (!key) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get key fail");
    req->error_code = 3;
    return 0;
  }
  for (const Folder& f : kFolders) {
    if (std::strcmp(key, f.key) == 0) return f.mask;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "operate key error!");
  req->error_code = 3;
  return 0;
}

// The storage a request's "location" names, else the configured one.
[[nodiscard]] int32_t storage_of(cmd_data* req) {
  int32_t location = -1;
  // A location that cannot be read stands for no storage: nothing is found there.
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_LOCATION, &location) == KZR_WEB_BAD) return -1;
  // Any number but 0 and 1 falls back to the configured storage, and so does the -1 left when the
  // read sets nothing.
  return location == 0 || location == 1 ? location : g_sms_data.cfg_data.storage_type;
}

// The first 48 bytes of the record's first non-empty part, a backslash pair kept whole, and
// "..." when the text is longer.
std::string preview(const kzr_sms_contact_msg& m) {
  const char* text = nullptr;
  for (const auto& part : m.content) {
    if (part[0]) {
      text = part;
      break;
    }
  }
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "unexcepted error!!!!!");
    return "";
  }
  size_t len = strnlen(text, KZR_SMS_CONTENT_SIZE);
  size_t cut = len < kPreviewMax ? len : kPreviewMax;
  // The last byte of the cut is a backslash, which may open a pair. Followed by another character,
  // as in \n at 47 and 48, it takes that character along (49 bytes); at the end of the text there
  // is nothing to add.
  if (cut == kPreviewMax && text[47] == '\\') {
    if (len <= 48 || text[48] != '\\') {
      cut = len > 48 ? 49 : 48;
    } else {
      // A run of backslashes ending at 48: pairs stay together.
      int run = 2;
      // The run starts at 2 for the backslashes at 47 and 48 and grows backwards. With 46 to 48
      // the run is 3: 46 and 47 pair up and the cut stays 48. With only 47 and 48 it is 2: the
      // pair straddles the cut, so both are left out at 47.
      for (int i = 46; i >= 0 && run < 49 && text[i] == '\\'; i--) run++;
      cut = run % 2 ? 48 : 47;
    }
  }
  char buf[64] = {};
  // The copy may stop short of the cut: a three-byte character starting at 47 does not fit in 48
  // bytes and is dropped whole. At most 49 bytes go into the zeroed buffer, which leaves the text
  // terminated.
  kzr_sms_utf8_copy(buf, text, static_cast<int>(cut));
  std::string out(buf);
  if (len > kPreviewMax) out += "...";
  return out;
}

}  // namespace

// Counts the leading one bits of the byte: 0xE4 gives 3 and 0xC3 gives 2, but plain ASCII gives 0
// and a continuation byte 1, so a caller has to take 0 as one byte.
int kzr_sms_utf8_char_len(uint8_t first) {
  int n = 0;
  while (n < 8 && (first & (0x80 >> n))) n++;
  return n;
}

// Copies whole characters while they fit in n bytes and returns the bytes written. It writes no
// terminator: dst must be zeroed beforehand and have room for one byte more than n.
int kzr_sms_utf8_copy(char* dst, const char* src, int n) {
  int at = 0;
  // Never past the text's end: a bad first byte copies only what is there.
  while (n > 0 && src[at]) {
    int k = kzr_sms_utf8_char_len(static_cast<uint8_t>(src[at]));
    if (k == 0) k = 1;
    if (k > n) break;
    int i = 0;
    for (; i < k && src[at + i]; i++) dst[at + i] = src[at + i];
    at += i;
    n -= k;
    // The text ended inside a character; stepping on would read past its terminator.
    if (i < k) break;
  }
  return at;
}

// Rounds up: 21 items at 10 a page make 3 pages. No items make 0 pages.
int kzr_sms_page_count(int count, int per_page) {
  if (count <= 0 || per_page <= 0) return 0;
  return count / per_page + (count % per_page > 0 ? 1 : 0);
}

// Both ends are inclusive indexes from 0: 25 items at 10 a page give 20 to 24 for page 3, and page
// 4 is refused. On -1, begin and end are left as they were.
int get_page_begin_and_end(int total, int per_page, int page, int* begin, int* end) {
  if (total <= 0 || page < 0 || page > kzr_sms_page_count(total, per_page)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No items!");
    return -1;
  }
  // Page 0 stands for the whole list.
  if (page == 0) {
    *begin = 0;
    *end = total - 1;
    return 0;
  }
  *begin = per_page * (page - 1);
  *end = per_page * page - 1 < total - 1 ? per_page * page - 1 : total - 1;
  return 0;
}

std::string sms_time_text(uint32_t secs) {
  char buf[32] = {};
  kzr_sms_time_text(g_sms_data.cfg_data.time_format, buf, secs);
  return buf;
}

std::string sms_joined_text(const kzr_sms_contact_msg& m) {
  std::vector<char> joined(KZR_SMS_JOIN_SIZE, 0), out(KZR_SMS_JOIN_SIZE, 0);
  if (kzr_get_sms_content(&m, joined.data()) != 0) return "";
  // At most KZR_SMS_JOIN_SIZE - 1 bytes are copied into a zeroed buffer, so the result is
  // terminated; a character broken off at the end of the joined text by that limit is left out.
  kzr_sms_utf8_copy(out.data(), joined.data(),
                    static_cast<int>(strnlen(joined.data(), KZR_SMS_JOIN_SIZE - 1)));
  return out.data();
}

void kzr_sms_time_text(int time_format, char* out, uint32_t secs) {
  if (time_format == 1) {
    kzr_secs_to_date_text_dmy(out, secs);
  } else if (time_format == 2) {
    kzr_secs_to_date_text_12h(out, secs);
  } else {
    kzr_secs_to_date_text_ymd(out, secs);
  }
}

// Failures are reported through error_code only; the return value is 0 on every path.
int kzr_oem_sms_get_list_old_UI(cmd_data* req) {
  int32_t storage = storage_of(req);
  uint32_t mask = folder_mask(req);
  if (!mask) return 0;
  int32_t page = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_PAGE_NUM, &page) != 0) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get pageNum fail");
    req->error_code = 3;
    return 0;
  }
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(storage);
  // Held to the end of the function, so the total and the entries come from the same state of the
  // list.
  SmsMsgListLock lock;
  int total = 0;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    // A record sent to three numbers counts three times, as the list below gives one entry per
    // number.
    if (in_folder(m, mask)) total += m->number_cnt;
  }
  // Half-open range over entries, in 64 bits so that a huge page number cannot overflow. Page 1
  // starts at 0.
  int64_t read_begin = (static_cast<int64_t>(page) - 1) * KZR_SMS_PAGE_SIZE;
  int64_t read_end =
      read_begin + KZR_SMS_PAGE_SIZE < total ? read_begin + KZR_SMS_PAGE_SIZE : total;
  // Only a page that starts beyond the total fails. One that starts exactly at the total, such as
  // page 1 of an empty folder, gets an empty list.
  if (read_end < read_begin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "page error!");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  json_object* list = json_object_new_array();
  if (!list) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create sms_list_array fail!");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  int64_t index = -1;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    if (!in_folder(m, mask) || m->number_cnt == 0) continue;
    for (int n = 0; n < m->number_cnt && n < KZR_SMS_MAX_NUMBERS; n++) {
      // Counts entries, not records, so a page may begin or end between two numbers of one
      // message.
      index++;
      if (index < read_begin || index >= read_end) continue;
      char when[32] = {};
      kzr_sms_time_text(g_sms_data.cfg_data.time_format, when, m->time);
      json_object* entry = json_object_new_object();
      // Ids are unsigned 32-bit values; a 64-bit integer keeps the large ones from turning
      // negative.
      json_object_object_add(entry, "sms_id", json_object_new_int64(m->msg_id[0]));
      json_object_object_add(entry, "sms_tag", json_object_new_int64(m->tag_type));
      json_object_object_add(entry, "sms_time", json_object_new_string(when));
      json_object_object_add(entry, "sms_timezone", json_object_new_int(m->timezone));
      json_object_object_add(entry, "sms_number", json_object_new_string(m->number[n]));
      json_object_object_add(entry, "sms_content", json_object_new_string(preview(*m).c_str()));
      json_object_array_add(list, entry);
    }
  }
  req->error_code = 0;
  kzr_oem_add_param_to_resp_object(req, MODULE_SMS, SMS_PARAM_LIST, list);
  // The count is that of the whole folder, not of this page.
  sms_answer_int(req, SMS_PARAM_COUNT, total);
  return 0;
}

// The device store's folder in display mode 3: one entry per record, its numbers as a list and its
// whole text.
int kzr_oem_sms_get_list_combine_contact_by_content(cmd_data* req) {
  sms_get_default_list_head();  // makes the root when missing
  // The request's location is not looked at in this mode.
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV);
  const char* key = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_KEY);
  int32_t page = 0;
  if (!key) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get key fail");
    req->error_code = 3;
    return 0;
  }
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_PAGE, &page) != 0) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_ERROR, "get pageNum fail");
    req->error_code = 3;
    return 0;
  }
  uint32_t mask = 0;
  // Inbox mask 19 is 16 + 2 + 1, that is tags 0, 1 and 4. The records are tested with in_mask
  // rather than in_folder, which would drop the reports.
  for (const Folder& f : kCombinedFolders) {
    if (std::strcmp(key, f.key) == 0) mask = f.mask;
  }
  if (!mask) {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "operate key error!");
    req->error_code = 3;
    return 0;
  }
  SmsMsgListLock lock;
  int total = 0;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    // Counts records here, not numbers: an entry carries all numbers of its record.
    if (in_mask(m, mask)) total++;
  }
  int64_t begin = page == 0 ? 0 : (static_cast<int64_t>(page) - 1) * KZR_SMS_PAGE_SIZE;
  // For page 0 the end is a fixed limit that may lie beyond the total; the walk then stops where
  // the chain does.
  int64_t end = page == 0 ? kPageZeroMax : std::min<int64_t>(begin + KZR_SMS_PAGE_SIZE, total);
  if (end < begin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "page error!");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  json_object* list = json_object_new_array();
  if (!list) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create sms_list_array fail!");
    req->error_code = SMS_ERR_GET_CONTENT_LIST;
    return 0;
  }
  int64_t index = -1;
  for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
       m = m->base_time_next) {
    if (!in_mask(m, mask)) continue;
    if (++index < begin) continue;
    if (index >= end) break;
    bool empty = true;
    for (const auto& part : m->content) empty = empty && !part[0];
    // Only logged: a record without text is still listed.
    if (empty) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "unexcepted error!!!!!");
    const std::string text = sms_joined_text(*m);
    json_object* numbers = json_object_new_array();
    for (int n = 0; n < m->number_cnt && n < KZR_SMS_MAX_NUMBERS; n++)
      json_object_array_add(numbers, json_object_new_string(m->number[n]));
    json_object* entry = json_object_new_object();
    json_object_object_add(entry, "PhoneNumber", numbers);
    json_object_object_add(entry, "SMSType", json_object_new_int(sms_type_of(*m)));
    json_object_object_add(entry, "SMSContent", json_object_new_string(text.c_str()));
    json_object_object_add(entry, "SMSId", json_object_new_int64(m->msg_id[0]));
    json_object_object_add(entry, "SMSTime",
                           json_object_new_string(sms_time_text(m->time).c_str()));
    json_object_object_add(entry, "SMSTimezone", json_object_new_int(m->timezone));
    json_object_array_add(list, entry);
  }
  req->error_code = 0;
  kzr_oem_add_param_to_resp_object(req, MODULE_SMS, SMS_PARAM_LIST, list);
  sms_answer_int(req, SMS_PARAM_PAGE, page);
  // An empty folder gives 0 pages here, while kzr_oem_sms_get_page_info answers 1.
  sms_answer_int(req, SMS_PARAM_TOTAL_PAGES, kzr_sms_page_count(total, KZR_SMS_PAGE_SIZE));
  return 0;
}

int kzr_oem_sms_get_list(cmd_data* req, kzr_sms_module_data*) {
  switch (g_sms_data.cfg_data.display_mode) {
    case 0:
      return kzr_oem_sms_get_list_old_UI(req);
    case 2:
      return kzr_oem_sms_get_list_orvelle(req);
    case 3:
      return kzr_oem_sms_get_list_combine_contact_by_content(req);
    default:
      break;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid display_mode: %d", g_sms_data.cfg_data.display_mode);
  req->error_code = -1;
  return 0;
}

// Counts one entry per number, as kzr_oem_sms_get_list_old_UI does, so the pages given here match
// the ones that list serves.
int kzr_oem_sms_get_page_info(cmd_data* req, kzr_sms_module_data*) {
  int32_t storage = storage_of(req);
  uint32_t mask = folder_mask(req);
  if (!mask) return 0;
  kzr_sms_get_contact_list_head();  // loads the lists when they are not yet
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(storage);
  int count = 0;
  {
    SmsMsgListLock lock;
    for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
         m = m->base_time_next) {
      if (in_folder(m, mask)) count += m->number_cnt;
    }
  }
  req->error_code = 0;
  sms_answer_int(req, SMS_PARAM_TOTAL_PAGES,
                 count == 0 ? 1 : kzr_sms_page_count(count, KZR_SMS_PAGE_SIZE));
  // This parameter carries the number of entries in the folder, not a page number.
  sms_answer_int(req, SMS_PARAM_PAGE, count);
  return 0;
}
