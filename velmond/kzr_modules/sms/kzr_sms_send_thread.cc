// The send thread: one raw send at a time, each waiting for its own reply or a 60-second
// time-out; a failed part is tried once more, twice failed it skips the rest of that message.
#include <pthread.h>

#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "kzr_modules/sms/kzr_sms_send_internal.h"
#include "kzr_timer.h"

namespace {

[[nodiscard]] int sms_send_timeout_cb(void*);
kzr_timer_t sms_send_timer = {60, 0, 0, 0, sms_send_timeout_cb, nullptr};

// Private to the send thread.
int re_sent_count = 0;
int sent_parts = 0;
bool job_sent_whole = false;

void sms_send_cb(qmi_client_type, unsigned int msg_id, void* resp, unsigned int, void* data,
                 qmi_client_error_type err) {
  if (msg_id != QMI_WMS_RAW_SEND_REQ_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# invalid msg id");
    return;
  }
  const auto* r = static_cast<const wms_raw_send_resp_msg_v01*>(resp);
  std::lock_guard<std::mutex> hold(g_sms_job.mu);
  // A reply for a part no longer awaited (late, or after a time-out) is nobody's.
  auto seq = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  if (g_sms_job.status != E_SMS_RSP_WAIT || seq != g_sms_job.awaited || !g_sms_job.cursor) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "#kzr# g_sms_send_status != E_SMS_RSP_WAIT");
    return;
  }
  bool ok = err == QMI_NO_ERR && r->resp.result == QMI_RESULT_SUCCESS_V01;
  if (ok) {
    kzr_sms_msg_record& part = g_sms_job.cursor->node;
    part.tp_mr = r->message_id;
    // A recipient's last part is the one that asks for a report: the network's report names it,
    // kept under the part's slot.
    if (sms_part_asks_report(part)) g_sms_job.mrs.push_back(sms_mr_entry_of(part, r->message_id));
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "message_id = %d", r->message_id);
  if (r->cause_code_valid) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error code: %u", r->cause_code);
  g_sms_job.status = ok ? E_SMS_RSP_OK : E_SMS_RSP_FAIL;
  g_sms_job.cv.notify_all();
}

[[nodiscard]] int sms_send_timeout_cb(void*) {
  std::lock_guard<std::mutex> hold(g_sms_job.mu);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "qmi_send_sms timeout %d", g_sms_job.status);
  if (g_sms_job.status == E_SMS_RSP_WAIT) {
    g_sms_job.status = E_SMS_RSP_TIMEOUT;
    g_sms_job.cv.notify_all();
  }
  return 0;
}

// Issues the cursor part; the state moves to waiting, or to failed when it cannot go out.
void send_part() {
  g_sms_job.status = E_SMS_RSP_WAIT;
  re_sent_count++;
  const kzr_sms_msg_record& r = g_sms_job.cursor->node;
  uint8_t report = sms_part_asks_report(r) && g_sms_data.cfg_data.status_report_enable ? 1 : 0;
  uint64_t seq = ++g_sms_job.send_seq;
  g_sms_job.awaited = seq;
  int rc = qmi_send_sms(g_sms_job.cursor, sms_send_cb,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(seq)), report);
  if (rc != 0) {
    g_sms_job.status = re_sent_count <= 1 ? E_SMS_SEND_REQ : E_SMS_RSP_FAIL;
    return;
  }
  rc = kzr_timer_start(&sms_send_timer);
  if (rc != 0) {
    // Without a timer the part could wait for ever: count it as failed.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start sms send timeout timer(%dS, %dnS), rc=%d", 60,
                0, rc);
    g_sms_job.awaited = 0;
    g_sms_job.status = E_SMS_RSP_FAIL;
    re_sent_count = 2;
  }
}

