/*
 * Replaces the services that the message store calls and gives the tests their builders and
 * checks. Settings, deletions, unread and memory changes and loader calls go through globals that
 * a test sets beforehand or reads afterwards. A deletion is recorded and then really carried out
 * on the conversations, so the store sees the same calls coming back as in service. deleted_lock
 * guards the recorded ids and the info data, log_lock the captured log lines. Since all of this
 * state is global, reset_store has to run between tests.
 */
#include "sms_store_doubles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "kzr_sms_list_internal.h"

kzr_sms_store_cfg g_test_store_cfg = {};
std::atomic<int> g_test_report_enabled{0};
std::atomic<int> g_test_list_init_calls{0};

// Returns a copy, so a test can change the settings between two calls and the next call sees them.
kzr_sms_store_cfg kzr_sms_get_store_cfg() { return g_test_store_cfg; }

int kzr_sms_storage_report_enabled() { return g_test_report_enabled.load(); }

// Runs in the middle of a deletion, which lets a test change the store between the request and the
// removal.
std::function<void()> g_test_during_delete;

namespace {

// Guards g_test_info as well as the ids, as both can be touched from the thread that runs the
// store.
std::mutex deleted_lock;
std::vector<uint32_t> deleted_ids;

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
  // No lock of this file is held here, so the hook may itself read test_deleted_ids or use the
  // store.
  if (g_test_during_delete) g_test_during_delete();
  // As the SMS service does: find the conversation holding the message, then remove it there.
  uint32_t contact_id = 0;
  {
    // Only the contact id leaves this block. A pointer to the conversation would be good just as
    // long as the lock is held.
    SmsMsgListLock lock;
    kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
    // The half is null when there is no root. 0 means not found, which works because conversation
    // ids skip it; a found id also ends the loop.
    for (kzr_sms_contact* c = half ? half->contact_list : nullptr; c && !contact_id; c = c->next) {
      for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
        // A message is known by its first id, so asking for a later part finds nothing and the
        // function returns -1.
        if (m->msg_id[0] == msg_id) contact_id = c->contact_id;
      }
    }
  }
  if (contact_id == 0) return -1;
  return kzr_delete_contact_list_msg(contact_id, msg_id);
}

kzr_sms_info_ind_data g_test_info = {};
std::atomic<int> g_test_info_changes{0};

kzr_sms_info_ind_data test_info() {
  std::lock_guard<std::mutex> hold(deleted_lock);
  return g_test_info;
}

// A negative mem_full leaves that flag as it is, so a caller can change the unread count alone.
void kzr_sms_info_change(int32_t unread_delta, int mem_full, bool always) {
  std::lock_guard<std::mutex> hold(deleted_lock);
  const kzr_sms_info_ind_data before = g_test_info;
  // The sum is made in 64 bits so that it cannot overflow before it is checked. It stops at 0: 2
  // unread with a delta of -5 gives 0.
  const int64_t count = int64_t{g_test_info.unread_count} + unread_delta;
  g_test_info.unread_count = count < 0 ? 0 : static_cast<int32_t>(count);
  if (mem_full >= 0) g_test_info.sms_mem_full = static_cast<uint8_t>(mem_full);
  // A call that changes nothing is not counted unless the caller asks for it with always.
  if (always || memcmp(&before, &g_test_info, sizeof before) != 0) g_test_info_changes++;
}

// Sets the starting values without counting a change.
void set_test_info(kzr_sms_info_ind_data data) {
  std::lock_guard<std::mutex> hold(deleted_lock);
  g_test_info = data;
}

int kzr_wirte_node_to_reportfile(const kzr_sms_msg_record* r, FILE* fp) {
  fprintf(fp,
          "{\nreport_id:%d\nreport_type:%d\nnumber:%s\ntimestamp:%d\nreport_time:%d\n"
          "read_or_not:%d\ncontent:%s\nmsg_id:%u\n}\n",
          r->report_id, r->report_type, r->number, static_cast<int>(r->time),
          static_cast<int>(r->report_time), static_cast<int>(r->tag_type), r->content, r->msg_id);
  return 0;
}

