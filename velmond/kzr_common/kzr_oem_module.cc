#include "kzr_common/kzr_oem_module.h"

#include <atomic>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_module_take.h"
#include "kzr_common/kzr_oem_web_frame.h"

namespace {

// The started modules, so the loop's plain dispatcher finds an item's module by destination and
// the web parsers find a step's act row.
std::atomic<kzr_oem_module*> module_by_id[KZR_MODULE_SLOTS];

[[nodiscard]] int module_dispatch(cmd_q_data* item) {
  return kzr_oem_module_cmd_proc(module_by_id[item->dest_m_id].load(std::memory_order_acquire),
                                 item);
}

void* kzr_oem_module_thread(void* arg) {
  auto* m = reinterpret_cast<kzr_oem_module*>(static_cast<kzr_oem_thread*>(arg));
  kzr_thread_base* row = kzr_thread_base_module_get(m->module_id);
  kzr_thread_pid_record(m->pid_name ? m->pid_name : row ? row->thread_name : m->name);
  if (m->before_loop && m->before_loop(m) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: its start on its thread failed; it serves what it can\n",
                m->name);
  kzr_oem_thread_loop(m->module_id, &m->thread.sig, &m->thread.queue, module_dispatch);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s has no thread-table row", m->name);
  return nullptr;
}

[[nodiscard]] bool kzr_oem_module_disabled(const kzr_oem_module* m) {
  if (m->always_starts || !kzr_thread_judge_disable(m->module_id)) return false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Thread isnot init!!!\n", m->name);
  return true;
}

// The request whose handler runs on this thread, and whether the handler took it.
thread_local cmd_q_data* running_request = nullptr;
thread_local bool running_request_taken = false;

const kzr_module_act* find_act(const kzr_oem_module* m, int32_t act) {
  for (const auto& row : m->acts) {
    if (row.act == act) return &row;
  }
  return nullptr;
}

}  // namespace

int kzr_oem_module_early_init(kzr_oem_module* m) {
  if (!m->publishers || kzr_oem_module_disabled(m)) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start %d!", m->module_id);
  return kzr_oem_register_ind(m->publishers);
}

int kzr_oem_module_init(kzr_oem_module* m) {
  if (kzr_oem_module_disabled(m)) return 0;
  if (m->before_queue) {
    int rc = m->before_queue(m);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s set-up failed, rc=%d\n", m->name, rc);
      return rc;
    }
  }
  q_init(&m->thread.queue);
  kzr_thread_signal_init(&m->thread.sig);
  m->info = {m->module_id, &m->thread.sig, &m->thread.queue};
  kzr_oem_module_register(m);
  int rc = kzr_oem_register_thread_info(&m->info);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s register thread info failed, rc=%d\n", m->name, rc);
    return rc;
  }
  // Subscribed before the thread runs: an indication published meanwhile waits in the queue.
  for (const auto& row : m->inds) {
    if (row.direct) continue;
    const kzr_ind_cb_row sub = {row.module_id, row.ind_id, nullptr};
    if (kzr_oem_register_ind_cb(&sub, m->module_id) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s cannot subscribe to {%d, %d}\n", m->name, row.module_id,
                  row.ind_id);
  }
  m->thread.stack_size = KZR_THREAD_STACK_SIZE;
  m->thread.start = kzr_oem_module_thread;
  rc = kzr_oem_create_thread(&m->thread);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s create thread failed, rc=%d\n", m->name, rc);
    return rc;  // registered: the records stay for items already queued
  }
  return m->after_start ? m->after_start(m) : 0;
}

int32_t kzr_oem_module_answer_error(kzr_answer_rule rule, int rc, int32_t handler_error) {
  switch (rule) {
    case KZR_ANSWER_NEGATIVE_FAILS:
      return rc < 0 ? -1 : handler_error;
    case KZR_ANSWER_NONZERO_FAILS:
      return rc != 0 ? -1 : handler_error;
    case KZR_ANSWER_HANDLER_SETS:
      return rc < 0 && handler_error == 0 ? -1 : handler_error;
  }
  return -1;
}

void kzr_oem_module_register(kzr_oem_module* m) {
  module_by_id[m->module_id].store(m, std::memory_order_release);
}

const kzr_module_act* kzr_oem_module_find_act(int32_t module_id, int32_t act) {
  if (module_id < 0 || module_id >= KZR_MODULE_SLOTS) return nullptr;
  const kzr_oem_module* m = module_by_id[module_id].load(std::memory_order_acquire);
  return m ? find_act(m, act) : nullptr;
}

namespace {

// A phase's function of a row; NULL when the phase has nothing to run (a check that passes, a
// put-back with nothing to undo).
kzr_module_act_fn phase_fn(const kzr_module_act* row, uint8_t phase) {
  switch (phase) {
    case KZR_PHASE_CHECK:
      return row->check;
    case KZR_PHASE_PUT_BACK:
      return row->put_back;
    default:
      return row->handler;
  }
}

}  // namespace

int kzr_oem_module_cmd_proc(kzr_oem_module* m, cmd_q_data* item) {
  if (item->type >= 0 && item->type < E_KZR_CMD_IND) {
    auto* req = static_cast<cmd_data*>(item->data);
    const kzr_module_act* row = find_act(m, item->act_id);
    kzr_module_act_fn fn = row ? phase_fn(row, req->web_phase) : nullptr;
    // A put-back runs whoever waits: what it undoes was applied for a client now gone as well.
    if (req->web_client && req->web_phase != KZR_PHASE_PUT_BACK &&
        kzr_sock_client_gone(req->web_client)) {
      // Nobody is left to read the answer: the step is only given back.
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s: act %d dropped, its web client has gone\n", m->name,
                  item->act_id);
      req->error_code = -1;
    } else if (!row) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: no handler for act %d\n", m->name, item->act_id);
      req->error_code = -1;
    } else if (!fn) {
      req->error_code = 0;
    } else {
      running_request = item;
      running_request_taken = false;
      int rc = fn(req, m->ctx);
      running_request = nullptr;
      if (running_request_taken) return 0;  // answered by whoever took it, perhaps already
      req->error_code = kzr_oem_module_answer_error(m->answer_rule, rc, req->error_code);
    }
    kzr_oem_cmd_answer(item);
    return 0;
  }
  if (item->type == E_KZR_CMD_IND) {
    auto* ind = static_cast<ind_data*>(item->data);
    for (const auto& row : m->inds) {
      // Nobody waits on an indication: what its handler could not do is said here.
      if (row.module_id == ind->module_id && row.ind_id == ind->ind_id &&
          row.handler(ind, m->ctx) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: indication %d of module %d not handled\n", m->name,
                    ind->ind_id, ind->module_id);
    }
    kzr_free_cmd_q_data(item);
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: unknown item type %d\n", m->name, item->type);
  return -1;
}

cmd_q_data* kzr_oem_module_take_request() {
  if (!running_request || running_request_taken) return nullptr;
  running_request_taken = true;
  return running_request;
}

void kzr_oem_module_answer_taken(const kzr_oem_module* m, cmd_q_data* item, int rc) {
  auto* req = static_cast<cmd_data*>(item->data);
  req->error_code = kzr_oem_module_answer_error(m->answer_rule, rc, req->error_code);
  kzr_oem_cmd_answer(item);
}
