// The SMS store: the message record and its node, the staging message lists of one modem storage,
// message identifiers and concatenation references, the conversation lists of both storages with
// their lookups and counts. No thread of its own: the SMS service's threads call in, and the lists
// are guarded by two mutexes (contact/report first where both are held; neither is recursive).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kzr_result.h"

#define KZR_SMS_NUMBER_SIZE 21  // 20 characters and a NUL
// 480 bytes of UTF-8 and a NUL: a full part of 160 characters of up to three bytes each.
#define KZR_SMS_CONTENT_SIZE 481
#define KZR_SMS_MAX_PARTS 10
#define KZR_SMS_MAX_NUMBERS 10
#define KZR_SMS_MAX_MSG_IDS 100
#define KZR_SMS_PREVIEW_LEN 64
// The joined text of a long message: ten full parts and a NUL.
#define KZR_SMS_JOIN_SIZE (KZR_SMS_MAX_PARTS * (KZR_SMS_CONTENT_SIZE - 1) + 1)

enum {
  E_KZR_SMS_TAG_READ = 0,
  E_KZR_SMS_TAG_UNREAD = 1,
  E_KZR_SMS_TAG_SENT = 2,
  E_KZR_SMS_TAG_NOT_SENT = 3,
  E_KZR_SMS_TAG_REPORT = 4,
  E_KZR_SMS_TAG_TRANSFER = 5,     // handed over by the modem without being stored
  E_KZR_SMS_TAG_DRAFT_SHOWN = 6,  // only as a conversation's show_tag_type
};

enum {
  E_KZR_SMS_STORAGE_UIM = 0,
  E_KZR_SMS_STORAGE_NV = 1,
  E_KZR_SMS_ID_KEPT = 2,  // upper half of a kept report's or a transfer-route message's id
};

// Message list numbers: a numbering of their own, not tag values.
enum {
  E_KZR_SMS_LIST_RECEIVED = 0,
  E_KZR_SMS_LIST_SENT = 1,
  E_KZR_SMS_LIST_UNSENT = 2,  // the same list as 1
  E_KZR_SMS_LIST_SPARE = 3,   // never filled
  E_KZR_SMS_LIST_TRANSFER = 4,
};

#define KZR_SMS_REF_DRAFT 255  // the concatenation reference of a saved part

// One message part. Fixed widths; never written to a file as raw bytes. Its text is wider than the
// device's 256 bytes, which cut a part of two-byte characters in half.
struct kzr_sms_msg_record {
  uint32_t tag_type;
  uint32_t format;
  uint8_t concat_flag;
  uint8_t alphabet;
  uint8_t storage_type;
  uint8_t message_mode;
  uint16_t store_index;
  uint32_t time;  // seconds since 1980-01-06, compared unsigned
  uint32_t pid;
  uint32_t msg_class;
  uint16_t sms_ref;
  uint8_t sms_total;
  uint8_t index;
  uint8_t number_len;
  int8_t timezone;  // quarters of an hour
  uint16_t content_len;
  char number[KZR_SMS_NUMBER_SIZE];
  char content[KZR_SMS_CONTENT_SIZE];
  uint32_t msg_id;
  uint16_t message_id;
  int32_t report_type;
  uint8_t report_id;
  uint8_t sms_report;
  uint32_t tp_mr;
  uint32_t report_time;
  // A status report's discharge time and TP-Status, as the network sent them.
  uint32_t discharge_time;
  uint8_t tp_status;
};
static_assert(sizeof(kzr_sms_msg_record) == 572, "message record widths");

// A delivery report: received as one (tag 4), or loaded from a report file, which gives it its
// read state as its tag, so that only the report flag marks it. Such a message has no modem copy.
template <typename Record>
[[nodiscard]] inline bool sms_is_report(const Record& r) {
  return r.sms_report == 1 || r.tag_type == E_KZR_SMS_TAG_REPORT;
}

