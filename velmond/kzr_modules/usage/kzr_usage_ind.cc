// The usage module's event side: the modem's traffic reports and the rates computed from them,
// the module's own indications, the connection-time check and its timer, and the handlers of the
// SIM, time, connection and network indications.
#include <cstring>
#include <string_view>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_qmi/kzr_qmi_wds.h"
#include "kzr_timer.h"

namespace {

constexpr int32_t kCardReady = 7;
constexpr uint32_t kReportPeriodSec = 5;

// The previous report's totals; only the QMI thread touches them.
kzr_usage_statistics_ind_data kzr_usage_traffic_sample;

// The connection-time check every 5 seconds while a call is not down. The record lives as long as
// the process: the timer library keeps its address.
kzr_timer_t kzr_usage_overtime_timer;

// Posts an indication of the module with its payload.
void post(int32_t id, const void* payload = nullptr, uint32_t len = 0) {
  const ind_data ind = {MODULE_USAGE, id, const_cast<void*>(payload), len};
  kzr_oem_ind(&ind);
}

// On the timer thread: the check itself runs on the module's thread, where the call's figures
// live.
[[nodiscard]] int kzr_oem_check_overtime_by_time(void*) {
  post(KZR_USAGE_TIME_CHECK_IND);
  return 0;
}

void note_modem_totals(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes) {
  std::lock_guard<std::mutex> lock(ctx->modem_base_lock);
  ctx->modem_last_report = {tx_bytes, rx_bytes};
  ctx->modem_report_seen = true;
}

void handle_event_report(kzr_usage_data* ctx, qmi_client_type handle, void* buf, unsigned len) {
  wds_event_report_ind_msg_v01 ind = {};
  int rc = qmi_client_message_decode(handle, QMI_IDL_INDICATION, QMI_WDS_EVENT_REPORT_IND_V01, buf,
                                     len, &ind, sizeof ind);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wds_qmi_indication_cb: event report not decoded, qmi_err=%d",
                rc);
    return;
  }
  if (ind.tx_ok_bytes_count_valid != 1 || ind.rx_ok_bytes_count_valid != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_qmi_indication_cb: report without both byte counters");
    return;
  }
  note_modem_totals(ctx, ind.tx_ok_bytes_count, ind.rx_ok_bytes_count);
  int32_t time_ready = ctx->timeReady.load();
  int32_t imsi_ready = ctx->imsiReady.load();
  if (!time_ready || !imsi_ready) {
    KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "time or usim not ready! timeReady %d, imsiReady %d",
                        time_ready, imsi_ready);
    return;
  }
  kzr_oem_usage_update_rate(ctx, ind.tx_ok_bytes_count, ind.rx_ok_bytes_count);
  kzr_oem_usage_statistics_ind(ind.tx_ok_bytes_count, ind.rx_ok_bytes_count);
  kzr_oem_usage_time_check_ind();
}

}  // namespace

void wds_qmi_indication_cb(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len,
                           void* data) {
  switch (msg_id) {
    case QMI_WDS_EVENT_REPORT_IND_V01:
      handle_event_report(static_cast<kzr_usage_data*>(data), handle, buf, len);
      return;
    case QMI_WDS_PKT_SRVC_STATUS_IND_V01: {
      wds_pkt_srvc_status_ind_msg_v01 ind = {};
      int rc =
          qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, buf, len, &ind, sizeof ind);
      if (rc != QMI_NO_ERR) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wds_qmi_indication_cb: status not decoded, qmi_err=%d", rc);
        return;
      }
      KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                  "wds_qmi_indication_cb:connection_status =%d(1-disconnected,2-connected)",
                  ind.status.connection_status);
      kzr_usage_data* ctx = static_cast<kzr_usage_data*>(data);
      std::lock_guard<std::mutex> lock(ctx->modem_base_lock);
      const bool up = ind.status.connection_status == WDS_CONNECTION_STATUS_CONNECTED_V01;
      ctx->modem_call_base = ctx->modem_last_report;
      ctx->modem_call_seen = up;
      ctx->modem_call_base_valid = up && ctx->modem_report_seen;
      return;
    }
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_qmi_indication_cb:Invalid msg_id:%u", msg_id);
  }
}

void kzr_usage_read_modem_totals(kzr_usage_data* ctx) {
  uint64_t tx = 0, rx = 0;
  if (wds_qmi_get_statistics(&tx, &rx) == 0) note_modem_totals(ctx, tx, rx);
}

void kzr_oem_usage_update_rate(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes) {
  kzr_usage_statistics_ind_data& prev = kzr_usage_traffic_sample;
  // A counter that did not rise (one idle direction, or the modem restarted its count) gives no
  // rate: the last one stands.
  if ((prev.tx_bytes || prev.rx_bytes) && tx_bytes > prev.tx_bytes && rx_bytes > prev.rx_bytes) {
    ctx->speed_dl = (rx_bytes - prev.rx_bytes) / kReportPeriodSec;
    ctx->speed_ul = (tx_bytes - prev.tx_bytes) / kReportPeriodSec;
  }
  prev = {tx_bytes, rx_bytes};
}

void kzr_oem_statistics_overtime_ind() { post(KZR_USAGE_OVERTIME_IND); }

