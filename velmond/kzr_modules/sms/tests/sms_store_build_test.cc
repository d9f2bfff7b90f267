// Address matching, filing conversation messages and building a storage's conversations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

using Ids = std::vector<uint32_t>;
using Addresses = std::vector<std::string>;

// Each test starts and ends on an empty store with default settings, and the reset in TearDown
// also restores kzr_sms_list_calloc, which the allocation tests replace with a failing one.
class SmsStoreBuild : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(); }
  void TearDown() override { reset_store(); }

  // ASSERT needs a function returning void, and on failure it leaves just this helper: the calling
  // test goes on with a message less.
  static void file(const TestPart& p) {
    ASSERT_EQ(0, kzr_sms_add_msg_node_to_list(make_test_node(p)));
  }

  // Builds the configured storage from what was filed, then frees the message lists.
  static kzr_sms_contact_list_info* build() {
    // Storage 1 is NV and any other configured value is built as UIM, the same split that the
    // default half uses.
    const int storage = g_test_store_cfg.storage_type == 1 ? 1 : 0;
    EXPECT_EQ(0, kzr_creat_contact_list(storage));
    // The tests read the half after the nodes are gone, so nothing in it may point into a message
    // list.
    kzr_sms_free_all_msg_lists();
    // The half lives inside the root, so the pointer is dead after reset_store; a test that resets
    // in between must build again.
    return sms_get_list_head_by_store_type(storage);
  }
};

// All parts made here share reference 7 and the default number, so they land in one conversation
// and differ just in id, index, time and text.
TestPart part(uint32_t id, uint8_t index, uint32_t time, const char* text, uint8_t total = 3) {
  return {.ref = 7, .total = total, .index = index, .time = time, .text = text, .id = id};
}

// The zeroed arrays and copies of at most KZR_SMS_NUMBER_SIZE - 1 bytes keep each number
// terminated.
int match(const Addresses& a, const Addresses& b) {
  char x[KZR_SMS_MAX_NUMBERS][KZR_SMS_NUMBER_SIZE] = {};
  char y[KZR_SMS_MAX_NUMBERS][KZR_SMS_NUMBER_SIZE] = {};
  for (size_t i = 0; i < a.size(); i++) strncpy(x[i], a[i].c_str(), KZR_SMS_NUMBER_SIZE - 1);
  for (size_t i = 0; i < b.size(); i++) strncpy(y[i], b[i].c_str(), KZR_SMS_NUMBER_SIZE - 1);
  // The count is taken from the first list alone, so both lists of a row must have the same
  // length.
  return if_contact_num_match(x, y, static_cast<int>(a.size()));
}

// Gives the messages in list order, which is the order the conversation shows them in: the latest
// first.
std::vector<kzr_sms_contact_msg*> messages(const kzr_sms_contact* c) {
  std::vector<kzr_sms_contact_msg*> out;
  for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) out.push_back(m);
  return out;
}

// The first msg_id_cnt entries are in use; the rest of the array is not part of the message.
Ids ids_of(const kzr_sms_contact_msg* m) { return Ids(m->msg_id, m->msg_id + m->msg_id_cnt); }

// Messages hang in two chains, one per conversation and this one through base_time_next. Comparing
// its length with total_msg_cnt shows a message left behind in one chain after a removal.
int base_time_length(const kzr_sms_contact_list_info* half) {
  int n = 0;
  for (const kzr_sms_contact_msg* m = half->base_time_list; m != nullptr; m = m->base_time_next)
    n++;
  return n;
}

// The message comes from the heap because the half keeps linking to it after filing. calloc leaves
// sms_total at 0, which makes it a single message whose text is content[0].
kzr_sms_contact_msg* draft(uint32_t id, uint32_t time, const char* number) {
  auto* m = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
  m->msg_id[m->msg_id_cnt++] = id;
  m->tag_type = 3;
  m->sms_ref = 255;
  m->time = time;
  m->number_cnt = 1;
  strncpy(m->number[0], number, KZR_SMS_NUMBER_SIZE - 1);
  strncpy(m->content[0], "draft", KZR_SMS_CONTENT_SIZE - 1);
  return m;
}

