// Traffic reports into the call's figures and its history records; the usage of the billing
// period and of the whole history; the data-plan check; clearing the usage.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_modules/usage/kzr_usage_time_utility.h"

namespace {

constexpr int32_t kNewRecordSecs = 1800;  // a call's newest record is rewritten until this old
constexpr uint8_t kHistoryEvery = 4;      // reports

uint8_t history_cycle = 0;
int32_t oldBillingDay = 0;
// Start of the billing period the monthly figures were built for.
char old_period_start[KZR_USAGE_DATE_SIZE];

// The current call from `from` on, for the side its records run on (a roaming change not yet
// reported still counts for the side before), into out.
void add_current_call(kzr_usage_data& u, kzr_usage_total* out, const kzr_usage_point& from) {
  const kzr_usage_call& c = u.pseudo_curr_call;
  const uint32_t duration = get_pseudo_call_duration(&u);
  if (c.rx_bytes < from.rx_bytes || c.tx_bytes < from.tx_bytes) return;
  kzr_usage_total_add(
      out, c.roam, c.rx_bytes - from.rx_bytes, c.tx_bytes - from.tx_bytes,
      duration > from.duration ? static_cast<int32_t>(duration - from.duration) : 0);
}

// A date text of the billing period as seconds; -1 for the empty text a billing day that gives no
// date leaves, whose fault was written down once where the text was made.
[[nodiscard]] int32_t period_time(const char* text) { return *text ? str2time(text) : -1; }

// The call's figures at the last report at or before `at`: its kept reports, else its newest
// record that ends by then, else where its records begin.
kzr_usage_report_point point_at(const kzr_usage_data& u, int32_t at) {
  constexpr uint32_t kKept = sizeof u.report_points / sizeof u.report_points[0];
  const uint32_t n = std::min(u.report_point_count, kKept);
  for (uint32_t i = 0; i < n; i++) {
    const kzr_usage_report_point& p = u.report_points[(u.report_point_count - 1 - i) % kKept];
    if (p.time <= at) return p;
  }
  const kzr_usage_point& base = u.record_base;
  kzr_usage_report_point found = {0, base.tx_bytes, base.rx_bytes};
  kzr_db_usage_list list = {};
  const kzr_db_usage_range range = {u.call_start_time, u.call_start_time + 1};
  if (kzr_db_get_usage_total_num_data(&range, &list) == 0) {
    for (int32_t i = 0; i < list.count; i++) {
      const kzr_db_usage_record& r = list.records[i];
      if (r.start == u.call_start_time && r.end <= at && r.end > found.time)
        found = {r.end, base.tx_bytes + r.tx_bytes, base.rx_bytes + r.rx_bytes};
    }
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the records of the call at %d were not read",
                u.call_start_time);
  }
  free(list.records);
  return found;
}

void keep_report_point(kzr_usage_data& u, int32_t now) {
  constexpr uint32_t kKept = sizeof u.report_points / sizeof u.report_points[0];
  const kzr_usage_call& c = u.pseudo_curr_call;
  // Of the reports of one second the last is the one at or before a boundary in it.
  if (u.report_point_count && u.report_points[(u.report_point_count - 1) % kKept].time == now)
    u.report_point_count--;
  u.report_points[u.report_point_count++ % kKept] = {now, c.tx_bytes, c.rx_bytes};
}

// The stored usage a rebuild reads ends where the running call began: its own records stay out,
// as the call's figures are added from the call itself. What ended before is all read, whether
// the last run ended cleanly or not.
kzr_db_usage_range history_range(const kzr_usage_data& u, int32_t start, int32_t end) {
  return {start, u.call_start_time ? std::min(end, u.call_start_time) : end};
}

// The usage of the range as the history will hold it once the kept records land.
[[nodiscard]] int history_sum(const kzr_usage_data& u, const kzr_db_usage_range& range,
                              kzr_usage_total* out) {
  return kzr_usage_history_sum(&range, out, u.unclosed);
}

// The call's newest record is the history's cursor: it moves only with a write that landed, so a
// failed insert or update is made again at the next report, and the history lags the call by no
// more than what it carried since its last record.
[[nodiscard]] int write_history(kzr_usage_data& u, int32_t now) {
  const kzr_usage_call& c = u.pseudo_curr_call;
  const kzr_usage_point f = kzr_usage_record_figures(&u);
  const bool insert = now - u.history_time > kNewRecordSecs - 1;
  const int rc =
      insert ? kzr_usage_history_insert(u.call_start_time, now, c.roam, f.rx_bytes, f.tx_bytes)
             : kzr_usage_history_update(u.call_start_time, u.history_time, now, c.roam, f.rx_bytes,
                                        f.tx_bytes);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s usage record not stored: again at the next report",
                insert ? "new" : "updated");
    return -1;
  }
  u.history_time = now;
  u.history_point.rx_bytes = c.rx_bytes;
  u.history_point.tx_bytes = c.tx_bytes;
  u.history_point.duration = get_pseudo_call_duration(&u);
  return 0;
}

}  // namespace

