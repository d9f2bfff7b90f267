// Automatic redirection: received messages wait in a pending list until whole, and each
// KZR_SMS_AUTO_REDIRECT_IND hands the first whole one to the send machine for the configured
// number; act 14 switches it and sends the notice text to a new number.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_send_internal.h"

namespace {

// One message waiting to be forwarded. Parts are joined only when they come from the same sender
// with the same reference and part count: two senders may well pick the same reference.
struct sms_direct_node {
  uint8_t all_received;
  int32_t sms_ref;
  int32_t sms_total;
  uint32_t sms_time;
  char number[KZR_SMS_NUMBER_SIZE];
  int64_t filed_at;                        // monotonic ms, for the age of incomplete entries
  char* content_cache[KZR_SMS_MAX_PARTS];  // slot k-1 holds part k
  sms_direct_node* next;
};

// Taken before sms_wait_mutex: the forward hands its message to the send machine under it.
std::mutex sms_direct_list_mutex;
sms_direct_node* webs_sms_direct_list_head;

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void free_entry(sms_direct_node* e) {
  for (char* text : e->content_cache) free(text);
  free(e);
}

[[nodiscard]] bool is_whole(const sms_direct_node* e) {
  int slots = e->sms_total > 1 ? e->sms_total : 1;
  for (int k = 0; k < slots; k++)
    if (!e->content_cache[k]) return false;
  return true;
}

char* copy_text(const kzr_sms_msg_record& r) {
  size_t len = r.content_len < KZR_SMS_CONTENT_SIZE - 1 ? r.content_len : KZR_SMS_CONTENT_SIZE - 1;
  auto* text = static_cast<char*>(calloc(len + 1, 1));
  if (text) std::memcpy(text, r.content, len);
  return text;
}

// Unlinks and frees the entry; the caller holds the mutex.
// Entries are only ever taken from the list itself: one not found is logged.
void unlink_entry(sms_direct_node* entry) {
  if (!entry || !webs_sms_direct_list_head) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Null pointer");
    return;
  }
  for (sms_direct_node** link = &webs_sms_direct_list_head; *link; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      free_entry(entry);
      return;
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Can't find del_node in list, 0x%x",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)));
}

// Incomplete entries whose missing parts have not come within the age never will: they go.
// Then, when the list is at its bound, the oldest incomplete entry makes room; a list full of
// whole messages (forwards blocked for long) takes nothing more. The caller holds the mutex.
[[nodiscard]] bool make_room() {
  int64_t now = now_ms();
  int64_t age = int64_t{g_sms_data.cfg_data.redirect_part_age} * 1000;
  int count = 0;
  sms_direct_node* oldest_incomplete = nullptr;
  for (sms_direct_node** link = &webs_sms_direct_list_head; *link;) {
    sms_direct_node* e = *link;
    if (!e->all_received && now - e->filed_at >= age) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect: incomplete message dropped after %llds",
                  static_cast<long long>((now - e->filed_at) / 1000));
      *link = e->next;
      free_entry(e);
      continue;
    }
    if (!e->all_received && !oldest_incomplete) oldest_incomplete = e;
    count++;
    link = &e->next;
  }
  if (count < g_sms_data.cfg_data.redirect_list_max) return true;
  if (!oldest_incomplete) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect: %d messages pending, none taken", count);
    return false;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect: list full, oldest incomplete message dropped");
  unlink_entry(oldest_incomplete);
  return true;
}

sms_direct_node* find_part_entry(const kzr_sms_msg_record& r) {
  for (sms_direct_node* e = webs_sms_direct_list_head; e; e = e->next) {
    if (!e->all_received && e->sms_total == r.sms_total && e->sms_ref == r.sms_ref &&
        std::strcmp(e->number, r.number) == 0)
      return e;
  }
  return nullptr;
}

// Refuses a number the forwards could not go to: at most 19 characters, digits after an
// optional "+". Empty is allowed: redirection then forwards nothing.
[[nodiscard]] bool redirect_number_ok(const char* number) {
  size_t len = std::strlen(number);
  if (len >= KZR_SMS_REDIRECT_NUMBER_SIZE) return false;
  const char* p = number[0] == '+' ? number + 1 : number;
  if (*number == '+' && !*p) return false;
  for (; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

int sms_add_new_to_auto_redirect_list(const kzr_sms_msg_node* msg) {
  if (!msg) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Null pointer");
    return -1;
  }
  const kzr_sms_msg_record& r = msg->node;
  bool part = r.sms_total > 1;
  if (r.index > KZR_SMS_MAX_PARTS || (part && (r.index == 0 || r.index > r.sms_total))) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid new_sms_index:%d", r.index);
    return -1;
  }
  std::lock_guard<std::mutex> hold(sms_direct_list_mutex);
  int slot = part ? r.index - 1 : 0;
  if (part) {
    if (sms_direct_node* e = find_part_entry(r)) {
      if (e->content_cache[slot]) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                    "abnormal long sms, new_sms_index:%d, content_cache_ptr:0x%x", r.index,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(e->content_cache[slot])));
        return -1;
      }
      if (!(e->content_cache[slot] = copy_text(r))) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC pointer_node fail");
        return -1;
      }
      if (is_whole(e)) {
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "all long sms has been received!");
        e->all_received = 1;
      }
      return 0;
    }
  }
  if (!make_room()) return -1;
  auto* e = static_cast<sms_direct_node*>(calloc(1, sizeof(sms_direct_node)));
  char* text = e ? copy_text(r) : nullptr;
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC pointer_node fail");
    free(e);
    return -1;
  }
  e->sms_total = r.sms_total;
  e->sms_time = r.time;
  e->sms_ref = part ? r.sms_ref : 0;
  std::snprintf(e->number, sizeof e->number, "%s", r.number);
  e->filed_at = now_ms();
  e->content_cache[slot] = text;
  e->all_received = is_whole(e) ? 1 : 0;
  sms_direct_node** tail = &webs_sms_direct_list_head;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return 0;
}

