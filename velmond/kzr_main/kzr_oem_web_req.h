// What both request parsers share: the per-request record, the answer node of each step, and the
// fan-in that gathers the steps' answers under one lock per kind of request.
//
// Every request is answered: a request whose steps have not all answered within
// KZR_WEB_REQ_TIMEOUT_SEC is answered with its kind's error at once; the record then stays until
// the late answers have come back (the modules still hold the step items) and is freed by the last.
//
// A request of several steps one of which declares a check is one outcome: it runs in two phases
// (see kzr_step_phase). Its checks go out together; the first refusal in step order answers and
// nothing applies. Then the steps apply one after another; a failure has the applied steps put
// back in reverse order and answers the failing step's error. Only the step in hand is out, the
// record holds the others. A request that timed out while a step applied has every applied step
// put back when the late answer comes, since its client was answered with an error; the record
// is freed when nothing is out any more.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_table.h"

struct json_object;

constexpr size_t KZR_WEB_FRAME_HEAD_BYTES = 40;  // client descriptor and the nine header words

// Copies a socket item's header words (a short frame reads as zeros) and its text (bounded by the
// buffer's length whatever lies behind it) out of the item. 0, or -1 for an item without a frame.
[[nodiscard]] int kzr_web_req_take_frame(cmd_q_data* item, uint8_t head[KZR_WEB_FRAME_HEAD_BYTES],
                                         std::string* text);

// Longer than the slowest modem request a step can wait for (100 s); the timer library's
// KZR_TIME_SCALE shortens it.
constexpr uint32_t KZR_WEB_REQ_TIMEOUT_SEC = 180;

struct kzr_web_fanin;
struct web_data_q_data;

struct web_req_info {
  int32_t req_total_num;
  uint32_t req_mask;
  kzr_q rsp_q;
  uint32_t hdr_tail[KZR_HDR_TAIL_WORDS];
  int32_t client_fd;
  uint32_t hdr_head[3];
  char json_id[12];       // JSON-RPC: the request's id, cut to 10 characters
  json_object* json_req;  // the request's own JSON (JSON-RPC: whole request; form: parameters)
  char* params_trace;     // the parameters with secrets hidden, made once for the traces
  uint32_t sock_modules;  // the modules whose budget shares it holds from its frame
  // Fan-in bookkeeping, guarded by the kind's lock.
  web_req_info* pend_next;
  web_req_info* pend_prev;
  int32_t steps_out;    // steps sent whose answers have not come back
  uint32_t ticks_left;  // sweeps until the time-out
  uint8_t timed_out;
  kzr_web_fanin* fanin;
  // Two-phase requests only, guarded by the kind's lock but for two_phase.
  uint8_t two_phase;  // set before the first send, read without the lock
  uint8_t phase;      // kzr_step_phase of the steps out
  int8_t deciding;    // the step whose error answers, -1 for none
  web_data_q_data* steps[KZR_WEB_MAX_STEPS];
};

constexpr size_t KZR_WEB_STEP_STASH_BYTES = 64;

struct web_data_q_data {
  kzr_q_link link;
  int32_t req_num;             // 1-based position of the step
  int32_t module_steps_after;  // steps of the same module later in the request
  web_req_info* web_info;
  cmd_q_data* cmd;
  // What the step's apply keeps for its put-back (on the step's module thread alone).
  alignas(8) unsigned char stash[KZR_WEB_STEP_STASH_BYTES];
};

// Answer addressing copied out of a record, for answers built after it may be gone.
struct kzr_web_reply_addr {
  int32_t client_fd;
  uint32_t hdr_head[3];
  uint32_t hdr_tail[KZR_HDR_TAIL_WORDS];
  char json_id[12];
};

struct kzr_web_fanin {
  pthread_mutex_t lock;
  web_req_info* pending;  // requests still collecting, for the time-out sweep
  const char* name;
  int (*format)(web_req_info* info);            // runs once all steps answered, outside the lock
  void (*timeout_answer)(kzr_web_reply_addr*);  // answers a request that timed out
};

extern kzr_web_fanin kzr_json_fanin;
extern kzr_web_fanin kzr_tn_fanin;

// A zeroed record for a socket item's header words (descriptor, head and tail copied), with its
// answer queue ready; nullptr when memory is short.
web_req_info* kzr_web_req_new(const uint8_t* req_buf);
// A frame being parsed on this thread holds its client's share of the budget; the record made for
// it takes that hold over rather than adding its own, so a client whose request was answered never
// still shows it in flight. End says whether a record took it (the caller then keeps out).
// The frame holds the shares of its modules too, and so does its record.
void kzr_web_req_frame_begin(int32_t client, uint32_t modules);
[[nodiscard]] bool kzr_web_req_frame_end();
void kzr_web_reply_addr_from(const web_req_info* info, kzr_web_reply_addr* out);
// The pieces of a finished answer object (its ready texts held apart). When it cannot be printed
// (memory short) the object is released, `refuse` answers in its place, and -1.
[[nodiscard]] int kzr_web_answer_pieces(json_object* answer, kzr_web_reply_addr* addr,
                                        void (*refuse)(kzr_web_reply_addr*),
                                        std::vector<std::string_view>* pieces);
// Queues the answer's pieces for the client of `addr`, then releases the object. 0, or -1
// (logged).
[[nodiscard]] int kzr_web_answer_queue(json_object* answer, kzr_web_reply_addr* addr,
                                       const std::vector<std::string_view>& pieces);
// Frees the record's own JSON, its answer queue and the record.
void kzr_web_req_free(web_req_info* info);
// Frees one step's item (with its answer object) and node.
void kzr_web_step_free(web_data_q_data* node);

// Builds the item and node of every step first, so a request is either sent whole or not at all.
// steps: module, act and mask of each; the items carry req_object, cb and their node. Marks the
// record two-phase when it is. 0, or -1 with nothing left allocated (also for a step list in which
// a final act is not last).
[[nodiscard]] int kzr_web_req_build_steps(web_req_info* info, const kzr_web_req_step* const* steps,
                                          int32_t n, json_object* req_object, kzr_cmd_cb cb,
                                          web_data_q_data** nodes);
// Enters the record into its fan-in and sends every step (of a two-phase request, every check).
// The record may be answered and freed before this returns.
// `method` is the request's method name: one not named as a question is a writer, answered
// KZR_ERR_REBOOT_PENDING without running while the settings are sealed, unless each of its steps
// is a way out of the seal (a reboot, a power-off).
void kzr_web_req_send_steps(kzr_web_fanin* fanin, web_req_info* info, web_data_q_data** nodes,
                            const char* method);
// The completion callback's work: queue the answer, and format the request when it was the last.
void kzr_web_fanin_answer(kzr_web_fanin* fanin, cmd_q_data* item, void* user_data);
// One second of the time-out: answers every request whose time has run out.
void kzr_web_fanin_tick();
