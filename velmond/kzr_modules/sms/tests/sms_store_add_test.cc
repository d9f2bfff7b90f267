// Adding received parts, reports, sent messages and drafts to built conversations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

using Ids = std::vector<uint32_t>;

// Each test starts from an empty store and drives the add calls against half, the list of the
// configured storage. Nodes passed in through receive stay owned by the fixture, which remembers
// them in nodes until TearDown.
class SmsStoreAdd : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store();
    // Fetched after the reset, so that the pointer refers to the list the test will fill.
    half = sms_get_default_list_head();
  }
  void TearDown() override {
    // The test frees every received node itself, so neither the add call nor reset_store may free
    // one.
    for (kzr_sms_msg_node* n : nodes) free(n);
    reset_store();
  }

  // Adds a received part to the configured storage, as the SMS service does.
  int receive(const TestPart& p) {
    kzr_sms_msg_node* n = make_test_node(p);
    nodes.push_back(n);
    return kzr_add_single_msg_to_contact_list(g_test_store_cfg.storage_type, n);
  }

  // Matches on the first number only, so a group conversation is found by its first member and not
  // by the others. Returns null when no conversation starts with that number.
  kzr_sms_contact* contact_of(const char* number) {
    for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
      if (strcmp(c->number[0], number) == 0) return c;
    }
    return nullptr;
  }

  kzr_sms_contact_list_info* half = nullptr;
  std::vector<kzr_sms_msg_node*> nodes;
};

// Parts built here share reference 7 and a total of 3, so they count as pieces of one message
// unless the index or the store says otherwise. Tag 1 is unread and tag 0 is read; the default is
// unread.
TestPart part(uint32_t id, uint8_t index, const char* text, uint32_t tag = 1, uint32_t time = 100) {
  return {.tag = tag, .ref = 7, .total = 3, .index = index, .time = time, .text = text, .id = id};
}

// Only the first msg_id_cnt entries are in use, so the copy stops there and keeps their order.
Ids ids_of(const kzr_sms_contact_msg* m) { return Ids(m->msg_id, m->msg_id + m->msg_id_cnt); }

int message_count(const kzr_sms_contact* c) {
  int n = 0;
  for (const kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) n++;
  return n;
}

// One part of a message being sent: encoded user data, one septet a byte.
kzr_sms_msg_node* send_part(uint32_t id, uint8_t index, uint8_t total, const char* septets) {
  kzr_sms_msg_node* n =
      make_test_node({.tag = 3, .ref = 12, .total = total, .index = index, .time = 900, .id = id});
  // The length alone marks the end of the text: the copy below leaves out the terminating zero.
  n->node.content_len = static_cast<uint16_t>(strlen(septets));
  memcpy(n->node.content, septets, n->node.content_len);
  return n;
}

}  // namespace

TEST_F(SmsStoreAdd, NextPartJoinsItsMessage) {
  ASSERT_EQ(0, receive(part(1, 1, "one ", 0, 100)));
  ASSERT_EQ(0, receive({.tag = 0, .time = 200, .text = "later", .id = 5}));
  kzr_sms_contact* c = half->contact_list;
  // The read message with id 5 has time 200 against 100, so it is the one shown.
  EXPECT_EQ(5u, c->show_msg_id);
  ASSERT_EQ(0, receive(part(2, 2, "two", 0, 101)));
  // Three parts were received but only two messages exist, because joining adds an id to a message
  // and not a message to the conversation.
  EXPECT_EQ(2u, c->all_msg_cnt);
  EXPECT_EQ(2, half->total_msg_cnt);
  // The later message heads the list, so the joined one is second. The part with index 2 puts its
  // text in content[1].
  kzr_sms_contact_msg* m = c->msg_list->next;
  EXPECT_EQ((Ids{1, 2}), ids_of(m));
  EXPECT_STREQ("two", m->content[1]);
  EXPECT_TRUE(half_is_consistent(half));
}

