// Message nodes and lists, identifiers and concatenation references.
#include <gtest/gtest.h>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

class SmsStoreList : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(); }
  void TearDown() override { reset_store(); }
};

kzr_sms_msg_record record_of(uint32_t tag, uint8_t storage, uint16_t index, uint8_t report_id = 0) {
  kzr_sms_msg_record r{};
  r.tag_type = tag;
  r.storage_type = storage;
  r.store_index = index;
  r.report_id = report_id;
  return r;
}

}  // namespace

TEST_F(SmsStoreList, AllocatedNodeIsClearedAndInUse) {
  kzr_sms_msg_node* node = nullptr;
  ASSERT_EQ(0, kzr_sms_alloc_msg_node(&node));
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(1, node->in_use);
  EXPECT_EQ(nullptr, node->next);
  const kzr_sms_msg_record zero{};
  EXPECT_EQ(0, memcmp(&zero, &node->node, sizeof zero));
  kzr_sms_free_msg_node_chain(node);
  EXPECT_EQ(-1, kzr_sms_alloc_msg_node(nullptr));
}

TEST_F(SmsStoreList, ListNumbersNameFourLists) {
  EXPECT_EQ(kzr_sms_get_msg_list_head(1), kzr_sms_get_msg_list_head(2));
  kzr_sms_msg_node** heads[] = {kzr_sms_get_msg_list_head(0), kzr_sms_get_msg_list_head(1),
                                kzr_sms_get_msg_list_head(3), kzr_sms_get_msg_list_head(4)};
  for (int i = 0; i < 4; i++) {
    ASSERT_NE(nullptr, heads[i]);
    EXPECT_EQ(nullptr, *heads[i]);
    for (int j = i + 1; j < 4; j++) EXPECT_NE(heads[i], heads[j]);
  }
  StoreLog log;
  for (int bad : {5, -1}) EXPECT_EQ(nullptr, kzr_sms_get_msg_list_head(bad));
  EXPECT_EQ(1, log.count("#kzr# msg type err when get_sms_list,msg type:5"));
  EXPECT_EQ(1, log.count("#kzr# msg type err when get_sms_list,msg type:-1"));
}

TEST_F(SmsStoreList, FreeingAllListsTwiceIsHarmless) {
  for (int list : {0, 1, 3, 4}) {
    for (int i = 0; i < 3; i++) {
      kzr_sms_msg_node* node = nullptr;
      ASSERT_EQ(0, kzr_sms_alloc_msg_node(&node));
      kzr_sms_msg_node** head = kzr_sms_get_msg_list_head(list);
      node->next = *head;
      *head = node;
    }
  }
  kzr_sms_free_all_msg_lists();
  for (int list = 0; list <= 4; list++) EXPECT_EQ(nullptr, *kzr_sms_get_msg_list_head(list));
  kzr_sms_free_all_msg_lists();
  for (int list = 0; list <= 4; list++) EXPECT_EQ(nullptr, *kzr_sms_get_msg_list_head(list));
}

TEST_F(SmsStoreList, LoadedFlags) {
  EXPECT_EQ(0, kzr_sms_get_list_inited());
  EXPECT_EQ(0, kzr_sms_get_report_list_inited());
  kzr_sms_set_list_inited(1);
  EXPECT_EQ(1, kzr_sms_get_list_inited());
  EXPECT_EQ(0, kzr_sms_get_report_list_inited());
  kzr_sms_set_report_list_inited(1);
  kzr_sms_set_list_inited(0);
  EXPECT_EQ(0, kzr_sms_get_list_inited());
  EXPECT_EQ(1, kzr_sms_get_report_list_inited());
}

TEST_F(SmsStoreList, StoredMessageIds) {
  const struct {
    const char* what;
    kzr_sms_msg_record record;
    uint32_t id;
  } rows[] = {
      {"NV index 0", record_of(0, 1, 0), 65537},
      {"UIM index 9", record_of(1, 0, 9), 10},
      {"sent NV index 254", record_of(2, 1, 254), 65791},
      {"draft UIM index 0", record_of(3, 0, 0), 1},
      {"refused write keeps its storage half", record_of(3, 0, 65535), 0},
  };
  for (int kept : {0, 1}) {
    g_test_report_enabled = kept;
    for (const auto& r : rows) EXPECT_EQ(r.id, get_the_value_of_sms_id(&r.record)) << r.what;
  }
  StoreLog log;
  EXPECT_EQ(0u, get_the_value_of_sms_id(nullptr));
  EXPECT_EQ(1, log.count("NULL ptr!!!"));
}

