// Filing into the message lists, ranking conversations and choosing the shown message.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_test_seed.h"
#include "sms_store_doubles.h"

namespace {

using Ids = std::vector<uint32_t>;

// The store is global, so it is reset on both sides of each test: nothing filed earlier reaches a
// test, and nothing it files stays behind.
class SmsStoreSort : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(); }
  void TearDown() override { reset_store(); }

  // Returns void because ASSERT_EQ needs it. A failed assert leaves only this helper, so the test
  // itself runs on to its own checks.
  static void file(const TestPart& part) {
    ASSERT_EQ(0, kzr_sms_add_msg_node_to_list(make_test_node(part)));
  }
};

TestPart single(uint32_t id, uint32_t time) { return {.time = time, .id = id}; }

// The defaults make calls that give only id, index and time parts of one three-part message with
// reference 7.
TestPart part(uint32_t id, uint8_t index, uint32_t time, uint16_t ref = 7, uint8_t total = 3) {
  return {.ref = ref, .total = total, .index = index, .time = time, .id = id};
}

std::vector<uint32_t> contact_ids(const kzr_sms_contact_list_info* half) {
  std::vector<uint32_t> ids;
  for (const kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    ids.push_back(c->contact_id);
  }
  return ids;
}

}  // namespace

// Each row's id is also its time, so the node just filed is the newest of its list and must be at
// the back. List 0 takes tags 0, 1 and 4, list 1 takes 2 and 3, and list 4 takes 5.
TEST_F(SmsStoreSort, FilingByTag) {
  const struct {
    uint32_t tag;
    int list;
  } rows[] = {{0, 0}, {1, 0}, {4, 0}, {2, 1}, {3, 1}, {5, 4}};
  uint32_t id = 1;
  for (const auto& r : rows) {
    TestPart p = single(id, id);
    p.tag = r.tag;
    file(p);
    EXPECT_EQ(id, list_ids(r.list).back()) << r.tag;
    id++;
  }
  EXPECT_TRUE(list_ids(3).empty());
  TestPart other = single(50, 1);
  other.tag = 6;
  // A tag that has no list is refused with 2, while a null node gives 4.
  EXPECT_EQ(2, kzr_sms_add_msg_node_to_list(make_test_node(other)));
  StoreLog log;
  EXPECT_EQ(4, kzr_sms_add_msg_node_to_list(nullptr));
  EXPECT_EQ(4, msg_list_sort(kzr_sms_get_msg_list_head(0), nullptr));
  // Both null calls end in the same log line, hence two.
  EXPECT_EQ(2, log.count("#kzr# msg_list_sort new_node point NULL!"));
  // The refused nodes left list 0 with the ids of the first three rows.
  EXPECT_EQ((Ids{1, 2, 3}), list_ids(0));
}

TEST_F(SmsStoreSort, SentPartsMarkTheirReference) {
  TestPart p = part(1, 1, 10, 1, 2);
  p.tag = 3;
  file(p);
  // Reference 1 counts as used once a part carrying it is filed under tag 3, so the next one
  // handed out is 2.
  EXPECT_EQ(2, get_the_value_of_sms_ref());
}

TEST_F(SmsStoreSort, FirstNodeOfAnEmptyListIsItsHead) {
  StoreLog log;
  file(part(9, 2, 100));
  EXPECT_EQ((Ids{9}), list_ids(0));
  EXPECT_EQ(1, log.count("#kzr# msg_list_sort cur_node is NULL!"));
}

// Ids 1 to 4 share time 100 and stay in filing order; 50 then goes in front of them and 150
// behind.
TEST_F(SmsStoreSort, OldestFirstAndEqualTimesAfter) {
  for (uint32_t id : {1u, 2u, 3u}) file(single(id, 100));
  file(single(4, 100));
  file(single(5, 50));
  file(single(6, 150));
  EXPECT_EQ((Ids{5, 1, 2, 3, 4, 6}), list_ids(0));
}

TEST_F(SmsStoreSort, SingleMessageNeverSplitsALongOne) {
  file(part(1, 1, 100));
  file(part(2, 2, 110));
  file(part(3, 3, 120));
  // By time alone 105 would fall between parts 1 (100) and 2 (110); it has to go behind part 3
  // instead.
  file(single(4, 105));
  file(single(5, 200));
  EXPECT_EQ((Ids{1, 2, 3, 4, 5}), list_ids(0));
}