// save_bak_to_contact_list is called with the list lock held. When a draft replaces another, the
// call reaches sms_delete_contact_msg before it returns, and that function takes a SmsMsgListLock
// of its own.
uint32_t save(int storage, kzr_sms_contact_msg* m) {
  SmsMsgListLock lock;
  return save_bak_to_contact_list(storage, m);
}

constexpr char kN[] = "13812345678";  // national, eleven digits
constexpr char kS[] = "12345";        // short code

}  // namespace

TEST_F(SmsStoreBuild, AddressMatching) {
  const std::string n = kN;
  const std::string s = kS;
  // With ignore at 0 the compare length has no effect: +86 and 0086 before the same number do not
  // match even with length 8. With ignore at 1 the last compare_len digits decide for long
  // numbers, so both of those end in 12345678 and match, while 12345679 does not. Length 0
  // compares no digits, hence any long pair matches, but five-digit numbers still need equal
  // digits. Lists match in any order, yet a repeat counts: {x, x} is not {x, y}.
  const struct {
    const char* what;
    int32_t ignore;
    int32_t compare_len;
    Addresses a;
    Addresses b;
    int match;
  } rows[] = {
      {"0N against N", 0, 0, {"0" + n}, {n}, 1},
      {"N against 0N", 0, 0, {n}, {"0" + n}, 1},
      {"N against +CC N", 0, 0, {n}, {"+86" + n}, 1},
      {"+CC N against N", 0, 0, {"+86" + n}, {n}, 1},
      {"S against 0S", 0, 0, {s}, {"0" + s}, 1},
      {"S against 9S", 0, 0, {s}, {"9" + s}, 0},
      {"seven digits against their first six", 0, 0, {"1234567"}, {"123456"}, 0},
      {"+CC N against 00CC N, no prefix rule", 0, 8, {"+86" + n}, {"0086" + n}, 0},
      {"+CC N against 00CC N, last 8", 1, 8, {"+86" + n}, {"0086" + n}, 1},
      {"different tails, last 8", 1, 8, {"+86" + n}, {"+8613812345679"}, 0},
      {"compare length 0: any long pair", 1, 0, {"1234567"}, {"7654321"}, 1},
      {"compare length 0 keeps short rule", 1, 0, {"12345"}, {"54321"}, 0},
      {"00 stays", 0, 0, {"00123"}, {"123"}, 0},
      {"{x, y} against {y, x}",
       0,
       0,
       {"+4411111111", "+4422222222"},
       {"+4422222222", "+4411111111"},
       1},
      {"{x, x} against {x, y}",
       0,
       0,
       {"+4411111111", "+4411111111"},
       {"+4411111111", "+4422222222"},
       0},
      {"count 0", 0, 0, {}, {}, 1},
  };
  // The settings are handed out as a fresh copy on each request, so a row's values take effect at
  // once and TearDown clears the last ones.
  for (const auto& r : rows) {
    g_test_store_cfg.number_prefix_ignore = r.ignore;
    g_test_store_cfg.number_prefix_compare_len = r.compare_len;
    EXPECT_EQ(r.match, match(r.a, r.b)) << r.what;
  }
}

TEST_F(SmsStoreBuild, WholeLongMessageBecomesOne) {
  file(part(1, 1, 100, "one "));
  file(part(2, 2, 100, "two "));
  file(part(3, 3, 100, "three"));
  kzr_sms_contact_list_info* half = build();
  ASSERT_EQ(1, half->contact_num);
  EXPECT_EQ(1, half->total_msg_cnt);
  kzr_sms_contact* c = half->contact_list;
  ASSERT_EQ(1u, messages(c).size());
  kzr_sms_contact_msg* m = c->msg_list;
  EXPECT_EQ((Ids{1, 2, 3}), ids_of(m));
  // A text goes to the slot of its part index minus one, so part 2 is content[1].
  EXPECT_STREQ("two ", m->content[1]);
  // The conversation counts messages, not parts: three ids still make 1.
  EXPECT_EQ(1u, c->all_msg_cnt);
  EXPECT_EQ(1u, c->show_msg_id);
  EXPECT_STREQ("one two three", c->content);
  // part() sets no number, so this is the default of TestPart.
  EXPECT_STREQ("+100", c->number[0]);
  // reset_store puts the id counter back to 1, so the first conversation built gets 1.
  EXPECT_EQ(1u, c->contact_id);
}