TEST_F(SmsStoreList, KeptReportIdsFollowTheReportId) {
  g_test_report_enabled = 1;
  const struct {
    uint8_t report_id;
    uint32_t id;
  } rows[] = {{3, 131076}, {1, 131074}, {255, 131328}};
  for (const auto& r : rows) {
    kzr_sms_msg_record rec = record_of(4, 0, 65535, r.report_id);
    EXPECT_EQ(r.id, get_the_value_of_sms_id(&rec)) << int(r.report_id);
  }
}

TEST_F(SmsStoreList, KeptTransferRouteIdsNeverMeetReportIds) {
  g_test_report_enabled = 1;
  kzr_sms_msg_record a = record_of(5, 1, 255);
  kzr_sms_msg_record b = record_of(5, 1, 255);
  const uint32_t first = get_the_value_of_sms_id(&a);
  const uint32_t second = get_the_value_of_sms_id(&b);
  EXPECT_NE(first, second);
  for (uint32_t id : {first, second}) {
    EXPECT_EQ(2u, id >> 16);
    // Report ids take lower halves 1 to 256.
    EXPECT_GT(id & 0xFFFF, 256u);
  }
  EXPECT_EQ(131329u, first);
  kzr_sms_id_counter = 65535;
  EXPECT_EQ((2u << 16) | 65535, get_the_value_of_sms_id(&a));
  EXPECT_EQ((2u << 16) | 257, get_the_value_of_sms_id(&a));
}

TEST_F(SmsStoreList, UnkeptCounterStartsAt256AndWrapsTo256) {
  kzr_sms_msg_record report = record_of(4, 1, 65535, 3);
  kzr_sms_msg_record transfer = record_of(5, 0, 255);
  EXPECT_EQ((1u << 16) | 256, get_the_value_of_sms_id(&report));
  EXPECT_EQ(257u, get_the_value_of_sms_id(&transfer));
  for (uint32_t expect = 258; expect <= 65535; expect++) {
    ASSERT_EQ(expect, get_the_value_of_sms_id(&transfer));
  }
  EXPECT_EQ(256u, get_the_value_of_sms_id(&transfer));
}

TEST_F(SmsStoreList, CounterSkipsAnIdStillHeld) {
  g_test_report_enabled = 1;
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  kzr_sms_contact* c = add_test_contact(half, 1, "+100");
  add_test_msg(half, c, 5, {131329});
  kzr_sms_msg_record transfer = record_of(5, 0, 255);
  EXPECT_EQ(131330u, get_the_value_of_sms_id(&transfer));
  kzr_sms_id_counter = 257;
  EXPECT_EQ(131330u, get_the_value_of_sms_id(&transfer));
}

TEST_F(SmsStoreList, ReferencesHandOutTheLowestFree) {
  StoreLog log;
  EXPECT_EQ(1, get_the_value_of_sms_ref());
  EXPECT_EQ(1, get_the_value_of_sms_ref());  // taking one does not mark it
  for (int ref = 1; ref <= 5; ref++) kzr_sms_mark_sms_ref_used(ref);
  EXPECT_EQ(6, get_the_value_of_sms_ref());
  kzr_sms_release_sms_ref(3);
  EXPECT_EQ(3, get_the_value_of_sms_ref());
  EXPECT_EQ(0, log.count("sms_ref used out!"));
}

TEST_F(SmsStoreList, ExhaustedReferencesGiveOne) {
  StoreLog log;
  for (int ref = 1; ref <= 254; ref++) kzr_sms_mark_sms_ref_used(ref);
  EXPECT_EQ(1, get_the_value_of_sms_ref());
  EXPECT_EQ(1, log.count("sms_ref used out!"));
  // 0 and 255 are outside the pool: releasing them frees nothing.
  kzr_sms_release_sms_ref(0);
  kzr_sms_release_sms_ref(255);
  EXPECT_EQ(1, get_the_value_of_sms_ref());
  EXPECT_EQ(2, log.count("sms_ref used out!"));
  kzr_sms_release_sms_ref(254);
  EXPECT_EQ(254, get_the_value_of_sms_ref());
}

TEST_F(SmsStoreList, MarkingZeroOr255ChangesNothing) {
  kzr_sms_mark_sms_ref_used(0);
  kzr_sms_mark_sms_ref_used(255);
  kzr_sms_mark_sms_ref_used(256);
  kzr_sms_mark_sms_ref_used(-1);
  EXPECT_EQ(1, get_the_value_of_sms_ref());
}
