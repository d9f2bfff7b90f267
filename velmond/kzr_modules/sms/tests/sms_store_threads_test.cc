// The store from several threads at once, as the SMS thread, the send thread and the modem's
// callback thread use it: run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

constexpr int kRounds = 300;

// Three conversations of the UIM half: one read, one three-part unread, one to three numbers.
void build_uim_conversations() {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  kzr_sms_contact* a = add_test_contact(half, get_the_value_of_contact_id(), "+100");
  add_test_msg(half, a, 0, {1});
  kzr_sms_contact* b = add_test_contact(half, get_the_value_of_contact_id(), "+200");
  add_test_msg(half, b, 1, {2, 3, 4});
  kzr_sms_contact* c = add_test_contact(half, get_the_value_of_contact_id(), "+300");
  add_test_msg(half, c, 2, {5, 6, 7}, 3);
}

}  // namespace

TEST(SmsStoreThreads, WalkCountAndFreeUnderBothMutexes) {
  reset_store();
  {
    SmsContactListLock contact;
    SmsMsgListLock list;
    build_uim_conversations();
  }
  std::latch start(3);
  std::vector<int> walked_ids;
  std::set<uint32_t> transfer_ids;
  std::vector<int> unread_counts;

  std::thread walker([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; i++) {
      SmsContactListLock contact;
      SmsMsgListLock list;
      kzr_sms_contact_list_info* half = sms_get_default_list_head();
      int n = 0;
      for (kzr_sms_contact* c = half->contact_list; c != nullptr; c = c->next) {
        for (kzr_sms_contact_msg* m = c->msg_list; m != nullptr; m = m->next) n += m->msg_id_cnt;
      }
      walked_ids.push_back(n);
    }
  });
  // The calls below race each other on purpose: any one may find its record gone, and what
  // holds is checked once they end.
  std::thread counter([&] {
    start.arrive_and_wait();
    kzr_sms_msg_record transfer{};
    transfer.tag_type = E_KZR_SMS_TAG_TRANSFER;
    for (int i = 0; i < kRounds; i++) {
      {
        // The contact/report mutex first; the counts take the message-list mutex themselves.
        SmsContactListLock contact;
        unread_counts.push_back(kzr_sms_check_mt_not_read_short());
      }
      kzr_sms_contact_count_by_tag_mask(0, 6);
      transfer_ids.insert(get_the_value_of_sms_id(&transfer));
    }
  });
  std::thread freer([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; i++) {
      SmsContactListLock contact;
      SmsMsgListLock list;
      kzr_free_contact_list(i % 3 == 2 ? 2 : 0);
      build_uim_conversations();
    }
  });
  walker.join();
  counter.join();
  freer.join();

  // Every walk and count saw the lists whole, never half-built or half-freed.
  for (int n : walked_ids) EXPECT_EQ(7, n);
  for (int n : unread_counts) EXPECT_EQ(3, n);
  EXPECT_EQ(static_cast<size_t>(kRounds), transfer_ids.size());
  EXPECT_EQ(3, kzr_sms_contact_count_by_tag_mask(0, 4));
  reset_store();
}

// Saving a draft deletes the conversation's previous draft with the mutex released. Another thread
// removes the whole conversation inside that window: the new draft must still be filed exactly
// once, into a conversation of its own, with nothing lost or freed twice.
TEST(SmsStoreThreads, DraftFiledOnceWhenItsConversationGoesMeanwhile) {
  reset_store();
  g_test_store_cfg.display_mode = 2;
  auto draft = [](uint32_t id, uint32_t time) {
    auto* m = static_cast<kzr_sms_contact_msg*>(calloc(1, sizeof(kzr_sms_contact_msg)));
    m->msg_id[m->msg_id_cnt++] = id;
    m->tag_type = E_KZR_SMS_TAG_NOT_SENT;
    m->sms_ref = KZR_SMS_REF_DRAFT;
    m->time = time;
    m->number_cnt = 1;
    strcpy(m->number[0], "+4411111111");
    return m;
  };
  uint32_t first;
  {
    SmsMsgListLock list;
    sms_get_default_list_head();
    first = save_bak_to_contact_list(0, draft(10, 20));
  }
  g_test_during_delete = [first] {
    std::thread other([first] {
      SmsContactListLock contact;
      (void)kzr_delete_one_contact(first);
    });
    other.join();
  };
  uint32_t second;
  {
    SmsMsgListLock list;
    second = save_bak_to_contact_list(0, draft(11, 30));
  }
  EXPECT_EQ((std::vector<uint32_t>{10}), test_deleted_ids());
  EXPECT_NE(first, second);
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(0);
  ASSERT_EQ(1, half->contact_num);
  EXPECT_EQ(1, half->total_msg_cnt);
  ASSERT_NE(nullptr, half->base_time_list);
  EXPECT_EQ(11u, half->base_time_list->msg_id[0]);
  EXPECT_EQ(nullptr, half->base_time_list->base_time_next);
  kzr_sms_contact* c = half->contact_list;
  EXPECT_EQ(second, c->contact_id);
  EXPECT_EQ(1u, c->all_msg_cnt);
  EXPECT_EQ(11u, c->draft_msg_id);
  EXPECT_EQ(half->base_time_list, c->msg_list);
  reset_store();
}