// A final report filed on a sent copy: the id it was filed under, and what tells it from another
// report on that copy, its own time stamps and status as the network sent them (the time it is
// filed with is the copy's, its report time never earlier than that).
struct kzr_sms_copy_report {
  uint32_t id;
  uint32_t time;  // its service centre time stamp
  uint32_t discharge;
  uint32_t status;
};
// The reports filed on a copy. A copy keeps this many: a network that keeps sending new ones
// would otherwise push every other report out of the storage's report slots.
#define KZR_SMS_MAX_COPY_REPORTS 4
struct kzr_sms_copy_reports {
  uint8_t cnt;
  kzr_sms_copy_report filed[KZR_SMS_MAX_COPY_REPORTS];
};

struct kzr_sms_msg_node {
  kzr_sms_msg_record node;
  uint8_t in_use;
  kzr_sms_msg_node* next;
};

// One message as the user sees it: a single message, the joined parts of a long one, or one
// message sent to several recipients.
struct kzr_sms_contact_msg {
  uint32_t msg_id[KZR_SMS_MAX_MSG_IDS];
  uint8_t msg_id_cnt;
  // Its parts in the SMS information's unread count; set when filed unread, taken away once.
  uint8_t unread_parts;
  uint32_t tag_type;
  int32_t report_type;
  uint8_t sms_report;
  uint8_t report_id;
  uint16_t sms_ref;
  uint16_t sms_total;
  uint32_t time;
  int8_t timezone;
  uint8_t number_cnt;
  uint32_t pid;
  // Bit i set: number i's report-asking part went with TP-MR tp_mr[i], which a delivery report
  // for that recipient names. The part's id (storage and slot) is the key the TP-MR is kept
  // under; tp_mr_reports[i] the reports filed on it.
  uint16_t tp_mr_known;
  uint16_t tp_mr[KZR_SMS_MAX_NUMBERS];
  uint32_t tp_mr_part[KZR_SMS_MAX_NUMBERS];
  kzr_sms_copy_reports tp_mr_reports[KZR_SMS_MAX_NUMBERS];
  // Bit i set: tp_mr[i] came from a line of the older TP-MR file, which names no report; the
  // reports of its time for that recipient are the copy's, as that file had them, until the load
  // notes them on it.
  uint16_t tp_mr_older;
  uint32_t report_time;
  char number[KZR_SMS_MAX_NUMBERS][KZR_SMS_NUMBER_SIZE];
  char content[KZR_SMS_MAX_PARTS][KZR_SMS_CONTENT_SIZE];  // slot i-1 holds part i
  kzr_sms_contact_msg* next;
  kzr_sms_contact_msg* base_time_next;
};

// One conversation.
struct kzr_sms_contact {
  uint32_t contact_id;
  uint32_t number_cnt;
  char number[KZR_SMS_MAX_NUMBERS][KZR_SMS_NUMBER_SIZE];
  uint32_t all_msg_cnt;
  uint32_t unread_msg_cnt;
  uint32_t show_msg_id;
  uint32_t show_tag_type;
  int32_t report_type;
  uint8_t sms_report;
  uint8_t report_id;
  uint32_t show_time;
  int8_t show_timezone;
  uint8_t send_fail_cnt;
  uint32_t draft_msg_id;
  uint32_t pid;
  uint32_t report_time;
  // At most 64 bytes of preview; the extra byte keeps a NUL after a full one.
  char content[KZR_SMS_PREVIEW_LEN + 1];
  kzr_sms_contact_msg* msg_list;
  kzr_sms_contact* next;
};

// One storage's half of the conversation root.
struct kzr_sms_contact_list_info {
  uint16_t contact_num;
  uint16_t total_msg_cnt;
  uint16_t unread_msg_cnt;
  kzr_sms_contact* contact_list;
  kzr_sms_contact_msg* base_time_list;  // every conversation message of the storage, latest first
};

// The conversation root: NV half first, UIM half second.
struct kzr_sms_contact_root {
  kzr_sms_contact_list_info nv;
  kzr_sms_contact_list_info uim;
};

// A delivery-report list of one storage: nodes in arrival order, the last with the latest id.
struct kzr_sms_report_list {
  uint16_t total_msg_cnt;   // reports added since the list was built
  uint16_t unread_msg_cnt;  // of those, added as unread
  kzr_sms_msg_node* first;
};

