#include "sms_store_doubles.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kzr_sms_list_internal.h"

kzr_sms_store_cfg g_test_store_cfg = {};
std::atomic<int> g_test_report_enabled{0};
std::atomic<int> g_test_list_init_calls{0};

kzr_sms_store_cfg kzr_sms_get_store_cfg() { return g_test_store_cfg; }

int kzr_sms_storage_report_enabled() { return g_test_report_enabled.load(); }

std::function<void()> g_test_during_delete;

namespace {

std::mutex deleted_lock;
std::vector<uint32_t> deleted_ids;

bool is_unread(uint32_t tag) { return tag == 1 || tag == 5; }

// Takes one message out of its conversation as the SMS service's delete does.
int remove_test_msg(uint32_t msg_id) {
  kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
  if (half == nullptr) return -1;
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    for (kzr_sms_contact_msg** link = &c->msg_list; *link != nullptr; link = &(*link)->next) {
      kzr_sms_contact_msg* m = *link;
      if (m->msg_id[0] != msg_id) continue;
      *link = m->next;
      del_msg_from_base_time_list(msg_id);
      c->all_msg_cnt--;
      half->total_msg_cnt--;
      if (is_unread(m->tag_type)) {
        c->unread_msg_cnt--;
        half->unread_msg_cnt--;
      }
      if (c->draft_msg_id == msg_id) c->draft_msg_id = 0;
      free(m);
      if (c->all_msg_cnt == 0) remove_test_contact(half, c->contact_id);
      return 0;
    }
  }
  return -1;
}

}  // namespace

std::vector<uint32_t> test_deleted_ids() {
  std::lock_guard<std::mutex> hold(deleted_lock);
  return deleted_ids;
}

int sms_delete_contact_msg(uint32_t msg_id) {
  {
    std::lock_guard<std::mutex> hold(deleted_lock);
    deleted_ids.push_back(msg_id);
  }
  if (g_test_during_delete) g_test_during_delete();
  SmsMsgListLock lock;
  return remove_test_msg(msg_id);
}

void remove_test_contact(kzr_sms_contact_list_info* half, uint32_t contact_id) {
  for (kzr_sms_contact** link = &half->contact_list; *link != nullptr; link = &(*link)->next) {
    kzr_sms_contact* c = *link;
    if (c->contact_id != contact_id) continue;
    *link = c->next;
    while (c->msg_list != nullptr) {
      kzr_sms_contact_msg* m = c->msg_list;
      c->msg_list = m->next;
      del_msg_from_base_time_list(m->msg_id[0]);
      half->total_msg_cnt--;
      if (is_unread(m->tag_type)) half->unread_msg_cnt--;
      free(m);
    }
    half->contact_num--;
    free(c);
    return;
  }
}

kzr_sms_msg_node* make_test_node(const TestPart& part) {
  kzr_sms_msg_node* node = nullptr;
  kzr_sms_alloc_msg_node(&node);
  kzr_sms_msg_record& r = node->node;
  r.tag_type = part.tag;
  r.sms_ref = part.ref;
  r.sms_total = part.total;
  r.index = part.index;
  r.time = part.time;
  strncpy(r.number, part.number, KZR_SMS_NUMBER_SIZE - 1);
  strncpy(r.content, part.text, KZR_SMS_CONTENT_SIZE - 1);
  r.msg_id = part.id;
  return node;
}

std::vector<uint32_t> list_ids(int list) {
  std::vector<uint32_t> ids;
  SmsMsgListLock lock;
  for (kzr_sms_msg_node* n = *kzr_sms_get_msg_list_head(list); n != nullptr; n = n->next) {
    ids.push_back(n->node.msg_id);
  }
  return ids;
}

int sms_list_init() {
  g_test_list_init_calls++;
  return 0;
}

namespace {

std::mutex log_lock;
std::vector<std::string> log_lines;

void capture(int, const char*, int, const char* text) {
  std::lock_guard<std::mutex> hold(log_lock);
  log_lines.emplace_back(text);
}

}  // namespace

StoreLog::StoreLog() {
  std::lock_guard<std::mutex> hold(log_lock);
  log_lines.clear();
  kzr_sms_list_log_hook = capture;
}

StoreLog::~StoreLog() { kzr_sms_list_log_hook = nullptr; }

int StoreLog::count(const std::string& part) const {
  std::lock_guard<std::mutex> hold(log_lock);
  int n = 0;
  for (const auto& line : log_lines) n += line.find(part) != std::string::npos;
  return n;
}

std::vector<std::string> StoreLog::lines() const {
  std::lock_guard<std::mutex> hold(log_lock);
  return log_lines;
}

void reset_store() {
  kzr_free_contact_list(2);
  kzr_sms_free_all_msg_lists();
  for (int ref = 1; ref < 255; ref++) kzr_sms_release_sms_ref(ref);
  kzr_sms_id_counter = 256;
  kzr_sms_contact_id_counter = 1;
  kzr_sms_set_list_inited(0);
  kzr_sms_set_report_list_inited(0);
  g_test_store_cfg = {};
  g_test_report_enabled = 0;
  g_test_list_init_calls = 0;
  g_test_during_delete = nullptr;
  kzr_sms_list_calloc = calloc;
  std::lock_guard<std::mutex> hold(deleted_lock);
  deleted_ids.clear();
}

kzr_sms_contact* add_test_contact(kzr_sms_contact_list_info* half, uint32_t contact_id,
                                  const char* number) {
  auto* c = static_cast<kzr_sms_contact*>(calloc(1, sizeof(kzr_sms_contact)));
  c->contact_id = contact_id;
  c->number_cnt = 1;
  strncpy(c->number[0], number, KZR_SMS_NUMBER_SIZE - 1);
  kzr_sms_contact** link = &half->contact_list;
  while (*link != nullptr) link = &(*link)->next;
  *link = c;
  half->contact_num++;
  return c;
}

kzr_sms_contact_msg* add_test_msg(kzr_sms_contact_list_info* half, kzr_sms_contact* contact,
                                  uint32_t tag, std::vector<uint32_t> ids, uint8_t number_cnt) {
  auto* m = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
  m->tag_type = tag;
  m->number_cnt = number_cnt;
  for (uint32_t id : ids) m->msg_id[m->msg_id_cnt++] = id;
  kzr_sms_contact_msg** link = &contact->msg_list;
  while (*link != nullptr) link = &(*link)->next;
  *link = m;
  link = &half->base_time_list;
  while (*link != nullptr) link = &(*link)->base_time_next;
  *link = m;
  contact->all_msg_cnt++;
  half->total_msg_cnt++;
  return m;
}