// The shown message is chosen from the whole conversation, whichever was filed last: an unread
// one before any read one, then the latest. A load files the same messages in another order and
// must show the same one.
TEST_F(SmsStoreAdd, ShownMessageIsPickedFromTheWholeConversation) {
  ASSERT_EQ(0, receive(part(1, 1, "one ", 0, 100)));
  ASSERT_EQ(0, receive({.tag = 0, .time = 200, .text = "later", .id = 5}));
  kzr_sms_contact* c = half->contact_list;
  ASSERT_EQ(0, receive(part(2, 2, "two", 0, 101)));
  EXPECT_EQ(5u, c->show_msg_id) << "an older read part joining its message is not shown";
  EXPECT_EQ(200u, c->show_time);
  EXPECT_STREQ("later", c->content);
  ASSERT_EQ(0, receive(part(3, 3, "three", 1, 102)));
  // The unread part turns the whole message unread, which outranks the read one at time 200. The
  // message is shown by its first id, 1, and keeps its first time, 100, although the last part
  // carries id 3 and time 102.
  EXPECT_EQ(1u, c->show_msg_id) << "a message made unread by its part is shown";
  EXPECT_EQ(100u, c->show_time);
}

// A message is listed with the store that holds it, live as at a load: a part in the store not
// configured joins no message of the configured one.
TEST_F(SmsStoreAdd, PartIsListedWithTheStoreThatHoldsIt) {
  // Picks whichever of stores 0 and 1 is not configured, so the test holds for either setting.
  const int other = g_test_store_cfg.storage_type == 0 ? 1 : 0;
  ASSERT_EQ(0, receive(part(1, 1, "one ", 0, 100)));
  kzr_sms_msg_node* n = make_test_node(part(2, 2, "two", 0, 101));
  nodes.push_back(n);
  ASSERT_EQ(0, kzr_add_single_msg_to_contact_list(other, n));
  kzr_sms_contact_list_info* held = sms_get_list_head_by_store_type(other);
  ASSERT_EQ(1, half->total_msg_cnt);
  EXPECT_EQ((Ids{1}), ids_of(half->contact_list->msg_list));
  ASSERT_EQ(1, held->total_msg_cnt);
  EXPECT_EQ((Ids{2}), ids_of(held->contact_list->msg_list));
  EXPECT_TRUE(half_is_consistent(half));
  EXPECT_TRUE(half_is_consistent(held));
}

TEST_F(SmsStoreAdd, UnreadPartMakesItsMessageUnread) {
  // Starting the global unread count at 4 shows that it is adjusted by one and not recomputed from
  // the lists.
  set_test_info({4, 0, 0});
  ASSERT_EQ(0, receive(part(1, 1, "a", 0)));
  ASSERT_EQ(0, receive(part(2, 2, "b", 1)));
  kzr_sms_contact* c = half->contact_list;
  EXPECT_EQ(1u, c->msg_list->tag_type);
  EXPECT_EQ(1u, c->unread_msg_cnt);
  EXPECT_EQ(1, half->unread_msg_cnt);
  EXPECT_EQ(5, test_info().unread_count);
  // The message is already unread, so a further unread part must leave all the counters alone:
  // they count messages, not parts.
  ASSERT_EQ(0, receive(part(3, 3, "c", 1)));
  EXPECT_EQ(1u, c->unread_msg_cnt);
  EXPECT_EQ(5, test_info().unread_count);
}

// Index 1 is already taken by id 1, so id 11 cannot overwrite it. It is filed as a second message
// in the same conversation, and each message keeps one id.
TEST_F(SmsStoreAdd, RepeatedPartBecomesAMessageOfItsOwn) {
  ASSERT_EQ(0, receive(part(1, 1, "a")));
  ASSERT_EQ(0, receive(part(11, 1, "a again")));
  kzr_sms_contact* c = half->contact_list;
  ASSERT_EQ(2, message_count(c));
  EXPECT_EQ(1, half->contact_num);
  for (const kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
    EXPECT_EQ(1, m->msg_id_cnt);
  }
  EXPECT_TRUE(half_is_consistent(half));
}

// With a total of 3, only indexes 1 to 3 are valid, so 0, 11 and 4 each stand alone and are
// logged, giving three log lines. Their text must land in content[0], since the index cannot be
// used to choose a slot.
TEST_F(SmsStoreAdd, PartsNumberedOutsideTheirMessageStandAlone) {
  StoreLog log;
  ASSERT_EQ(0, receive(part(1, 1, "a")));
  ASSERT_EQ(0, receive(part(2, 0, "zero")));
  ASSERT_EQ(0, receive(part(3, 11, "eleven")));
  ASSERT_EQ(0, receive(part(4, 4, "four")));
  kzr_sms_contact* c = half->contact_list;
  EXPECT_EQ(4, message_count(c));
  for (const kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) {
    EXPECT_EQ(1, m->msg_id_cnt);
    EXPECT_NE('\0', m->content[0][0]);
  }
  EXPECT_EQ(3, log.count("stands alone"));
}

