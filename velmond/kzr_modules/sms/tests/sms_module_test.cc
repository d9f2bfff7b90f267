// The SMS module in process, against the modem simulator and a scratch settings database: the
// SIM life cycle and its indications, capacity, deleting one message, the settings acts.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_timer.h"
#include "sms_module_fixture.h"
#include "test_module.h"

namespace {

// What the test module saw of the SMS information, and answers to its requests.
struct Seen2 {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<kzr_sms_info_ind_data> infos;
  int answers = 0;
  int32_t last_state = -1;
};
Seen2* g_seen;

int on_info(ind_data* ind, test_module_ctx*) {
  std::lock_guard<std::mutex> lock(g_seen->mu);
  kzr_sms_info_ind_data d;
  EXPECT_EQ(ind->len, sizeof d);
  std::memcpy(&d, ind->data, sizeof d);
  g_seen->infos.push_back(d);
  g_seen->cv.notify_all();
  return 0;
}
const kzr_module_ind kInfoRow[] = {KZR_IND(MODULE_SMS, KZR_SMS_INFO_IND, on_info)};
const kzr_ind_cb_row kInfoSub = {MODULE_SMS, KZR_SMS_INFO_IND, nullptr};

// The redirect retries a test module serving {MODULE_SMS, KZR_SMS_AUTO_REDIRECT_IND} saw.
std::atomic<int> redirect_inds{0};
int count_redirect(ind_data*, test_module_ctx*) { return ++redirect_inds, 0; }

void on_answer(cmd_q_data* item, void*) {
  std::lock_guard<std::mutex> lock(g_seen->mu);
  auto* d = static_cast<cmd_data*>(item->data);
  json_object* state = nullptr;
  g_seen->last_state = d->resp_object && json_object_object_get_ex(d->resp_object, "state", &state)
                           ? json_object_get_int(state)
                           : -1;
  g_seen->answers++;
  g_seen->cv.notify_all();
}

// Card states as the SIM module publishes them.
void Card(int32_t state) {
  kzr_usim_info_ind_data d = {};
  d.card_state = state;
  const ind_data ind = {MODULE_USIM, KZR_USIM_INFO_IND, &d, sizeof d};
  kzr_oem_ind(&ind);
}

// Asks one act of the module; the queue is served in order, so every indication sent before has
// been handled when the answer comes. The answered "state", or -1.
int32_t Ask(int32_t act) {
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->src_m_id = MODULE_MAIN;
  item->dest_m_id = MODULE_SMS;
  item->act_id = act;
  auto* data = static_cast<cmd_data*>(item->data);
  for (uint32_t& w : data->param_mask) w = 0xffffffff;
  data->cb = on_answer;
  std::unique_lock<std::mutex> lock(g_seen->mu);
  int before = g_seen->answers;
  lock.unlock();
  kzr_oem_send_cmd(item);
  lock.lock();
  EXPECT_TRUE(
      g_seen->cv.wait_for(lock, std::chrono::seconds(5), [&] { return g_seen->answers > before; }));
  int32_t state = g_seen->last_state;
  lock.unlock();
  json_object_put(data->resp_object);  // the answer stays with the requester
  kzr_free_cmd_q_data(item);
  return state;
}
int32_t InitState() { return Ask(SMS_ACT_GET_INIT_STATE); }
// Act 12 loads nothing: a barrier only.
void Barrier() { Ask(SMS_ACT_GET_SEND_RESULT); }

// Starts the module with a subscriber of its SMS information. The module and its subscriber live
// for the rest of the process, and so does what they see.
Seen2& StartModule() {
  static Seen2& seen = *new Seen2;
  g_seen = &seen;
  EXPECT_EQ(kzr_timer_init(), 0);
  kzr_thread_info_lock_init();
  EXPECT_EQ(kzr_usim_early_init(), 0);
  EXPECT_EQ(kzr_oem_sms_early_init(), 0);
  test_module_register(MODULE_CONNECTION, {.inds = kInfoRow});
  EXPECT_EQ(kzr_oem_register_ind_cb(&kInfoSub, MODULE_CONNECTION), 0);
  EXPECT_EQ(kzr_oem_sms_init(), 0);
  return seen;
}

size_t Published() {
  std::lock_guard<std::mutex> lock(g_seen->mu);
  return g_seen->infos.size();
}

kzr_sms_info_ind_data LastPublished() {
  std::lock_guard<std::mutex> lock(g_seen->mu);
  return g_seen->infos.empty() ? kzr_sms_info_ind_data{-1, 0, 0} : g_seen->infos.back();
}

TEST_F(SmsModule, TheStoreFollowsTheCard) {
  Seen2& seen = StartModule();

  Card(2);  // PIN asked: nothing changes
  EXPECT_EQ(InitState(), 1);
  auto reqs = Requests("wms");
  EXPECT_EQ(Ids(reqs, QMI_WMS_SET_ROUTES_REQ_V01) + Ids(reqs, QMI_WMS_LIST_MESSAGES_REQ_V01), 0);

  // Two ready reports: the routes and the store once, two seconds after the last.
  Card(7);
  Card(7);
  Barrier();
  Requests();
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  ASSERT_TRUE(Eventually([&] { return kzr_sms_get_list_inited() == 1; }));
  EXPECT_EQ(InitState(), 0);
  reqs = Requests("wms");
  EXPECT_EQ(Ids(reqs, QMI_WMS_SET_ROUTES_REQ_V01), 1);
  EXPECT_EQ(Ids(reqs, QMI_WMS_LIST_MESSAGES_REQ_V01), 2);
  EXPECT_EQ(Ids(reqs, QMI_WMS_RAW_READ_REQ_V01), 3);
  std::vector<int> lists;
  for (const auto& r : reqs) {
    if (r.msg_id == QMI_WMS_LIST_MESSAGES_REQ_V01) lists.push_back(r.bytes[0]);  // storage
  }
  EXPECT_EQ(lists, (std::vector<int>{1, 0}));
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 1);  // the device store's unread one
  EXPECT_EQ(InitState(), 0);
  EXPECT_TRUE(Requests("wms").empty());  // loaded once

