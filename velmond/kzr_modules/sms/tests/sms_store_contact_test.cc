// Conversation records: the root and its halves, conversation ids, lookups, counts and the joined
// text of a long message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

// The tests build conversations by hand with add_test_contact and add_test_msg, without a load, so
// the ids, tags and order in the halves are exactly what the test wrote.
class SmsStoreContact : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(); }
  void TearDown() override { reset_store(); }

  // Asking for the default half creates the root when there is none, which gives a test two empty
  // halves without running a load.
  kzr_sms_contact_root* root() {
    sms_get_default_list_head();
    return kzr_sms_contact_root_ptr.load();
  }
};

// An empty string among the parts stands for a missing part, since the message is zeroed and a
// slot without text looks the same.
std::string join(const std::vector<std::string>& parts, uint16_t total) {
  kzr_sms_contact_msg msg{};
  msg.sms_total = total;
  for (size_t i = 0; i < parts.size(); i++) {
    strncpy(msg.content[i], parts[i].c_str(), KZR_SMS_CONTENT_SIZE - 1);
  }
  // The join appends behind the text already in the buffer, so the buffer has to start out as an
  // empty string.
  std::vector<char> out(KZR_SMS_JOIN_SIZE, '\0');
  EXPECT_EQ(0, kzr_get_sms_content(&msg, out.data()));
  return out.data();
}

}  // namespace

TEST_F(SmsStoreContact, DefaultHalfFollowsTheConfiguredStorage) {
  EXPECT_EQ(nullptr, kzr_sms_contact_root_ptr.load());
  kzr_sms_contact_list_info* uim = sms_get_default_list_head();
  kzr_sms_contact_root* r = kzr_sms_contact_root_ptr.load();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(&r->uim, uim);
  EXPECT_EQ(0, uim->contact_num);
  g_test_store_cfg.storage_type = 1;
  EXPECT_EQ(&r->nv, sms_get_default_list_head());
  // Only 1 selects NV; 2 falls back to UIM here.
  g_test_store_cfg.storage_type = 2;
  EXPECT_EQ(&r->uim, sms_get_default_list_head());
  // Changing the setting selects another half of the same root; it does not make a new one.
  EXPECT_EQ(r, kzr_sms_contact_root_ptr.load());
}

TEST_F(SmsStoreContact, LoadingAccessorRunsTheLoader) {
  // This accessor calls sms_list_init whether or not a root exists. The test loader only counts
  // its calls and builds nothing, so the result is null until root() has made one.
  EXPECT_EQ(nullptr, kzr_sms_get_contact_list_head());
  EXPECT_EQ(1, g_test_list_init_calls.load());
  kzr_sms_contact_root* r = root();
  EXPECT_EQ(r, kzr_sms_get_contact_list_head());
  EXPECT_EQ(2, g_test_list_init_calls.load());
}

TEST_F(SmsStoreContact, ContactIdsGrowAcrossRebuildsAndSkipZero) {
  EXPECT_EQ(1u, get_the_value_of_contact_id());
  EXPECT_EQ(2u, get_the_value_of_contact_id());
  // The conversation gets its id by hand and leaves the counter alone. Freeing everything does not
  // turn the counter back either, so 3 follows 2 and an id from before a rebuild is not given to
  // another conversation.
  add_test_contact(&root()->uim, 1, "+1");
  kzr_free_contact_list(2);
  EXPECT_EQ(3u, get_the_value_of_contact_id());
  // 4294967294 is the last id given out. After it the counter goes on with 1, leaving out
  // 4294967295 and 0, the latter being the value for no conversation.
  kzr_sms_contact_id_counter = 4294967293u;
  EXPECT_EQ(4294967293u, get_the_value_of_contact_id());
  EXPECT_EQ(4294967294u, get_the_value_of_contact_id());
  EXPECT_EQ(1u, get_the_value_of_contact_id());
  EXPECT_EQ(2u, get_the_value_of_contact_id());
}