void do_usage_statistic(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes) {
  kzr_usage_data& u = *ctx;
  // The modem repeats its last totals between calls: they count for no call.
  if (!kzr_usage_call_counts(&u) || !kzr_usage_call_report_counts(&u, tx_bytes, rx_bytes)) return;
  kzr_usage_follow_clock(&u);
  int32_t now = static_cast<int32_t>(kzr_usage_now());
  // After a clearing, or a connect that could not read the modem's totals, this report is where
  // the call's count starts.
  const bool pending = u.clear_point_pending;
  kzr_usage_call_count(&u, tx_bytes, rx_bytes, pending);
  if (pending) {
    // Nothing is counted yet: the records that begin here are the side's the call runs on now,
    // with no side before to close.
    u.pseudo_curr_call.roam = u.roam;
    u.call_start_time = now;
    u.clear_point_pending = 0;
    return;
  }
  kzr_usage_follow_roaming(&u, now);
  // A call that came up while the last one was being closed would overlap that one's records,
  // and a rebuild from the history would drop one of the two.
  if (!u.call_start_time)
    u.call_start_time =
        std::max(now - static_cast<int32_t>(get_pseudo_call_duration(&u)), u.last_call_end);
  keep_report_point(u, now);
  kzr_usage_follow_period(&u);
  // Closing records not stored go first, at every report: the call's newest record does not move
  // on past them. A write that failed is made at the next report.
  const bool in_order = kzr_usage_store_unclosed(&u) == 0;
  if (history_cycle == 0 && (!in_order || write_history(u, now) != 0))
    history_cycle = kHistoryEvery - 1;
  if (check_usage_history_data_overflow(&u) && u.cfg_data.overFlowState == 1)
    kzr_oem_statistics_overtime_ind();
  history_cycle = static_cast<uint8_t>((history_cycle + 1) % kHistoryEvery);
}

int get_monthly_usage(kzr_usage_data* ctx, kzr_usage_total* out) {
  kzr_usage_data& u = *ctx;
  int32_t billing_day = u.cfg_data.billingday;
  char start[KZR_USAGE_DATE_SIZE] = {}, end[KZR_USAGE_DATE_SIZE] = {},
       last[KZR_USAGE_DATE_SIZE] = {};
  get_billing_start_time(start, billing_day, "");
  if (billing_day != oldBillingDay) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "Billing day changed from %d to %d, reinit monthly usage.",
                oldBillingDay, billing_day);
    u.monthly_usage_inited = 0;
  }
  // A new billing period begins with nothing used: the figures of the last one must not stay.
  if (u.monthly_usage_inited && strcmp(start, old_period_start) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "billing period moved from %s to %s, reinit monthly usage.",
                old_period_start, start);
    u.monthly_usage_inited = 0;
  }
  kzr_usage_follow_period(&u);
  if (!u.monthly_usage_inited) {
    get_billing_end_time(last, billing_day, "");
    if (*last) time_str_add(-86400, end, last);
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "billing date: [%s - %s], billing day: %d, timezone: %s", start,
                end, billing_day, "");
    const kzr_db_usage_range range = history_range(u, period_time(start), period_time(end));
    kzr_usage_total sum = {};
    if (history_sum(u, range, &sum) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "GetUsageHistoryData fail!");
      return -1;
    } else {
      u.monthly_usage_curr_call_saved_value = {};
      u.monthly_usage = sum;
      u.monthly_usage_inited = 1;
      oldBillingDay = billing_day;
      memcpy(old_period_start, start, sizeof start);
    }
  }
  *out = u.monthly_usage;
  if (kzr_usage_call_counts(&u)) {
    u.monthly_usage_curr_call_saved_value = {};
    add_current_call(u, out, kzr_usage_period_point(&u));
  }
  return 0;
}

int32_t kzr_usage_period_start(const kzr_usage_data* ctx) {
  char start[KZR_USAGE_DATE_SIZE] = {};
  get_billing_start_time(start, ctx->cfg_data.billingday, "");
  return period_time(start);
}

kzr_usage_point kzr_usage_period_point(const kzr_usage_data* ctx) {
  const kzr_usage_data& u = *ctx;
  const int32_t period = kzr_usage_period_start(&u);
  if (!u.call_start_time || period <= u.call_start_time) return u.record_base;
  constexpr uint32_t kKept = sizeof u.splits / sizeof u.splits[0];
  const kzr_usage_report_point* split = nullptr;
  for (uint32_t i = 0; i < std::min(u.split_count, kKept); i++)
    if (u.splits[i].time == period) split = &u.splits[i];
  // Not split there yet, the boundary being this very second: the call's reports so far belong
  // to the period before.
  const kzr_usage_report_point p = split ? *split : point_at(u, period);
  return {u.record_base.duration + static_cast<uint32_t>(period - u.call_start_time), p.tx_bytes,
          p.rx_bytes};
}