  // Card removed: counts published as 0 even when unchanged, the lists dropped.
  auto infos = [&] {
    std::lock_guard<std::mutex> lock(seen.mu);
    return seen.infos.size();
  };
  ASSERT_TRUE(Eventually([&] { return infos() > 0; }));  // the load's refresh
  size_t before = infos();
  Card(0);
  EXPECT_EQ(InitState(), 1);
  EXPECT_EQ(kzr_sms_get_list_inited(), 0);
  EXPECT_TRUE(Eventually([&] { return infos() == before + 1; }));
  Card(0);
  EXPECT_EQ(InitState(), 1);
  ASSERT_TRUE(Eventually([&] { return infos() == before + 2; }));
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    EXPECT_EQ(seen.infos.back().unread_count, 0);
    EXPECT_EQ(seen.infos.back().sms_mem_full, 0);
  }
  // Reinserted: loaded again, with the sizes asked again.
  Requests();
  Card(7);
  Barrier();
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  ASSERT_TRUE(Eventually([&] { return kzr_sms_get_list_inited() == 1; }));
  reqs = Requests("wms");
  EXPECT_EQ(Ids(reqs, QMI_WMS_LIST_MESSAGES_REQ_V01), 2);
  EXPECT_EQ(Ids(reqs, QMI_WMS_GET_STORE_MAX_SIZE_REQ_V01), 2);

  // Removed again within the two seconds after an insertion: the pending load is called off.
  Card(0);
  Card(7);
  Card(0);
  Barrier();
  Requests();
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  Barrier();
  reqs = Requests("wms");
  EXPECT_EQ(Ids(reqs, QMI_WMS_SET_ROUTES_REQ_V01) + Ids(reqs, QMI_WMS_LIST_MESSAGES_REQ_V01), 0);
  EXPECT_EQ(kzr_sms_get_list_inited(), 0);
  EXPECT_EQ(InitState(), 1);
  // The next card is loaded when it is ready.
  Card(7);
  Barrier();
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  ASSERT_TRUE(Eventually([&] { return kzr_sms_get_list_inited() == 1; }));
}