TEST_F(SmsStoreContact, FreeingByWhich) {
  kzr_sms_contact_root* r = root();
  kzr_sms_contact* u = add_test_contact(&r->uim, 1, "+1");
  add_test_msg(&r->uim, u, 0, {1});
  kzr_sms_contact* n = add_test_contact(&r->nv, 2, "+2");
  add_test_msg(&r->nv, n, 1, {65537});

  StoreLog log;
  // 3 names nothing to free and must leave both halves as they are.
  kzr_free_contact_list(3);
  EXPECT_EQ(r, kzr_sms_contact_root_ptr.load());
  EXPECT_EQ(u, r->uim.contact_list);
  EXPECT_EQ(1, r->uim.total_msg_cnt);

  // 0 empties the UIM half and 1 the NV half. The root stays, so pointers to the halves remain
  // valid; 2 frees the root as well.
  kzr_free_contact_list(0);
  EXPECT_EQ(1, log.count("delete uim sms list "));
  EXPECT_EQ(r, kzr_sms_contact_root_ptr.load());
  EXPECT_EQ(nullptr, r->uim.contact_list);
  EXPECT_EQ(nullptr, r->uim.base_time_list);
  EXPECT_EQ(0, r->uim.contact_num);
  EXPECT_EQ(0, r->uim.total_msg_cnt);
  // The halves are members of the root, so an emptied half keeps its address and can be filled
  // again.
  EXPECT_EQ(&r->uim, sms_get_default_list_head());
  EXPECT_EQ(n, r->nv.contact_list);

  kzr_free_contact_list(1);
  EXPECT_EQ(1, log.count("delete nv sms list "));
  EXPECT_EQ(nullptr, r->nv.contact_list);

  kzr_free_contact_list(2);
  EXPECT_EQ(1, log.count("delete uim && nv sms list "));
  EXPECT_EQ(nullptr, kzr_sms_contact_root_ptr.load());
  kzr_free_contact_list(0);
  EXPECT_EQ(1, log.count("contact list head is NULL!"));
  kzr_free_contact_list_by_storagetype(nullptr);
  EXPECT_EQ(1, log.count("cur_contact_list_info is NULL!"));
}

TEST_F(SmsStoreContact, LookupsByContactIdSearchNvFirst) {
  StoreLog log;
  EXPECT_EQ(nullptr, sms_get_list_head_by_contact_id(7));
  EXPECT_EQ(nullptr, sms_get_contact(7));
  EXPECT_EQ(1, log.count("NULL pointer"));
  EXPECT_EQ(1, log.count("contact list is NULL"));

  kzr_sms_contact_root* r = root();
  // Id 7 is placed in both halves to show the search order: NV is searched first and wins, and UIM
  // is reached for id 8, which NV lacks.
  kzr_sms_contact* u7 = add_test_contact(&r->uim, 7, "+7");
  kzr_sms_contact* u8 = add_test_contact(&r->uim, 8, "+8");
  kzr_sms_contact* n7 = add_test_contact(&r->nv, 7, "+7");
  kzr_sms_contact_msg* m = add_test_msg(&r->uim, u8, 0, {3});
  EXPECT_EQ(&r->nv, sms_get_list_head_by_contact_id(7));
  EXPECT_EQ(n7, sms_get_contact(7));
  EXPECT_NE(u7, sms_get_contact(7));
  EXPECT_EQ(&r->uim, sms_get_list_head_by_contact_id(8));
  EXPECT_EQ(u8, sms_get_contact(8));
  EXPECT_EQ(m, sms_get_contact_msg_list(8));
  // The NV conversation 7 has no messages. Null therefore means either an empty or an unknown
  // conversation.
  EXPECT_EQ(nullptr, sms_get_contact_msg_list(7));

  EXPECT_EQ(nullptr, sms_get_list_head_by_contact_id(9));
  EXPECT_EQ(nullptr, sms_get_contact(9));
  EXPECT_EQ(nullptr, sms_get_contact_msg_list(9));
  EXPECT_EQ(1, log.count("Not find contact id 9"));
  EXPECT_EQ(2, log.count("can't find contact, contact id = 9"));
}

TEST_F(SmsStoreContact, HalvesByStorageAndMessageId) {
  StoreLog log;
  EXPECT_EQ(nullptr, sms_get_list_head_by_store_type(1));
  EXPECT_EQ(nullptr, sms_get_list_head_by_msg_id(65537));
  EXPECT_EQ(nullptr, get_list_head_by_storagetype(nullptr));
  EXPECT_EQ(2, log.count("NULL pointer"));
  EXPECT_EQ(1, log.count("list head is NULL"));

  kzr_sms_contact_root* r = root();
  // The upper 16 bits of a message id choose the half. 1 is NV, 0 and 3 are UIM whatever is
  // configured, and 2 follows the settings: configured 0 gives UIM, 1 and 2 give NV. So 2u << 16 |
  // 300 with configured 2 is looked up in NV, although get_list_head_by_storagetype gives UIM for
  // the same setting.
  const struct {
    int32_t configured;
    uint32_t msg_id;
    bool nv;
  } by_id[] = {
      {0, 2u << 16 | 1, false}, {1, 2u << 16 | 1, true}, {2, 2u << 16 | 300, true},
      {0, 1u << 16 | 5, true},  {1, 5, false},           {1, 3u << 16 | 1, false},
  };
  for (const auto& row : by_id) {
    g_test_store_cfg.storage_type = row.configured;
    EXPECT_EQ(row.nv ? &r->nv : &r->uim, sms_get_list_head_by_msg_id(row.msg_id))
        << row.configured << " " << row.msg_id;
  }
  // Every value here but 1 selects UIM, negative ones included, so the function returns a half for
  // any number once a root exists.
  const struct {
    int storage;
    bool nv;
  } by_storage[] = {{0, false}, {1, true}, {2, false}, {5, false}, {-1, false}};
  for (const auto& row : by_storage) {
    EXPECT_EQ(row.nv ? &r->nv : &r->uim, sms_get_list_head_by_store_type(row.storage))
        << row.storage;
  }
  for (int32_t configured : {0, 1, 2}) {
    g_test_store_cfg.storage_type = configured;
    EXPECT_EQ(configured == 1 ? &r->nv : &r->uim, get_list_head_by_storagetype(r));
  }
}