// Adding, removing, marking and report adding from three threads at once, as the SMS thread, the
// send thread and the modem's callback thread do. The lists stay whole and their counts true.
TEST(SmsStoreThreads, AddRemoveMarkAndReportsAtOnce) {
  reset_store();
  g_test_report_enabled = 1;
  kzr_sms_report_root_ptr =
      static_cast<kzr_sms_report_root*>(calloc(1, sizeof(kzr_sms_report_root)));
  const std::string path = ::testing::TempDir() + "sms_store_threads_report";
  const char* numbers[] = {"+4411111111", "+4422222222", "+4433333333"};
  std::latch start(3);

  std::thread adder([&] {
    start.arrive_and_wait();
    for (uint32_t i = 0; i < kRounds; i++) {
      kzr_sms_msg_node* n = make_test_node(
          {.tag = i % 2, .time = i, .number = numbers[i % 3], .text = "received", .id = 1000 + i});
      n->node.pid = 0x41;
      if (i % 7 == 0) {
        (void)msg_list_replace_stored_by_pid_oa(n);
      } else {
        (void)kzr_add_single_msg_to_contact_list(0, n);
      }
      free(n);
      if (i % 10 == 0) {
        kzr_sms_msg_node* part =
            make_test_node({.tag = 3, .ref = 20, .time = i, .number = numbers[0], .id = 5000 + i});
        kzr_add_send_msg_to_contact_list(0, part, numbers, 2, KZR_SMS_NO_MSG_ID);
        free(part);
      }
    }
  });
  std::thread remover([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; i++) {
      uint32_t contact_id = 0;
      uint32_t msg_id = 0;
      {
        SmsMsgListLock list;
        kzr_sms_contact_list_info* half = sms_get_default_list_head();
        if (half->contact_list != nullptr && half->contact_list->msg_list != nullptr) {
          contact_id = half->contact_list->contact_id;
          msg_id = half->contact_list->msg_list->msg_id[0];
        }
      }
      if (contact_id == 0) continue;
      if (i % 3 == 0) {
        (void)kzr_modify_contact_all_msg_tag_to_read(contact_id);
      } else if (i % 11 == 0) {
        (void)kzr_delete_one_contact(contact_id);
      } else {
        (void)kzr_delete_contact_list_msg(contact_id, msg_id);
      }
    }
  });
  std::thread reporter([&] {
    start.arrive_and_wait();
    kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
    for (uint32_t i = 0; i < kRounds; i++) {
      kzr_sms_msg_record r{};
      r.tag_type = E_KZR_SMS_TAG_REPORT;
      r.sms_report = 1;
      r.report_type = 1;
      r.time = i;
      strcpy(r.number, numbers[i % 3]);
      (void)kzr_oem_modify_report_id(0, &r, root);
      r.msg_id = get_the_value_of_sms_id(&r);
      (void)kzr_oem_get_timstamp_by_tp_mr(&r);
      r.tag_type = E_KZR_SMS_TAG_READ;
      (void)kzr_oem_add_report_to_report_list(0, &r, root);
      if (i % 25 == 0) {
        remove(path.c_str());
        (void)kzr_update_report_file(path.c_str(), &root->uim);
        // The contact/report mutex first, then the message-list mutex inside.
        kzr_sms_add_reports_to_contact_lists();
        (void)kzr_sms_delete_report_nodes_by_number(numbers[i % 3], &root->uim);
      }
    }
  });
  adder.join();
  remover.join();
  reporter.join();

  EXPECT_TRUE(half_is_consistent(sms_get_list_head_by_store_type(0)));
  remove(path.c_str());
  reset_store();
}