TEST_F(SmsStoreBuild, MissingPartLeavesItsSlotEmpty) {
  file(part(1, 1, 100, "one"));
  file(part(3, 3, 100, "three"));
  kzr_sms_contact_list_info* half = build();
  ASSERT_EQ(1, half->total_msg_cnt);
  kzr_sms_contact_msg* m = half->contact_list->msg_list;
  // Ids are packed without gaps while texts keep the slot of their index: id 3 is the second id,
  // but its text is in content[2]. A position in msg_id therefore does not tell the part number.
  EXPECT_EQ((Ids{1, 3}), ids_of(m));
  EXPECT_STREQ("", m->content[1]);
  // The joined preview marks the hole left by part 2 with five asterisks, so a reader sees that
  // text is lacking.
  EXPECT_STREQ("one*****three", half->contact_list->content);
}

TEST_F(SmsStoreBuild, RepeatedPartStartsASecondMessage) {
  file(part(1, 1, 100, "a"));
  file(part(2, 2, 100, "b"));
  file(part(22, 2, 100, "B"));
  // Both messages lack a part 3 at this point, {1, 2} and {22}; it goes to the earlier one and
  // completes it.
  file(part(3, 3, 100, "c"));
  kzr_sms_contact_list_info* half = build();
  ASSERT_EQ(1, half->contact_num);
  EXPECT_EQ(2, half->total_msg_cnt);
  std::vector<Ids> got;
  for (kzr_sms_contact_msg* m : messages(half->contact_list)) got.push_back(ids_of(m));
  // Met in slot order, as they most likely came: the repeated part 2 finds no message lacking it
  // and starts one; equal times put the later message first.
  EXPECT_EQ((std::vector<Ids>{{22}, {1, 2, 3}}), got);
}

// A part of the earlier message was deleted; a later message reusing a lower slot for its second
// part must not fill that gap at load when its own first part shares its time.
TEST_F(SmsStoreBuild, GapOfAnEarlierMessageIsNotFilledByALaterOneInALowerSlot) {
  // Part 2 of the later message comes 185 seconds after a1, inside the 300 seconds allowed between
  // parts, so the time limit alone would let b2 fill the gap. The exact time match with b1 has to
  // win.
  file(part(6, 1, 1000, "a1", 2));
  file(part(7, 2, 1185, "b2", 2));
  file(part(8, 1, 1185, "b1", 2));
  kzr_sms_contact_list_info* half = build();
  ASSERT_EQ(1, half->contact_num);
  std::vector<Ids> got;
  for (kzr_sms_contact_msg* m : messages(half->contact_list)) got.push_back(ids_of(m));
  // Id 8 comes first although slot 7 was met before it, because it is part 1 of the message. The
  // message of time 1185 then stands before the one of time 1000.
  EXPECT_EQ((std::vector<Ids>{{8, 7}, {6}}), got);
}

TEST_F(SmsStoreBuild, LonePartBeforeASingleStandsAlone) {
  file(part(2, 2, 100, "middle"));
  // A message without part numbers must not be drawn into the unfinished long message of the same
  // conversation, and must not complete it either.
  file({.time = 200, .text = "single", .id = 9});
  kzr_sms_contact_list_info* half = build();
  ASSERT_EQ(2, half->total_msg_cnt);
  std::vector<kzr_sms_contact_msg*> ms = messages(half->contact_list);
  ASSERT_EQ(2u, ms.size());
  EXPECT_EQ((Ids{9}), ids_of(ms[0]));
  EXPECT_EQ((Ids{2}), ids_of(ms[1]));
  // A lone part keeps the slot of its index, so the text stays in content[1] with empty slots on
  // both sides, even though its id is msg_id[0].
  EXPECT_STREQ("", ms[1]->content[0]);
  EXPECT_STREQ("middle", ms[1]->content[1]);
  EXPECT_STREQ("", ms[1]->content[2]);
}

