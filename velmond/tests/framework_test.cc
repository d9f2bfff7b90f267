/*
 * Sends commands, indications and pings to module threads and checks who handles them, in what
 * order and with what answer. A test registers a module, builds items with request or
 * kzr_malloc_cmd_q_data and sends them; handlers and callbacks leave their findings in the globals
 * below, and the test polls with eventually before it reads them. Nothing here resets those
 * globals, so absolute counts such as answer_count() == 3 need each test to start in a fresh
 * process. The later tests cover the module registry, the thread table, item ownership and the
 * wake-up signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_soft_dog.h"
#include "kzr_common/kzr_oem_thread.h"
#include "test_module.h"

namespace {

// One call of record_answer. The thread id tells an answer given by a module's thread from one
// given at once on the sender's.
struct answer {
  int32_t type;
  int32_t error_code;
  int tid;
};

// Guards handled and answers, which module threads fill while a test polls; the atomics below are
// read without it.
std::mutex seen_lock;
std::vector<int> handled;  // act ids in the order handled
std::vector<answer> answers;
std::atomic<int> handler_tid{0};
// Stays -1 until act_store has run, then holds the ping count it saw in the SMS row.
std::atomic<int> kicked_at_handler{-1};

// Handles act 0. The 7 it stores is an arbitrary mark that has to turn up again in the sender's
// callback, although the handler itself returns 0.
int act_store(cmd_data* req, test_module_ctx*) {
  std::lock_guard<std::mutex> g(seen_lock);
  handled.push_back(static_cast<int>(req->param_mask[0]));
  handler_tid = kzr_gettid();
  kicked_at_handler = kzr_thread_base_module_get(MODULE_SMS)->kicked.load();
  req->error_code = 7;
  return 0;
}

const kzr_module_act acts[] = {KZR_ACT(0, act_store)};
const kzr_oem_module sms_rows = {.acts = acts};

// Copies the values out instead of keeping the item, because the sender frees it at the end of its
// test.
void record_answer(cmd_q_data* item, void*) {
  std::lock_guard<std::mutex> g(seen_lock);
  answers.push_back({item->type, static_cast<cmd_data*>(item->data)->error_code, kzr_gettid()});
}

// Builds a request whose tag travels in param_mask[0], where act_store picks it up to record the
// order. The caller keeps ownership and frees the item, but not before its answer has arrived.
cmd_q_data* request(int32_t dest, int32_t act, uint32_t tag) {
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->src_m_id = MODULE_MAIN;
  item->dest_m_id = dest;
  item->act_id = act;
  auto* data = static_cast<cmd_data*>(item->data);
  data->param_mask[0] = tag;
  data->cb = record_answer;
  return item;
}

// Must not be called with seen_lock held, since std::mutex is not recursive; the tests poll first
// and take the lock afterwards.
size_t answer_count() {
  std::lock_guard<std::mutex> g(seen_lock);
  return answers.size();
}

class Framework : public ::testing::Test {
 protected:
  void SetUp() override { kzr_thread_info_lock_init(); }
};

TEST_F(Framework, RequestIsAnsweredOnTheModuleThreadInQueueOrder) {
  test_module_register(MODULE_SMS, sms_rows);
  cmd_q_data* a = request(MODULE_SMS, 0, 1);
  cmd_q_data* b = request(MODULE_SMS, 0, 2);
  cmd_q_data* unknown = request(MODULE_SMS, 5, 3);
  kzr_oem_send_cmd(a);
  kzr_oem_send_cmd(b);
  kzr_oem_send_cmd(unknown);
  ASSERT_TRUE(eventually([] { return answer_count() == 3; }));
  std::lock_guard<std::mutex> g(seen_lock);
  EXPECT_EQ(handled, (std::vector<int>{1, 2}));
  EXPECT_EQ(answers[0].type, E_KZR_CMD_RSP);
  EXPECT_EQ(answers[0].error_code, 7);
  EXPECT_EQ(answers[0].tid, handler_tid.load());
  EXPECT_NE(answers[0].tid, kzr_gettid());
  EXPECT_EQ(answers[2].error_code, -1);                          // no handler for act 5
  for (auto* item : {a, b, unknown}) kzr_free_cmd_q_data(item);  // requests stay with the sender
}

TEST_F(Framework, BatchQueuesEveryItemInOrderAndAnswersItemsWithoutModuleAtOnce) {
  test_module_register(MODULE_SMS, sms_rows);
  cmd_q_data* items[] = {request(MODULE_SMS, 0, 1), request(MODULE_WIFI, 0, 9),
                         request(MODULE_SMS, 0, 2)};
  // MODULE_WIFI has no thread, so its item is answered during this call. That is why the middle
  // item's answer is answers[0], ahead of the SMS item queued before it.
  kzr_oem_send_cmds(items, 3);
  ASSERT_TRUE(eventually([] { return answer_count() == 3; }));
  std::lock_guard<std::mutex> g(seen_lock);
  EXPECT_EQ(handled, (std::vector<int>{1, 2}));
  EXPECT_EQ(answers[0].error_code, KZR_ERR_MODULE_NOT_STARTED);  // at once, on this thread
  EXPECT_EQ(answers[0].tid, kzr_gettid());
  for (auto* item : items) kzr_free_cmd_q_data(item);
}

TEST_F(Framework, RequestToAModuleNotStartedIsAnsweredAtOnce) {
  cmd_q_data* item = request(MODULE_WIFI, 0, 1);
  kzr_oem_send_cmd(item);
  // No polling is needed: the callback has run by the time the send returns.
  ASSERT_EQ(answer_count(), 1u);
  EXPECT_EQ(answers[0].type, E_KZR_CMD_REQ);  // type unchanged
  EXPECT_EQ(answers[0].error_code, KZR_ERR_MODULE_NOT_STARTED);
  EXPECT_EQ(answers[0].tid, kzr_gettid());
  kzr_free_cmd_q_data(item);
}

TEST_F(Framework, ItemsWithUnknownTypeOrDestinationAreNotDelivered) {
  // With false the module's thread is not started, so an item delivered by mistake would stay in
  // the queue and be counted below.
  test_module* m = test_module_register(MODULE_SMS, sms_rows, false);
  // Two pairs spoil the type and two the destination, so each item has a single reason to be
  // turned away.
  for (auto [type, dest] : {std::pair{7, int{MODULE_SMS}}, {-1, MODULE_SMS}, {0, 25}, {0, -1}}) {
    cmd_q_data* item = request(MODULE_SMS, 0, 1);
    item->type = type;
    item->dest_m_id = dest;
    kzr_oem_send_cmd(item);
    // Freeing goes by type: with an unknown one the item would go but its data would leak, so the
    // type is put back first.
    item->type = 0;
    kzr_free_cmd_q_data(item);
  }
  EXPECT_EQ(q_cnt(&m->thread.queue), 0);
  EXPECT_EQ(answer_count(), 0u);
  // An indication for no module has no other owner: it is freed (the leak checker would say).
  cmd_q_data* ind = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
  static_cast<ind_data*>(ind->data)->data = malloc(4);
  ind->dest_m_id = 25;
  kzr_oem_send_cmd(ind);
}

TEST_F(Framework, PingAndCommandInOneWakeUpAnswerThePingFirst) {
  test_module* m = test_module_register(MODULE_SMS, sms_rows, false);
  cmd_q_data* item = request(MODULE_SMS, 0, 1);
  // The thread is not running yet, so the command and the ping both wait as flags and are met in
  // its first wake-up.
  kzr_oem_send_cmd(item);
  EXPECT_EQ(kzr_oem_send_softdog_signal(MODULE_SMS), 0);
  EXPECT_EQ(m->thread.sig.flags,
            static_cast<uint32_t>(E_KZR_THREAD_SIG_CMD_Q | E_KZR_THREAD_SIG_SOFT_DOG));
  test_module_start(m);
  ASSERT_TRUE(eventually([] { return answer_count() == 1; }));
  // The handler already saw one kick, so the ping was answered before the command although it was
  // sent after it.
  EXPECT_EQ(kicked_at_handler.load(), 1);
  kzr_free_cmd_q_data(item);
}

std::atomic<int> held_rows_run{0};
std::atomic<bool> held_row_release{false}, held_row_done{false};
std::atomic<bool> retire_returned{false}, retire_returned_first{false};
// Keeps its thread busy until the test lets go, then notes whether retiring had already returned,
// which must not happen while this row runs.
int held_row(ind_data*, test_module_ctx*) {
  ++held_rows_run;
  while (!held_row_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  retire_returned_first = retire_returned.load();
  held_row_done = true;
  return 0;
}
const kzr_module_ind held_rows[] = {KZR_IND(MODULE_USIM, 0, held_row)};

// A test module's thread outlives its test. Once retired it runs none of its rows, which may
// reach what the test owned, and retiring returns only after the row running has.
TEST_F(Framework, ARetiredTestModuleRunsNoRowAndRetiringWaitsForTheRunningOne) {
  test_module* m = test_module_register(MODULE_SMS, {.inds = held_rows});
  // The first indication occupies held_row while the second waits in the queue, where retiring has
  // to catch it.
  for (int i = 0; i < 2; ++i) {
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
    item->src_m_id = MODULE_USIM;
    item->dest_m_id = MODULE_SMS;
    static_cast<ind_data*>(item->data)->module_id = MODULE_USIM;
    kzr_oem_send_cmd(item);
  }
  ASSERT_TRUE(eventually([] { return held_rows_run.load() == 1; }));
  // Retiring blocks until held_row returns, and the test has to release that row, so it runs on a
  // thread of its own.
  std::thread retiring([] {
    test_modules_retire();
    retire_returned = true;
  });
  // The row may be released only once m is marked as retired; sooner, the module could go on to
  // the second indication and the count would be 2.
  ASSERT_TRUE(eventually([m] {
    test_module_registry& reg = test_modules_registry();
    std::lock_guard<std::mutex> hold(reg.lock);
    return reg.retired.count(m) != 0;
  }));
  held_row_release = true;
  retiring.join();
  ASSERT_TRUE(eventually([] { return held_row_done.load(); }));
  EXPECT_FALSE(retire_returned_first);
  EXPECT_EQ(held_rows_run.load(), 1);  // the second indication was freed unrun
}

TEST_F(Framework, RegistryKeepsTheFirstRecordAndRefusesBadOnes) {
  // Static because the registry keeps the pointer it is given, as the lookup of &first shows, so
  // the records have to outlive the test.
  static kzr_q q;
  static kzr_thread_signal sig;
  static thread_info first = {MODULE_KEY, &sig, &q}, second = {MODULE_KEY, &sig, &q};
  static thread_info bad_id = {25, &sig, &q}, no_queue = {MODULE_UI, &sig, nullptr};
  EXPECT_EQ(kzr_oem_register_thread_info(&first), 0);
  EXPECT_EQ(kzr_oem_register_thread_info(&second), -1);
  EXPECT_EQ(kzr_oem_get_thread_info(MODULE_KEY), &first);
  EXPECT_EQ(kzr_oem_register_thread_info(nullptr), -1);
  EXPECT_EQ(kzr_oem_register_thread_info(&bad_id), -1);
  EXPECT_EQ(kzr_oem_register_thread_info(&no_queue), -1);
  EXPECT_EQ(kzr_oem_get_thread_info(MODULE_UI), nullptr);
  EXPECT_EQ(kzr_oem_get_thread_info(25), nullptr);
}

TEST(ThreadTable, LooksUpByIdAndByNamePrefix) {
  EXPECT_EQ(kzr_thread_base_module_get(14), nullptr);
  EXPECT_EQ(kzr_thread_base_module_get(25), nullptr);
  ASSERT_NE(kzr_thread_base_module_get(MODULE_3GDIAL), nullptr);
  EXPECT_STREQ(kzr_thread_base_module_get(MODULE_CHG)->thread_name, "thread_charger");
  // The row's name has to be a prefix of the text and not the reverse: thread_smsXYZ finds
  // MODULE_SMS, while thread_ finds nothing. A leading space is not skipped.
  struct {
    const char* text;
    int32_t module;  // -1: no row
  } cases[] = {{"thread_sms", MODULE_SMS},
               {"thread_smsXYZ\n", MODULE_SMS},
               {"thread_", -1},
               {" thread_sms", -1},
               {"thread_usage", MODULE_USAGE},
               {"thread_input_listen", MODULE_INPUT_LISTEN},
               {"thread_lcd", MODULE_LCD},
               {"thread_3gdial", MODULE_3GDIAL}};
  for (const auto& c : cases) {
    kzr_thread_base* row = kzr_thread_base_name_get(c.text);
    if (c.module < 0) {
      EXPECT_EQ(row, nullptr) << c.text;
    } else {
      ASSERT_NE(row, nullptr) << c.text;
      EXPECT_EQ(row->module_id, c.module) << c.text;
    }
  }
  EXPECT_EQ(kzr_thread_judge_disable(MODULE_TIME), 0);
  kzr_thread_base_module_get(MODULE_TIME)->disabled = 1;
  EXPECT_EQ(kzr_thread_judge_disable(MODULE_TIME), 1);
  // Id 14 has no row, as shown above, and counts as not disabled.
  EXPECT_EQ(kzr_thread_judge_disable(14), 0);
}

TEST(CommandItems, AllocateAndFreeByType) {
  cmd_q_data* ind = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
  ASSERT_NE(ind, nullptr);
  const ind_data zero = {};
  EXPECT_EQ(memcmp(ind->data, &zero, sizeof zero), 0);
  // 0 is a usable act id, as in acts above, so a new item starts at -1.
  EXPECT_EQ(ind->act_id, -1);
  EXPECT_EQ(kzr_malloc_cmd_q_data(7), nullptr);
  EXPECT_EQ(kzr_malloc_cmd_q_data(-1), nullptr);
  kzr_free_cmd_q_data(ind);
  cmd_q_data* req = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  auto* data = static_cast<cmd_data*>(req->data);
  data->req_buf = static_cast<uint8_t*>(malloc(64));
  data->extra_buf = malloc(8);
  kzr_free_cmd_q_data(req);  // buffers go with it
  cmd_q_data* odd = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  // Released by hand, because with type 9 the call below no longer frees the data.
  free(odd->data);
  odd->type = 9;  // only the item is freed
  kzr_free_cmd_q_data(odd);
  kzr_free_cmd_q_data(nullptr);
}

TEST(WakeUp, TimedWaitReturnsAtOnceWhenFlagged) {
  kzr_thread_signal sig;
  kzr_thread_signal_init(&sig);
  EXPECT_EQ(kzr_thread_signal_timed_wait(&sig, 100), -3);
  // Raised before the wait begins, so the wait has to look at the flags first; one that just slept
  // would miss it and time out with -3 as above.
  kzr_thread_signal_raise(&sig, E_KZR_THREAD_SIG_CMD_Q);
  EXPECT_EQ(kzr_thread_signal_timed_wait(&sig, 100000), 0);
  EXPECT_EQ(sig.flags, static_cast<uint32_t>(E_KZR_THREAD_SIG_CMD_Q));  // not cleared
}

}  // namespace