TEST_F(SmsStoreSort, PartsJoinWithinTheirTimeTolerance) {
  // Part 2 first, then part 1 later by `gap`: joined, part 1 goes before part 2 despite its time.
  const struct {
    uint16_t ref;
    uint32_t gap;
    bool joined;
  } rows[] = {{0, 1, true}, {0, 2, false}, {7, 300, true}, {7, 301, false}};
  // Reference 0 joins parts at most 1 s apart, reference 7 parts up to 300 s apart, and each limit
  // is tried on both sides. When not joined, part 1 files by its later time, behind part 2.
  for (const auto& r : rows) {
    reset_store();
    file(part(2, 2, 1000, r.ref, 2));
    file(part(1, 1, 1000 + r.gap, r.ref, 2));
    EXPECT_EQ(r.joined ? (Ids{1, 2}) : (Ids{2, 1}), list_ids(0)) << r.ref << " " << r.gap;
  }
}

TEST_F(SmsStoreSort, PartsEndInPartOrder) {
  file(part(3, 3, 100));
  file(part(1, 1, 100));
  file(part(2, 2, 100));
  EXPECT_EQ((Ids{1, 2, 3}), list_ids(0));
  // A second part 2 is kept, not dropped, and goes in front of the part 2 already filed.
  file(part(22, 2, 100));
  EXPECT_EQ((Ids{1, 22, 2, 3}), list_ids(0));
}

// The 100 s between these parts would join them under reference 7, giving 1, 2. With a total of 11
// the part numbers are ignored and time alone decides.
TEST_F(SmsStoreSort, TotalElevenFilesAsSingle) {
  file(part(2, 2, 100, 7, 11));
  file(part(1, 1, 200, 7, 11));
  EXPECT_EQ((Ids{2, 1}), list_ids(0));
}

// Times 5, 9, 9, 2 rank as 2, 3, 1, 4: the two conversations at 9 keep the order they were added
// in.
TEST_F(SmsStoreSort, RankingIsStableLatestFirst) {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  const uint32_t times[] = {5, 9, 9, 2};
  for (uint32_t i = 0; i < 4; i++) add_test_contact(half, i + 1, "+1")->show_time = times[i];
  kzr_rank_contact_list(g_test_store_cfg.storage_type);
  EXPECT_EQ((Ids{2, 3, 1, 4}), contact_ids(half));

  // Ranking one conversation moves only that one: 4 rises to the front with time 10, then 2 sinks
  // to the end with time 1, and the others keep their order.
  sms_get_contact(4)->show_time = 10;
  EXPECT_EQ(0, single_contact_rank(4));
  EXPECT_EQ((Ids{4, 2, 3, 1}), contact_ids(half));
  sms_get_contact(2)->show_time = 1;
  EXPECT_EQ(0, single_contact_rank(2));
  EXPECT_EQ((Ids{4, 3, 1, 2}), contact_ids(half));
  EXPECT_EQ(0, single_contact_rank(99));  // unknown: nothing moves
  EXPECT_EQ((Ids{4, 3, 1, 2}), contact_ids(half));
}

// Conversations whose shown messages share a second: the one changed last live and a load's
// ranking put them in one order, the higher shown id first.
TEST_F(SmsStoreSort, ConversationsOfOneSecondRankByTheirShownIds) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    reset_store();
    kzr_sms_contact_list_info* half = sms_get_default_list_head();
    for (uint32_t i = 1; i <= 3; i++) {
      kzr_sms_contact* c = add_test_contact(half, i, "+1");
      c->show_time = 9;
      // Shown ids run 11, 12, 13 when reversed and 19, 18, 17 otherwise, so the order of adding
      // cannot pass for the right ranking in both rounds.
      c->show_msg_id = reversed ? 10 + i : 20 - i;
    }
    kzr_rank_contact_list(g_test_store_cfg.storage_type);
    const Ids ranked = reversed ? Ids{3, 2, 1} : Ids{1, 2, 3};
    EXPECT_EQ(ranked, contact_ids(half));
    for (uint32_t id = 1; id <= 3; id++) {
      // Nothing changed in this conversation, so ranking it again must not move it; putting the
      // latest ranked first among equals would.
      EXPECT_EQ(0, single_contact_rank(id));
      EXPECT_EQ(ranked, contact_ids(half)) << "after conversation " << id << " changed";
    }
  }
}

TEST_F(SmsStoreSort, RankingAnEmptyOrLoneList) {
  StoreLog log;
  // Has to run before the default head is asked for, since that call creates it; the second
  // ranking then finds a head with no conversations and logs another line.
  kzr_rank_contact_list(g_test_store_cfg.storage_type);
  EXPECT_EQ(1, log.count("sms contact list head is NULL!"));
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  kzr_rank_contact_list(g_test_store_cfg.storage_type);
  EXPECT_EQ(1, log.count("sms contact list is NULL!"));
  add_test_contact(half, 1, "+1")->show_time = 3;
  EXPECT_EQ(0, single_contact_rank(1));
  EXPECT_EQ((Ids{1}), contact_ids(half));
  EXPECT_EQ(1, log.count("this is the only one node!"));
}

