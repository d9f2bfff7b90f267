// Test doubles of the SMS service's hooks, a log capture and builders of conversation records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

// What the doubles answer; tests set these before touching the store.
extern kzr_sms_store_cfg g_test_store_cfg;
extern std::atomic<int> g_test_report_enabled;
extern std::atomic<int> g_test_list_init_calls;
// Ids sms_delete_contact_msg was asked to delete, in order. The double removes the message
// through kzr_delete_contact_list_msg, as the SMS service does.
std::vector<uint32_t> test_deleted_ids();
// Runs inside sms_delete_contact_msg before it takes the message-list mutex.
extern std::function<void()> g_test_during_delete;

// Captures the store's log lines for the lifetime of the object.
class StoreLog {
 public:
  StoreLog();
  ~StoreLog();
  // Lines whose text contains `part`.
  int count(const std::string& part) const;
  std::vector<std::string> lines() const;
};

// Frees every list and conversation, releases every reference, clears the flags and puts the
// settings doubles back to UIM storage, reports not kept.
void reset_store();

// A conversation with one address, linked at the end of the half's conversation list.
kzr_sms_contact* add_test_contact(kzr_sms_contact_list_info* half, uint32_t contact_id,
                                  const char* number);
// A conversation message with the given tag and ids, linked at the end of the conversation's list
// and of the half's base-time list; counts of the half and the conversation follow.
kzr_sms_contact_msg* add_test_msg(kzr_sms_contact_list_info* half, kzr_sms_contact* contact,
                                  uint32_t tag, std::vector<uint32_t> ids, uint8_t number_cnt = 1);

// The SMS service's state as the doubles keep it, and how often it changed.
kzr_sms_info_ind_data test_info();
void set_test_info(kzr_sms_info_ind_data data);
extern std::atomic<int> g_test_info_changes;

// A message part with the fields the lists order and join by.
struct TestPart {
  uint32_t tag = 0;
  uint16_t ref = 0;
  uint8_t total = 0;
  uint8_t index = 0;
  uint32_t time = 0;
  const char* number = "+100";
  const char* text = "";
  uint32_t id = 0;
};
kzr_sms_msg_node* make_test_node(const TestPart& part);
// The orders a store's parts may be read in, given them oldest first: as given, newest first,
// shuffled, and the slots of every third part reused by the newest third of the parts.
enum class StoreOrder { kOldestFirst, kNewestFirst, kShuffled, kReusedSlots };
inline constexpr StoreOrder kStoreOrders[] = {StoreOrder::kOldestFirst, StoreOrder::kNewestFirst,
                                              StoreOrder::kShuffled, StoreOrder::kReusedSlots};
const char* store_order_name(StoreOrder order);
std::vector<TestPart> in_store_order(std::vector<TestPart> parts, StoreOrder order, uint32_t seed);
// Ids of a message list in order.
std::vector<uint32_t> list_ids(int list);

// Checks that the half's counts match its lists: conversations, messages, unread messages, and
// one base-time entry per message. Call with the message-list mutex held or no other thread.
::testing::AssertionResult half_is_consistent(const kzr_sms_contact_list_info* half);
