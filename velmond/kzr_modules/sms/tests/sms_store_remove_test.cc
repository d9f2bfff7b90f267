// Removing conversation messages and conversations, marking read, and replace-type messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

using Ids = std::vector<uint32_t>;

class SmsStoreRemove : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store();
    half = sms_get_default_list_head();
  }
  void TearDown() override {
    for (kzr_sms_msg_node* n : nodes) free(n);
    reset_store();
  }

  int receive(const TestPart& p, uint32_t pid = 0) {
    kzr_sms_msg_node* n = make_test_node(p);
    n->node.pid = pid;
    nodes.push_back(n);
    return kzr_add_single_msg_to_contact_list(0, n);
  }

  kzr_sms_msg_node* replacing(const char* number, uint32_t id) {
    kzr_sms_msg_node* n =
        make_test_node({.tag = 1, .time = 900, .number = number, .text = "new", .id = id});
    n->node.pid = 0x41;
    n->node.number_len = static_cast<uint8_t>(strlen(number));
    nodes.push_back(n);
    return n;
  }

  // All message ids of the half, by conversation.
  std::vector<Ids> held() {
    std::vector<Ids> out;
    for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
      Ids ids;
      for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
        ids.push_back(m->msg_id[0]);
      }
      out.push_back(ids);
    }
    return out;
  }

  kzr_sms_contact_list_info* half = nullptr;
  std::vector<kzr_sms_msg_node*> nodes;
};

}  // namespace

TEST_F(SmsStoreRemove, OnlyMessageTakesItsConversation) {
  ASSERT_EQ(0, receive({.time = 1, .number = "+4411111111", .id = 1}));
  ASSERT_EQ(0, receive({.time = 2, .number = "+4422222222", .id = 2}));
  const uint32_t id = sms_get_contact(1) ? 1 : 2;
  ASSERT_EQ(0, kzr_delete_contact_list_msg(id, sms_get_contact(id)->msg_list->msg_id[0]));
  EXPECT_EQ(1, half->contact_num);
  EXPECT_EQ(1, half->total_msg_cnt);
  EXPECT_EQ(nullptr, sms_get_contact(id));
  EXPECT_TRUE(half_is_consistent(half));
}

TEST_F(SmsStoreRemove, RemovingTheShownMessageShowsTheLatestAndReranks) {
  ASSERT_EQ(0, receive({.tag = 0, .time = 10, .number = "+4411111111", .text = "old", .id = 1}));
  ASSERT_EQ(0, receive({.tag = 0, .time = 20, .number = "+4411111111", .text = "mid", .id = 2}));
  ASSERT_EQ(0, receive({.tag = 0, .time = 30, .number = "+4422222222", .text = "b", .id = 3}));
  ASSERT_EQ(0, receive({.tag = 0, .time = 40, .number = "+4411111111", .text = "new", .id = 4}));
  kzr_sms_contact* a = half->contact_list;
  ASSERT_EQ(4u, a->show_msg_id);
  ASSERT_EQ(0, kzr_delete_contact_list_msg(a->contact_id, 4));
  EXPECT_EQ(2u, a->show_msg_id);
  EXPECT_EQ(20u, a->show_time);
  EXPECT_STREQ("mid", a->content);
  EXPECT_STREQ("+4422222222", half->contact_list->number[0]);  // re-ranked below b
  EXPECT_TRUE(half_is_consistent(half));
}

TEST_F(SmsStoreRemove, IdTheConversationDoesNotHoldChangesNothing) {
  ASSERT_EQ(0, receive({.time = 1, .number = "+4411111111", .id = 1}));
  ASSERT_EQ(0, receive({.time = 2, .number = "+4422222222", .id = 2}));
  const std::vector<Ids> before = held();
  const uint32_t first = half->contact_list->contact_id;
  const uint32_t other_msg = half->contact_list->next->msg_list->msg_id[0];
  EXPECT_EQ(0, kzr_delete_contact_list_msg(first, other_msg));
  EXPECT_EQ(before, held());
  EXPECT_TRUE(half_is_consistent(half));  // the other message keeps its base-time entry
  StoreLog log;
  EXPECT_EQ(-1, kzr_delete_contact_list_msg(999, 1));
  EXPECT_EQ(1, log.count("cant find contact! id=999"));
}

