// The send job shared by the request side (kzr_sms_send.cc) and the send thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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
  // The TP-MR of each recipient's report-asking part that went.
  std::vector<kzr_sms_mr_entry> mrs;
};
// Never destroyed: the send thread waits on its condition for the life of the process, and
// destroying a condition variable that has a waiter blocks the process's exit for ever.
extern kzr_sms_send_job& g_sms_job;

// A text converted for the modem and cut into parts: offset and length of each in the bytes.
struct kzr_sms_cut {
  int offset, length;
};
struct kzr_sms_encoded {
  uint8_t alphabet = 0;  // 0 GSM-7 (a septet a byte), 2 UCS-2 (big-endian pairs)
  std::vector<uint8_t> bytes;
  std::vector<kzr_sms_cut> parts;
};
// Converts the UTF-8 text (U+0005 a blank in UCS-2) and cuts it; a draft's every part carries
// the concatenation header. 0, or -1 for a text over the limits or needing more than ten parts.
[[nodiscard]] int sms_encode_and_cut(const char* text, bool draft, kzr_sms_encoded* out);

// The message time a request's date text names ("year-month-day hour:minute:second"); the
// device's local time for a text that is absent, empty or cannot be read as a date a stored copy
// carries.
[[nodiscard]] uint32_t sms_time_of_text(const char* text);
// Deletes the stored copies of the parts and frees them.
void sms_drop_parts(kzr_sms_msg_node* first);
// Makes one part (tag 3) and writes it to the configured storage; the memory-full flag follows
// the storage. 0 with the written node in *out, or -1 / the write's error.
[[nodiscard]] int sms_write_part(const uint8_t* data, int len, const char* number, uint8_t alphabet,
                                 uint16_t ref, uint32_t time, uint8_t total, uint8_t index,
                                 kzr_sms_msg_node** out);

// Builds the job's parts (written to the storage, linked from *first); 0 or a module error.
[[nodiscard]] int sms_pre_process_for_sending(const char* const* numbers, int count,
                                              const char* text, uint32_t time,
                                              kzr_sms_msg_node** first);
[[nodiscard]] bool sms_send_busy();