TEST_F(SmsStoreBuild, PartsFarApartStaySeparate) {
  // The limits are inclusive. With a real reference, parts 300 seconds apart still join and 301 do
  // not; reference 0 tells messages apart poorly, so there 1 second joins and 2 do not.
  const struct {
    uint16_t ref;
    uint32_t gap;
    int messages;
  } rows[] = {{7, 300, 1}, {7, 301, 2}, {0, 1, 1}, {0, 2, 2}};
  for (const auto& r : rows) {
    // Without a reset, the messages of the previous row would still be in the half and raise
    // total_msg_cnt.
    reset_store();
    TestPart a = part(1, 1, 1000, "a", 2);
    TestPart b = part(2, 2, 1000 + r.gap, "b", 2);
    a.ref = b.ref = r.ref;
    file(a);
    file(b);
    EXPECT_EQ(r.messages, build()->total_msg_cnt) << r.ref << " " << r.gap;
  }
}

TEST_F(SmsStoreBuild, UnreadPartMakesTheMessageUnreadOnce) {
  TestPart a = part(1, 1, 100, "a", 2);
  TestPart b = part(2, 2, 100, "b", 2);
  // Tag 1 is unread. Only the second part has it, so the message must take the tag over from a
  // part that joins later.
  b.tag = 1;
  file(a);
  file(b);
  kzr_sms_contact_list_info* half = build();
  EXPECT_EQ(1u, half->contact_list->msg_list->tag_type);
  EXPECT_EQ(1, half->unread_msg_cnt);
  EXPECT_EQ(1u, half->contact_list->unread_msg_cnt);
  // The two counts differ on purpose: the half and the conversation count the message once, while
  // this one adds up all the ids of an unread message, here 2, the read part included.
  EXPECT_EQ(2, kzr_sms_check_mt_not_read_short());
}

// One send to three numbers is one message live on either storage, so the load of either makes
// it one message too.
TEST_F(SmsStoreBuild, OneSendToThreeNumbers) {
  const char* numbers[] = {"+4411111111", "+4422222222", "+4433333333"};
  // storage_type also decides which half build() fills, so the same six parts go through both
  // storages.
  for (int32_t storage : {1, 0}) {
    SCOPED_TRACE(storage);
    reset_store();
    g_test_store_cfg.storage_type = storage;
    uint32_t id = 1;
    // Numbers outside and parts inside give ids 1 and 2 to the first recipient, 3 and 4 to the
    // second, 5 and 6 to the third.
    for (const char* number : numbers) {
      for (uint8_t index : {1, 2}) {
        file({.tag = 2,
              .ref = 9,
              .total = 2,
              .index = index,
              .time = 500,
              .number = number,
              .text = index == 1 ? "hello " : "world",
              .id = id++});
      }
    }
    kzr_sms_contact_list_info* half = build();
    ASSERT_EQ(1, half->contact_num);
    kzr_sms_contact* c = half->contact_list;
    EXPECT_EQ(3u, c->number_cnt);
    kzr_sms_contact_msg* m = c->msg_list;
    // Three recipients times two parts make six ids in one message, in the order filed.
    EXPECT_EQ((Ids{1, 2, 3, 4, 5, 6}), ids_of(m));
    EXPECT_EQ(3, m->number_cnt);
    for (int i = 0; i < 3; i++) EXPECT_STREQ(numbers[i], c->number[i]);
    // The parts for the second and third recipient repeat the texts already there, so they add ids
    // and numbers but nothing to the text.
    EXPECT_STREQ("hello world", c->content);
    // Bit n of the mask selects tag n, so 4 selects tag 2. The count adds the recipients of a
    // message, which gives 3 for one message.
    EXPECT_EQ(3, kzr_sms_contact_count_by_tag_mask(storage, 4));
  }
}

