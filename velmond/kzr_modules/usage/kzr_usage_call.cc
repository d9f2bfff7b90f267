// Per-call accounting: what a connect and a disconnect do to the call's figures and the two
// totals, the call's bytes from the modem's totals, the call's duration from its clear point,
// the last call's record and the marker file whose time says when the last call began or ended.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <span>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_db_usage_shift.h"
#include "kzr_host_clock.h"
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

// Sets the marker's time to the module's clock (creating the file if needed), as touching it
// does: its time is all that is ever read. The file is written directly, never through a shell.
void mark_restart(bool rewrite) {
  // Only its time is read, and the open below makes the file whether or not this write ran.
  if (rewrite) (void)kzr_system_write_file(kRestartMarker, "1\n");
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

// The modem's word that its call came up, as the QMI thread kept it: taken once, by the connect
// or by the first report after it. base_known: a report came before it, base its totals.
struct modem_call {
  bool seen;
  bool base_known;
  kzr_usage_statistics_ind_data base;
};

modem_call take_modem_call(kzr_usage_data& u) {
  std::lock_guard<std::mutex> lock(u.modem_base_lock);
  const modem_call m = {u.modem_call_seen, u.modem_call_base_valid, u.modem_call_base};
  u.modem_call_seen = u.modem_call_base_valid = false;
  return m;
}

// A clear point not stored is logged: the call goes on counting from the one in memory, and a
// restart rebuilds from the modem's totals.
void store_info(const kzr_usage_data& u, std::initializer_list<int32_t> cols) {
  for (int32_t col : cols)
    if (kzr_oem_usage_save_user_data(&u, col) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "usage info column %d not stored", col);
}

void store_clear_point(const kzr_usage_data& u) {
  store_info(u, {USAGE_COL_CLEAR_POINT_DUR, USAGE_COL_CLEAR_POINT_RX, USAGE_COL_CLEAR_POINT_TX});
}

void store_byte_clear_point(const kzr_usage_data& u) {
  store_info(u, {USAGE_COL_CLEAR_POINT_RX, USAGE_COL_CLEAR_POINT_TX});
}

// The not yet saved part of the call into one of the totals.
void add_call(kzr_usage_total* total, const kzr_usage_call& c, const kzr_usage_point& saved) {
  if (c.rx_bytes < saved.rx_bytes || c.tx_bytes < saved.tx_bytes) return;
  uint64_t rx = c.rx_bytes - saved.rx_bytes, tx = c.tx_bytes - saved.tx_bytes;
  if (c.roam == 1) {
    total->HomeDownloadBytes += rx;
    total->HomeUploadBytes += tx;
  } else {
    total->RoamDownloadBytes += rx;
    total->RoamUploadBytes += tx;
  }
  if (c.duration > saved.duration) total->total_duration += c.duration - saved.duration;
}

// Closes the records that begin at call_start_time at now, as the call ends or leaves its side:
// their last record (when `write`), their start kept for a step of the clock, and the part of the
// call they hold added to the two totals. The call's time is what its records span, the second the
// two clocks may differ by included: the figures rebuilt from the history after a restart give the
// same. A newest record written this very second is closed instead: of two records of one start
// that end together, the history keeps either.
void close_records(kzr_usage_data& u, int32_t now, bool write) {
  kzr_usage_call& c = u.pseudo_curr_call;
  if (write) {
    if (now >= u.call_start_time)
      c.duration = u.record_base.duration + static_cast<uint32_t>(now - u.call_start_time);
    const kzr_usage_point f = kzr_usage_record_figures(&u);
    const kzr_db_usage_record rec = {u.call_start_time, now, c.roam, 0, f.tx_bytes, f.rx_bytes};
    if (u.history_time != now)
      kzr_usage_close_record(&u, rec);
    else if (kzr_usage_history_update(rec.start, now, now, rec.flag, rec.rx_bytes, rec.tx_bytes) !=
             0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the last record of the call at %d not closed", rec.start);
  }
  if (u.call_start_time) {
    constexpr uint32_t kKept = sizeof u.ended_calls / sizeof u.ended_calls[0];
    u.ended_calls[u.ended_call_count++ % kKept] = u.call_start_time;
  }
  add_call(&u.monthly_usage, c, kzr_usage_period_point(&u));
  add_call(&u.total_usage, c, u.record_base);
}

void on_disconnect(kzr_usage_data& u, int32_t now) {
  kzr_usage_call& c = u.pseudo_curr_call;
  get_pseudo_call_duration(&u);  // the call's time up to its end
  kzr_usage_follow_period(&u);
  close_records(u, now, u.timeReady && u.imsiReady && u.call_start_time);
  u.last_call_end = now;
  kzr_oem_save_last_usage(&c);
  mark_restart(true);
  disconnected_once = 1;
  u.info.current_point_duration = static_cast<int32_t>(c.duration);
  u.monthly_usage_curr_call_saved_value = {};
  u.total_usage_curr_call_saved_value = {};
  u.call_start_time = 0;
  u.record_base = {};
  u.history_time = 0;
  u.history_point = {};
  u.info.curr_call_clear_point = {};
  u.call_totals = u.call_before_restart = {};
  u.call_open = 0;
  u.split_count = 0;
  u.report_point_count = 0;
  c = {1, 0, 0, 0};
  store_clear_point(u);
  store_info(u, {USAGE_PARAM_CONN_TIME});
  u.clear_point_pending = 0;
  u.modem_base_pending = 0;
}

void on_connect(kzr_usage_data& u) {
  wds_qmi_bind_mux_data_port();
  // After a clean start the marker still holds the end of the last run's call, which the
  // history of earlier runs is read up to.
  if (!kzr_clean_start || disconnected_once) mark_restart(false);
  u.call_open = 1;
  u.split_count = 0;
  u.report_point_count = 0;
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
  if (changed) store_clear_point(u);
  // The modem's call may have run before this connect (a restart of the daemon during it).
  u.duration_origin = kzr_usage_uptime_ms() - int64_t{modem - clear.duration} * 1000;
  // The call counts from the modem's totals as it comes up: whatever the modem counted before
  // belongs to no call or to calls already counted. The totals reported before the modem said its
  // call was up are those; without them (the modem's indication not yet here) the totals now are
  // taken, and totals that cannot be read leave the start to the call's first report.
  const modem_call m = take_modem_call(u);
  u.modem_base_pending = !m.seen;
  kzr_usage_statistics_ind_data base = m.base;
  if (m.base_known || wds_qmi_get_statistics(&base.tx_bytes, &base.rx_bytes) == 0)
    kzr_usage_call_count(&u, base.tx_bytes, base.rx_bytes, true);
  else
    u.clear_point_pending = 1;
  kzr_usage_request_reports();
}

typedef kzr_db_usage_record record;

[[nodiscard]] bool same_side(const record& a, const record& b) {
  return (a.flag == 1) == (b.flag == 1);
}

// A kept split another record holds: one of the same stretch that comes later (`next` is the
// record about to be kept), or the stretch the call runs on, whose newest record follows.
[[nodiscard]] bool superseded(const kzr_usage_data& u, size_t i, const record& next) {
  const int32_t start = u.unclosed[i].start;
  if (next.start == start || (u.call_open && start == u.call_start_time)) return true;
  for (size_t j = i + 1; j < u.unclosed.size(); j++)
    if (u.unclosed[j].start == start) return true;
  return false;
}

// Every billing period begins at a midnight of the last month: a billing day set later can begin
// one at any of them, and a month read from the history then needs the split there in place.
constexpr int32_t kPeriodReach = 32 * 86400;

[[nodiscard]] int32_t next_midnight(int32_t t) {
  const int32_t into_day = ((t % 86400) + 86400) % 86400;
  return into_day ? t - into_day + 86400 : t;
}

// Whether [from, to) holds a midnight a period may begin at.
[[nodiscard]] bool holds_period_start(int32_t from, int32_t to, int32_t now) {
  return int64_t{next_midnight(std::max(from, now - kPeriodReach))} < to;
}

// Makes one kept record fewer where that keeps what they count: a split another record holds
// goes, unless a period may begin there; else two stretches of one side become one, or of three
// alternating the two of one side are put first and the other's after them, within a day. Each
// side keeps its bytes and seconds and the kept records span the same time; only where a side's
// stretches lie within the day moves. Records stored earlier share a start with the oldest kept
// one alone, which every join keeps. When none can be made the records stay: at most a split and
// a stretch of each side for each day of the fault.
void join_unclosed(kzr_usage_data& u, const record& next) {
  std::vector<record>& k = u.unclosed;
  const int32_t now = static_cast<int32_t>(kzr_usage_now());
  auto done = [&](size_t gone, const char* how) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kept usage records joined (%s): the call at %d to %d", how,
                k[gone].start, k[gone].end);
    k.erase(k.begin() + static_cast<ptrdiff_t>(gone));
  };
  auto add = [](record& to, const record& r) {
    to.end += r.end - r.start;
    to.tx_bytes += r.tx_bytes;
    to.rx_bytes += r.rx_bytes;
  };
  for (size_t i = 0; i < k.size(); i++)
    if (!holds_period_start(k[i].end, k[i].end + 1, now) && superseded(u, i, next))
      return done(i, "a split its stretch holds");
  auto closing = [&](size_t i) { return i < k.size() && !superseded(u, i, next); };
  for (size_t i = 0; i + 1 < k.size(); i++) {
    if (!closing(i) || !closing(i + 1)) continue;
    record &x = k[i], &y = k[i + 1];
    if (same_side(x, y)) {
      if (holds_period_start(x.end, y.end, now)) continue;
      add(x, y);
      return done(i + 1, "one side");
    }
    if (!closing(i + 2) || !same_side(x, k[i + 2])) continue;
    const record z = k[i + 2];
    if (holds_period_start(x.end, z.end, now)) continue;
    add(x, z);
    const int32_t moved = y.start;
    y.end = x.end + (y.end - y.start);
    y.start = x.end;
    for (int32_t& start : u.ended_calls) {
      if (start == moved) start = y.start;
      if (start == z.start) start = 0;
    }
    return done(i + 2, "a side's stretches put together");
  }
}

}  // namespace