TEST_F(SmsModule, ReceivingCountsUnreadAndRaisesMemoryFull) {
  StartModule();
  g_sms_data.user_data.usim_ready = 1;  // the module's start reloads the settings record
  InitState();                          // loads the store on the module's thread
  sms_set_capacity({30, 29, 100, 2, 1});
  int32_t unread = kzr_sms_get_info_ind_data().unread_count;
  auto published = [&](int32_t count, uint8_t full) {
    return Eventually([&] {
      kzr_sms_info_ind_data d = LastPublished();
      return d.unread_count == count && d.sms_mem_full == full;
    });
  };
  // Messages stored by the modem reach the module through its event reports.
  const std::string deliver =
      std::string(R"({"cmd":"sms_deliver","storage":"nv","pdu":")") + kDeliver + "\"}";
  modem_sim_command(deliver);
  EXPECT_TRUE(published(unread + 1, 0));
  // Into the last free slot: memory full, published with the count.
  modem_sim_command(deliver);
  EXPECT_TRUE(published(unread + 2, 1));
  // The modem's memory-full report is published every time, changed or not.
  for (int n = 0; n < 2; n++) {
    size_t before = Published();
    Sim(R"({"cmd":"ind","service":"wms","msg_id":63,"hex":"01000000"})");
    ASSERT_TRUE(Eventually([&] { return Published() == before + 1; }));
    EXPECT_EQ(LastPublished().sms_mem_full, 1);
    EXPECT_EQ(LastPublished().unread_count, unread + 2);
  }
  // An event with neither a stored nor a handed-over message changes nothing.
  wms_event_report_ind_msg_v01 none = {};
  ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, &none, sizeof none};
  EXPECT_EQ(kzr_oem_sms_mt_sms_ind_handler(&ind, nullptr), 0);
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, unread + 2);
}

TEST_F(SmsModule, CapacitySumsTheStoresAndIsAskedOnce) {
  uint32_t total = 9, free_slots = 9;
  g_sms_data.user_data.usim_ready = 0;
  EXPECT_EQ(sms_check_capacity_info(1, &total, &free_slots), -1);
  EXPECT_EQ(total + free_slots, 0u);
  EXPECT_TRUE(Requests("wms").empty());
  g_sms_data.user_data.usim_ready = 1;
  ASSERT_EQ(sms_check_capacity_info(2, &total, &free_slots), 0);
  EXPECT_EQ(total, 130u);
  EXPECT_EQ(free_slots, 127u);
  EXPECT_EQ(Requests("wms").size(), 2u);
  ASSERT_EQ(sms_check_capacity_info(5, &total, &free_slots), 0);
  EXPECT_EQ(total + free_slots, 0u);
  ASSERT_EQ(sms_check_capacity_info(0, &total, &free_slots), 0);
  EXPECT_EQ(total, 30u);
  EXPECT_EQ(free_slots, 29u);
  EXPECT_TRUE(Requests("wms").empty());
  // A store without room raises the memory-full flag.
  sms_set_capacity({30, 0, 100, 0, 1});
  sms_refresh_info_state();
  EXPECT_EQ(kzr_sms_get_info_ind_data().sms_mem_full, 1);
  sms_set_capacity({30, 1, 100, 1, 1});
  sms_refresh_info_state();
  EXPECT_EQ(kzr_sms_get_info_ind_data().sms_mem_full, 0);
}

// Writes a part for each of three numbers and files them as one sent message.
uint32_t FileSentMessage(uint32_t tag, uint16_t ref, uint8_t total) {
  const char* numbers[] = {"+33611111111", "+33622222222", "+33633333333"};
  std::vector<kzr_sms_msg_node*> nodes;
  for (const char* number : numbers) {
    for (uint8_t part = 1; part <= total; part++) {
      kzr_sms_msg_node* n = nullptr;
      EXPECT_EQ(kzr_sms_alloc_msg_node(&n), 0);
      std::snprintf(n->node.number, sizeof n->node.number, "%s", number);
      n->node.content[0] = 'A';
      n->node.content_len = 1;
      n->node.tag_type = tag;
      n->node.sms_ref = ref;
      n->node.sms_total = total;
      n->node.index = part;
      EXPECT_EQ(qmi_write_sms(1, n), 0);
      if (!nodes.empty()) nodes.back()->next = n;
      nodes.push_back(n);
    }
  }
  uint32_t first_id = nodes[0]->node.msg_id;
  EXPECT_GT(kzr_add_send_msg_to_contact_list(1, nodes[0], numbers, 3, KZR_SMS_NO_MSG_ID), 0);
  kzr_sms_free_msg_node_chain(nodes[0]);
  return first_id;
}