// Drafts share one reference and a request may give no time: two drafts (or two jobs) to two
// numbers stay two messages when their texts differ.
TEST_F(SmsStoreBuild, EqualHeadersWithOtherTextsAreTwoMessages) {
  for (uint8_t tag : {2, 3}) {
    SCOPED_TRACE(tag);
    reset_store();
    g_test_store_cfg.storage_type = 1;
    file({.tag = tag, .ref = 255, .number = "+4411111111", .text = "first", .id = 1});
    file({.tag = tag, .ref = 255, .number = "4422222222", .text = "second", .id = 2});
    kzr_sms_contact_list_info* half = build();
    ASSERT_EQ(2, half->contact_num);
    EXPECT_EQ(2, half->total_msg_cnt);
    for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
      // One number in each conversation shows that the second recipient was not added to the first
      // message, which would have lost one of the two texts.
      EXPECT_EQ(1u, c->number_cnt);
      EXPECT_EQ(1, c->msg_list->msg_id_cnt);
    }
  }
}

TEST_F(SmsStoreBuild, ElevenRecipientsAndAHundredAndOneIds) {
  g_test_store_cfg.storage_type = 1;
  StoreLog log;
  // Numbers run from +4410000010 to +4410000020. Ten fit in one message, so ids 1 to 10 make the
  // first one and the eleventh recipient starts a second; its other set of addresses then gives a
  // second conversation.
  for (uint32_t i = 0; i < 11; i++) {
    std::string number = "+44100000" + std::to_string(10 + i);
    file({.tag = 2, .ref = 9, .time = 500, .number = number.c_str(), .text = "x", .id = i + 1});
  }
  kzr_sms_contact_list_info* half = build();
  ASSERT_EQ(2, half->contact_num);
  // Of one second, the conversation showing the higher id ranks first.
  const kzr_sms_contact* lone = half->contact_list;
  const kzr_sms_contact* many = lone->next;
  EXPECT_EQ(10u, many->number_cnt);
  EXPECT_EQ(10, many->msg_list->msg_id_cnt);
  EXPECT_EQ(1u, lone->number_cnt);
  EXPECT_EQ((Ids{11}), ids_of(lone->msg_list));
  EXPECT_EQ(1, log.count("next part starts another"));

  // The first half of the test reached the limit on recipients, this one reaches the limit on ids:
  // ten recipients times ten parts give exactly 100.
  reset_store();
  g_test_store_cfg.storage_type = 1;
  uint32_t id = 1;
  for (int r = 0; r < 10; r++) {
    std::string number = "+44200000" + std::to_string(10 + r);
    for (uint8_t index = 1; index <= 10; index++) {
      file({.tag = 2,
            .ref = 9,
            .total = 10,
            .index = index,
            .time = 500,
            .number = number.c_str(),
            .text = "y",
            .id = id++});
    }
  }
  // Id 101 repeats part 10 for the last number, +4420000019. The recipient is already in the
  // message, so the number limit is not what keeps it out; it must end up in a message of its own.
  file({.tag = 2,
        .ref = 9,
        .total = 10,
        .index = 10,
        .time = 500,
        .number = "+4420000019",
        .text = "y",
        .id = id++});
  half = build();
  int hundred = 0;
  int ones = 0;
  for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
    for (kzr_sms_contact_msg* m : messages(c)) {
      hundred += m->msg_id_cnt == 100;
      ones += m->msg_id_cnt == 1;
    }
  }
  EXPECT_EQ(1, hundred);
  EXPECT_EQ(1, ones);
  // Together with one message of 100 ids and one of a single id, a total of 2 rules out messages
  // of any other size.
  EXPECT_EQ(2, half->total_msg_cnt);
}