void kzr_usage_request_reports() {
  if (wds_set_event_report() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the modem refused the traffic reports: no usage is counted");
}

void kzr_usage_follow_roaming(kzr_usage_data* ctx, int32_t now) {
  kzr_usage_data& u = *ctx;
  kzr_usage_call& c = u.pseudo_curr_call;
  if (c.roam == u.roam) return;
  // A side's records need a second of their own: in the second the call's records began, the
  // split waits for the next report.
  if (u.call_start_time && now <= u.call_start_time) return;
  if (u.call_start_time) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "the call of %d split at %d: roaming %d to %d",
                u.call_start_time, now, c.roam, u.roam);
    get_pseudo_call_duration(&u);
    kzr_usage_follow_period(&u);  // a boundary before the change splits the side it closes
    close_records(u, now, true);
    u.record_base = {c.duration, c.tx_bytes, c.rx_bytes};
    u.call_start_time = now;
    u.history_time = 0;
    u.history_point = {};
  }
  c.roam = u.roam;
}

void kzr_usage_close_record(kzr_usage_data* ctx, const kzr_db_usage_record& rec) {
  kzr_usage_data& u = *ctx;
  if (kzr_usage_store_unclosed(&u) == 0 &&
      kzr_usage_history_insert(rec.start, rec.end, rec.flag, rec.rx_bytes, rec.tx_bytes) == 0)
    return;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the record of the call at %d to %d not stored: kept for the next",
              rec.start, rec.end);
  if (u.unclosed.size() >= KZR_USAGE_UNCLOSED_MAX) join_unclosed(u, rec);
  u.unclosed.push_back(rec);
}

