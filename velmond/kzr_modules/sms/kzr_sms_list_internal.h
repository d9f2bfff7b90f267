// Shared inside the SMS store (and by its tests): logging, lock guards, module state, bounded
// text copies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

[[gnu::format(printf, 4, 5)]] void kzr_sms_list_log(int severity, const char* func, int line,
                                                    const char* fmt, ...);
#define SMS_LIST_LOG(severity, ...) kzr_sms_list_log((severity), __func__, __LINE__, __VA_ARGS__)

// Holds the message-list mutex for a scope.
class SmsMsgListLock {
 public:
  SmsMsgListLock() { kzr_sms_msg_list_lock(1); }
  ~SmsMsgListLock() { kzr_sms_msg_list_lock(0); }
  SmsMsgListLock(const SmsMsgListLock&) = delete;
  SmsMsgListLock& operator=(const SmsMsgListLock&) = delete;
};

// Holds the contact/report mutex for a scope; take it before the message-list mutex.
class SmsContactListLock {
 public:
  SmsContactListLock() { kzr_sms_contact_list_lock(1); }
  ~SmsContactListLock() { kzr_sms_contact_list_lock(0); }
  SmsContactListLock(const SmsContactListLock&) = delete;
  SmsContactListLock& operator=(const SmsContactListLock&) = delete;
};

// Allocates cleared records of the conversation lists; tests replace it to exhaust memory.
extern void* (*kzr_sms_list_calloc)(size_t count, size_t size);

// The conversation root, null until first use; replaced only under the message-list mutex or by
// the one creation that wins.
extern std::atomic<kzr_sms_contact_root*> kzr_sms_contact_root_ptr;
// Next conversation id to hand out.
extern std::atomic<uint32_t> kzr_sms_contact_id_counter;
// Next counter value for report and transfer-route ids; guarded by the message-list mutex.
extern uint16_t kzr_sms_id_counter;

// The preview of a conversation: the first 64 bytes of the message's joined text, NUL-terminated.
void kzr_sms_set_preview(kzr_sms_contact* contact, const kzr_sms_contact_msg* msg);

// Lowers a count by n, stopping at 0: a count never goes below zero.
template <typename T>
void sms_count_down(T& count, uint32_t n) {
  count = count > n ? static_cast<T>(count - n) : T{0};
}

// A record is a part of a long message when its total is 2 to 10; any other total is a single.
[[nodiscard]] inline bool sms_is_long_part(const kzr_sms_msg_record& r) {
  return r.sms_total >= 2 && r.sms_total <= KZR_SMS_MAX_PARTS;
}

// Parts of one long message lie close in time: within 1 s when the sender gave no reference,
// within 300 s otherwise, either way round.
[[nodiscard]] inline bool sms_times_close(uint16_t sms_ref, uint32_t a, uint32_t b) {
  return (a > b ? a - b : b - a) <= (sms_ref == 0 ? 1u : 300u);
}

// Records of one message: the same reference and number, close in time.
[[nodiscard]] inline bool sms_same_message(const kzr_sms_msg_record& a,
                                           const kzr_sms_msg_record& b) {
  return a.sms_ref == b.sms_ref && strncmp(a.number, b.number, KZR_SMS_NUMBER_SIZE) == 0 &&
         sms_times_close(a.sms_ref, a.time, b.time);
}

// Records of one long message: one message with the same part count.
[[nodiscard]] inline bool sms_parts_of_one_message(const kzr_sms_msg_record& a,
                                                   const kzr_sms_msg_record& b) {
  return a.sms_total == b.sms_total && sms_same_message(a, b);
}

// Files a node into the message list at head where a walk from the head puts it: after the part
// of its long message with the highest lower index, else before the first later node but never
// inside a run of one message's parts. Message-list mutex held.
void sms_file_msg_node(kzr_sms_msg_node** head, kzr_sms_msg_node* node);

// The sender's record m and the part r belong to one long message: the same reference, part
// count and sender, close in time.
[[nodiscard]] inline bool sms_same_long_message(const kzr_sms_contact_msg* m,
                                                const kzr_sms_msg_record& r) {
  return m->sms_ref == r.sms_ref && m->sms_total == r.sms_total &&
         sms_times_close(m->sms_ref, m->time, r.time) &&
         strncmp(m->number[0], r.number, KZR_SMS_NUMBER_SIZE) == 0;
}

// Which long message a received part joins, decided here alone for the live filing and the load,
// so that a load of the modem's store lists what the live filing listed. Of the messages offered,
// the part joins the one of its sender alone, with its reference and part count, close in time,
// that lacks its part number, and of those the one nearest its own time; of two as near, the
// older, and of two as old, the first offered. A part numbered outside its message joins none.
class SmsJoinChoice {
 public:
  explicit SmsJoinChoice(const kzr_sms_msg_record& part) : part_(part) {}
  void offer(kzr_sms_contact_msg* m);
  [[nodiscard]] kzr_sms_contact_msg* best() const { return best_; }