TEST_F(SmsModule, DeletingOneMessageDeletesEveryStoredCopy) {
  g_sms_data.user_data.usim_ready = 1;
  kzr_sms_get_contact_list_head();  // the root exists once the store was looked at
  kzr_sms_set_list_inited(1);
  uint32_t id = FileSentMessage(E_KZR_SMS_TAG_SENT, 12, 2);
  EXPECT_EQ(State({"wms", "stores", "nv", "free"}), "92");
  Requests();
  EXPECT_EQ(sms_delete_contact_msg(id), 0);
  auto reqs = Requests("wms");
  EXPECT_EQ(Ids(reqs, QMI_WMS_DELETE_REQ_V01), 6);
  EXPECT_EQ(State({"wms", "stores", "nv", "free"}), "98");
  EXPECT_EQ(sms_delete_contact_msg(id), -1);  // gone from the lists
  EXPECT_TRUE(Requests("wms").empty());

  // An unsent job's reference is released; a draft's 255 is never a job's.
  for (int ref = 1; ref <= 12; ref++) kzr_sms_mark_sms_ref_used(ref);
  id = FileSentMessage(E_KZR_SMS_TAG_NOT_SENT, 12, 1);
  EXPECT_EQ(sms_delete_contact_msg(id), 0);
  EXPECT_EQ(get_the_value_of_sms_ref(), 12);
  kzr_sms_mark_sms_ref_used(12);
  kzr_sms_msg_node* draft = nullptr;
  ASSERT_EQ(kzr_sms_alloc_msg_node(&draft), 0);
  std::snprintf(draft->node.number, sizeof draft->node.number, "+33644444444");
  draft->node.content_len = 1;
  draft->node.content[0] = 'D';
  draft->node.sms_ref = KZR_SMS_REF_DRAFT;
  draft->node.sms_total = 1;
  draft->node.index = 1;
  ASSERT_EQ(qmi_write_sms(1, draft), 0);
  auto* msg = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
  msg->msg_id[0] = draft->node.msg_id;
  msg->msg_id_cnt = 1;
  msg->tag_type = E_KZR_SMS_TAG_NOT_SENT;
  msg->sms_ref = KZR_SMS_REF_DRAFT;
  msg->number_cnt = 1;
  std::snprintf(msg->number[0], sizeof msg->number[0], "+33644444444");
  id = draft->node.msg_id;
  kzr_sms_free_msg_node_chain(draft);
  ASSERT_EQ(kzr_add_draft_to_contact_list(1, msg), 0);
  EXPECT_EQ(sms_delete_contact_msg(id), 0);
  EXPECT_EQ(get_the_value_of_sms_ref(), 13);

  // A copy the modem keeps stays named: the message stays and the delete reports failure.
  id = FileSentMessage(E_KZR_SMS_TAG_SENT, 13, 1);
  Requests();
  Sim(R"({"cmd":"fail","service":"wms","msg_id":36,"error":3})");
  EXPECT_EQ(sms_delete_contact_msg(id), -1);
  EXPECT_EQ(Ids(Requests("wms"), QMI_WMS_DELETE_REQ_V01), 3);
  // The two gone already count as deleted: their empty slots are read, not deleted again.
  EXPECT_EQ(sms_delete_contact_msg(id), 0);
  EXPECT_EQ(Ids(Requests("wms"), QMI_WMS_DELETE_REQ_V01), 1);

  // With redirection on, a deletion posts one retry of the pending forwards; a report none.
  std::atomic<int>& redirects = redirect_inds;
  static const kzr_module_ind kRedirectRow[] = {
      KZR_IND(MODULE_SMS, KZR_SMS_AUTO_REDIRECT_IND, count_redirect)};
  static Seen2& seen = *new Seen2;
  g_seen = &seen;
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_oem_sms_early_init(), 0);
  test_module_register(MODULE_SMS, {.inds = kRedirectRow});
  g_sms_data.cfg_data.redirect_enable = 1;
  id = FileSentMessage(E_KZR_SMS_TAG_SENT, 14, 1);
  EXPECT_EQ(sms_delete_contact_msg(id), 0);
  EXPECT_TRUE(Eventually([] { return redirects.load() == 1; }));
  kzr_sms_msg_node* report = ListSimMessage([](kzr_sms_msg_record* r) {
    r->tag_type = E_KZR_SMS_TAG_REPORT;
    r->sms_report = 1;
    r->report_type = 1;
    r->store_index = 0xFFFF;
    std::snprintf(r->number, sizeof r->number, "+33655555555");
  });
  ASSERT_NE(report, nullptr);
  Requests();
  EXPECT_EQ(sms_delete_contact_msg(report->node.msg_id), 0);
  EXPECT_TRUE(Requests("wms").empty());
  kzr_sms_free_msg_node_chain(report);
  ASSERT_EQ(Ask(SMS_ACT_GET_SEND_RESULT), -1);  // nothing answers act 12 here: a queue barrier
  EXPECT_EQ(redirects.load(), 1);
}