int kzr_usage_store_unclosed(kzr_usage_data* ctx) {
  kzr_usage_data& u = *ctx;
  size_t stored = 0;
  for (; stored < u.unclosed.size(); stored++) {
    const kzr_db_usage_record& r = u.unclosed[stored];
    if (kzr_usage_history_insert(r.start, r.end, r.flag, r.rx_bytes, r.tx_bytes) != 0) break;
  }
  u.unclosed.erase(u.unclosed.begin(), u.unclosed.begin() + static_cast<ptrdiff_t>(stored));
  return u.unclosed.empty() ? 0 : -1;
}

kzr_usage_point kzr_usage_record_figures(const kzr_usage_data* ctx) {
  const kzr_usage_call& c = ctx->pseudo_curr_call;
  const kzr_usage_point& b = ctx->record_base;
  return {c.duration > b.duration ? c.duration - b.duration : 0, c.tx_bytes - b.tx_bytes,
          c.rx_bytes - b.rx_bytes};
}

void handle_conn_status_change(kzr_usage_data* ctx, int32_t conn_status, int32_t) {
  kzr_usage_data& u = *ctx;
  kzr_usage_follow_clock(&u);
  int32_t now = static_cast<int32_t>(kzr_usage_now());
  if (conn_status == u.conn_status) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "same conn status:  %d(0-disconnected,2-connected)", conn_status);
    return;
  }
  u.conn_status = conn_status;
  if (conn_status == E_WWAN_DISCONNECTED) {
    on_disconnect(u, now);
  } else if (conn_status == E_WWAN_CONNECTED && u.call_open) {
    // A family came back within the call: its data port and reports again, the count goes on.
    wds_qmi_bind_mux_data_port();
    kzr_usage_request_reports();
  } else if (conn_status == E_WWAN_CONNECTED) {
    on_connect(u);
  }
}