// The report lists: NV first, UIM second.
struct kzr_sms_report_root {
  kzr_sms_report_list nv;
  kzr_sms_report_list uim;
};

// Created (cleared, with malloc's family) by the SMS service when it first loads or clears the
// report lists; null until then.
extern std::atomic<kzr_sms_report_root*> kzr_sms_report_root_ptr;

// Log lines of the store go through this hook when set (severity 0-3, function, line, text).
using kzr_sms_list_log_fn = void (*)(int severity, const char* func, int line, const char* text);
extern kzr_sms_list_log_fn kzr_sms_list_log_hook;

// ---- Message nodes and lists ----

// A zeroed node with in_use 1; -1 (and null stored) when memory is exhausted.
[[nodiscard]] int kzr_sms_alloc_msg_node(kzr_sms_msg_node** out);
// Address of the list's head pointer; null for a number outside 0 to 4.
kzr_sms_msg_node** kzr_sms_get_msg_list_head(int list);
void kzr_sms_free_all_msg_lists();
// Frees the node and every node after it; takes no lock.
void kzr_sms_free_msg_node_chain(kzr_sms_msg_node* node);

// Non-zero locks the message-list mutex, 0 unlocks it (a misuse is logged).
void kzr_sms_msg_list_lock(int flag);
// The same for the contact/report mutex, always taken before the message-list mutex.
void kzr_sms_contact_list_lock(int flag);

[[nodiscard]] int kzr_sms_get_list_inited();
void kzr_sms_set_list_inited(int value);
[[nodiscard]] int kzr_sms_get_report_list_inited();
void kzr_sms_set_report_list_inited(int value);

// ---- Identifiers and references ----

// The record's msg id; 0 for a null record. For a report or transfer-route message it may take
// the message-list mutex, so the caller must not hold it.
uint32_t get_the_value_of_sms_id(const kzr_sms_msg_record* record);
// A free concatenation reference 1 to 254, not marked; 1 when all are used.
uint8_t get_the_value_of_sms_ref();
void kzr_sms_mark_sms_ref_used(int ref);
void kzr_sms_release_sms_ref(int ref);

// ---- Conversation records ----

kzr_sms_contact_list_info* sms_get_default_list_head();
kzr_sms_contact_root* kzr_sms_get_contact_list_head();
kzr_sms_contact_list_info* sms_get_list_head_by_contact_id(uint32_t contact_id);
kzr_sms_contact* sms_get_contact(uint32_t contact_id);
kzr_sms_contact_msg* sms_get_contact_msg_list(uint32_t contact_id);
// The conversation whose message has `msg_id` as its first id, else 0.
uint32_t sms_contact_of_msg(uint32_t msg_id);
uint32_t get_the_value_of_contact_id();
void kzr_free_contact_list_by_storagetype(kzr_sms_contact_list_info* half);
// 0 UIM half, 1 NV half (each emptied, kept in the root), 2 both and the root.
void kzr_free_contact_list(int which);

// ---- Lookups and counts ----

kzr_sms_contact_list_info* sms_get_list_head_by_store_type(int storage);
kzr_sms_contact_list_info* sms_get_list_head_by_msg_id(uint32_t msg_id);
kzr_sms_contact_list_info* get_list_head_by_storagetype(kzr_sms_contact_root* root);
// 0 when unlinked from the base-time list (not freed), 1 when not found. No lock of their own.
[[nodiscard]] int del_msg_from_base_time_list(uint32_t msg_id);
[[nodiscard]] int del_report_msg_from_base_time_list(uint8_t report_id,
                                                     kzr_sms_contact_list_info* half);
