// The store from several threads at once, as the SMS thread, the send thread and the modem's
// callback thread use it: run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <latch>
#include <set>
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