// Times 10, 30, 20, 30, 5 give indexes 1, 3, 2, 0, 4: the second 30 goes behind the first. The
// list links the array's own elements through base_time_next, and a null node returns 0 and
// changes nothing.
TEST_F(SmsStoreSort, BaseTimeListLatestFirstEqualAfter) {
  kzr_sms_contact_msg msgs[5] = {};
  const uint32_t times[] = {10, 30, 20, 30, 5};
  kzr_sms_contact_msg* head = nullptr;
  for (int i = 0; i < 5; i++) {
    msgs[i].time = times[i];
    EXPECT_EQ(0, kzr_oem_insert_base_time_node(&head, &msgs[i]));
  }
  EXPECT_EQ(0, kzr_oem_insert_base_time_node(&head, nullptr));
  std::vector<kzr_sms_contact_msg*> order;
  for (kzr_sms_contact_msg* m = head; m != nullptr; m = m->base_time_next) order.push_back(m);
  EXPECT_EQ((std::vector<kzr_sms_contact_msg*>{&msgs[1], &msgs[3], &msgs[2], &msgs[0], &msgs[4]}),
            order);
}

// Unread messages and drafts win over read and sent ones whatever their times; between messages of
// equal standing the later wins, and at equal times the one first in the list.
TEST_F(SmsStoreSort, ShownMessageRule) {
  const struct {
    const char* what;
    uint32_t shown_tag;
    uint32_t tag;
    uint16_t ref;
    uint32_t time;  // shown time is 100
    int shown;
  } rows[] = {
      {"unread keeps its place against a later read", 1, 0, 0, 200, 0},
      {"later unread replaces unread", 1, 1, 0, 200, 1},
      {"equal unread replaces unread", 1, 5, 0, 100, 1},
      {"older unread does not", 1, 1, 0, 99, 0},
      {"later draft replaces unread", 1, 3, 255, 200, 1},
      {"unsent is no draft", 6, 3, 7, 200, 0},
      {"older unread replaces sent", 2, 1, 0, 50, 1},
      {"older draft replaces read", 0, 3, 255, 50, 1},
      {"equal read replaces sent", 2, 0, 0, 100, 1},
      {"older sent does not", 2, 2, 0, 99, 0},
      {"older unsent does not", 0, 3, 7, 99, 0},
  };
  // A conversation of the message shown so far (a draft for tag 6) and m, in list order: latest
  // first, m first within one second.
  for (const auto& r : rows) {
    kzr_sms_contact_msg was{};
    // Tag 6 exists only as a shown tag. A message is a draft by tag 3 with reference 255; tag 3
    // with another reference, such as 7, is merely unsent.
    was.tag_type = r.shown_tag == 6 ? 3 : r.shown_tag;
    was.sms_ref = r.shown_tag == 6 ? 255 : 0;
    was.time = 100;
    was.msg_id[0] = 1;
    kzr_sms_contact_msg m{};
    m.tag_type = r.tag;
    m.sms_ref = r.ref;
    m.time = r.time;
    m.msg_id[0] = 2;
    kzr_sms_contact c{};
    c.msg_list = m.time >= was.time ? &m : &was;
    // The second message's next is still null from its initialisation, which ends the list.
    c.msg_list->next = c.msg_list == &m ? &was : &m;
    EXPECT_EQ(r.shown == 1, kzr_sms_shown_msg(&c) == &m) << r.what;
  }
}

TEST_F(SmsStoreSort, SettingTheShownMessage) {
  g_test_report_enabled = 1;
  kzr_sms_contact c{};
  kzr_sms_contact_msg m{};
  m.msg_id[0] = 42;
  m.msg_id_cnt = 1;
  m.tag_type = 3;
  m.sms_ref = 255;
  m.time = 77;
  m.timezone = -8;
  m.report_type = 1;
  m.sms_report = 1;
  m.report_id = 4;
  m.report_time = 99;
  m.sms_total = 2;
  memset(m.content[0], 'a', 40);
  memset(m.content[1], 'b', 40);
  kzr_set_contact_show_msg(&c, &m);
  EXPECT_EQ(42u, c.show_msg_id);
  EXPECT_EQ(42u, c.draft_msg_id);
  EXPECT_EQ(6u, c.show_tag_type);
  EXPECT_EQ(77u, c.show_time);
  EXPECT_EQ(-8, c.show_timezone);
  EXPECT_EQ(1, c.report_type);
  EXPECT_EQ(4, c.report_id);
  EXPECT_EQ(99u, c.report_time);
  // The two parts hold 80 characters, but the shown text stops at 64: all 40 of the first and 24
  // of the second.
  EXPECT_EQ(std::string(40, 'a') + std::string(24, 'b'), c.content);

  // With reports off, the message's report id 4 is not copied. Tag 0 also shows that reference 255
  // alone makes no draft.
  g_test_report_enabled = 0;
  kzr_sms_contact plain{};
  m.tag_type = 0;
  kzr_set_contact_show_msg(&plain, &m);
  EXPECT_EQ(0u, plain.show_tag_type);
  EXPECT_EQ(0u, plain.draft_msg_id);
  EXPECT_EQ(0, plain.report_id);
}