TEST_F(SmsStoreRemove, RemovingAConversationLowersTheHalf) {
  for (uint32_t id : {1u, 2u, 3u}) {
    ASSERT_EQ(0,
              receive({.tag = id == 2 ? 1u : 0u, .time = id, .number = "+4411111111", .id = id}));
  }
  ASSERT_EQ(0, receive({.tag = 1, .time = 9, .number = "+4422222222", .id = 9}));
  ASSERT_EQ(4, half->total_msg_cnt);
  ASSERT_EQ(2, half->unread_msg_cnt);
  kzr_sms_contact* a = half->contact_list->next;
  ASSERT_EQ(3u, a->all_msg_cnt);
  EXPECT_EQ(0, kzr_delete_one_contact(a->contact_id));
  EXPECT_EQ(1, half->total_msg_cnt);
  EXPECT_EQ(1, half->unread_msg_cnt);
  EXPECT_EQ(1, half->contact_num);
  EXPECT_TRUE(half_is_consistent(half));
  EXPECT_EQ(-1, kzr_delete_one_contact(12345));
}

TEST_F(SmsStoreRemove, MarkingRead) {
  ASSERT_EQ(0, receive({.tag = 1, .time = 10, .number = "+4411111111", .id = 1}));
  ASSERT_EQ(0, receive({.tag = 3, .ref = 255, .time = 20, .number = "+4411111111", .id = 2}));
  ASSERT_EQ(0, receive({.tag = 3, .ref = 255, .time = 30, .number = "+4411111111", .id = 3}));
  ASSERT_EQ(0, receive({.tag = 5, .time = 5, .number = "+4411111111", .id = 4}));
  kzr_sms_contact* c = half->contact_list;
  ASSERT_EQ(2u, c->unread_msg_cnt);
  ASSERT_EQ(2, half->unread_msg_cnt);
  StoreLog log;
  EXPECT_EQ(0, kzr_modify_contact_all_msg_tag_to_read(c->contact_id));
  // The handed-over message counts until it is removed.
  EXPECT_EQ(1u, c->unread_msg_cnt);
  EXPECT_EQ(1, half->unread_msg_cnt);
  EXPECT_EQ(3u, c->show_msg_id);  // the first draft of the list, latest first
  EXPECT_EQ(6u, c->show_tag_type);
  EXPECT_EQ(1, log.count("there is more than one draft!"));
  Ids tags;
  for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) tags.push_back(m->tag_type);
  EXPECT_EQ((Ids{3, 3, 0, 5}), tags);

  // Nothing unread: nothing changes, not even the shown message.
  c->show_msg_id = 1;
  EXPECT_EQ(0, kzr_modify_contact_all_msg_tag_to_read(c->contact_id));
  EXPECT_EQ(1u, c->show_msg_id);
  EXPECT_EQ(-1, kzr_modify_contact_all_msg_tag_to_read(777));
}

TEST_F(SmsStoreRemove, CountsNeverGoBelowZero) {
  set_test_info({1, 0, 0});
  ASSERT_EQ(0, receive({.tag = 5, .time = 10, .number = "+4411111111", .id = 1}));
  ASSERT_EQ(0, receive({.tag = 0, .time = 20, .number = "+4411111111", .id = 2}));
  kzr_sms_contact* c = half->contact_list;
  // The transfer-route message stays tag 5, and counted, when the conversation is read.
  ASSERT_EQ(0, kzr_modify_contact_all_msg_tag_to_read(c->contact_id));
  ASSERT_EQ(1, half->unread_msg_cnt);
  // Another conversation's unread message keeps its count.
  ASSERT_EQ(0, receive({.tag = 1, .time = 30, .number = "+4422222222", .id = 3}));
  set_test_info({2, 0, 0});
  ASSERT_EQ(0, kzr_delete_contact_list_msg(c->contact_id, 1));
  EXPECT_EQ(0u, c->unread_msg_cnt);
  EXPECT_EQ(1, half->unread_msg_cnt);
  EXPECT_EQ(1, test_info().unread_count);
  EXPECT_EQ(2, half->total_msg_cnt);
  EXPECT_TRUE(half_is_consistent(half));
  // A counted transfer-route message lowers the service's count, never below zero.
  ASSERT_EQ(0, receive({.tag = 5, .time = 40, .number = "+4411111111", .id = 4}));
  ASSERT_EQ(2, half->unread_msg_cnt);
  set_test_info({0, 0, 0});
  ASSERT_EQ(0, kzr_delete_contact_list_msg(c->contact_id, 4));
  EXPECT_EQ(0, test_info().unread_count);
  EXPECT_EQ(1, half->unread_msg_cnt);
  EXPECT_TRUE(half_is_consistent(half));
}

