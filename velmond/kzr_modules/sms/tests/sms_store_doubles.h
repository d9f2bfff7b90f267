// Test doubles of the SMS service's hooks, a log capture and builders of conversation records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

// What the doubles answer; tests set these before touching the store.
extern kzr_sms_store_cfg g_test_store_cfg;
extern std::atomic<int> g_test_report_enabled;
extern std::atomic<int> g_test_list_init_calls;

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
