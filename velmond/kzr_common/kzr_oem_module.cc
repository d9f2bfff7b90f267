#include "kzr_common/kzr_oem_module.h"

#include "kzr_common/kzr_oem_log.h"

namespace {

// The started modules, so the loop's plain dispatcher finds an item's module by destination.
kzr_oem_module* module_by_id[KZR_MODULE_SLOTS];

int module_dispatch(cmd_q_data* item) {
  return kzr_oem_module_cmd_proc(module_by_id[item->dest_m_id], item);
}

void* kzr_oem_module_thread(void* arg) {
  auto* m = reinterpret_cast<kzr_oem_module*>(static_cast<kzr_oem_thread*>(arg));
  kzr_thread_base* row = kzr_thread_base_module_get(m->module_id);
  kzr_thread_pid_record(m->pid_name ? m->pid_name : row ? row->thread_name : m->name);
  if (m->before_loop) m->before_loop(m);
  kzr_oem_thread_loop(m->module_id, &m->thread.sig, &m->thread.queue, module_dispatch);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "WARNNING!!! Invalid parameter!!!");
  return nullptr;
}

bool kzr_oem_module_disabled(const kzr_oem_module* m) {
  if (m->always_starts || !kzr_thread_judge_disable(m->module_id)) return false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Thread isnot init!!!\n", m->name);
  return true;
}

}  // namespace

int kzr_oem_module_early_init(kzr_oem_module* m) {
  if (!m->publishers || kzr_oem_module_disabled(m)) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start %d!", m->module_id);
  return kzr_oem_register_ind(m->publishers);
}

int kzr_oem_module_init(kzr_oem_module* m) {
  if (kzr_oem_module_disabled(m)) return 0;
  q_init(&m->thread.queue);
  kzr_thread_signal_init(&m->thread.sig);
  m->table.module_id = m->module_id;
  m->info = {m->module_id, &m->thread.sig, &m->thread.queue};
  module_by_id[m->module_id] = m;
  int rc = kzr_oem_register_thread_info(&m->info);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s register thread info failed, rc=%d\n", m->name, rc);
    return rc;
  }
  m->thread.stack_size = KZR_THREAD_STACK_SIZE;
  m->thread.start = kzr_oem_module_thread;
  rc = kzr_oem_create_thread(&m->thread);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s create thread failed, rc=%d\n", m->name, rc);
    return rc;
  }
  for (int i = 0; i < m->table.ind_count; i++)
    kzr_oem_register_ind_cb(&m->table.inds[i], m->module_id);
  return 0;
}

int kzr_oem_module_cmd_proc(kzr_oem_module* m, cmd_q_data* item) {
  return kzr_oem_module_dispatch(&m->table, item);
}