TEST_F(SmsStoreAdd, PartOfAGroupConversationIsNeverJoined) {
  kzr_sms_contact* group = add_test_contact(half, get_the_value_of_contact_id(), "+4411111111");
  strcpy(group->number[1], "+4422222222");
  group->number_cnt = 2;
  kzr_sms_contact_msg* m = add_test_msg(half, group, 1, {1}, 2);
  // Reference, total, time and first number are all made to match the incoming part, so the second
  // number is the only thing that keeps it from joining.
  m->sms_ref = 7;
  m->sms_total = 3;
  m->time = 100;
  strcpy(m->number[0], "+4411111111");
  strcpy(m->number[1], "+4422222222");
  strcpy(m->content[0], "a");
  TestPart p = part(2, 2, "b");
  p.number = "+4411111111";
  ASSERT_EQ(0, receive(p));
  EXPECT_EQ(1, m->msg_id_cnt);
  EXPECT_EQ(2, half->contact_num);
  // Skips the group by pointer rather than relying on list order. With two conversations expected,
  // the loop checks exactly one other.
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    if (c == group) continue;
    EXPECT_EQ(1u, c->number_cnt);
    EXPECT_STREQ("+4411111111", c->number[0]);
    EXPECT_EQ((Ids{2}), ids_of(c->msg_list));
  }
}

TEST_F(SmsStoreAdd, SingleMessageFilesAnewAndReranks) {
  ASSERT_EQ(0, receive({.time = 100, .number = "+4411111111", .text = "x", .id = 1}));
  ASSERT_EQ(0, receive({.time = 200, .number = "+4422222222", .text = "y", .id = 2}));
  EXPECT_STREQ("+4422222222", half->contact_list->number[0]);
  // The new message at time 300 beats 200, so its conversation moves back to the head of the list
  // instead of a new one being created.
  ASSERT_EQ(0, receive({.time = 300, .number = "+4411111111", .text = "z", .id = 3}));
  EXPECT_STREQ("+4411111111", half->contact_list->number[0]);
  EXPECT_EQ(2, message_count(half->contact_list));
  EXPECT_STREQ("z", half->contact_list->content);
  EXPECT_TRUE(half_is_consistent(half));
}

TEST_F(SmsStoreAdd, SendToTwoNumbersReplacesTheDraft) {
  const char* numbers[] = {"+4411111111", "+4422222222"};
  auto* draft = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
  // The zeroed allocation starts msg_id_cnt at 0, so id 40 goes into slot 0 and the count becomes
  // 1.
  draft->msg_id[draft->msg_id_cnt++] = 40;
  draft->tag_type = 3;
  draft->sms_ref = 255;
  draft->time = 50;
  draft->number_cnt = 2;
  strcpy(draft->number[0], numbers[0]);
  strcpy(draft->number[1], numbers[1]);
  EXPECT_EQ(0, kzr_add_draft_to_contact_list(0, draft));
  ASSERT_EQ(1, half->contact_num);
  EXPECT_EQ(40u, half->contact_list->draft_msg_id);

  kzr_sms_msg_node* p1 = send_part(41, 1, 3, "abc");
  p1->next = send_part(42, 2, 3, "def");
  p1->next->next = send_part(43, 3, 3, "gh");
  p1->next->next->next = send_part(44, 1, 3, "abc");  // the second recipient's first part
  const int64_t contact_id = kzr_add_send_msg_to_contact_list(0, p1, numbers, 2, KZR_SMS_NO_MSG_ID);
  // The chain is freed before the conversation is examined, so the filed message must hold its own
  // copy of the text.
  kzr_sms_free_msg_node_chain(p1);
  ASSERT_GT(contact_id, 0);
  // No message was named for deletion; draft 40 is removed because the send goes to the same two
  // numbers.
  EXPECT_EQ((Ids{40}), test_deleted_ids());
  kzr_sms_contact* c = sms_get_contact(static_cast<uint32_t>(contact_id));
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(1, message_count(c));
  kzr_sms_contact_msg* sent = c->msg_list;
  // Ids are kept for every recipient's parts, but the text only once: id 44 repeats part 1, so
  // content[3] stays empty.
  EXPECT_EQ((Ids{41, 42, 43, 44}), ids_of(sent));
  EXPECT_EQ(2, sent->number_cnt);
  EXPECT_EQ(3u, sent->tag_type);
  EXPECT_STREQ("abc", sent->content[0]);
  EXPECT_STREQ("def", sent->content[1]);
  EXPECT_STREQ("gh", sent->content[2]);
  EXPECT_STREQ("", sent->content[3]);
  EXPECT_EQ(0u, c->draft_msg_id);
  // Four parts with tag 3 count as a single failed message.
  EXPECT_EQ(1u, c->send_fail_cnt);
  // The conversation's preview joins the parts in order: "abc", "def" and "gh".
  EXPECT_STREQ("abcdefgh", c->content);
  EXPECT_TRUE(half_is_consistent(half));
}

