// The module framework: module ids, the thread table, the thread-info registry, command items
// and the one sending operation. Every module thread runs kzr_oem_thread_loop over its own queue.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "utils/queue.h"

struct json_object;

enum kzr_module_id : int32_t {
  MODULE_MAIN = 0,
  MODULE_SOCK = 1,
  MODULE_SMS = 2,
  MODULE_USIM = 3,
  MODULE_CONNECTION = 4,
  MODULE_PROFILE = 5,
  MODULE_NETWORK = 6,
  MODULE_WIFI = 7,
  MODULE_ROUTER = 8,
  MODULE_SYS = 9,
  MODULE_MISC = 10,
  MODULE_SDSHARE = 11,
  MODULE_LCD = 12,
  MODULE_DEBUG = 13,
  MODULE_CHG = 15,
  MODULE_UI = 16,
  MODULE_KEY = 17,
  MODULE_TIME = 18,
  MODULE_INPUT_LISTEN = 19,
  MODULE_LED = 20,
  MODULE_FOTA = 21,
  MODULE_USAGE = 22,
  MODULE_SOFT_DOG = 23,
  MODULE_3GDIAL = 24,
};
constexpr int KZR_MODULE_SLOTS = 25;
constexpr int KZR_THREAD_ROWS = 24;

// One row of the thread table. The last four fields belong to the software watchdog.
struct kzr_thread_base {
  int32_t module_id;
  const char* thread_name;
  uint8_t disabled;
  uint32_t dog_reload;
  std::atomic<uint32_t> dog_count;
  std::atomic<uint8_t> kicked;
  std::atomic<uint8_t> monitored;
};

enum {
  E_KZR_THREAD_SIG_CMD_Q = 1,
  E_KZR_THREAD_SIG_SOFT_DOG = 2,
};

// A module's wake-up block: flags is guarded by mutex and signalled through cond.
struct kzr_thread_signal {
  uint32_t flags;
  uint32_t spare;
  pthread_cond_t cond;
  pthread_mutex_t mutex;
};

struct thread_info {
  int32_t module_id;
  kzr_thread_signal* sig;
  kzr_q* queue;
};

enum {
  E_KZR_CMD_REQ = 0,
  E_KZR_CMD_RSP = 1,
  E_KZR_CMD_IND = 6,
};

// Error numbers a request can be answered with besides 0, -1 and the modules' own.
constexpr int32_t KZR_ERR_MODULE_NOT_STARTED = 111111111;
constexpr int32_t KZR_ERR_TIME_NO_ACT = 11111111;
// A writer sent while the settings await the reboot of a factory reset or a restore.
constexpr int32_t KZR_ERR_REBOOT_PENDING = 11111112;

struct cmd_q_data {
  kzr_q_link link;
  int32_t type;
  int32_t src_m_id;
  int32_t dest_m_id;
  int32_t act_id;
  int32_t reserved;
  void* data;  // cmd_data for types 0 to 5, ind_data for type 6; owned by the item
  // A request of a web client that keeps sending: it waits behind every other item of its
  // module's queue, so that one flood cannot hold a quiet client's request behind its own.
  bool queued_last;
};

typedef void (*kzr_cmd_cb)(cmd_q_data* item, void* user_data);

struct cmd_data {
  uint32_t param_mask[4];
  json_object* req_object;   // borrowed from the parser
  json_object* resp_object;  // made by the parameter helpers
  uint8_t* req_buf;          // owned by the item
  uint32_t req_buf_len;
  void* extra_buf;  // owned by the item
  uint32_t reserved;
  int32_t error_code;
  kzr_cmd_cb cb;
  void* user_data;
  int32_t web_client;    // the web client a request step answers; 0 from inside the daemon
  uint8_t web_phase;     // a kzr_step_phase: which of its act row's functions a step item runs
  uint32_t web_modules;  // a web frame's: the modules whose budget shares it holds
};

// A step of a request that runs in two phases is sent once per phase it reaches: every step's check
// first, then the applies in order, then the put-backs of the applied ones in reverse after a
// failure. Any other request item runs its act's handler whole.
enum kzr_step_phase : uint8_t {
  KZR_PHASE_WHOLE = 0,
  KZR_PHASE_CHECK = 1,
  KZR_PHASE_APPLY = 2,
  KZR_PHASE_PUT_BACK = 3,
};

struct ind_data {
  int32_t module_id;
  int32_t ind_id;
  void* data;
  uint32_t len;
};

// Thread table.
kzr_thread_base* kzr_thread_base_module_get(int32_t module_id);
kzr_thread_base* kzr_thread_base_name_get(const char* text);
[[nodiscard]] int kzr_thread_judge_disable(int32_t module_id);
// The watchdog's fields of a row: the module loop puts its row under watch and marks each ping
// answered; the watchdog only reads and resets them.
void kzr_soft_dog_register_monitor(kzr_thread_base* row);
void kzr_soft_dog_response(kzr_thread_base* row);

// Thread-info registry.
void kzr_thread_info_lock_init();
[[nodiscard]] int kzr_oem_register_thread_info(thread_info* info);
thread_info* kzr_oem_get_thread_info(uint32_t module_id);

// Command items.
cmd_q_data* kzr_malloc_cmd_q_data(int32_t type);
void kzr_free_cmd_q_data(cmd_q_data* item);
// Wake-up blocks still to raise, collected while a batch of items is queued.
struct kzr_wake_set {
  kzr_thread_signal* sigs[KZR_MODULE_SLOTS];
  int count;
};
// Queues an item for its destination and wakes it, or, given `later`, leaves the waking to the
// caller and adds the destination's block to the set.
// Every outcome is handled here: a request for a module not started is answered with its error,
// an indication nobody can take is freed.
void kzr_oem_send_cmd(cmd_q_data* item, kzr_wake_set* later = nullptr);
// Sends n items as kzr_oem_send_cmd does, but wakes each destination once, after every item is on
// its queue: the steps of one request start together.
void kzr_oem_send_cmds(cmd_q_data* const* items, int n);

// Wake-up blocks and loops.
void kzr_thread_signal_init(kzr_thread_signal* sig);
void kzr_thread_signal_raise(kzr_thread_signal* sig, uint32_t flag);
[[nodiscard]] int kzr_thread_signal_timed_wait(kzr_thread_signal* sig, uint32_t ms);
void kzr_locked_memcpy(void* dst, const void* src, size_t len, pthread_mutex_t* mutex);
void print_module_id();
uint8_t kzr_oem_global_byte_get();
void kzr_oem_global_byte_set(uint8_t value);

// The standard module loop: registers with the watchdog, then for ever waits for its flags,
// answers a watchdog ping first and then drains the queue through dispatch. Returns only when the
// module has no thread-table row.
typedef int (*kzr_dispatch_func)(cmd_q_data* item);
void kzr_oem_thread_loop(int32_t module_id, kzr_thread_signal* sig, kzr_q* queue,
                         kzr_dispatch_func dispatch);

// An indication a module subscribes to (kzr_oem_register_ind_cb reads module_id and ind_id).
struct kzr_ind_cb_row {
  int32_t module_id;
  int32_t ind_id;
  int (*handler)(ind_data* ind);
};
// Answers a request: type becomes E_KZR_CMD_RSP and its callback runs.
void kzr_oem_cmd_answer(cmd_q_data* item);