TEST_F(SmsStoreBuild, StrayPartIndexesStandAloneInSlotOne) {
  StoreLog log;
  file(part(1, 1, 100, "a"));
  // Indexes 0, 11 and 200 lie outside 1 to 10 and have no slot of their own. Using index minus one
  // for them would write outside content.
  file(part(5, 0, 100, "zero"));
  file(part(6, 11, 100, "eleven"));
  file(part(7, 200, 100, "far"));
  file(part(2, 2, 100, "b"));
  kzr_sms_contact_list_info* half = build();
  int alone = 0;
  for (kzr_sms_contact_msg* m : messages(half->contact_list)) {
    // Ids 5, 6 and 7 are the stray parts; the test leaves out the regular parts, which have ids 1
    // and 2.
    if (m->msg_id_cnt == 1 && m->msg_id[0] >= 5) {
      alone++;
      EXPECT_NE('\0', m->content[0][0]);
      // The text of a stray part goes to the first slot whatever its index, and the other slots
      // stay empty.
      for (int slot = 1; slot < KZR_SMS_MAX_PARTS; slot++) EXPECT_STREQ("", m->content[slot]);
    }
  }
  EXPECT_EQ(3, alone);
  EXPECT_EQ(3, log.count("stands alone"));
}

TEST_F(SmsStoreBuild, OverlongTextIsCutAtACharacterBoundary) {
  StoreLog log;
  // The node is filled by hand because make_test_node copies at most KZR_SMS_CONTENT_SIZE - 1
  // bytes and could not produce a field without a terminator.
  kzr_sms_msg_node* node = make_test_node({.time = 5, .id = 1});
  memset(node->node.content, 'a', KZR_SMS_CONTENT_SIZE - 2);
  // "é" across the last byte of the field, no NUL
  node->node.content[KZR_SMS_CONTENT_SIZE - 2] = '\xC3';
  node->node.content[KZR_SMS_CONTENT_SIZE - 1] = '\xA9';
  ASSERT_EQ(0, kzr_sms_add_msg_node_to_list(node));
  kzr_sms_contact_list_info* half = build();
  // Room for the terminator alone would keep the first byte of the two-byte character. The cut
  // goes back one more byte and drops the whole character.
  EXPECT_EQ(KZR_SMS_CONTENT_SIZE - 2u, strlen(half->contact_list->msg_list->content[0]));
  EXPECT_EQ(1, log.count("cut to " + std::to_string(KZR_SMS_CONTENT_SIZE - 2) + " bytes"));
}

TEST_F(SmsStoreBuild, UnusedNodesAreDropped) {
  file({.time = 1, .id = 1});
  kzr_sms_msg_node* unused = make_test_node({.time = 2, .id = 2});
  // The load is expected to take such a node out of the message list itself, not merely to skip
  // it.
  unused->in_use = 0;
  ASSERT_EQ(0, kzr_sms_add_msg_node_to_list(unused));
  file({.time = 3, .id = 3});
  // build() is not used here because it frees the message lists, and list_ids has to read what the
  // load left in them.
  EXPECT_EQ(0, kzr_creat_contact_list(0));
  EXPECT_EQ((Ids{1, 3}), list_ids(0));
  EXPECT_EQ(2, sms_get_list_head_by_store_type(0)->total_msg_cnt);
}

TEST_F(SmsStoreBuild, DisplayModeTwoKeepsOneDraft) {
  // Modes 2 and 1 behave alike and keep one draft per conversation; mode 0 keeps both.
  for (int32_t mode : {2, 1, 0}) {
    reset_store();
    g_test_store_cfg.display_mode = mode;
    file({.time = 10, .number = "+4411111111", .text = "hi", .id = 1});
    kzr_sms_contact_list_info* half = build();
    kzr_sms_contact* c = half->contact_list;
    const uint32_t before = c->all_msg_cnt;
    EXPECT_EQ(c->contact_id, save(0, draft(10, 20, "+4411111111")));
    EXPECT_EQ(10u, c->draft_msg_id);
    // The conversation keeps its id because the received text is still in it while the old draft
    // goes.
    EXPECT_EQ(c->contact_id, save(0, draft(11, 30, "+4411111111")));
    EXPECT_EQ(11u, c->draft_msg_id);
    // The conversation shows 6 for a draft although the message itself is filed with tag 3.
    EXPECT_EQ(6u, c->show_tag_type);
    EXPECT_EQ(11u, c->show_msg_id);
    if (mode == 0) {
      EXPECT_TRUE(test_deleted_ids().empty());
      EXPECT_EQ(before + 2, c->all_msg_cnt);
    } else {
      // The old draft is removed through sms_delete_contact_msg. Starting from one message, the
      // conversation ends with 2 where mode 0 ends with 3, and the base-time chain must lose the
      // draft too.
      EXPECT_EQ((Ids{10}), test_deleted_ids()) << mode;
      EXPECT_EQ(before + 1, c->all_msg_cnt);
      EXPECT_EQ(2, half->total_msg_cnt);
      EXPECT_EQ(2, base_time_length(half));
    }
  }
}