// Posted after every report; whether the limit is on is looked at on the module's thread, which
// owns the settings.
void kzr_oem_usage_time_check_ind() { post(KZR_USAGE_TIME_CHECK_IND); }

void kzr_oem_usage_statistics_ind(uint64_t tx_bytes, uint64_t rx_bytes) {
  const kzr_usage_statistics_ind_data data = {tx_bytes, rx_bytes};
  post(KZR_USAGE_STATISTICS_IND, &data, sizeof data);
}

uint64_t kzr_oem_usage_get_call_duration() {
  uint64_t ms = 0;
  if (wds_qmi_get_call_duration(&ms) != 0) return 0;
  return ms / 1000;
}

int kzr_oem_usage_check_overtime(ind_data*, kzr_usage_data* ctx) {
  if (!ctx->cfg_data.overTimeState) return 0;
  uint32_t minutes = get_pseudo_call_duration(ctx) / 60;
  if (minutes >= static_cast<uint32_t>(ctx->cfg_data.overtime)) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "call of %u minutes reached the limit of %d", minutes,
                ctx->cfg_data.overtime);
    kzr_oem_statistics_overtime_ind();
  }
  return 0;
}

int kzr_oem_usage_conn_status_ind_cb(ind_data* ind, kzr_usage_data* ctx) {
  if (!ind || !ind->data || ind->len < sizeof(kzr_conn_status_ind_data)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_usage_conn_status_ind_cb: invalid ind_info");
    return -1;
  }
  kzr_conn_status_ind_data status;
  memcpy(&status, ind->data, sizeof status);
  handle_conn_status_change(ctx, status.conn_status, status.conn_type);
  kzr_timer_t& t = kzr_usage_overtime_timer;
  kzr_timer_stop(&t);
  // With no call there is nothing to time: the check would only wake an idle daemon every 5 s.
  if (status.conn_status == E_WWAN_DISCONNECTED) return 0;
  t.expiry_sec = t.repeat_sec = kReportPeriodSec;
  t.expiry_nsec = t.repeat_nsec = 0;
  t.cb = kzr_oem_check_overtime_by_time;
  t.arg = nullptr;
  int rc = kzr_timer_start(&t);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start usage conn status timer(%dS, %dnS), rc=%d",
                t.expiry_sec, t.expiry_nsec, rc);
  return 0;
}

int kzr_oem_usage_nw_info_ind_cb(ind_data* ind, kzr_usage_data* ctx) {
  if (!ind || !ind->data || ind->len < sizeof(kzr_nw_info_ind_data)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_usage_nw_info_ind_cb: invalid ind_info");
    return -1;
  }
  kzr_nw_info_ind_data info;
  memcpy(&info, ind->data, sizeof info);
  if (info.regist_status != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_usage_nw_info_ind_cb:register status: %d",
                info.regist_status);
    return 0;
  }
  ctx->nw_type = info.nw_type;
  ctx->roam = info.roam;
  return 0;
}

int kzr_oem_update_statistics_ind_cb(ind_data* ind, kzr_usage_data* ctx) {
  if (!ind || !ind->data || ind->len < sizeof(kzr_usage_statistics_ind_data)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_update_statistics_ind_cb: invalid ind_info");
    return -1;
  }
  kzr_usage_statistics_ind_data s;
  memcpy(&s, ind->data, sizeof s);
  do_usage_statistic(ctx, s.tx_bytes, s.rx_bytes);
  if (ctx->cfg_data.kzr_fast_dormancy_valid) kzr_set_dormant_status(ctx, s.tx_bytes, s.rx_bytes);
  return 0;
}

int kzr_oem_usage_time_sync_ind_cb(ind_data*, kzr_usage_data* ctx) {
  ctx->timeReady = 1;
  if (ctx->imsiReady && kzr_usage_history_drop_old() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "old usage records not dropped: they stay till the next time");
  return 0;
}

int kzr_oem_usage_usim_info_ind_cb(ind_data* ind, kzr_usage_data* ctx) {
  if (!ind || !ind->data || ind->len < sizeof(kzr_usim_info_ind_data)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invalid param, pointer is NULL.");
    return -1;
  }
  if (ind->module_id != MODULE_USIM) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invaild moudle id(%d) of indication.", ind->module_id);
    return -1;
  }
  kzr_usim_info_ind_data info;
  memcpy(&info, ind->data, sizeof info);
  if (info.card_state != kCardReady) {
    memset(ctx->info.str_imsi, 0, sizeof ctx->info.str_imsi);
    ctx->imsiReady = 0;
    return 0;
  }
  // Unreadable, the figures read at start stay in force.
  if (kzr_settings_load(&kzr_usage_info_table, &ctx->info, -1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "usage info not read again for the card");
  // The card's IMSI fills all 32 bytes of its field without a terminator.
  std::string_view imsi(info.imsi, strnlen(info.imsi, sizeof info.imsi));
  if (!imsi.empty() && imsi != ctx->info.str_imsi) {
    if (kzr_str_copy(ctx->info.str_imsi, sizeof ctx->info.str_imsi, imsi) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card IMSI too long: not kept");
      return -1;
    }
    int rc = kzr_oem_usage_save_user_data(ctx, USAGE_COL_IMSI);
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, update user_data.str_imsi, rc = %d", rc);
  }
  ctx->imsiReady = 1;
  return 0;
}