void kzr_usage_follow_period(kzr_usage_data* ctx) {
  kzr_usage_data& u = *ctx;
  constexpr uint32_t kKept = sizeof u.splits / sizeof u.splits[0];
  const int32_t now = static_cast<int32_t>(kzr_usage_now());
  const int32_t midnight = now - ((now % 86400) + 86400) % 86400;
  for (const int32_t at : {midnight, kzr_usage_period_start(&u)}) {
    bool done = false;
    for (uint32_t i = 0; i < std::min(u.split_count, kKept); i++) done |= u.splits[i].time == at;
    // A report in the boundary's own second still belongs to the period before: the split waits
    // for the next second, so that no record of the new period ends with the closing one.
    if (done || !kzr_usage_call_counts(&u) || !u.call_start_time || at <= u.call_start_time ||
        at >= now)
      continue;
    const kzr_usage_report_point p = point_at(u, at);
    const kzr_usage_call& c = u.pseudo_curr_call;
    const kzr_usage_point& b = u.record_base;
    const kzr_db_usage_record rec = {u.call_start_time,      at, c.roam, 0, p.tx_bytes - b.tx_bytes,
                                     p.rx_bytes - b.rx_bytes};
    // The call's newest record already ends there: it becomes the closing one and the call's next
    // record starts anew. A closing record not stored is stored before the newest one moves on.
    if (u.history_time != at)
      kzr_usage_close_record(&u, rec);
    else if (kzr_usage_history_update(rec.start, at, at, rec.flag, rec.rx_bytes, rec.tx_bytes) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the call's record at %d not closed", at);
    if (u.history_time == at) {
      u.history_time = 0;
      history_cycle = 0;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "the call of %d split at %d", u.call_start_time, at);
    u.splits[u.split_count++ % kKept] = {at, p.tx_bytes, p.rx_bytes};
  }
}

int get_total_usage(kzr_usage_data* ctx, kzr_usage_total* out) {
  kzr_usage_data& u = *ctx;
  if (!u.total_usage_inited) {
    kzr_usage_total sum = {};
    const kzr_db_usage_range range = history_range(u, 0, INT32_MAX);
    if (history_sum(u, range, &sum) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "GetUsageHistoryData fail!");
      return -1;
    } else {
      u.total_usage = sum;
      u.total_usage_curr_call_saved_value = {};
      u.total_usage_inited = 1;
    }
  }
  *out = u.total_usage;
  if (kzr_usage_call_counts(&u)) {
    u.total_usage_curr_call_saved_value = {};
    add_current_call(u, out, u.record_base);
  }
  return 0;
}

int check_usage_history_data_overflow(kzr_usage_data* ctx) {
  const kzr_usage_config& cfg = ctx->cfg_data;
  if (!cfg.overFlowState) return 0;
  kzr_usage_total month = {};
  if (get_monthly_usage(ctx, &month) != 0) return 0;  // unknown: not over
  uint64_t used = month.HomeDownloadBytes + month.HomeUploadBytes;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "actualUsage:%llu, usageOverflow:%llu",
              static_cast<unsigned long long>(used),
              static_cast<unsigned long long>(cfg.monthlyplan));
  if (cfg.monthlyplan == 0) return 0;
  return used >= static_cast<uint64_t>(cfg.monthlyplan) ? 1 : 0;
}

int kzr_oem_usage_clear_data(kzr_usage_data* ctx) {
  kzr_usage_data& u = *ctx;
  // The call's clear point is stored first and put back when the history stays: a clearing
  // happens whole or not at all.
  const uint32_t had_dur = u.info.curr_call_clear_point.duration;
  u.info.curr_call_clear_point.duration = static_cast<uint32_t>(kzr_oem_usage_get_call_duration());
  if (kzr_oem_usage_save_user_data(&u, USAGE_COL_CLEAR_POINT_DUR) != 0) {
    u.info.curr_call_clear_point.duration = had_dur;
    return -1;
  }
  if (kzr_usage_history_delete_all() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "usage history not deleted: nothing cleared");
    u.info.curr_call_clear_point.duration = had_dur;
    if (kzr_oem_usage_save_user_data(&u, USAGE_COL_CLEAR_POINT_DUR) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the call's clear point not put back");
    return -1;
  }
  // The call's records begin again here, on the side it runs on: a disconnect before the next
  // report closes them with what came after the clearing alone.
  u.pseudo_curr_call = {u.pseudo_curr_call.roam, 0, 0, 0};
  u.record_base = {};
  u.unclosed.clear();
  u.call_start_time = u.call_open ? static_cast<int32_t>(kzr_usage_now()) : 0;
  u.monthly_usage_curr_call_saved_value = {};
  u.monthly_usage = {};
  u.total_usage_curr_call_saved_value = {};
  u.total_usage = {};
  u.history_point = {};
  u.history_time = 0;
  u.split_count = 0;
  u.report_point_count = 0;
  u.monthly_usage_inited = 1;
  u.total_usage_inited = 1;
  get_billing_start_time(old_period_start, u.cfg_data.billingday, "");
  u.duration_origin = kzr_usage_uptime_ms();
  if (u.call_open) u.clear_point_pending = 1;
  return 0;
}