// The fields not set here, in_use among them, stay as kzr_sms_alloc_msg_node left them. The caller
// hands the node on to a message list.
kzr_sms_msg_node* make_test_node(const TestPart& part) {
  kzr_sms_msg_node* node = nullptr;
  if (kzr_sms_alloc_msg_node(&node) != 0) abort();  // no node: nothing to test with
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

const char* store_order_name(StoreOrder order) {
  switch (order) {
    case StoreOrder::kOldestFirst:
      return "oldest_first";
    case StoreOrder::kNewestFirst:
      return "newest_first";
    case StoreOrder::kShuffled:
      return "shuffled";
    case StoreOrder::kReusedSlots:
      return "reused_slots";
  }
  return "?";
}

// Expects the parts oldest first, and returns them in the order of the slots they would be read
// from.
std::vector<TestPart> in_store_order(std::vector<TestPart> parts, StoreOrder order, uint32_t seed) {
  switch (order) {
    case StoreOrder::kOldestFirst:
      return parts;
    case StoreOrder::kNewestFirst:
      std::reverse(parts.begin(), parts.end());
      return parts;
    case StoreOrder::kShuffled: {
      // The same seed gives the same order again, so a failing run can be repeated.
      std::mt19937 rng(seed);
      std::shuffle(parts.begin(), parts.end(), rng);
      return parts;
    }
    case StoreOrder::kReusedSlots: {
      // Deleting every third part freed its slot; the newest parts, written later, took them.
      const size_t newest = parts.size() - parts.size() / 3;
      // With nine parts, newest is 6: slots 2, 5 and 8 take parts 6, 7 and 8 and the others take 0
      // to 5 in turn. The result is 0, 1, 6, 2, 3, 7, 4, 5, 8, with each part used once.
      std::vector<TestPart> slots;
      size_t old_part = 0;
      size_t new_part = newest;
      for (size_t slot = 0; slot < parts.size(); slot++) {
        const bool reused = slot % 3 == 2 && new_part < parts.size();
        slots.push_back(reused || old_part == newest ? parts[new_part++] : parts[old_part++]);
      }
      return slots;
    }
  }
  return parts;
}

std::vector<uint32_t> list_ids(int list) {
  std::vector<uint32_t> ids;
  SmsMsgListLock lock;
  for (kzr_sms_msg_node* n = *kzr_sms_get_msg_list_head(list); n != nullptr; n = n->next) {
    ids.push_back(n->node.msg_id);
  }
  return ids;
}

// Builds no root, so a test can tell that the loader was called from the counter alone.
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

// Starts with an empty log, so lines from an earlier StoreLog are not counted. There is one hook
// and one list of lines, so a test keeps one StoreLog at a time.
StoreLog::StoreLog() {
  std::lock_guard<std::mutex> hold(log_lock);
  log_lines.clear();
  kzr_sms_list_log_hook = capture;
}

StoreLog::~StoreLog() { kzr_sms_list_log_hook = nullptr; }

// Counts the lines that contain the text; a line with the text twice counts once.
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
  // Covers references 1 to 254, leaving out 0 and the 255 that drafts share.
  for (int ref = 1; ref < 255; ref++) kzr_sms_release_sms_ref(ref);
  kzr_sms_id_counter = 256;
  // Freeing the conversations does not turn this counter back, and tests rely on the first id
  // being 1.
  kzr_sms_contact_id_counter = 1;
  kzr_sms_set_list_inited(0);
  kzr_sms_set_report_list_inited(0);
  g_test_store_cfg = {};
  g_test_report_enabled = 0;
  g_test_list_init_calls = 0;
  g_test_during_delete = nullptr;
  g_test_info_changes = 0;
  kzr_free_report_list(2, kzr_sms_report_root_ptr.load());
  // The pointer is cleared in the same step that hands the root to free, so nobody can pick up the
  // freed root from it.
  free(kzr_sms_report_root_ptr.exchange(nullptr));
  kzr_sms_list_calloc = calloc;
  std::lock_guard<std::mutex> hold(deleted_lock);
  deleted_ids.clear();
  g_test_info = {};
}

// Takes the id as given, without touching the counter, and appends at the end, so a test decides
// the order of the half.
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

// Links the message into both chains, the conversation's and the base-time one, and raises the two
// message counts. The unread counts of the conversation and the half are left alone.
kzr_sms_contact_msg* add_test_msg(kzr_sms_contact_list_info* half, kzr_sms_contact* contact,
                                  uint32_t tag, std::vector<uint32_t> ids, uint8_t number_cnt) {
  auto* m = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
  m->tag_type = tag;
  m->number_cnt = number_cnt;
  for (uint32_t id : ids) m->msg_id[m->msg_id_cnt++] = id;
  m->unread_parts = sms_is_unread(tag) ? m->msg_id_cnt : 0;  // as filing counts it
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

::testing::AssertionResult half_is_consistent(const kzr_sms_contact_list_info* half) {
  // Walks both chains and compares them with the stored counts, so a removal that forgets a chain
  // or a counter is reported with the numbers found.
  int contacts = 0;
  int messages = 0;
  for (const kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    contacts++;
    uint32_t in_contact = 0;
    for (const kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) in_contact++;
    // A conversation has to go together with its last message.
    if (in_contact == 0)
      return ::testing::AssertionFailure() << "empty conversation " << c->contact_id;
    if (in_contact != c->all_msg_cnt) {
      return ::testing::AssertionFailure() << "conversation " << c->contact_id << " holds "
                                           << in_contact << ", counts " << c->all_msg_cnt;
    }
    messages += in_contact;
  }
  uint32_t unread = 0;
  for (const kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    unread += c->unread_msg_cnt;
  }
  if (unread != half->unread_msg_cnt) {
    return ::testing::AssertionFailure()
           << "conversations count " << unread << " unread, the half " << half->unread_msg_cnt;
  }
  int base_time = 0;
  for (const kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next) {
    base_time++;
  }
  // The base-time chain must hold as many entries as all conversations together; only the numbers
  // are compared, not which messages they are.
  if (contacts != half->contact_num || messages != half->total_msg_cnt || base_time != messages) {
    return ::testing::AssertionFailure()
           << contacts << " conversations (counted " << half->contact_num << "), " << messages
           << " messages (counted " << half->total_msg_cnt << "), " << base_time
           << " base-time entries";
  }
  return ::testing::AssertionSuccess();
}
