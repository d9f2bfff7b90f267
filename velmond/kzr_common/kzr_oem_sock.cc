/*
 * Runs a thread that drains the MODULE_SOCK queue through kzr_sock_cmd_proc, which refuses
 * requests and frees indications. The queue and signal are initialised before registration hands
 * out their addresses. The thread starts last, because it ends at once when the registry has no
 * such module.
 */
#include "kzr_common/kzr_oem_sock.h"

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_thread.h"

namespace {

kzr_thread_signal sock_sig;
kzr_q sock_queue;
// Static storage, because the thread goes on using the queue and signal after kzr_oem_sock_init
// has returned.
thread_info sock_info = {MODULE_SOCK, &sock_sig, &sock_queue};

void* kzr_oem_sock_thread(void*) {
  if (!kzr_thread_base_module_get(MODULE_SOCK)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "WARNNING!!! Invalid parameter!!!");
    return nullptr;
  }
  kzr_oem_thread_loop(MODULE_SOCK, &sock_sig, &sock_queue, kzr_sock_cmd_proc);
  return nullptr;
}

}  // namespace

int kzr_oem_sock_init() {
  q_init(&sock_queue);
  kzr_thread_signal_init(&sock_sig);
  // A failed registration is only logged; the result returned is that of the thread's creation.
  if (kzr_oem_register_thread_info(&sock_info) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_sock_init register thread info failed");
  kzr_thread desc = {};
  desc.stack_size = KZR_THREAD_STACK_SIZE;
  desc.start = kzr_oem_sock_thread;
  int rc = kzr_thread_create(&desc);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_sock_init create thread failed");
  return rc;
}

int kzr_sock_cmd_proc(cmd_q_data* item) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD pointer");
    return -1;
  }
  switch (item->type) {
    case E_KZR_CMD_REQ:
      // This module serves no act: a request is answered at once rather than left unanswered.
      static_cast<cmd_data*>(item->data)->error_code = -1;
      kzr_oem_cmd_answer(item);
      return 0;
    case E_KZR_CMD_RSP:
    case 2:
    case 3:
      return 0;
    case E_KZR_CMD_IND:
      // An indication gets no answer, so its item is released here.
      kzr_free_cmd_q_data(item);
      return 0;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_main_cmd_proc invalid CMD type: %d\n", item->type);
      return 0;
  }
}