// True when the stored message r is a part of the conversation message m: same direction, an
// address of m, the same service-centre time for a received message, and for a long message the
// same reference and part count and a part m holds (a single message: no long part).
[[nodiscard]] bool sms_slot_holds(const kzr_sms_contact_msg& m, const kzr_sms_msg_record& r);
// 1 when a conversation message of either storage names r's id (storage and index) and r is one
// of its parts, else 0. Takes the message-list mutex.
[[nodiscard]] int kzr_sms_part_listed(const kzr_sms_msg_record* r);
// A stored part whose slot the modem gave up, with its part number (0 when not known).
struct sms_gone_part {
  uint32_t id;
  uint8_t part;
};
// Takes the gone parts out of the conversation message whose first id is first_id: its ids, its
// unread count and the text of those parts. A message left with none is removed (1); 0 when it
// stays, -1 when no message has that first id. Takes the message-list mutex.
[[nodiscard]] int sms_forget_parts(uint32_t first_id, const sms_gone_part* gone, size_t count);
// The unread parts the SMS information counts: those of the configured storage's half, at a load
// as live. Takes the message-list mutex.
[[nodiscard]] int kzr_sms_check_mt_not_read_short();
// Whether messages filed in that storage's half count among them.
[[nodiscard]] bool kzr_sms_storage_counted(int storage);
KZR_VALUE int kzr_sms_contact_count_by_tag_mask(int storage, int mask);
// Appends the joined text to `out`, a text of KZR_SMS_JOIN_SIZE bytes; -1 for a null argument.
[[nodiscard]] int kzr_get_sms_content(const kzr_sms_contact_msg* msg, char* out);

// ---- Filing and ordering ----

// Files the node into the message list of its tag: 0 filed, 4 for a null node, 2 (node freed)
// for a tag outside 0 to 5. Takes the message-list mutex.
[[nodiscard]] int kzr_sms_add_msg_node_to_list(kzr_sms_msg_node* node);
// 0 filed, 4 for a null node. Takes the message-list mutex.
[[nodiscard]] int msg_list_sort(kzr_sms_msg_node** head, kzr_sms_msg_node* node);
// Search steps of msg_list_sort; cur and prev start at the head and are left where found.
[[nodiscard]] int insert_by_index(kzr_sms_msg_node** cur, kzr_sms_msg_node** prev,
                                  kzr_sms_msg_node* node);
[[nodiscard]] int msg_insert_by_time(kzr_sms_msg_node** cur, kzr_sms_msg_node** prev,
                                     kzr_sms_msg_node* node);
// Conversations of a storage, latest shown time first. Takes the mutex.
void kzr_rank_contact_list(int storage);
// Moves one conversation to its place by shown time; 0. Takes the mutex.
[[nodiscard]] int single_contact_rank(uint32_t contact_id);
// The same with the message-list mutex held.
void rank_contact_locked(uint32_t contact_id);
// Latest first, equal times after; takes no lock.
[[nodiscard]] int kzr_oem_insert_base_time_node(kzr_sms_contact_msg** head,
                                                kzr_sms_contact_msg* msg);
// The message a conversation shows: its first unread message or draft, else its latest.
const kzr_sms_contact_msg* kzr_sms_shown_msg(const kzr_sms_contact* contact);
// Shows the conversation's pick when it is another message than shown, or `changed` (whose text
// or state changed; may be null).
void kzr_sms_reshow(kzr_sms_contact* contact, const kzr_sms_contact_msg* changed);
void kzr_set_contact_show_msg(kzr_sms_contact* contact, const kzr_sms_contact_msg* msg);

// ---- Address matching and conversation building ----

// 1 when the first `count` addresses of a and b match pairwise in any order; 1 for count <= 0.
[[nodiscard]] int if_contact_num_match(const char (*a)[KZR_SMS_NUMBER_SIZE],
                                       const char (*b)[KZR_SMS_NUMBER_SIZE], int count);
// Files msg (handed over) into the storage's conversation of its addresses; its contact_id, or 0
// when it could not be filed (msg freed). The caller holds the message-list mutex, which is
// released and retaken while a previous draft is deleted.
uint32_t save_bak_to_contact_list(int storage, kzr_sms_contact_msg* msg);
void set_contact_member_value(kzr_sms_contact* contact, const kzr_sms_contact_msg* msg);
// Builds the storage's conversations from message lists 0 and 1; 0, or -1 when memory ran out.
// Takes the message-list mutex.
[[nodiscard]] int kzr_creat_contact_list(int storage);
// Refreshes the preview of one conversation, or of all with contact id 0. Takes the mutex.
void kzr_set_contact_sms_content(int storage, uint32_t contact_id);

// ---- Delivery-report lists ----

