/*
 * Publishes indications through the hub and checks what lands on the subscribers' queues. A source
 * must have registered its list of ids before anyone can subscribe to it, and a published
 * indication is copied once for each matching subscription. The fixture's two subscribers have no
 * running thread, so the tests take the queued commands off themselves. The last test uses a
 * running module instead and polls an atomic that its handler sets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "test_module.h"

namespace {

KZR_IND_LIST(usim_list, MODULE_USIM, KZR_USIM_IND_COUNT);
KZR_IND_LIST(sock_list, MODULE_SOCK, KZR_IND_COUNT_SOCK);
KZR_IND_LIST(time_list, MODULE_TIME, KZR_IND_COUNT_TIME);

// A second list for a module is refused, so the zero results expected in SetUp hold only if each
// test starts with no lists registered.
class Hub : public ::testing::Test {
 protected:
  void SetUp() override {
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_register_ind(&usim_list), 0);
    ASSERT_EQ(kzr_oem_register_ind(&sock_list), 0);
    ASSERT_EQ(kzr_oem_register_ind(&time_list), 0);
    // Subscribers that are registered but not running, so their queues can be inspected.
    sms_ = test_module_register(MODULE_SMS, {}, false);
    net_ = test_module_register(MODULE_NETWORK, {}, false);
  }
  static std::string TakePayload(test_module* m) {
    auto* item = static_cast<cmd_q_data*>(q_get(&m->thread.queue));
    if (!item) return "<none>";
    auto* ind = static_cast<ind_data*>(item->data);
    EXPECT_EQ(item->type, E_KZR_CMD_IND);
    EXPECT_EQ(item->src_m_id, ind->module_id);
    std::string text = ind->data ? std::string(static_cast<char*>(ind->data), ind->len) : "<null>";
    // The text is already a copy; ind is reached through item and must not be read after this.
    kzr_free_cmd_q_data(item);
    return text;
  }
  test_module* sms_;
  test_module* net_;
};

TEST_F(Hub, EachSubscriberGetsItsOwnCopy) {
  const kzr_ind_cb_row row = {MODULE_USIM, 2, nullptr};
  ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_SMS), 0);
  ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_NETWORK), 0);
  char payload[] = "card ready";
  ind_data ind = {MODULE_USIM, 2, payload, static_cast<uint32_t>(strlen(payload))};
  kzr_oem_ind(&ind);
  memset(payload, 'x', sizeof payload - 1);  // the publisher may reuse its buffer at once
  EXPECT_EQ(TakePayload(sms_), "card ready");
  EXPECT_EQ(TakePayload(net_), "card ready");
  // A third take shows that one subscription gave one command.
  EXPECT_EQ(TakePayload(sms_), "<none>");
}

// The same row is accepted twice, and one publish then queues two commands for the module.
TEST_F(Hub, DeliversInSubscriptionOrderAndTwiceWhenSubscribedTwice) {
  const kzr_ind_cb_row row = {MODULE_USIM, 0, nullptr};
  ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_SMS), 0);
  ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_SMS), 0);
  ind_data ind = {MODULE_USIM, 0, nullptr, 0};
  kzr_oem_ind(&ind);
  EXPECT_EQ(q_cnt(&sms_->thread.queue), 2);
  EXPECT_EQ(TakePayload(sms_), "<null>");  // no payload arrives as NULL
  EXPECT_EQ(TakePayload(sms_), "<null>");
}

TEST_F(Hub, DropsUnknownSourcesAndIds) {
  ind_data none = {MODULE_USIM, 1, nullptr, 0};
  kzr_oem_ind(&none);  // no subscriber: delivered to nobody
  ind_data bad_id = {MODULE_SOCK, 5, nullptr, 0};
  ind_data no_list = {MODULE_INPUT_LISTEN, 0, nullptr, 0};
  ind_data bad_src = {30, 0, nullptr, 0};
  // The cast gives the null entry the same pointer type as the others, without which the list's
  // type can't be deduced.
  for (const ind_data* ind : {&bad_id, &no_list, &bad_src, static_cast<ind_data*>(nullptr)}) {
    EXPECT_FALSE(kzr_oem_ind_listed(ind));
    kzr_oem_ind(ind);
  }
  EXPECT_EQ(q_cnt(&sms_->thread.queue), 0);
}

TEST_F(Hub, RefusesBadSubscriptionsAndSecondLists) {
  const kzr_ind_cb_row time1 = {MODULE_TIME, 1, nullptr};
  const kzr_ind_cb_row disabled = {MODULE_WIFI, 0, nullptr};  // never registered a list
  const kzr_ind_cb_row bad_src = {25, 0, nullptr};
  const kzr_ind_cb_row negative = {MODULE_TIME, -1, nullptr};
  const kzr_ind_cb_row ok = {MODULE_TIME, 0, nullptr};
  EXPECT_EQ(kzr_oem_register_ind_cb(&time1, MODULE_SMS), -1);
  EXPECT_EQ(kzr_oem_register_ind_cb(&disabled, MODULE_SMS), -1);
  EXPECT_EQ(kzr_oem_register_ind_cb(&bad_src, MODULE_SMS), -1);
  EXPECT_EQ(kzr_oem_register_ind_cb(&negative, MODULE_SMS), -1);
  // Source and id are valid here, so the refusal comes from the subscriber number 25.
  EXPECT_EQ(kzr_oem_register_ind_cb(&ok, 25), -1);
  // Four ids would make id 3 a listed one, which is how the last check tells the two lists apart.
  KZR_IND_LIST(second, MODULE_TIME, 4);
  EXPECT_EQ(kzr_oem_register_ind(&second), -1);
  EXPECT_EQ(kzr_oem_register_ind(nullptr), -1);
  ind_data id3 = {MODULE_TIME, 3, nullptr, 0};
  EXPECT_FALSE(kzr_oem_ind_listed(&id3));  // the first list (one id) stays
}

TEST_F(Hub, NotifyReachesOneModuleAndFreesForModulesNotStarted) {
  char payload[] = "abc";
  ind_data ind = {MODULE_USIM, 1, payload, 3};
  // No subscription exists in this test: notify goes straight to the named module.
  EXPECT_EQ(kzr_oem_ind_notify(&ind, MODULE_NETWORK), 0);
  EXPECT_EQ(TakePayload(net_), "abc");
  EXPECT_EQ(kzr_oem_ind_notify(&ind, MODULE_WIFI), 0);  // freed: the leak checker would say
  EXPECT_EQ(kzr_oem_ind_notify(&ind, 40), 0);
  ind_data bad = {40, 0, nullptr, 0};
  EXPECT_EQ(kzr_oem_ind_notify(&bad, MODULE_NETWORK), -1);
  EXPECT_EQ(kzr_oem_ind_notify(nullptr, MODULE_NETWORK), -1);
}

// Starts at -1 so that no handled length, not even 0, looks like the initial value.
std::atomic<int> handled_len{-1};
int on_usim(ind_data* ind, test_module_ctx*) {
  handled_len = static_cast<int>(ind->len);
  return 0;
}
const kzr_module_ind rows[] = {KZR_IND(MODULE_USIM, 0, on_usim)};
const kzr_ind_cb_row usim_sub = {MODULE_USIM, 0, nullptr};

TEST_F(Hub, RunningSubscriberHandlesTheIndicationOnItsThread) {
  test_module_register(MODULE_KEY, {.inds = rows});
  ASSERT_EQ(kzr_oem_register_ind_cb(&usim_sub, MODULE_KEY), 0);
  char payload[5] = "1234";
  ind_data ind = {MODULE_USIM, 0, payload, 4};
  kzr_oem_ind(&ind);
  EXPECT_TRUE(eventually([] { return handled_len.load() == 4; }));
}

}  // namespace
