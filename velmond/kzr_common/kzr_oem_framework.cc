/*
 * Carries command items between module threads. A thread initialises its wake-up block and queue,
 * registers them in a slot numbered by its module id, and runs the common loop; senders look the
 * slot up without a lock, put the item on that queue and raise a flag. The loop takes the flags,
 * answers a watchdog ping and hands the queued items to the module's dispatcher, which can answer
 * a request through its callback. The registry lock must be initialised before the first
 * registration, and a registered record stays in its slot for good.
 */
#include "kzr_common/kzr_oem_framework.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_time.h"

namespace {

// Every queued item begins with its link.
[[nodiscard]] int is_queued_last(void* queued, void*) {
  return static_cast<cmd_q_data*>(queued)->queued_last;
}

// The rows are not in id order (MODULE_LCD, 12, stands after MODULE_SOFT_DOG, 23) and id 14 has
// none, so lookups search instead of indexing. KZR_THREAD_ROWS must match the number of rows
// written here: a surplus one would be zero-filled, and its null name would reach strlen in the
// name lookup.
kzr_thread_base kzr_thread_table[KZR_THREAD_ROWS] = {
    {MODULE_MAIN, "thread_main", 0, 5, 0, 0, 0},
    {MODULE_SOCK, "thread_sock", 0, 5, 0, 0, 0},
    {MODULE_SMS, "thread_sms", 0, 5, 0, 0, 0},
    {MODULE_USIM, "thread_usim", 0, 5, 0, 0, 0},
    {MODULE_CONNECTION, "thread_connection", 0, 5, 0, 0, 0},
    {MODULE_PROFILE, "thread_profile", 0, 5, 0, 0, 0},
    {MODULE_NETWORK, "thread_network", 0, 5, 0, 0, 0},
    {MODULE_WIFI, "thread_wifi", 0, 5, 0, 0, 0},
    {MODULE_ROUTER, "thread_router", 0, 5, 0, 0, 0},
    {MODULE_SYS, "thread_sys", 0, 5, 0, 0, 0},
    {MODULE_MISC, "thread_misc", 0, 5, 0, 0, 0},
    {MODULE_SDSHARE, "thread_sdshare", 0, 5, 0, 0, 0},
    {MODULE_DEBUG, "thread_debug", 0, 5, 0, 0, 0},
    {MODULE_CHG, "thread_charger", 0, 5, 0, 0, 0},
    {MODULE_UI, "thread_ui", 0, 5, 0, 0, 0},
    {MODULE_KEY, "thread_key", 0, 5, 0, 0, 0},
    {MODULE_TIME, "thread_time", 0, 5, 0, 0, 0},
    {MODULE_INPUT_LISTEN, "thread_input_listen", 0, 5, 0, 0, 0},
    {MODULE_LED, "thread_led", 0, 5, 0, 0, 0},
    {MODULE_FOTA, "thread_fota", 0, 5, 0, 0, 0},
    {MODULE_USAGE, "thread_usage", 0, 5, 0, 0, 0},
    {MODULE_SOFT_DOG, "thread_softdog", 0, 5, 0, 0, 0},
    {MODULE_LCD, "thread_lcd", 0, 5, 0, 0, 0},
    {MODULE_3GDIAL, "thread_3gdial", 0, 5, 0, 0, 0},
};

// Slots are written once under the lock and read without it: release/acquire makes the record a
// sender sees whole.
std::atomic<thread_info*> kzr_thread_info_table[KZR_MODULE_SLOTS];
// Makes the test for a taken slot and the store into it one step, so two registrations of the same
// id cannot both succeed.
pthread_mutex_t kzr_thread_info_mutex;
std::atomic<uint8_t> kzr_global_byte{0};

[[nodiscard]] bool module_id_ok(int64_t id) { return id >= 0 && id < KZR_MODULE_SLOTS; }

// The modules a request found not started, as last written.
kzr_log_conditions modules_not_started;

}  // namespace

kzr_thread_base* kzr_thread_base_module_get(int32_t module_id) {
  for (auto& row : kzr_thread_table) {
    if (row.module_id == module_id) return &row;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter thread_id = %d\n",
              "kzr_thread_base_module_get", module_id);
  return nullptr;
}

// Compares only as many characters as the row's name has, so "thread_sms_rx" finds "thread_sms"
// while the shorter "thread_s" finds nothing. The first match in table order wins: a new name that
// begins with an existing one must stand before it.
kzr_thread_base* kzr_thread_base_name_get(const char* text) {
  if (text) {
    for (auto& row : kzr_thread_table) {
      if (strncmp(text, row.thread_name, strlen(row.thread_name)) == 0) return &row;
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter thread_name = %s\n",
              "kzr_thread_base_name_get", text ? text : "(null)");
  return nullptr;
}

// An unknown id answers 0, just as an enabled module does, so 0 does not prove that the module has
// a row.
int kzr_thread_judge_disable(int32_t module_id) {
  kzr_thread_base* row = nullptr;
  for (auto& r : kzr_thread_table) {
    if (r.module_id == module_id) {
      row = &r;
      break;
    }
  }
  if (!row) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter thread_id = %d\n",
                "kzr_thread_judge_disable", module_id);
    return 0;
  }
  if (row->disabled != 1) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s Thread is disable, do not need to start\n", row->thread_name);
  return 1;
}