kzr_sms_report_list* get_report_list_head_by_storagetype(kzr_sms_report_root* root);
kzr_sms_msg_node* kzr_find_last_node(kzr_sms_report_list* list);
// The next report id of that storage's list (1 to 255, none a report still holds); -1 when there
// is no list or every id is held (report_id then 0: the report is not kept).
[[nodiscard]] int kzr_oem_modify_report_id(int storage, kzr_sms_msg_record* record,
                                           kzr_sms_report_root* root);
// Copies the report into a new node (tag 1) appended to the list; 0 or -1.
[[nodiscard]] int kzr_oem_insert_node_to_list_head(const kzr_sms_msg_record* record,
                                                   kzr_sms_report_list* list);
// Appends a ready node and counts it; 0.
[[nodiscard]] int kzr_insert_node_to_list_head(kzr_sms_msg_node* node, kzr_sms_report_list* list);
// Gives a delivered or failed report its text and keeps it in that storage's list.
[[nodiscard]] int kzr_oem_add_report_to_report_list(int storage, kzr_sms_msg_record* record,
                                                    kzr_sms_report_root* root);
// The report's own time stamps and status, as decoded, under its msg id: what tells it from
// another report on its copy. Taken before kzr_oem_get_timstamp_by_tp_mr gives it its copy's time.
[[nodiscard]] kzr_sms_copy_report sms_copy_report_of(const kzr_sms_msg_record& report);
// The report's time becomes the send time of the sent copy it answers: of both storages' sent
// messages, whatever the setting names, the latest whose recipient the report names (numbers
// compared as conversations compare them) went with its TP-MR; its storage_type becomes the
// copy's storage. Its own time goes to report_time, never earlier than the send time. 0; 1
// (record untouched) when no copy answers it; 2 (untouched) when a report with its own time
// stamps and status was filed on that copy already; 3 (untouched) when the copy holds as many
// reports as it keeps. Takes the message-list mutex.
[[nodiscard]] int kzr_oem_get_timstamp_by_tp_mr(kzr_sms_msg_record* record);
// Notes the final report on the copy it answers, `own` taken from it before it was timed (its id
// the report's msg id), and keeps that in the TP-MR file of the copy's storage: the same report
// on the copy again is a duplicate, and a load files the report with the copy. 0, or -1 when no
// copy takes it (none answers, or it is filed there already) or the file was not written, when the
// copy does not keep it either: the report is then to be filed nowhere. Takes the message-list
// mutex.
[[nodiscard]] int sms_note_report_filed(const kzr_sms_msg_record& report, kzr_sms_copy_report own);

// ---- TP-MRs of sent messages, kept beside the stored copies ----