// The job ends: its outcome for the web, the record marked sent, the next forward.
void complete() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Send complete, g_sms_send_status = %d!", g_sms_job.status);
  if (job_sent_whole && g_sms_job.first) {
    // A record the lists held is found by its conversation: deleted meanwhile, its slots may
    // hold another message.
    if (g_sms_job.contact_id == 0)
      sms_set_unlisted_msg_sent(g_sms_job.first, g_sms_job.mrs);
    else if (sms_set_contact_msg_sent(g_sms_job.contact_id, g_sms_job.first->node.msg_id,
                                      g_sms_job.mrs) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sent message %u not marked sent",
                  g_sms_job.first->node.msg_id);
    sms_keep_sent_mrs(g_sms_job.mrs);
    // Told once the record is marked: whoever learns of the send finds it sent, and a report
    // that follows finds the message it answers.
    sms_set_web_send_result(E_SMS_WEB_SEND_OK);
  } else {
    sms_set_web_send_result(E_SMS_WEB_SEND_FAIL);
  }
  kzr_sms_free_msg_node_chain(g_sms_job.first);
  g_sms_job.first = g_sms_job.cursor = nullptr;
  g_sms_job.mrs.clear();
  g_sms_job.awaited = 0;
  g_sms_job.status = E_SMS_IDLE;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Enter E_SMS_IDLE status!");
  if (g_sms_data.cfg_data.redirect_enable) {
    if (g_sms_data.cfg_data.redirect_ind_enable &&
        kzr_sms_get_info_ind_data().sms_in_redirecting == 1) {
      kzr_sms_set_redirecting(0);
      sms_refresh_info_state();
    }
    sms_send_auto_redirect_ind();
  }
  job_sent_whole = false;
  sent_parts = 0;
  re_sent_count = 0;
}

void on_result() {
  int32_t status = g_sms_job.status;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "send sms result: %d!", status);
  kzr_timer_stop(&sms_send_timer);
  g_sms_job.awaited = 0;
  if (status == E_SMS_RSP_TIMEOUT) {
    complete();
    return;
  }
  kzr_sms_msg_node* part = g_sms_job.cursor;
  if (status == E_SMS_RSP_OK) {
    sent_parts++;
    if (part->node.sms_total == 0 || part->node.sms_total == sent_parts) {
      sent_parts = 0;
      job_sent_whole = true;
    }
    g_sms_job.cursor = part->next;
  } else if (re_sent_count <= 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "re-send current sms!");
    g_sms_job.status = E_SMS_SEND_REQ;
    return;
  } else {
    int skip = part->node.sms_total ? part->node.sms_total - sent_parts : 1;
    for (int i = 0; i < skip && g_sms_job.cursor; i++) g_sms_job.cursor = g_sms_job.cursor->next;
    sent_parts = 0;
  }
  if (!g_sms_job.cursor) {
    complete();
    return;
  }
  g_sms_job.status = E_SMS_SEND_REQ;
  re_sent_count = 0;
}

void* kzr_oem_sms_send_thread(void*) {
  kzr_thread_pid_record("kzr_oem_sms_send_thread");
  std::unique_lock<std::mutex> lock(g_sms_job.mu);
  for (;;) {
    switch (g_sms_job.status) {
      case E_SMS_IDLE:
        sent_parts = 0;
        re_sent_count = 0;
        g_sms_job.cv.wait(lock);
        break;
      case E_SMS_RSP_WAIT:
        g_sms_job.cv.wait(lock);
        break;
      case E_SMS_SEND_REQ:
        // Preparation runs in this state on the SMS thread; the parts go once it has a cursor.
        if (!g_sms_job.cursor) {
          g_sms_job.cv.wait(lock);
          break;
        }
        send_part();
        break;
      default:
        on_result();
        break;
    }
  }
  return nullptr;
}

}  // namespace

bool sms_send_busy() {
  std::lock_guard<std::mutex> hold(g_sms_job.mu);
  return g_sms_job.status != E_SMS_IDLE;
}

int kzr_sms_send_thread_start() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, kzr_oem_sms_send_thread, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create kzr_oem_sms_send_thread failed");
  return rc;
}