TEST_F(SmsModule, SettingsActsRefuseBadValuesAndKeepTheRow) {
  g_sms_data.user_data.usim_ready = 1;
  const struct {
    int (*act)(cmd_data*, kzr_sms_module_data*);
    const char* request;
    const char* column;
  } bad[] = {
      {kzr_oem_sms_set_storage_type, R"({"StoreFlag":7})", "storage_type"},
      {kzr_oem_sms_set_storage_type, R"({"StoreFlag":2})", "storage_type"},
      {kzr_oem_sms_set_storage_type, R"({})", "storage_type"},
      {kzr_oem_sms_set_status_report_state, R"({"SMSReportFlag":5})", "status_report_enable"},
      {kzr_oem_sms_set_status_report_state, R"({})", "status_report_enable"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.request);
    std::string before = DbValue(c.column);
    FakeStep s(c.request);
    EXPECT_EQ(c.act(&s.data, nullptr), 0);
    EXPECT_EQ(s.data.error_code, SMS_ERR_SET_SETTINGS);
    EXPECT_EQ(DbValue(c.column), before);
  }
  EXPECT_TRUE(Requests("wms").empty());
  FakeStep letter(R"({"SMSCenter":"+3360A"})");
  EXPECT_EQ(kzr_oem_sms_set_center_address(&letter.data, nullptr), 0);
  EXPECT_EQ(letter.data.error_code, SMS_ERR_SET_SETTINGS);
  EXPECT_TRUE(Requests("wms").empty());

  // The form's validity: 0 to 3 stored and in force, anything else refused.
  const uint8_t vp[] = {143, 167, 173, 255};
  for (int v = 0; v < 4; v++) {
    std::string request = R"({"sms_validity_period":")" + std::to_string(v) + R"("})";
    FakeStep s(request.c_str(), E_TN_MSG_REQ);
    EXPECT_EQ(kzr_oem_sms_set_validity_period(&s.data, nullptr), 0);
    EXPECT_EQ(s.data.error_code, 0);
    EXPECT_EQ(g_sms_data.user_data.validity_period, vp[v]);
    EXPECT_EQ(DbValue("validity_period_type"), std::to_string(v));
  }
  for (const char* request : {R"({"sms_validity_period":"4"})", R"({})"}) {
    FakeStep s(request, E_TN_MSG_REQ);
    EXPECT_EQ(kzr_oem_sms_set_validity_period(&s.data, nullptr), 0);
    EXPECT_EQ(s.data.error_code, SMS_ERR_SET_SETTINGS);
    EXPECT_EQ(DbValue("validity_period_type"), "3");
  }

  // With the card ready, StoreFlag 0 takes the SIM: stored, routed.
  FakeStep sim(R"({"StoreFlag":0})");
  EXPECT_EQ(kzr_oem_sms_set_storage_type(&sim.data, nullptr), 0);
  EXPECT_EQ(sim.data.error_code, 0);
  EXPECT_EQ(DbValue("storage_type"), "0");
  EXPECT_EQ(State({"wms", "routes"}).find(R"("class":1,"storage":0)") != std::string::npos, true);
  // Not ready: refused, nothing stored.
  g_sms_data.user_data.usim_ready = 0;
  FakeStep nv(R"({"StoreFlag":1})");
  EXPECT_EQ(kzr_oem_sms_set_storage_type(&nv.data, nullptr), 0);
  EXPECT_EQ(nv.data.error_code, SMS_ERR_SET_SETTINGS);
  EXPECT_EQ(DbValue("storage_type"), "0");
}

}  // namespace