 private:
  const kzr_sms_msg_record& part_;
  kzr_sms_contact_msg* best_ = nullptr;
  uint32_t distance_ = 0;
};

// Adds the id of part r, whose text is not in yet, to the long message it joins: the ids stand
// in part order whatever order the parts came in, as a load, which meets them in its own order,
// lists them.
void sms_add_part_id(kzr_sms_contact_msg* m, const kzr_sms_msg_record& r);

// The messages a load files together with the one holding part id (of any half): that message
// and, when it is a received long one, every received message of its half with its sender,
// reference and part count, whose parts the joining rule may group otherwise once one arrives
// or goes. Copies, in list order; the half's storage in *storage; empty when no message holds
// the id. The message-list mutex is held.
std::vector<kzr_sms_contact_msg> sms_filing_group_locked(uint32_t id, int* storage);

// The message of the half that part r joins, with its conversation in *owner; null when it joins
// none. The message-list mutex is held.
kzr_sms_contact_msg* sms_joined_message_locked(kzr_sms_contact_list_info* half,
                                               const kzr_sms_msg_record& r,
                                               kzr_sms_contact** owner);

// The half's message whose first id is msg_id, and its conversation in *owner; mutex held.
kzr_sms_contact_msg* sms_find_msg_locked(kzr_sms_contact_list_info* half, uint32_t msg_id,
                                         kzr_sms_contact** owner);

// The half that lists the message whose first id is msg_id: the half its id names, or the other
// one when only that lists it; mutex held.
kzr_sms_contact_list_info* sms_half_listing_locked(uint32_t msg_id);

[[nodiscard]] inline bool sms_is_unread(uint32_t tag) {
  return (tag & ~4u) == E_KZR_SMS_TAG_UNREAD;
}

[[nodiscard]] inline bool sms_is_draft(const kzr_sms_contact_msg* m) {
  return m->tag_type == E_KZR_SMS_TAG_NOT_SENT && m->sms_ref == KZR_SMS_REF_DRAFT;
}

// Takes up to `parts` of msg's parts out of the SMS information's unread count (which counts only
// the configured storage's half), and msg out of
// its conversation's and storage's unread counts once none is left counted. The one way a shown,
// read, removed or deleted message stops counting, so none is taken twice; mutex held.
void sms_uncount_locked(kzr_sms_contact_list_info* half, kzr_sms_contact* contact,
                        kzr_sms_contact_msg* msg, uint32_t parts);

// The conversation message of the half that holds the id among its parts, or null; mutex held.
const kzr_sms_contact_msg* sms_msg_holding_locked(const kzr_sms_contact_list_info* half,
                                                  uint32_t id);
// True when a conversation message of the half holds the id among its parts; mutex held.
[[nodiscard]] bool sms_id_held_locked(const kzr_sms_contact_list_info* half, uint32_t id);

// Takes msg out of contact (and both out of the half when it was the last message), lowering the
// counts; the caller holds the message-list mutex. True when the conversation went too.
[[nodiscard]] bool sms_remove_contact_msg_locked(kzr_sms_contact_list_info* half,
                                                 kzr_sms_contact* contact,
                                                 kzr_sms_contact_msg* msg);

// The conversation the half files msg into now (null: a new one). The mutex is held.
kzr_sms_contact* sms_conversation_for_locked(kzr_sms_contact_list_info* half,
                                             const kzr_sms_contact_msg* msg);
// Files again, by the rule of their filing, the reports of that time that the conversation of
// the sent message they answered no longer holds as a load would (it went, or changed its
// numbers): the conversations they went to. The mutex is held.
std::vector<uint32_t> sms_refile_reports_locked(kzr_sms_contact_list_info* half, uint32_t time);
// Refreshes the preview and the place of each conversation; takes the mutex.
void sms_refresh_contacts(int storage, const std::vector<uint32_t>& contacts);

// The half of a storage: NV for 1, UIM for any other value.
inline kzr_sms_contact_list_info* sms_half_of(kzr_sms_contact_root* root, int storage) {
  return storage == E_KZR_SMS_STORAGE_NV ? &root->nv : &root->uim;
}

// The half whose unread parts the SMS information counts: the configured storage's.
inline kzr_sms_contact_list_info* sms_counted_half(kzr_sms_contact_root* root) {
  return sms_half_of(root, kzr_sms_get_store_cfg().storage_type);
}

// As sms_copy_text, but a text that does not fit is cut before a UTF-8 character it would split.
inline size_t sms_copy_utf8(char* dst, size_t size, const char* src, size_t src_max) {
  if (size == 0) return 0;
  size_t n = strnlen(src, src_max);
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) n--;
  }
  memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

// Copies at most src_max bytes of src (less at its NUL) into dst of `size` bytes, always
// terminated; returns the bytes copied. Text fields may be full without a NUL, hence src_max.
inline size_t sms_copy_text(char* dst, size_t size, const char* src, size_t src_max) {
  if (size == 0) return 0;
  size_t n = strnlen(src, src_max);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}