TEST_F(SmsStoreBuild, DraftReplacingTheOnlyDraftOfAConversation) {
  g_test_store_cfg.display_mode = 2;
  // No load has run, and filing without a root would drop the draft, so the root is made first.
  sms_get_default_list_head();
  const uint32_t first = save(0, draft(10, 20, "+4411111111"));
  const uint32_t second = save(0, draft(11, 30, "+4411111111"));
  // Callers have to go on with the id returned by the last save: the first id no longer names a
  // conversation.
  EXPECT_NE(first, second);  // the old conversation went with its only message
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(0);
  ASSERT_EQ(1, half->contact_num);
  EXPECT_EQ(1u, half->contact_list->all_msg_cnt);
  EXPECT_EQ(11u, half->contact_list->draft_msg_id);
  EXPECT_EQ(1, half->total_msg_cnt);
}

TEST_F(SmsStoreBuild, FilingWithoutRootDropsTheMessage) {
  StoreLog log;
  // 0 can stand for failure because conversation ids skip it.
  EXPECT_EQ(0u, save(0, draft(1, 1, "+1")));
  EXPECT_EQ(1, log.count("contact list head is NULL!!!"));
  EXPECT_EQ(0u, save(0, nullptr));
}

TEST_F(SmsStoreBuild, ConversationThatCannotBeAllocated) {
  TestPart unread = {.tag = 1, .time = 5, .number = "+4422222222", .id = 2};
  file({.time = 1, .number = "+4411111111", .id = 1});
  file(unread);
  file({.time = 9, .number = "+4411111111", .id = 3});
  sms_get_default_list_head();
  // The hook is a plain function pointer, so its lambda can capture nothing; a static can be
  // reached without capture. The assignment below sets it anew on each run of the test.
  static int conversations_left;
  conversations_left = 1;
  kzr_sms_list_calloc = [](size_t count, size_t size) -> void* {
    // The size tells which type is being allocated, and the counter goes down for conversations
    // alone. With 1 left, the first conversation is served and the second request gets null.
    if (size == sizeof(kzr_sms_contact) && conversations_left-- <= 0) return nullptr;
    return calloc(count, size);
  };
  kzr_sms_contact_list_info* half = build();
  ASSERT_EQ(1, half->contact_num);
  // Message 2 needed the second conversation and is dropped whole: it shows up neither in the
  // totals nor in the unread count nor in the base-time chain. The load goes on, and message 3
  // still joins the first conversation.
  EXPECT_EQ(2, half->total_msg_cnt);
  EXPECT_EQ(0, half->unread_msg_cnt);
  EXPECT_EQ(2, base_time_length(half));
  EXPECT_EQ(2u, half->contact_list->all_msg_cnt);
}

TEST_F(SmsStoreBuild, MessageThatCannotBeAllocated) {
  for (uint32_t id : {1u, 2u, 3u}) file({.time = id, .number = "+4411111111", .id = id});
  static int messages_left;
  messages_left = 2;
  kzr_sms_list_calloc = [](size_t count, size_t size) -> void* {
    if (size == sizeof(kzr_sms_contact_msg) && messages_left-- <= 0) return nullptr;
    return calloc(count, size);
  };
  StoreLog log;
  // A message that cannot be allocated stops the load with -1, unlike a conversation that cannot,
  // which just costs its message. build() expects 0, so the load is called directly.
  EXPECT_EQ(-1, kzr_creat_contact_list(0));
  EXPECT_EQ(1, log.count("KZR_MALLOC sms_info_bak fail!"));
  kzr_sms_list_calloc = calloc;
  // What was filed stays, and the mutex was released.
  EXPECT_EQ(2, sms_get_list_head_by_store_type(0)->total_msg_cnt);
  EXPECT_EQ(0, kzr_sms_check_mt_not_read_short());
  kzr_sms_free_all_msg_lists();
}