TEST_F(SmsStoreContact, BaseTimeRemovalUnlinksWithoutFreeing) {
  kzr_sms_contact_root* r = root();
  kzr_sms_contact* c = add_test_contact(&r->uim, 1, "+1");
  kzr_sms_contact_msg* a = add_test_msg(&r->uim, c, 0, {1, 2});
  kzr_sms_contact_msg* b = add_test_msg(&r->uim, c, 0, {3});
  kzr_sms_contact_msg* d = add_test_msg(&r->uim, c, 0, {4});
  EXPECT_EQ(1, del_msg_from_base_time_list(2));  // only the first id names a message
  // 65539 is 1 << 16 | 3, which leads to the NV half, so message 3 of UIM is not touched.
  EXPECT_EQ(1, del_msg_from_base_time_list(65539));
  // The removals take the middle, then the head, then the last entry, so each way of relinking the
  // chain is covered.
  EXPECT_EQ(0, del_msg_from_base_time_list(3));
  EXPECT_EQ(a, r->uim.base_time_list);
  EXPECT_EQ(d, a->base_time_next);
  EXPECT_EQ(b, c->msg_list->next);  // still in its conversation, for the caller to take out
  EXPECT_EQ(0, del_msg_from_base_time_list(1));
  EXPECT_EQ(d, r->uim.base_time_list);
  EXPECT_EQ(0, del_msg_from_base_time_list(4));
  EXPECT_EQ(nullptr, r->uim.base_time_list);
  EXPECT_EQ(1, del_msg_from_base_time_list(4));
}

TEST_F(SmsStoreContact, ReportRemovalMatchesReportsOnly) {
  kzr_sms_contact_root* r = root();
  kzr_sms_contact* c = add_test_contact(&r->nv, 1, "+1");
  kzr_sms_contact_msg* plain = add_test_msg(&r->nv, c, 0, {65537});
  kzr_sms_contact_msg* report = add_test_msg(&r->nv, c, 0, {131077});
  report->sms_report = 1;
  report->report_id = 4;
  // The plain message also has report_id 0, so the id is not enough: a message has to be marked
  // with sms_report to be found.
  EXPECT_EQ(1, del_report_msg_from_base_time_list(0, &r->nv));
  // The caller names the half to search, and the other one is not tried. A missing half gives 1,
  // the same as not found.
  EXPECT_EQ(1, del_report_msg_from_base_time_list(4, &r->uim));
  EXPECT_EQ(1, del_report_msg_from_base_time_list(4, nullptr));
  EXPECT_EQ(0, del_report_msg_from_base_time_list(4, &r->nv));
  EXPECT_EQ(plain, r->nv.base_time_list);
  EXPECT_EQ(nullptr, plain->base_time_next);
}

TEST_F(SmsStoreContact, UnreadCountAddsPartsOfTheConfiguredStorage) {
  EXPECT_EQ(0, kzr_sms_check_mt_not_read_short());
  kzr_sms_contact_root* r = root();
  kzr_sms_contact* c = add_test_contact(&r->uim, 1, "+1");
  add_test_msg(&r->uim, c, 0, {1});
  EXPECT_EQ(0, kzr_sms_check_mt_not_read_short());
  // Unread messages add their ids, not one each, so a message of three parts counts 3.
  add_test_msg(&r->uim, c, 1, {2, 3, 4});
  EXPECT_EQ(3, kzr_sms_check_mt_not_read_short());
  // Tag 5 counts as unread just like tag 1, which brings the sum to 3 + 1 = 4; tags 2 and 3 add
  // nothing.
  add_test_msg(&r->uim, c, 5, {5});
  add_test_msg(&r->uim, c, 2, {6});
  add_test_msg(&r->uim, c, 3, {7});
  EXPECT_EQ(4, kzr_sms_check_mt_not_read_short());
  kzr_sms_contact* n = add_test_contact(&r->nv, 2, "+2");
  add_test_msg(&r->nv, n, 1, {65537});
  EXPECT_EQ(4, kzr_sms_check_mt_not_read_short());
  // The NV message was there before, but the count looks at the configured half alone.
  g_test_store_cfg.storage_type = 1;
  EXPECT_EQ(1, kzr_sms_check_mt_not_read_short());
}