void kzr_soft_dog_register_monitor(kzr_thread_base* row) {
  if (!row) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter\n", "kzr_soft_dog_register_monitor");
    return;
  }
  // The count is filled before the row is marked as watched; in the other order the watchdog could
  // see a watched row whose count is still the table's initial 0.
  row->dog_count.store(row->dog_reload);
  row->monitored.store(1);
}

void kzr_soft_dog_response(kzr_thread_base* row) {
  if (!row) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Invalid parameter\n", "kzr_soft_dog_response");
    return;
  }
  row->kicked.store(1);
}

void kzr_thread_info_lock_init() { pthread_mutex_init(&kzr_thread_info_mutex, nullptr); }

// The table keeps the pointer, not a copy, so the record, its signal block and its queue must live
// as long as senders may run, and both must be initialised beforehand because a sender can use
// them as soon as the slot is set. A second registration of an id returns -1 and leaves the first
// record in place.
int kzr_oem_register_thread_info(thread_info* info) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_register_thread_info module: %d, info: %p\n",
              info ? info->module_id : -1, static_cast<void*>(info));
  pthread_mutex_lock(&kzr_thread_info_mutex);
  int rc = -1;
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid thread info pointer");
  } else if (!module_id_ok(info->module_id)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid module ID: %d\n", info->module_id);
  } else if (!info->queue || !info->sig) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid queue pointer or signal pointer, module ID: %d\n",
                info->module_id);
  } else if (kzr_thread_info_table[info->module_id].load(std::memory_order_acquire)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Module has been register, module ID: %d\n", info->module_id);
  } else {
    kzr_thread_info_table[info->module_id].store(info, std::memory_order_release);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_register_thread_info module rehistered: %d, info: %p\n",
                info->module_id, static_cast<void*>(info));
    rc = 0;
  }
  pthread_mutex_unlock(&kzr_thread_info_mutex);
  return rc;
}

thread_info* kzr_oem_get_thread_info(uint32_t module_id) {
  // The unsigned parameter lets one test cover both ends: -1 arrives as 4294967295 and is refused.
  // The log casts it back.
  if (module_id >= KZR_MODULE_SLOTS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid module ID: %d\n", static_cast<int32_t>(module_id));
    return nullptr;
  }
  thread_info* info = kzr_thread_info_table[module_id].load(std::memory_order_acquire);
  if (!info)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_get_thread_info thread_info: %p, module ID: %d\n",
                static_cast<void*>(info), static_cast<int32_t>(module_id));
  return info;
}

// Type 6 gets an ind_data and types 0 to 5 a cmd_data. Both blocks are zeroed, so buffers and
// callback start out null, but the destination starts as 0, which is MODULE_MAIN: the sender has
// to set it.
cmd_q_data* kzr_malloc_cmd_q_data(int32_t type) {
  if (type < 0 || type > E_KZR_CMD_IND) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD type: %d\n", type);
    return nullptr;
  }
  void* block = type == E_KZR_CMD_IND ? calloc(1, sizeof(ind_data)) : calloc(1, sizeof(cmd_data));
  if (!block) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Malloc CMD data failed");
    return nullptr;
  }
  auto* item = static_cast<cmd_q_data*>(calloc(1, sizeof(cmd_q_data)));
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Malloc CMD data queue failed");
    free(block);
    return nullptr;
  }
  item->type = type;
  item->act_id = -1;
  item->data = block;
  return item;
}

// The type decides how the data is read, so it may change only among 0 to 5, as when a request
// becomes a response. The buffers must come from malloc or calloc. The JSON objects of a cmd_data
// are not released here.
void kzr_free_cmd_q_data(cmd_q_data* item) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_free_cmd_q_data invalid queue data");
    return;
  }
  if (item->type >= 0 && item->type < E_KZR_CMD_IND) {
    if (auto* data = static_cast<cmd_data*>(item->data)) {
      free(data->req_buf);
      data->req_buf = nullptr;
      free(data->extra_buf);
      free(data);
    }
  } else if (item->type == E_KZR_CMD_IND) {
    if (auto* ind = static_cast<ind_data*>(item->data)) {
      free(ind->data);
      free(ind);
    }
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD type: %d\n", item->type);
  }
  free(item);
}