TEST_F(SmsStoreBuild, PreviewsRefreshForOneOrAll) {
  file({.time = 1, .number = "+4411111111", .text = "first", .id = 1});
  file({.time = 2, .number = "+4422222222", .text = "second", .id = 2});
  kzr_sms_contact_list_info* half = build();
  // Ids follow the order in which the conversations were made: 1 for the first message filed, 2
  // for the second.
  kzr_sms_contact* a = sms_get_contact(1);
  kzr_sms_contact* b = sms_get_contact(2);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_STREQ("first", a->content);
  memset(a->msg_list->content[0], 'x', 255);
  strcpy(b->msg_list->content[0], "changed");
  // A contact id refreshes that conversation alone, so the other keeps its old preview; id 0 below
  // refreshes the whole half.
  kzr_set_contact_sms_content(0, 1);
  // The preview holds 64 bytes of the 255 in the message.
  EXPECT_EQ(std::string(64, 'x'), a->content);
  EXPECT_STREQ("second", b->content);
  kzr_set_contact_sms_content(0, 0);
  EXPECT_STREQ("changed", b->content);
  EXPECT_EQ(2, half->contact_num);
  StoreLog log;
  kzr_set_contact_sms_content(1, 0);
  EXPECT_EQ(1, log.count("sms contact list is NULL!"));
}

namespace {

// Number and time are the same for all of these messages, so they share one conversation and only
// id and tag are left to order them.
kzr_sms_contact_msg* one_second_message(uint32_t id, uint32_t tag) {
  auto* m = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
  m->msg_id[m->msg_id_cnt++] = id;
  m->tag_type = tag;
  m->time = 700;
  m->number_cnt = 1;
  strncpy(m->number[0], kN, KZR_SMS_NUMBER_SIZE - 1);
  return m;
}

}  // namespace

// Two messages sent in one second and a report on the first: whatever order they are filed in
// (live: as they happen; a load: received, then sent, then the reports), the conversation lists
// them in one order.
TEST_F(SmsStoreBuild, MessagesOfOneSecondStandInOneOrderWhateverTheFilingOrder) {
  const std::pair<uint32_t, uint32_t> all[] = {{2, 2}, {5, 2}, {3, 4}};  // id, tag
  // next_permutation goes through all six orders only when it starts from the sorted one.
  std::vector<int> order = {0, 1, 2};
  do {
    reset_store();
    sms_get_default_list_head();  // makes the root
    for (int i : order) save(1, one_second_message(all[i].first, all[i].second));
    kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(1);
    ASSERT_EQ(1, half->contact_num);
    std::vector<Ids> got;
    for (kzr_sms_contact_msg* m : messages(half->contact_list)) got.push_back(ids_of(m));
    // Ids alone would give 5, 3, 2. The report, tag 4, stands above both sent messages, and these
    // follow with the higher id first.
    EXPECT_EQ((std::vector<Ids>{{3}, {5}, {2}}), got)
        << "filed " << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
}

// A load builds the storage not configured too: its conversations are ranked all the same.
TEST_F(SmsStoreBuild, TheStorageNotConfiguredIsRankedWhenBuilt) {
  g_test_store_cfg.storage_type = 1;
  file({.time = 100, .number = "+4411111111", .text = "older", .id = 1});
  file({.time = 200, .number = "+4422222222", .text = "newer", .id = 2});
  // build() would pick storage 1 from the settings, so the load of storage 0 is called directly.
  ASSERT_EQ(0, kzr_creat_contact_list(0));
  kzr_sms_free_all_msg_lists();
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(0);
  ASSERT_EQ(2, half->contact_num);
  EXPECT_EQ(2u, half->contact_list->show_msg_id);
  EXPECT_EQ(1u, half->contact_list->next->show_msg_id);
}