TEST_F(SmsStoreAdd, SendDeletesTheNamedMessage) {
  // The message to be deleted belongs to a different number from the recipient, so it can only be
  // found by its id. Its conversation goes with it once it is empty.
  ASSERT_EQ(0, receive({.tag = 3, .ref = 255, .time = 10, .number = "+4433333333", .id = 60}));
  const char* numbers[] = {"+4411111111"};
  kzr_sms_msg_node* p = send_part(61, 0, 0, "hi");
  EXPECT_GT(kzr_add_send_msg_to_contact_list(0, p, numbers, 1, 60), 0);
  free(p);
  EXPECT_EQ((Ids{60}), test_deleted_ids());
  EXPECT_EQ(nullptr, contact_of("+4433333333"));
  EXPECT_STREQ("hi", half->contact_list->msg_list->content[0]);
}

TEST_F(SmsStoreAdd, SendsThatCannotBeFiledAreRefused) {
  StoreLog log;
  // Sized up front so that the strings never move and the c_str pointers stay valid.
  std::vector<std::string> many(11);
  std::vector<const char*> numbers;
  for (int i = 0; i < 11; i++) {
    many[i] = "+44100000" + std::to_string(10 + i);
    numbers.push_back(many[i].c_str());
  }
  kzr_sms_msg_node* p = send_part(1, 0, 0, "x");
  EXPECT_EQ(0, kzr_add_send_msg_to_contact_list(0, p, numbers.data(), 11, KZR_SMS_NO_MSG_ID));
  kzr_sms_msg_node* chain = p;
  // Prepends 100 nodes to p, making a chain of 101 parts. Reusing p relies on the refused call
  // having left it with the caller.
  for (uint32_t id = 2; id <= 101; id++) {
    kzr_sms_msg_node* n = send_part(id, 1, 2, "y");
    n->next = chain;
    chain = n;
  }
  EXPECT_EQ(0, kzr_add_send_msg_to_contact_list(0, chain, numbers.data(), 1, KZR_SMS_NO_MSG_ID));
  kzr_sms_free_msg_node_chain(chain);
  EXPECT_EQ(2, log.count("refused"));
  // An empty send also returns 0, the value that stands for no conversation, but has its own log
  // line.
  EXPECT_EQ(0, kzr_add_send_msg_to_contact_list(0, nullptr, numbers.data(), 1, KZR_SMS_NO_MSG_ID));
  EXPECT_EQ(1, log.count("send msg list is NULL!"));
  EXPECT_EQ(0, half->contact_num);
  EXPECT_EQ(0, half->total_msg_cnt);
}

TEST_F(SmsStoreAdd, StoredReportsJoinTheConversations) {
  g_test_report_enabled = 1;
  auto* root = static_cast<kzr_sms_report_root*>(calloc(1, sizeof(kzr_sms_report_root)));
  kzr_sms_report_root_ptr = root;
  for (uint8_t id : {1, 2}) {
    kzr_sms_msg_node* n = make_test_node({.tag = 0,
                                          .time = 100u + id,
                                          .number = "+4411111111",
                                          .text = "Delivered",
                                          .id = (2u << 16) + id + 1});
    n->node.sms_report = 1;
    n->node.report_id = id;
    n->node.report_type = 1;
    ASSERT_EQ(0, kzr_insert_node_to_list_head(n, &root->nv));
  }
  kzr_sms_add_reports_to_contact_lists();
  // Reports taken from the nv list are filed under store 1, so the configured list stays empty.
  // Both share a number and form one conversation.
  kzr_sms_contact_list_info* nv = sms_get_list_head_by_store_type(1);
  ASSERT_EQ(1, nv->contact_num);
  EXPECT_EQ(2, nv->total_msg_cnt);
  EXPECT_EQ(0, half->total_msg_cnt);
  EXPECT_EQ(1, nv->contact_list->sms_report);
  // The conversation carries the id of the latest report, the one at time 102.
  EXPECT_EQ(2, nv->contact_list->report_id);
  EXPECT_NE(nullptr, root->nv.first);  // the report list keeps its nodes
}