namespace {

// Filing as every part was filed before the list remembered its end: a walk from the head with
// the two search steps.
void file_walking_from_head(kzr_sms_msg_node** head, kzr_sms_msg_node* node) {
  if (*head == nullptr) {
    node->next = nullptr;
    *head = node;
    return;
  }
  kzr_sms_msg_node* cur = *head;
  kzr_sms_msg_node* prev = *head;
  // A result of 2 means no place was found by part number. Nodes that are not long parts start
  // with it and go straight to the search by time.
  int where = sms_is_long_part(node->node) ? insert_by_index(&cur, &prev, node) : 2;
  if (where == 2) {
    // The search by part number may have moved both pointers, so the search by time starts again
    // from the head.
    cur = prev = *head;
    where = msg_insert_by_time(&cur, &prev, node);
  }
  // Only a place before the first node changes the head; any other result links the node behind
  // prev.
  if (where == 0 && cur == *head) {
    node->next = *head;
    *head = node;
  } else {
    node->next = prev->next;
    prev->next = node;
  }
}

// A store of random parts: few references, numbers and part counts so that parts meet, times
// that mostly rise as a store read oldest first does (by `rising` in 100) and sometimes step back.
std::vector<TestPart> random_store(std::mt19937& rng, int count, int rising) {
  static const char* const kNumbers[] = {"+100", "+200"};
  static const uint8_t kTotals[] = {0, 1, 2, 3, 3, 11};
  std::vector<TestPart> parts;
  // High enough never to wrap below zero: 120 steps back of at most 599 s take off 71880.
  uint32_t time = 100000;
  for (int i = 0; i < count; i++) {
    const int roll = static_cast<int>(rng() % 100);
    if (roll < rising) {
      // A third of the steps keep the same second. A fifth of the others jump 400 s, past the 300
      // s tolerance, so a reused reference then starts another message.
      time += rng() % 3 == 0 ? 0 : rng() % 5 == 0 ? 400 : rng() % 60;
    } else {
      time -= rng() % 600;
    }
    TestPart p;
    p.ref = static_cast<uint16_t>(rng() % 2);
    p.total = kTotals[rng() % std::size(kTotals)];
    // A total of 0 is taken apart first, as the remainder by it is undefined.
    p.index = static_cast<uint8_t>(p.total == 0 ? 0 : 1 + rng() % p.total);
    p.time = time;
    p.number = kNumbers[rng() % std::size(kNumbers)];
    p.id = static_cast<uint32_t>(i + 1);
    parts.push_back(p);
    // A long message's next parts follow at once, as the store keeps them.
    for (uint8_t next = p.index + 1; p.total >= 2 && next <= p.total && rng() % 4 != 0; next++) {
      TestPart q = p;
      q.index = next;
      // Following parts use up the outer loop's count too, which keeps ids unique; the last
      // message may run a little past count.
      q.id = static_cast<uint32_t>(++i + 1);
      // Each copy starts from p, so the extra second does not add up and even reference 0's 1 s
      // tolerance holds the parts together.
      q.time += rng() % 2;
      parts.push_back(q);
    }
  }
  return parts;
}

}  // namespace

// Whatever order the store is read in, each part goes where the walk from the head puts it.
TEST_F(SmsStoreSort, FilingKeepsTheOrderOfAWalkFromTheHead) {
  const uint32_t seed = kzr_test_seed("KZR_SMS_SORT_SEED");
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; round++) {
    // Every fourth round steps back in time about half the time, the others rarely.
    const int rising = round % 4 == 0 ? 50 : 95;
    const std::vector<TestPart> written = random_store(rng, 120, rising);
    for (StoreOrder order : kStoreOrders) {
      reset_store();
      kzr_sms_msg_node* walked = nullptr;
      Ids expected;
      for (const TestPart& p : in_store_order(written, order, static_cast<uint32_t>(rng()))) {
        file(p);
        // The walk gets a node of its own, since a node's next can link it into one list only.
        file_walking_from_head(&walked, make_test_node(p));
      }
      for (const kzr_sms_msg_node* n = walked; n != nullptr; n = n->next)
        expected.push_back(n->node.msg_id);
      // Freed before the assert, which leaves the test when the orders differ.
      kzr_sms_free_msg_node_chain(walked);
      ASSERT_EQ(expected, list_ids(0)) << "round " << round << " " << store_order_name(order);
    }
  }
}
