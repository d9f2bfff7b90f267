/*
 * Drives the NTP client from connection indications and a repeating timer. Early init registers
 * what the module publishes; init then sets up the queue and signal, starts the thread and
 * subscribes to the connection status. The thread prepares the client and passes queued commands
 * to the dispatcher, which hands a connection status to its handler; a connected one starts the
 * client and the timer. The timer's callback then either starts the client again or, once the
 * clock is set, stops the timer and publishes. Handler and callback share the one timer object.
 */
#include "kzr_main/kzr_oem_time.h"

#include <atomic>
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_timer.h"
#include "ntpclient/ntpclient.h"

namespace {

KZR_IND_LIST(time_publishers, MODULE_TIME, KZR_IND_COUNT_TIME);

const kzr_ind_cb_row time_ind_rows[] = {
    {MODULE_CONNECTION, KZR_CONN_STATUS_IND, kzr_oem_time_conn_status_ind_cb},
};

// Indexed by the status value itself, so the names must stay in the order of the E_WWAN values.
const char* const wwan_status_names[] = {"E_WWAN_DISCONNECTED", "E_WWAN_CONNECTING",
                                         "E_WWAN_CONNECTED", "E_WWAN_DISCONNECTING"};

kzr_oem_thread time_thread;
thread_info time_info;
kzr_timer_t sync_timer;
// A connected status handled just before the clock was set may start the timer again after the
// step that published; the indication must still go out once.
std::atomic<bool> sync_ready_published{false};

[[nodiscard]] bool time_module_disabled() {
  if (!kzr_thread_judge_disable(MODULE_TIME)) return false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "MODULE_TIME Thread isnot init!!!\n");
  return true;
}

}  // namespace

int kzr_oem_time_early_init() {
  if (time_module_disabled()) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start %d!\n", time_publishers.count);
  return kzr_oem_register_ind(&time_publishers);
}

int kzr_oem_time_init() {
  // Unlike in early init, a disabled module counts as success here: no thread is made and nothing
  // is subscribed.
  if (time_module_disabled()) return 0;
  // Queue and signal must be ready before their addresses are registered and the thread starts
  // using them.
  q_init(&time_thread.queue);
  kzr_thread_signal_init(&time_thread.sig);
  time_info = {MODULE_TIME, &time_thread.sig, &time_thread.queue};
  if (kzr_oem_register_thread_info(&time_info) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_time_init register thread info failed\n");
  time_thread.stack_size = KZR_THREAD_STACK_SIZE;
  time_thread.start = kzr_oem_time_thread;
  if (kzr_oem_create_thread(&time_thread) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_time_init create thread failed\n");
  return kzr_oem_time_ind_cb_init();
}

int kzr_oem_time_ind_cb_init() {
  int rc = kzr_oem_register_ind_cb(&time_ind_rows[0], MODULE_TIME);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to register ind, rc=%d\n", rc);
  return rc;
}

void* kzr_oem_time_thread(void*) {
  kzr_thread_base* row = kzr_thread_base_module_get(MODULE_TIME);
  if (!row) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "WARNNING!!! Invalid parameter!!!\n");
    return nullptr;
  }
  kzr_thread_pid_record(row->thread_name);
  // Before the loop, so the client's state is ready before any indication is handled.
  ntpclient_init();
  kzr_oem_thread_loop(MODULE_TIME, &time_thread.sig, &time_thread.queue, kzr_time_cmd_proc);
  return nullptr;
}