void kzr_thread_signal_init(kzr_thread_signal* sig) {
  sig->flags = 0;
  sig->spare = 0;
  // Default attributes make the condition measure time on CLOCK_REALTIME, the clock
  // kzr_thread_signal_timed_wait builds its deadline from; the two must change together.
  pthread_cond_init(&sig->cond, nullptr);
  pthread_mutex_init(&sig->mutex, nullptr);
}

void kzr_thread_signal_raise(kzr_thread_signal* sig, uint32_t flag) {
  pthread_mutex_lock(&sig->mutex);
  // Flags add up until the waiter clears them: 1 followed by 2 leaves 3, and two raises of 1 still
  // leave 1. A waiter therefore cannot count items by wake-ups and has to empty its queue.
  sig->flags |= flag;
  pthread_mutex_unlock(&sig->mutex);
  // Signalled after the unlock, so the woken thread does not wake only to wait for this mutex;
  // every waiter tests the flags under the mutex, so no raise is missed.
  pthread_cond_signal(&sig->cond);
}

void kzr_oem_send_cmd(cmd_q_data* item, kzr_wake_set* later) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD queue data");
    return;
  }
  if (static_cast<uint32_t>(item->type) > E_KZR_CMD_IND) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD type: %d\n", item->type);
    return;
  }
  if (static_cast<uint32_t>(item->dest_m_id) >= KZR_MODULE_SLOTS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD dest_m_id: %d\n", item->dest_m_id);
    // An indication has no other owner than its receiver; a request stays with its sender.
    if (item->type == E_KZR_CMD_IND) kzr_free_cmd_q_data(item);
    return;
  }
  thread_info* info = kzr_thread_info_table[item->dest_m_id].load(std::memory_order_acquire);
  if (!info) {
    // Every request for the module meets it until it starts: written once per module.
    KZR_OEM_LOG_CHANGED_FOR(&modules_not_started, kzr_log_key(item->dest_m_id), KZR_OEM_LOG_ERROR,
                            "***************module %d not start !!!!!!!!!!!!!!!\n",
                            item->dest_m_id);
    if (item->type == E_KZR_CMD_IND) {
      kzr_free_cmd_q_data(item);
      return;
    }
    // The callback runs here in the sender's thread, before the send returns, so the sender must
    // not hold a lock the callback takes. The item keeps its request type, unlike in
    // kzr_oem_cmd_answer; the error code is what tells the callback the request was not served.
    auto* data = static_cast<cmd_data*>(item->data);
    if (data) data->error_code = KZR_ERR_MODULE_NOT_STARTED;
    if (data && data->cb)
      data->cb(item, data->user_data);
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_cmd_cb is NULL!!!");
    return;
  }
  q_link(item, &item->link);
  // Periodic indications pass here too: the line is written when its source, destination or
  // type changes.
  KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW,
                      "kzr_oem_send_cmd src: %d, dest: %d, type: %d, cmd_q %p, q_data: %p\n",
                      item->src_m_id, item->dest_m_id, item->type, static_cast<void*>(info->queue),
                      static_cast<void*>(item));
  // Worked out afresh each time a request is sent. Requests from inside the daemon have web_client
  // 0 and so are not put last; other types keep the value they carry, false from the allocator.
  if (item->type == E_KZR_CMD_REQ) {
    auto* data = static_cast<cmd_data*>(item->data);
    item->queued_last = data && data->web_client && !kzr_sock_client_quiet(data->web_client);
  }
  // With A and a put-last W waiting, an ordinary B goes in before W, giving A, B, W; another
  // put-last X goes behind them all. Once queued, the item belongs to the receiver, which may
  // already be draining and free it at once, so nothing below touches it.
  if (item->queued_last)
    q_put(info->queue, &item->link);
  else
    q_put_before_first(info->queue, &item->link, is_queued_last, nullptr);
  // The flag must follow the queueing: raised first, it could be cleared by a loop that finds the
  // queue still empty and goes back to sleep with the item waiting.
  if (!later) {
    kzr_thread_signal_raise(info->sig, E_KZR_THREAD_SIG_CMD_Q);
  } else if (std::find(later->sigs, later->sigs + later->count, info->sig) ==
             later->sigs + later->count) {
    later->sigs[later->count++] = info->sig;  // one block per module: the set cannot overflow
  }
}

void kzr_oem_send_cmds(cmd_q_data* const* items, int n) {
  // Items for modules 6, 7 and 6 collect two blocks, each raised once. A receiver already awake
  // may take its items earlier; the later raise then just finds an empty queue.
  kzr_wake_set later = {};
  for (int i = 0; i < n; i++) kzr_oem_send_cmd(items[i], &later);
  for (int i = 0; i < later.count; i++)
    kzr_thread_signal_raise(later.sigs[i], E_KZR_THREAD_SIG_CMD_Q);
}