int kzr_sms_redirect_pending_count() {
  std::lock_guard<std::mutex> hold(sms_direct_list_mutex);
  int n = 0;
  for (sms_direct_node* e = webs_sms_direct_list_head; e; e = e->next) n++;
  return n;
}

void kzr_sms_redirect_list_clear() {
  std::lock_guard<std::mutex> hold(sms_direct_list_mutex);
  while (webs_sms_direct_list_head) unlink_entry(webs_sms_direct_list_head);
}

int kzr_oem_sms_auto_redirect_ind_handler(ind_data* ind, kzr_sms_module_data*) {
  if (!ind) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "NULL pointer");
    return -1;
  }
  std::lock_guard<std::mutex> hold(sms_direct_list_mutex);
  sms_direct_node* e = webs_sms_direct_list_head;
  while (e && !e->all_received) e = e->next;
  if (!e) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "sms_node == NULL");
    return -1;
  }
  char number[KZR_SMS_REDIRECT_NUMBER_SIZE];
  std::snprintf(number, sizeof number, "%s", g_sms_data.cfg_data.redirect_number);
  if (!number[0]) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect: no number");
    return -1;
  }
  std::string text;
  int slots = e->sms_total > 1 ? e->sms_total : 1;
  for (int k = 0; k < slots; k++) text += e->content_cache[k];
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "content_len:%zu", text.size());
  const char* numbers[] = {number};
  if (sms_send_sms(numbers, 1, text.c_str(), e->sms_time, 0, nullptr) != 0) {
    // The entry keeps its place; the end of the running job or the next delete tries again.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "auto redirect failed, re-indicate");
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "redirect: sms redirect success");
  if (g_sms_data.cfg_data.redirect_ind_enable) kzr_sms_set_redirecting(1);
  unlink_entry(e);
  return 0;
}

namespace {

// The redirection as it was before a change the database could not keep, in memory and, when
// the flag's column was already written, in the database.
void put_back_redirect(int32_t flag, const char* number, bool flag_stored) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect setting not saved");
  kzr_sms_cfg_data& cfg = g_sms_data.cfg_data;
  cfg.redirect_enable = flag;
  std::snprintf(cfg.redirect_number, sizeof cfg.redirect_number, "%s", number);
  if (flag_stored && kzr_sms_update_db_column(SMS_CFG_REDIRECT_ENABLE) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect flag not put back");
}

}  // namespace

int kzr_set_sms_redirect_setting(cmd_data* req, kzr_sms_module_data*) {
  req->error_code = SMS_ERR_SET_SETTINGS;
  int32_t flag = 0;
  if (kzr_web_req_int(req, MODULE_SMS, SMS_PARAM_REDIRECT_FLAG, &flag) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get E_SMS_REDIRECT_STATE fail");
    return 0;
  }
  const char* number = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_REDIRECT_NUMBER);
  if (!number) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get E_SMS_REDIRECT_NUM fail");
    return 0;
  }
  if ((flag != 0 && flag != 1) || !redirect_number_ok(number)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect setting refused, flag %d", flag);
    return 0;
  }
  kzr_sms_cfg_data& cfg = g_sms_data.cfg_data;
  // The notice goes to a number that is new to an active redirection, once it is kept.
  const bool notice =
      flag == 1 && (cfg.redirect_enable == 0 || std::strcmp(number, cfg.redirect_number));
  const int32_t old_flag = cfg.redirect_enable;
  char old_number[sizeof cfg.redirect_number];
  std::snprintf(old_number, sizeof old_number, "%s", cfg.redirect_number);
  cfg.redirect_enable = flag;
  std::snprintf(cfg.redirect_number, sizeof cfg.redirect_number, "%s", number);
  if (kzr_sms_update_db_column(SMS_CFG_REDIRECT_ENABLE) != 0) {
    put_back_redirect(old_flag, old_number, false);
    return 0;
  }
  if (kzr_sms_update_db_column(SMS_CFG_REDIRECT_NUMBER) != 0) {
    put_back_redirect(old_flag, old_number, true);
    return 0;
  }
  req->error_code = 0;
  if (cfg.redirect_send_sms != 1) return 0;
  const char* time = kzr_web_req_text(req, MODULE_SMS, SMS_PARAM_SMS_TIME);
  if (!time) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get E_SMS_TIME fail");
  } else if (notice) {
    const char* numbers[] = {number};
    if (sms_send_sms(numbers, 1, cfg.redirect_sms_content, sms_time_of_text(time), 0, nullptr) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "redirect notice not sent");
  }
  return 0;
}