int kzr_time_cmd_proc(cmd_q_data* item) {
  if (!item) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid CMD pointer\n");
    return -1;
  }
  // Types from E_KZR_CMD_REQ up to, but not including, E_KZR_CMD_IND are requests. Such an item is
  // handed to the answer call and not touched again here, while an indication is freed below.
  if (item->type >= E_KZR_CMD_REQ && item->type < E_KZR_CMD_IND) {
    // The module offers no act: every request is answered at once.
    if (item->act_id != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_time_main_cmd_proc invalid act_id: %d\n", item->act_id);
    else
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_time_main_cmd_proc act_id: %d\n", item->act_id);
    if (auto* req = static_cast<cmd_data*>(item->data)) req->error_code = KZR_ERR_TIME_NO_ACT;
    kzr_oem_cmd_answer(item);
  } else if (item->type == E_KZR_CMD_IND) {
    if (auto* ind = static_cast<ind_data*>(item->data)) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_time_main_cmd_proc module: %d,ind:%d\n", ind->module_id,
                  ind->ind_id);
      for (const auto& row : time_ind_rows) {
        if (row.module_id == ind->module_id && row.ind_id == ind->ind_id && row.handler(ind) != 0)
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "time: indication %d of module %d not handled\n",
                      ind->ind_id, ind->module_id);
      }
    }
    // Freed only after the handlers have run, so a handler must copy whatever it keeps from the
    // payload.
    kzr_free_cmd_q_data(item);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_time_cmd_proc invalid CMD type: %d\n", item->type);
  }
  return 0;
}

int kzr_oem_time_conn_status_ind_cb(ind_data* ind) {
  if (!ind) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_time_change_time_ind_cb: invalid ind_info\n");
    return 0;
  }
  int32_t status;
  // Fewer than 4 bytes cannot hold a status, so a length of 3 is refused; a longer payload is
  // accepted and only its first 4 bytes are read.
  if (!ind->data || ind->len < sizeof status) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_time_conn_status_ind_cb: payload of %u bytes\n",
                ind->len);
    return 0;
  }
  memcpy(&status, ind->data, sizeof status);
  if (status >= E_WWAN_DISCONNECTED && status <= E_WWAN_DISCONNECTING)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_time_conn_status_ind_cb: %s", wwan_status_names[status]);
  // A status other than connected leaves a running timer alone, so a dropped connection does not
  // end the retries.
  if (status != E_WWAN_CONNECTED || ntpclient_is_synced()) return 0;
  // A client that cannot start now is started again by the sync timer.
  if (ntpclient_start() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "time client not started\n");
  sync_timer.expiry_sec = KZR_TIME_SYNC_PERIOD_SEC;
  sync_timer.repeat_sec = KZR_TIME_SYNC_PERIOD_SEC;
  sync_timer.cb = kzr_oem_time_ntp_sync_time_ind_cb;
  sync_timer.arg = nullptr;
  int rc = kzr_timer_start(&sync_timer);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "Failed to start ntp sync timer(%dS, %dnS), rc=%d\n",
                static_cast<int>(sync_timer.expiry_sec), static_cast<int>(sync_timer.expiry_nsec),
                rc);
  return 0;
}

int kzr_oem_time_ntp_sync_time_ind_cb(void*) {
  KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "kzr_oem_time_ntp_sync_time_ind_cb start");
  // If the clock is set 7 seconds after the timer starts, the tick at 5 starts the client again
  // and the one at 10 comes here. The exchange returns the old value, so the first synced tick
  // gets false and publishes, and a later one gets true and stays silent.
  if (ntpclient_is_synced()) {
    kzr_timer_stop(&sync_timer);
    if (!sync_ready_published.exchange(true)) kzr_oem_kzr_time_sync_ready_ind();
  } else {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "kzr_oem_time_ntp_sync_time_ind_cb sync_datetime");
    if (ntpclient_start() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "time client not started\n");
  }
  KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "kzr_oem_time_ntp_sync_time_ind_cb end");
  return 0;
}

// The once-only check is in the timer callback, so a direct call here would publish again.
void kzr_oem_kzr_time_sync_ready_ind() {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Send time sync ready ind\n");
  ind_data ind = {MODULE_TIME, KZR_TIME_SYNC_READY_IND, nullptr, 0};
  kzr_oem_ind(&ind);
}