TEST_F(SmsStoreContact, CountByTagMaskAddsRecipients) {
  EXPECT_EQ(0, kzr_sms_contact_count_by_tag_mask(0, 0xFF));
  // With no root the count runs the loader first and then answers 0.
  EXPECT_EQ(1, g_test_list_init_calls.load());
  kzr_sms_contact_root* r = root();
  kzr_sms_contact* c = add_test_contact(&r->uim, 1, "+1");
  for (uint32_t tag : {0u, 1u, 2u, 3u, 4u, 5u}) add_test_msg(&r->uim, c, tag, {tag + 1});
  add_test_msg(&r->uim, c, 2, {10, 11, 12}, 3);
  // A tag of 40 has no bit in a mask of 32, so it must match no mask, not even -1 with all bits
  // set.
  add_test_msg(&r->uim, c, 40, {13});
  // Mask 6 has bits 1 and 2: one message of tag 1, one of tag 2 and one of tag 2 with three
  // recipients give 1 + 1 + 3 = 5. Mask 0x3F takes tags 0 to 5, six single recipients and those
  // three, 9 in all.
  const struct {
    int mask;
    int count;
  } rows[] = {{6, 5}, {1, 1}, {8, 1}, {0, 0}, {0x3F, 9}, {-1, 9}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.count, kzr_sms_contact_count_by_tag_mask(0, row.mask)) << row.mask;
  }
  EXPECT_EQ(0, kzr_sms_contact_count_by_tag_mask(1, 6));
  EXPECT_EQ(0, kzr_sms_contact_count_by_tag_mask(5, 0));
  EXPECT_EQ(5, kzr_sms_contact_count_by_tag_mask(5, 6));  // any storage but 1 is UIM
}

TEST_F(SmsStoreContact, JoinedTexts) {
  // Neighbouring missing parts give one row of asterisks, not one each. A total above 10 is more
  // than a message has slots, so the message is shown as a single one, with its first text only.
  const struct {
    const char* what;
    std::vector<std::string> parts;
    uint16_t total;
    std::string joined;
  } rows[] = {
      {"single", {"hi"}, 0, "hi"},
      {"single of one", {"hi"}, 1, "hi"},
      {"three parts", {"a", "b", "c"}, 3, "abc"},
      {"2 and 3 missing", {"one", "", "", "four"}, 4, "one*****four"},
      {"first missing", {"", "two"}, 2, "*****two"},
      {"last missing", {"one", ""}, 2, "one*****"},
      {"all missing", {"", "", ""}, 3, "*****"},
      {"total 12 shows part 1", {"x", "y"}, 12, "x"},
      {"total 11 shows part 1", {"x", "y"}, 11, "x"},
  };
  StoreLog log;
  for (const auto& r : rows) EXPECT_EQ(r.joined, join(r.parts, r.total)) << r.what;
  // The line is logged for each missing part that follows another missing one: once for parts 2
  // and 3 of four, twice for the row with all three missing.
  EXPECT_EQ(3, log.count("continuous null node, do nothing!"));
}

TEST_F(SmsStoreContact, LongestJoinFitsItsBuffer) {
  auto* msg = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
  msg->sms_total = 10;
  // Full slots without a terminator: at most 480 bytes of each are taken.
  memset(msg->content, 'a', sizeof msg->content);
  std::vector<char> out(KZR_SMS_JOIN_SIZE, '\0');
  // Ten parts of 480 bytes and a terminator: 10 * 480 + 1.
  ASSERT_EQ(4801u, out.size());
  EXPECT_EQ(0, kzr_get_sms_content(msg, out.data()));
  EXPECT_EQ(4800u, strlen(out.data()));
  // A caller that left text in the buffer gets the join appended, still within it.
  memset(out.data(), 'b', 100);
  out[100] = '\0';
  EXPECT_EQ(0, kzr_get_sms_content(msg, out.data()));
  // 100 bytes in front and 4800 to append are more than fit, so the join stops at 4800 bytes in
  // total and its last 100 are lost.
  EXPECT_EQ(4800u, strlen(out.data()));
  EXPECT_EQ('b', out[99]);
  EXPECT_EQ('a', out[100]);
  // The message was not filed in a half, so reset_store does not know of it and the test frees it.
  free(msg);
  EXPECT_EQ(-1, kzr_get_sms_content(nullptr, out.data()));
  kzr_sms_contact_msg empty{};
  EXPECT_EQ(-1, kzr_get_sms_content(&empty, nullptr));
}