// Returns 0 once a flag is set, at once if one already was, and -3 on timeout. The flags are left
// set for the caller to take. The deadline is fixed before the loop, so spurious wake-ups do not
// lengthen the wait.
int kzr_thread_signal_timed_wait(kzr_thread_signal* sig, uint32_t ms) {
  struct timespec deadline = kzr_time_deadline(CLOCK_REALTIME, ms);
  int rc = 0;
  pthread_mutex_lock(&sig->mutex);
  while (sig->flags == 0) {
    if (pthread_cond_timedwait(&sig->cond, &sig->mutex, &deadline) == ETIMEDOUT) {
      // A raise can slip in between the timeout and the moment the mutex is held again, so the
      // flags have the last word.
      rc = sig->flags ? 0 : -3;
      break;
    }
  }
  pthread_mutex_unlock(&sig->mutex);
  return rc;
}

// A null mutex means an unlocked copy, and a null pointer or zero length does nothing. The two
// regions must not overlap.
void kzr_locked_memcpy(void* dst, const void* src, size_t len, pthread_mutex_t* mutex) {
  if (!dst || !src || !len) return;
  if (mutex) pthread_mutex_lock(mutex);
  memcpy(dst, src, len);
  if (mutex) pthread_mutex_unlock(mutex);
}

void print_module_id() {
  static const struct {
    const char* name;
    int id;
  } names[] = {
      {"MODULE_MAIN", MODULE_MAIN},
      {"MODULE_SOCK", MODULE_SOCK},
      {"MODULE_SMS", MODULE_SMS},
      {"MODULE_USIM", MODULE_USIM},
      {"MODULE_CONNECTION", MODULE_CONNECTION},
      {"MODULE_PROFILE", MODULE_PROFILE},
      {"MODULE_NETWORK", MODULE_NETWORK},
      {"MODULE_WIFI", MODULE_WIFI},
      {"MODULE_ROUTER", MODULE_ROUTER},
      {"MODULE_SYS", MODULE_SYS},
      {"MODULE_MISC", MODULE_MISC},
      {"MODULE_SDSHARE", MODULE_SDSHARE},
      {"MODULE_LCD", MODULE_LCD},
      {"MODULE_DEBUG", MODULE_DEBUG},
      {"MODULE_CHG", MODULE_CHG},
      {"MODULE_UI", MODULE_UI},
      {"MODULE_KEY", MODULE_KEY},
      {"MODULE_TIME", MODULE_TIME},
      {"MODULE_INPUT_LISTEN", MODULE_INPUT_LISTEN},
      {"MODULE_LED", MODULE_LED},
      {"MODULE_FOTA", MODULE_FOTA},
      {"MODULE_USAGE", MODULE_USAGE},
      {"MODULE_SOFT_DOG", MODULE_SOFT_DOG},
  };
  for (const auto& n : names) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%-21s= %d\n", n.name, n.id);
}

// Each call is atomic by itself, but a get followed by a set is not one step: another thread's set
// in between is lost.
uint8_t kzr_oem_global_byte_get() { return kzr_global_byte.load(); }
void kzr_oem_global_byte_set(uint8_t value) { kzr_global_byte.store(value); }

void kzr_oem_thread_loop(int32_t module_id, kzr_thread_signal* sig, kzr_q* queue,
                         kzr_dispatch_func dispatch) {
  kzr_thread_base* row = kzr_thread_base_module_get(module_id);
  if (!row) return;
  kzr_soft_dog_register_monitor(row);
  for (;;) {
    pthread_mutex_lock(&sig->mutex);
    while (sig->flags == 0) pthread_cond_wait(&sig->cond, &sig->mutex);
    // Flags are copied and cleared under one hold of the mutex, before any work, so a raise that
    // comes during dispatch stays set and starts another round.
    uint32_t flags = sig->flags;
    sig->flags = 0;
    pthread_mutex_unlock(&sig->mutex);
    // Pings are answered only between drains, so a slow dispatcher or a long queue delays the next
    // answer.
    if (flags & E_KZR_THREAD_SIG_SOFT_DOG) kzr_soft_dog_response(row);
    if (flags & E_KZR_THREAD_SIG_CMD_Q) {
      // Each dispatcher logs what it could not serve; a request's sender gets its answer from the
      // dispatcher, never from this loop.
      while (void* item = q_get(queue)) (void)dispatch(static_cast<cmd_q_data*>(item));
    }
  }
}

// The type changes first so that the callback already sees a response. It runs in the calling
// thread and may free the item, so nothing reads the item afterwards. Only items carrying a
// cmd_data may come here.
void kzr_oem_cmd_answer(cmd_q_data* item) {
  auto* data = static_cast<cmd_data*>(item->data);
  item->type = E_KZR_CMD_RSP;
  if (data && data->cb) data->cb(item, data->user_data);
}