void kzr_usage_call_count(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes,
                          bool from_here) {
  kzr_usage_data& u = *ctx;
  kzr_usage_call& c = u.pseudo_curr_call;
  kzr_usage_point& clear = u.info.curr_call_clear_point;
  const bool restarted = tx_bytes < u.call_totals.tx_bytes || rx_bytes < u.call_totals.rx_bytes;
  if (from_here || restarted) {
    u.call_before_restart = from_here ? kzr_usage_statistics_ind_data{}
                                      : kzr_usage_statistics_ind_data{c.tx_bytes, c.rx_bytes};
    clear.tx_bytes = from_here ? tx_bytes : 0;
    clear.rx_bytes = from_here ? rx_bytes : 0;
    store_byte_clear_point(u);
  }
  u.call_totals = {tx_bytes, rx_bytes};
  c.tx_bytes = u.call_before_restart.tx_bytes + (tx_bytes - clear.tx_bytes);
  c.rx_bytes = u.call_before_restart.rx_bytes + (rx_bytes - clear.rx_bytes);
}

void kzr_usage_follow_clock(kzr_usage_data* ctx) {
  kzr_usage_data& u = *ctx;
  const int64_t stepped = kzr_host_clock_stepped();
  const int32_t step = static_cast<int32_t>(stepped - u.clock_stepped);
  if (step == 0) return;
  u.clock_stepped = stepped;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "clock stepped by %d s: the calls' stamps follow", step);
  auto shift_records = [step](int32_t* start) {
    if (*start && kzr_db_shift_usage_history_call(*start, step) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the usage records of the call at %d were not moved", *start);
  };
  if (u.history_time) shift_records(&u.call_start_time);
  for (int32_t& start : u.ended_calls) {
    shift_records(&start);
    if (start) start += step;
  }
  for (int32_t* stamp : {&u.call_start_time, &u.history_time, &u.last_call_end})
    if (*stamp) *stamp += step;
  auto shift_points = [step](std::span<kzr_usage_report_point> points) {
    for (kzr_usage_report_point& p : points)
      if (p.time) p.time += step;
  };
  shift_points(u.report_points);
  shift_points(u.splits);
  for (kzr_db_usage_record& r : u.unclosed) {
    r.start += step;
    r.end += step;
  }
}

bool kzr_usage_call_counts(const kzr_usage_data* ctx) { return ctx->call_open != 0; }

bool kzr_usage_call_report_counts(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes) {
  kzr_usage_data& u = *ctx;
  if (!u.modem_base_pending) return true;
  const modem_call m = take_modem_call(u);
  // Reports the QMI thread passed on before the indication were sent before the call came up:
  // below the totals the connect read, one would look like the modem restarting its count.
  if (!m.seen) return tx_bytes >= u.call_totals.tx_bytes && rx_bytes >= u.call_totals.rx_bytes;
  u.modem_base_pending = 0;
  // A clearing since the connect starts the count at this report instead.
  if (m.base_known && !u.clear_point_pending)
    kzr_usage_call_count(&u, m.base.tx_bytes, m.base.rx_bytes, true);
  return true;
}

uint32_t get_pseudo_call_duration(kzr_usage_data* ctx) {
  kzr_usage_data& u = *ctx;
  if (!kzr_usage_call_counts(&u)) return u.pseudo_curr_call.duration;
  const int64_t ms = kzr_usage_uptime_ms() - u.duration_origin;
  u.pseudo_curr_call.duration = ms > 0 ? static_cast<uint32_t>(ms / 1000) : 0;
  return u.pseudo_curr_call.duration;
}

void kzr_oem_save_last_usage(const kzr_usage_call* call) {
  last_usage = call ? *call : kzr_usage_call{};
}

const kzr_usage_call* kzr_oem_get_last_usage() { return &last_usage; }