// The store is the one place that lowers the service's unread count for a message it removes.
TEST_F(SmsStoreRemove, RemovingACountedUnreadMessageLowersTheServiceCountOnce) {
  set_test_info({3, 0, 0});
  ASSERT_EQ(0, receive({.tag = 5, .time = 10, .number = "+4411111111", .id = 1}));
  ASSERT_EQ(0, receive({.tag = 1, .time = 20, .number = "+4411111111", .id = 2}));
  kzr_sms_contact* c = half->contact_list;
  ASSERT_EQ(0, kzr_delete_contact_list_msg(c->contact_id, 1));
  EXPECT_EQ(2, test_info().unread_count);
  EXPECT_EQ(1u, c->unread_msg_cnt);
  ASSERT_EQ(0, kzr_delete_contact_list_msg(c->contact_id, 2));
  EXPECT_EQ(1, test_info().unread_count);
  EXPECT_EQ(0, half->contact_num);
}

TEST_F(SmsStoreRemove, ReplaceTypeMessages) {
  g_test_report_enabled = 1;
  const struct {
    const char* what;
    const char* sender;
    bool replaced;
  } rows[] = {
      {"same sender", "+44123456", true},
      {"the number without its plus sign", "044123456", true},
      {"a beginning of the number", "+4412", false},
      {"no sender", "", false},
  };
  for (const auto& r : rows) {
    reset_store();
    g_test_report_enabled = 1;
    half = sms_get_default_list_head();
    ASSERT_EQ(0, receive({.time = 10, .number = "+44123456", .text = "old", .id = 1}, 0x41));
    ASSERT_EQ(0, msg_list_replace_stored_by_pid_oa(replacing(r.sender, 2)));
    bool still_there = false;
    for (const Ids& ids : held()) {
      for (uint32_t id : ids) still_there |= id == 1;
    }
    EXPECT_EQ(r.replaced, !still_there) << r.what;
    EXPECT_TRUE(half_is_consistent(half)) << r.what;
  }
}

TEST_F(SmsStoreRemove, ReplaceFindsTheMessageInAnyConversation) {
  g_test_report_enabled = 1;
  ASSERT_EQ(0, receive({.time = 10, .number = "+4411111111", .id = 1}, 0x41));
  ASSERT_EQ(0, receive({.time = 20, .number = "+4422222222", .id = 2}));
  ASSERT_EQ(0, msg_list_replace_stored_by_pid_oa(replacing("+4411111111", 3)));
  EXPECT_EQ((std::vector<Ids>{{3}, {2}}), held());
  EXPECT_TRUE(half_is_consistent(half));
}

TEST_F(SmsStoreRemove, SentMessagesAreNeverReplaced) {
  g_test_report_enabled = 1;
  kzr_sms_contact* c = add_test_contact(half, get_the_value_of_contact_id(), "+44123456");
  kzr_sms_contact_msg* sent = add_test_msg(half, c, E_KZR_SMS_TAG_SENT, {1});
  sent->pid = 0x41;
  strcpy(sent->number[0], "+44123456");
  ASSERT_EQ(0, msg_list_replace_stored_by_pid_oa(replacing("+44123456", 2)));
  EXPECT_EQ((std::vector<Ids>{{2, 1}}), held());
  EXPECT_TRUE(half_is_consistent(half));
}

TEST_F(SmsStoreRemove, ReplaceWithoutAnEarlierMessageOnlyAdds) {
  StoreLog log;
  ASSERT_EQ(0, msg_list_replace_stored_by_pid_oa(replacing("+44123456", 2)));
  EXPECT_EQ((std::vector<Ids>{{2}}), held());
  EXPECT_EQ(1, log.count("time list head is NULL when replace msg list"));
}
