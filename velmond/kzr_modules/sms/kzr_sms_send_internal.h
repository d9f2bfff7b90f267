// The send job shared by the request side (kzr_sms_send.cc) and the send thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kzr_modules/sms/kzr_sms_list_proc.h"

enum : int32_t {
  E_SMS_IDLE = 0,
  E_SMS_SEND_REQ = 1,
  E_SMS_RSP_WAIT = 2,
  E_SMS_RSP_OK = 3,
  E_SMS_RSP_FAIL = 4,
  E_SMS_RSP_TIMEOUT = 5,
};

// Guarded by mu (sms_wait_mutex): the state, the parts, the cursor and the reply awaited.
struct kzr_sms_send_job {
  std::mutex mu;
  std::condition_variable cv;
  int32_t status = E_SMS_IDLE;
  kzr_sms_msg_node* first = nullptr;
  kzr_sms_msg_node* cursor = nullptr;
  uint32_t contact_id = 0;
  // Each raw send carries a number of its own; only the reply with the awaited one counts.
  uint64_t send_seq = 0;
  uint64_t awaited = 0;
};
// Never destroyed: the send thread waits on its condition for the life of the process, and
// destroying a condition variable that has a waiter blocks the process's exit for ever.
extern kzr_sms_send_job& g_sms_job;

// Builds the job's parts (written to the storage, linked from *first); 0 or a module error.
int sms_pre_process_for_sending(const char* const* numbers, int count, const char* text,
                                uint32_t time, kzr_sms_msg_node** first);
bool sms_send_busy();
