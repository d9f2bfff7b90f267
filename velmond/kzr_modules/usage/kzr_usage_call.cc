// Per-call accounting: what a connect and a disconnect do to the call's figures and the two
// totals, the call's duration from its clear point, the last call's record and the marker file
// whose time says when the last call began or ended.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_main.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_modules/usage/kzr_usage_time_utility.h"
#include "kzr_qmi/kzr_qmi_wds.h"
#include "kzr_root.h"

namespace {

constexpr const char* kRestartMarker = "/kzr-resource/resource/usage_restart.txt";

kzr_usage_call last_usage;
uint8_t disconnected_once = 0;
int32_t pseudo_duration_time = 0;

// Sets the marker's time to the module's clock (creating the file if needed), as touching it
// does: its time is all that is ever read. The file is written directly, never through a shell.
void mark_restart(bool rewrite) {
  if (rewrite) kzr_system_write_file(kRestartMarker, "1\n");
  std::string path = kzr_root_path(kRestartMarker);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot open %s", kRestartMarker);
    return;
  }
  const struct timespec now[2] = {{kzr_usage_now(), 0}, {kzr_usage_now(), 0}};
  if (futimens(fd, now) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot set the time of %s", kRestartMarker);
  close(fd);
}

void store_clear_point(const kzr_usage_data& u) {
  for (int32_t col :
       {USAGE_COL_CLEAR_POINT_DUR, USAGE_COL_CLEAR_POINT_RX, USAGE_COL_CLEAR_POINT_TX})
    kzr_oem_usage_save_user_data(&u, col);
}

// The not yet saved part of the call into one of the totals.
void add_call(kzr_usage_total* total, const kzr_usage_call& c, const kzr_usage_point& saved) {
  uint64_t rx = c.rx_bytes - saved.rx_bytes, tx = c.tx_bytes - saved.tx_bytes;
  if (c.roam == 1) {
    total->HomeDownloadBytes += rx;
    total->HomeUploadBytes += tx;
  } else {
    total->RoamDownloadBytes += rx;
    total->RoamUploadBytes += tx;
  }
  total->total_duration += c.duration - saved.duration;
}

void on_disconnect(kzr_usage_data& u, int32_t now) {
  kzr_usage_call& c = u.pseudo_curr_call;
  // The call's last record. When its newest record was written this very second, that one is
  // closed instead: of two records of one call that end together, the history keeps either.
  if (u.timeReady && u.imsiReady && u.call_start_time) {
    if (u.history_time == now)
      kzr_usage_history_update(u.call_start_time, now, now, c.roam, c.rx_bytes, c.tx_bytes);
    else
      kzr_usage_history_insert(u.call_start_time, now, c.roam, c.rx_bytes, c.tx_bytes);
  }
  kzr_oem_save_last_usage(&c);
  mark_restart(true);
  disconnected_once = 1;
  add_call(&u.monthly_usage, c, u.monthly_usage_curr_call_saved_value);
  add_call(&u.total_usage, c, u.total_usage_curr_call_saved_value);
  u.info.current_point_duration = static_cast<int32_t>(c.duration);
  u.monthly_usage_curr_call_saved_value = {};
  u.total_usage_curr_call_saved_value = {};
  u.call_start_time = 0;
  u.history_time = 0;
  u.history_point = {};
  u.info.curr_call_clear_point = {};
  c = {1, 0, 0, 0};
  store_clear_point(u);
  kzr_oem_usage_save_user_data(&u, USAGE_PARAM_CONN_TIME);
  u.clear_point_pending = 0;
}

void on_connect(kzr_usage_data& u) {
  wds_qmi_bind_mux_data_port();
  // After a clean start the marker still holds the end of the last run's call, which the
  // history of earlier runs is read up to.
  if (!kzr_clean_start || disconnected_once) mark_restart(false);
  u.pseudo_curr_call = {1, 0, 0, 0};
  u.monthly_usage_curr_call_saved_value = {};
  u.total_usage_curr_call_saved_value = {};
  kzr_oem_save_last_usage(&u.pseudo_curr_call);
  kzr_usage_point& clear = u.info.curr_call_clear_point;
  uint32_t modem = static_cast<uint32_t>(kzr_oem_usage_get_call_duration());
  bool changed = false;
  if (clear.duration > modem) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "abnormal: reset clear point");
    clear = {};
    changed = true;
  }
  // Bytes the modem counted before this call belong to earlier calls, already counted.
  if (u.idle_totals_seen) {
    clear.tx_bytes = u.idle_totals.tx_bytes;
    clear.rx_bytes = u.idle_totals.rx_bytes;
    changed = true;
  }
  if (changed) store_clear_point(u);
  wds_set_event_report();
}

}  // namespace

void handle_conn_status_change(kzr_usage_data* ctx, int32_t conn_status, int32_t) {
  kzr_usage_data& u = *ctx;
  int32_t now = static_cast<int32_t>(kzr_usage_now());
  if (conn_status == u.conn_status) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "same conn status:  %d(0-disconnected,2-connected)", conn_status);
    return;
  }
  u.conn_status = conn_status;
  if (conn_status == E_WWAN_DISCONNECTED)
    on_disconnect(u, now);
  else if (conn_status == E_WWAN_CONNECTED)
    on_connect(u);
}

bool kzr_usage_call_counts(int32_t conn_status) {
  return conn_status == E_WWAN_CONNECTED || conn_status == E_WWAN_DISCONNECTING;
}

uint32_t get_pseudo_call_duration(kzr_usage_data* ctx) {
  kzr_usage_data& u = *ctx;
  int32_t now = static_cast<int32_t>(kzr_usage_now());
  if (u.conn_status != E_WWAN_CONNECTED || now <= pseudo_duration_time)
    return u.pseudo_curr_call.duration;
  uint64_t d = kzr_oem_usage_get_call_duration();
  kzr_usage_point& clear = u.info.curr_call_clear_point;
  if (d < clear.duration) {
    clear.duration = 0;
    kzr_oem_usage_save_user_data(&u, USAGE_COL_CLEAR_POINT_DUR);
  }
  u.pseudo_curr_call.duration = static_cast<uint32_t>(d) - clear.duration;
  pseudo_duration_time = now;
  return u.pseudo_curr_call.duration;
}

int32_t kzr_oem_usage_get_old_conn_time() {
  struct stat st;
  if (stat(kzr_root_path(kRestartMarker).c_str(), &st) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_usage_get_old_conn_time error");
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_usage_get_old_conn_time !modify_time = %d",
              static_cast<int32_t>(st.st_mtime));
  return static_cast<int32_t>(st.st_mtime);
}

int kzr_oem_save_last_usage(const kzr_usage_call* call) {
  last_usage = call ? *call : kzr_usage_call{};
  return 0;
}

const kzr_usage_call* kzr_oem_get_last_usage() { return &last_usage; }