// One recipient's report-asking part of a sent message, kept under its id (storage and slot) in
// the TP-MR file of its storage, with what the copy in that slot reads back (time, reference: 0
// for a single message, whose copy carries none; number), the TP-MR it went with and the reports
// filed on it. A line of the older file has no id (0): it names the copy by time, reference and
// number alone.
struct kzr_sms_mr_entry {
  uint32_t part;
  uint32_t time;
  uint16_t ref;
  uint16_t mr;
  char number[KZR_SMS_NUMBER_SIZE];
  kzr_sms_copy_reports reports;
};
// The reference a copy of m is known by in the TP-MR file.
[[nodiscard]] uint16_t sms_mr_ref(uint16_t sms_ref, uint16_t sms_total);
// The entry of a stored part that went with that TP-MR.
[[nodiscard]] kzr_sms_mr_entry sms_mr_entry_of(const kzr_sms_msg_record& part, uint16_t mr);
// Whether the stored part r asks for the report of its recipient: a single, or a long message's
// last part.
[[nodiscard]] bool sms_part_asks_report(const kzr_sms_msg_record& r);
// Records the entry's TP-MR, part and reports on m's recipient number; false when m has no such
// number.
[[nodiscard]] bool sms_note_sent_mr(kzr_sms_contact_msg* m, const kzr_sms_mr_entry& e);
// Replaces the storage's TP-MR file: the entries it holds, those of the lists (once loaded) and
// the fresh ones, each later one in place of an earlier one of its part. The file's lines are kept
// only while the lists are not loaded, which match them; once loaded, a line of a copy the lists
// do not hold goes. 0 or -1. Takes the mutex.
[[nodiscard]] int sms_keep_mrs(int storage, const std::vector<kzr_sms_mr_entry>& fresh);
// The storage's TP-MR file; empty when there is none. Lines that do not read are skipped.
std::vector<kzr_sms_mr_entry> sms_read_sent_mrs(int storage);
// Once both storages and their reports are loaded: the reports filed with a copy whose TP-MR came
// from a line of the older file are noted on it, and a TP-MR file holding such lines is written
// again with the part each line was matched to at the load; a line matched to none goes.
void sms_mrs_loaded();
// A report noted on a copy at a load from what the report file keeps of it: its service centre
// time stamps and status are not known, so no report delivered again is taken for it.
#define KZR_SMS_REPORT_KEY_UNKNOWN UINT32_MAX
// Notes on the copies of a half whose TP-MR came from the older file the reports their
// conversations hold for them. The message-list mutex is held.
void sms_note_older_reports_locked(kzr_sms_contact_list_info* half);
[[nodiscard]] int kzr_delete_report_node_by_msg_id(kzr_sms_report_list* list, uint32_t msg_id);
[[nodiscard]] int kzr_dele_msg_on_report_list(uint32_t msg_id);
// 0, or 1 for an empty list.
[[nodiscard]] int kzr_sms_delete_report_nodes_by_number(const char* number,
                                                        kzr_sms_report_list* list);
// Appends the record of every node to the file; 0, or -1 for a null list or a file error.
[[nodiscard]] int kzr_update_report_file(const char* path, kzr_sms_report_list* list);
void kzr_free_report_list_by_storagetype(kzr_sms_report_list* list);
void kzr_free_report_list(int storage, kzr_sms_report_root* root);

// ---- Adding messages to conversations ----

// Joins a received part or report to its long message or files it anew; the node stays the
// caller's. 0, or -1 when it could not be filed. Takes the message-list mutex.
[[nodiscard]] int kzr_add_single_msg_to_contact_list(int storage, const kzr_sms_msg_node* node);
// Adds every stored report to the conversations (contact/report mutex, then message-list mutex).
void kzr_sms_add_reports_to_contact_lists();
#define KZR_SMS_NO_MSG_ID UINT32_MAX
// Files the message being sent (parts linked by next) under the conversation of its addresses,
// deletes that conversation's draft and, unless KZR_SMS_NO_MSG_ID, the message draft_id. Its
// contact id; 0 when nothing was filed (no parts, over 10 addresses or 100 parts); -1 without
// memory.
int64_t kzr_add_send_msg_to_contact_list(int storage, const kzr_sms_msg_node* first,
                                         const char* const* numbers, int number_cnt,
                                         uint32_t draft_id);
// Files a saved draft (handed over); 0.
[[nodiscard]] int kzr_add_draft_to_contact_list(int storage, kzr_sms_contact_msg* msg);

// ---- Removing, replacing and marking ----

// 0 when removed or not held; -1 when no conversation has the id.
[[nodiscard]] int kzr_delete_contact_list_msg(uint32_t contact_id, uint32_t msg_id);
[[nodiscard]] int kzr_delete_one_contact(uint32_t contact_id);
[[nodiscard]] int kzr_modify_contact_all_msg_tag_to_read(uint32_t contact_id);
// Removes the earlier received message that a replace-type message supersedes, then adds the new
// one; 0, or -1 when adding fails. The node stays the caller's.
[[nodiscard]] int msg_list_replace_stored_by_pid_oa(const kzr_sms_msg_node* node);
// A copy (links cleared) of the message that the node, to be filed in that storage's half, would
// replace into out: 1, or 0 for none. Takes the message-list mutex.
[[nodiscard]] int kzr_sms_replaced_msg(int storage, const kzr_sms_msg_node* node,
                                       kzr_sms_contact_msg* out);
// Takes the message that the node replaces out of its conversation and the base-time list; 0.
[[nodiscard]] int kzr_oem_free_replase_msg_node(const kzr_sms_msg_node* node);
