// The usage module's web acts: the data-plan and connection-time settings, rates, connection time,
// used data and time, the usage of the period and of the whole history, the last call, clearing
// the history and the fast-dormancy timer.
//
// The method rows of module 22 ask for no member ids: every act answers all of its members.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/usage/kzr_usage.h"

namespace {

// The settings requests were refused for, as last written.
kzr_log_conditions refused_settings;

// Members of type 3 and 5 of module 22's tables.
void answer_i32(cmd_data* req, int32_t id, int32_t value) {
  kzr_oem_add_param_to_resp_object(req, MODULE_USAGE, id, &value);
}
void answer_u64(cmd_data* req, int32_t id, uint64_t value) {
  kzr_oem_add_param_to_resp_object(req, MODULE_USAGE, id, &value);
}

[[nodiscard]] int answered(cmd_data* req) {
  req->error_code = 0;
  return 0;
}

// Plain getters: one member from one settings field.
template <int32_t Id, int32_t kzr_usage_config::*Field>
[[nodiscard]] int get_setting(cmd_data* req, kzr_usage_data* ctx) {
  answer_i32(req, Id, ctx->cfg_data.*Field);
  return answered(req);
}

// The connection time: the call's while one is up, else the last call's.
[[nodiscard]] int32_t conn_time(kzr_usage_data* ctx) {
  return ctx->conn_status ? static_cast<int32_t>(get_pseudo_call_duration(ctx))
                          : ctx->info.current_point_duration;
}

// Stores a setting already changed in memory; one the database refused is put back, so nothing
// is in force that a restart would not find.
[[nodiscard]] int store_or_put_back(kzr_usage_data* ctx, int32_t param,
                                    const kzr_usage_config& before) {
  int rc = kzr_oem_usage_save_cfg_data(ctx, param);
  if (rc != 0) ctx->cfg_data = before;
  return rc;
}

// With the limit on and the call already past it, the data connection is told at once.
void check_now(cmd_data*, kzr_usage_data* ctx) {
  // The check only posts the limit's indication; it has no failure of its own.
  if (ctx->cfg_data.overTimeState == 1) (void)kzr_oem_usage_check_overtime(nullptr, ctx);
}

// Switching the limit on counts the call's minutes from that moment. A request that also carries
// the limit has the call checked once, against the new limit, by that setting's follow-up.
void limit_point(cmd_data* req, kzr_usage_data* ctx) {
  static int32_t last_state = -1;
  const int32_t state = ctx->cfg_data.overTimeState;
  ctx->used_times_after_set_limit =
      state == 1 && last_state != 1 ? get_pseudo_call_duration(ctx) / 60 : 0;
  last_state = state;
  if (!kzr_web_req_has(req, MODULE_USAGE, USAGE_PARAM_OVERTIME)) check_now(req, ctx);
}

// A new plan is pushed again to every device; times not cleared only hold that push back a period.
void plan_set(cmd_data*, kzr_usage_data*) {
  if (kzr_db_clear_push_time(1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "push times not cleared for the new plan");
}

// A new billing day can put the period's start inside the running call: it is split at once, so
// a restart before its next report keeps the split.
void billing_day_set(cmd_data*, kzr_usage_data* ctx) { kzr_usage_follow_period(ctx); }

// One usage setting a request can carry: its member, its field (none: the 64-bit monthly plan),
// its range and what follows once it is stored.
struct usage_setting {
  int32_t param;
  int32_t kzr_usage_config::*field;
  int64_t lo, hi;
  void (*after)(cmd_data* req, kzr_usage_data* ctx);
};

constexpr int64_t kAny = INT32_MIN, kAll = INT32_MAX;

// In the order their follow-ups run: the limit is switched on before the call is checked
// against the limit.
constexpr usage_setting kSettings[] = {
    {USAGE_PARAM_BILLING_DAY, &kzr_usage_config::billingday, kAny, kAll, billing_day_set},
    // A negative plan would read as an endless one.
    {USAGE_PARAM_MONTHLY_PLAN, nullptr, 0, INT64_MAX, plan_set},
    {USAGE_PARAM_THRESHOLD, &kzr_usage_config::threshold, kAny, kAll, nullptr},
    {USAGE_PARAM_UNIT, &kzr_usage_config::unit, kAny, kAll, nullptr},
    {USAGE_PARAM_OVERTIME_STATE, &kzr_usage_config::overTimeState, kAny, kAll, limit_point},
    {USAGE_PARAM_OVERTIME, &kzr_usage_config::overtime, 1, MAX_OVERTIME_VALUE, check_now},
    {USAGE_PARAM_OVERFLOW_STATE, &kzr_usage_config::overFlowState, kAny, kAll, nullptr},
};

// A stored record holds every setting in the range its setter takes.
[[nodiscard]] bool config_ok(const kzr_usage_config& cfg) {
  for (const usage_setting& s : kSettings) {
    const int64_t v = s.field ? cfg.*s.field : cfg.monthlyplan;
    if (v < s.lo || v > s.hi) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "stored usage setting %d out of range: %lld", s.param,
                  static_cast<long long>(v));
      return false;
    }
  }
  return true;
}

// The request's value of one setting into cfg; false when it cannot be read or is out of range.
[[nodiscard]] bool read_setting(cmd_data* req, const usage_setting& s, kzr_usage_config* cfg) {
  int64_t v = 0;
  int rc;
  if (s.field) {
    int32_t v32 = 0;
    rc = kzr_web_req_int(req, MODULE_USAGE, s.param, &v32);
    v = v32;
  } else {
    rc = kzr_web_req_int64(req, MODULE_USAGE, s.param, &v);
  }
  if (rc != 0) {
    KZR_OEM_LOG_CHANGED_FOR(&refused_settings, kzr_log_key(s.param), KZR_OEM_LOG_ERROR,
                            "usage setting %d not readable", s.param);
    return false;
  }
  if (v < s.lo || v > s.hi) {
    KZR_OEM_LOG_CHANGED_FOR(&refused_settings, kzr_log_key(s.param), KZR_OEM_LOG_ERROR,
                            "usage setting %d out of range: %lld", s.param,
                            static_cast<long long>(v));
    return false;
  }
  if (s.field)
    cfg->*s.field = static_cast<int32_t>(v);
  else
    cfg->monthlyplan = v;
  return true;
}

// A setting step reads its own setting and every other one the request carries, so the one
// decision of what a settings request holds is made the same way by every step that looks at it.
[[nodiscard]] bool read_settings(cmd_data* req, int32_t own, kzr_usage_config* next) {
  bool readable = true;
  for (const usage_setting& s : kSettings) {
    if (s.param != own && !kzr_web_req_has(req, MODULE_USAGE, s.param)) continue;
    if (!read_setting(req, s, next)) readable = false;
  }
  return readable;
}

// What a settings request stored, for its put-back.
struct settings_before {
  uint8_t stored;
  kzr_usage_config cfg;
};

template <int32_t Param>
[[nodiscard]] int check_setting(cmd_data* req, kzr_usage_data* ctx) {
  kzr_usage_config next = ctx->cfg_data;
  req->error_code = read_settings(req, Param, &next) ? 0 : USAGE_ERR_SET_SETTINGS;
  return 0;
}

// A settings request is one outcome: its steps have all checked before any applies, and the
// module's last step stores them all in one write and runs their follow-ups; a write the database
// refuses leaves every setting as it was.
[[nodiscard]] int set_settings(cmd_data* req, kzr_usage_data* ctx, int32_t own) {
  req->error_code = USAGE_ERR_SET_SETTINGS;
  kzr_usage_config next = ctx->cfg_data;
  if (!read_settings(req, own, &next)) return 0;
  if (kzr_oem_web_module_steps_after(req) != 0) return answered(req);
  const kzr_usage_config before = ctx->cfg_data;
  ctx->cfg_data = next;
  int rc = kzr_oem_usage_save_cfg_data(ctx, -1);
  if (rc != 0) {
    ctx->cfg_data = before;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "usage settings not stored: rc = %d", rc);
    return 0;
  }
  if (auto* stash = kzr_oem_web_step_stash<settings_before>(req)) *stash = {1, before};
  for (const usage_setting& s : kSettings) {
    if (s.after && (s.param == own || kzr_web_req_has(req, MODULE_USAGE, s.param)))
      s.after(req, ctx);
  }
  return answered(req);
}

template <int32_t Param>
[[nodiscard]] int set_setting(cmd_data* req, kzr_usage_data* ctx) {
  return set_settings(req, ctx, Param);
}

// The settings before the request, in one write again.
[[nodiscard]] int put_back_settings(cmd_data* req, kzr_usage_data* ctx) {
  const auto* stash = kzr_oem_web_step_stash<settings_before>(req);
  req->error_code = 0;
  if (!stash || !stash->stored) return 0;
  const kzr_usage_config now = ctx->cfg_data;
  ctx->cfg_data = stash->cfg;
  req->error_code = kzr_oem_usage_save_cfg_data(ctx, -1);
  if (req->error_code != 0) {
    ctx->cfg_data = now;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "usage settings not put back: rc = %d", req->error_code);
  }
  return 0;
}

[[nodiscard]] int get_cur_rate(cmd_data* req, kzr_usage_data* ctx) {
  answer_i32(req, USAGE_PARAM_SPEED_DL, static_cast<int32_t>(ctx->speed_dl.load()));
  answer_i32(req, USAGE_PARAM_SPEED_UL, static_cast<int32_t>(ctx->speed_ul.load()));
  return answered(req);
}

[[nodiscard]] int get_cur_channel_rate(cmd_data* req, kzr_usage_data* ctx) {
  uint32_t down = 0, up = 0;
  int rc = get_channel_rate(ctx, &down, &up);
  answer_i32(req, USAGE_PARAM_DL_RATE, static_cast<int32_t>(down));
  answer_i32(req, USAGE_PARAM_UL_RATE, static_cast<int32_t>(up));
  req->error_code = rc;
  return rc;
}

[[nodiscard]] int get_conn_time(cmd_data* req, kzr_usage_data* ctx) {
  answer_i32(req, USAGE_PARAM_CONN_TIME, conn_time(ctx));
  return answered(req);
}

uint64_t sum(const kzr_usage_total& t) {
  return t.HomeDownloadBytes + t.HomeUploadBytes + t.RoamDownloadBytes + t.RoamUploadBytes;
}

[[nodiscard]] int get_used_data(cmd_data* req, kzr_usage_data* ctx) {
  kzr_usage_total t = {};
  if (get_total_usage(ctx, &t) != 0) return -1;
  answer_u64(req, USAGE_PARAM_USED_DATA, sum(t));
  return answered(req);
}

[[nodiscard]] int get_used_times(cmd_data* req, kzr_usage_data* ctx) {
  uint32_t minutes = get_pseudo_call_duration(ctx) / 60;
  uint32_t& point = ctx->used_times_after_set_limit;
  uint32_t used = minutes - point;
  if (minutes <= point) {
    point = 0;
    used = minutes;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "##kzr_usage_setting## used_times_after_set_limit:%u", point);
  answer_i32(req, USAGE_PARAM_USED_TIMES, static_cast<int32_t>(used));
  return answered(req);
}

[[nodiscard]] int get_total(cmd_data* req, kzr_usage_data* ctx) {
  kzr_usage_total t = {};
  if (get_total_usage(ctx, &t) != 0) return -1;
  answer_u64(req, USAGE_PARAM_TOTAL_UPLOAD, t.HomeUploadBytes + t.RoamUploadBytes);
  answer_u64(req, USAGE_PARAM_TOTAL_DOWNLOAD, t.HomeDownloadBytes + t.RoamDownloadBytes);
  answer_u64(req, USAGE_PARAM_TOTAL_USAGE, sum(t));
  return answered(req);
}

// A counter that went below zero (a wrapped subtraction) is shown as nothing used.
uint64_t shown(uint64_t v) { return static_cast<int64_t>(v) < 0 ? 0 : v; }

[[nodiscard]] int get_use_history(cmd_data* req, kzr_usage_data* ctx) {
  kzr_usage_total month = {}, total = {};
  if (get_monthly_usage(ctx, &month) != 0 || get_total_usage(ctx, &total) != 0) return -1;
  answer_i32(req, USAGE_PARAM_TOTAL_DURATION, static_cast<int32_t>(total.total_duration));
  answer_i32(req, USAGE_PARAM_CURR_CONN_TIMES, conn_time(ctx));
  const uint64_t home_ul = shown(month.HomeUploadBytes), home_dl = shown(month.HomeDownloadBytes);
  const uint64_t roam_ul = shown(month.RoamUploadBytes), roam_dl = shown(month.RoamDownloadBytes);
  answer_u64(req, USAGE_PARAM_HOME_UL, home_ul);
  answer_u64(req, USAGE_PARAM_HOME_DL, home_dl);
  answer_u64(req, USAGE_PARAM_HOME_USAGE, home_ul + home_dl);
  answer_u64(req, USAGE_PARAM_ROAM_UL, roam_ul);
  answer_u64(req, USAGE_PARAM_ROAM_DL, roam_dl);
  answer_u64(req, USAGE_PARAM_ROAM_USAGE, roam_ul + roam_dl);
  return answered(req);
}

// The current call's bytes while it has any, else the last call's; nothing is stored, so a call
// that never came up cannot carry the last call's bytes into the totals.
kzr_usage_call last_or_current(const kzr_usage_data* ctx) {
  const kzr_usage_call* last = kzr_oem_get_last_usage();
  kzr_usage_call c = ctx->pseudo_curr_call;
  if (!c.tx_bytes) c.tx_bytes = last->tx_bytes;
  if (!c.rx_bytes) c.rx_bytes = last->rx_bytes;
  return c;
}

[[nodiscard]] int get_last_sum(cmd_data* req, kzr_usage_data* ctx) {
  uint64_t v = ctx->pseudo_curr_call.tx_bytes + ctx->pseudo_curr_call.rx_bytes;
  if (!v) v = kzr_oem_get_last_usage()->tx_bytes + kzr_oem_get_last_usage()->rx_bytes;
  answer_u64(req, USAGE_PARAM_LAST_USAGE, v);
  return answered(req);
}

[[nodiscard]] int get_last_separate(cmd_data* req, kzr_usage_data* ctx) {
  kzr_usage_call c = last_or_current(ctx);
  answer_u64(req, USAGE_PARAM_UL_BYTES, c.tx_bytes);
  answer_u64(req, USAGE_PARAM_DL_BYTES, c.rx_bytes);
  return answered(req);
}

// The clear time is the web client's own date text, shown back as given: it must fit its column
// and hold no control character.
[[nodiscard]] bool clear_time_fits(std::string_view text, size_t size) {
  if (text.size() >= size) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

[[nodiscard]] int clear_history(cmd_data* req, kzr_usage_data* ctx) {
  const char* text = kzr_web_req_text(req, MODULE_USAGE, USAGE_PARAM_CLEAR_TIME);
  if (!text) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "get clear time fail!");
    return -1;
  }
  if (!clear_time_fits(text, sizeof ctx->info.clear_history_time)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "clear time refused: too long or not printable");
    return -1;
  }
  char had[sizeof ctx->info.clear_history_time];
  memcpy(had, ctx->info.clear_history_time, sizeof had);
  if (kzr_str_copy(ctx->info.clear_history_time, sizeof ctx->info.clear_history_time, text) != 0) {
    memcpy(ctx->info.clear_history_time, had, sizeof had);
    return -1;
  }
  // The counters are cleared only when the clear time that goes with them is stored, and the
  // clear time stays only when the counters were cleared.
  if (kzr_oem_usage_save_user_data(ctx, USAGE_PARAM_CLEAR_TIME) != 0) {
    memcpy(ctx->info.clear_history_time, had, sizeof had);
    return -1;
  }
  if (kzr_oem_usage_clear_data(ctx) != 0) {
    memcpy(ctx->info.clear_history_time, had, sizeof had);
    if (kzr_oem_usage_save_user_data(ctx, USAGE_PARAM_CLEAR_TIME) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the clear time before the failed clearing not put back");
    return -1;
  }
  return answered(req);
}

[[nodiscard]] int get_clear_time(cmd_data* req, kzr_usage_data* ctx) {
  kzr_oem_add_param_to_resp_object(req, MODULE_USAGE, USAGE_PARAM_CLEAR_TIME,
                                   ctx->info.clear_history_time);
  return answered(req);
}

[[nodiscard]] int get_data_plan(cmd_data* req, kzr_usage_data* ctx) {
  answer_u64(req, USAGE_PARAM_MONTHLY_PLAN, static_cast<uint64_t>(ctx->cfg_data.monthlyplan));
  return answered(req);
}

[[nodiscard]] int set_dormancy_timer(cmd_data* req, kzr_usage_data* ctx) {
  static constexpr int32_t kTimers[] = {0, 5, 10, 20, 30, 60, 90, 120};
  int32_t v = 0;
  if (kzr_web_req_int(req, MODULE_USAGE, USAGE_PARAM_FD_TIMER, &v) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "set FD timer fail!");
    return -1;
  }
  // A value off the list is refused before anything is stored: the timer in force stays.
  if (std::find(std::begin(kTimers), std::end(kTimers), v) == std::end(kTimers)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid FD timer!");
    return -1;
  }
  const kzr_usage_config before = ctx->cfg_data;
  ctx->cfg_data.fastdormancy_timer = v;
  if (store_or_put_back(ctx, USAGE_PARAM_FD_TIMER, before) != 0) return -1;
  return answered(req);
}

}  // namespace

const kzr_settings_rule kzr_usage_config_rule =
    KZR_SETTINGS_RULE(kzr_usage_config_table, kzr_usage_config, config_ok);

const kzr_module_act kzr_usage_acts[USAGE_ACT_COUNT] = {
    KZR_ACT(USAGE_ACT_GET_BILLING_DAY,
            (get_setting<USAGE_PARAM_BILLING_DAY, &kzr_usage_config::billingday>)),
    KZR_ACT_UNDO(USAGE_ACT_SET_BILLING_DAY, set_setting<USAGE_PARAM_BILLING_DAY>,
                 check_setting<USAGE_PARAM_BILLING_DAY>, put_back_settings),
    KZR_ACT(USAGE_ACT_GET_DATA_PLAN, get_data_plan),
    KZR_ACT_UNDO(USAGE_ACT_SET_DATA_PLAN, set_setting<USAGE_PARAM_MONTHLY_PLAN>,
                 check_setting<USAGE_PARAM_MONTHLY_PLAN>, put_back_settings),
    KZR_ACT(USAGE_ACT_GET_THRESHOLD,
            (get_setting<USAGE_PARAM_THRESHOLD, &kzr_usage_config::threshold>)),
    KZR_ACT_UNDO(USAGE_ACT_SET_THRESHOLD, set_setting<USAGE_PARAM_THRESHOLD>,
                 check_setting<USAGE_PARAM_THRESHOLD>, put_back_settings),
    KZR_ACT(USAGE_ACT_GET_UNIT, (get_setting<USAGE_PARAM_UNIT, &kzr_usage_config::unit>)),
    KZR_ACT_UNDO(USAGE_ACT_SET_UNIT, set_setting<USAGE_PARAM_UNIT>, check_setting<USAGE_PARAM_UNIT>,
                 put_back_settings),
    KZR_ACT(USAGE_ACT_GET_OVERTIME,
            (get_setting<USAGE_PARAM_OVERTIME, &kzr_usage_config::overtime>)),
    KZR_ACT_UNDO(USAGE_ACT_SET_OVERTIME, set_setting<USAGE_PARAM_OVERTIME>,
                 check_setting<USAGE_PARAM_OVERTIME>, put_back_settings),
    KZR_ACT(USAGE_ACT_GET_OVERTIME_STATE,
            (get_setting<USAGE_PARAM_OVERTIME_STATE, &kzr_usage_config::overTimeState>)),
    KZR_ACT_UNDO(USAGE_ACT_SET_OVERTIME_STATE, set_setting<USAGE_PARAM_OVERTIME_STATE>,
                 check_setting<USAGE_PARAM_OVERTIME_STATE>, put_back_settings),
    KZR_ACT(USAGE_ACT_GET_OVERFLOW_STATE,
            (get_setting<USAGE_PARAM_OVERFLOW_STATE, &kzr_usage_config::overFlowState>)),
    KZR_ACT_UNDO(USAGE_ACT_SET_OVERFLOW_STATE, set_setting<USAGE_PARAM_OVERFLOW_STATE>,
                 check_setting<USAGE_PARAM_OVERFLOW_STATE>, put_back_settings),
    KZR_ACT(USAGE_ACT_GET_CUR_RATE, get_cur_rate),
    KZR_ACT(USAGE_ACT_GET_CHANNEL_RATE, get_cur_channel_rate),
    KZR_ACT(USAGE_ACT_GET_CONN_TIME, get_conn_time),
    KZR_ACT(USAGE_ACT_GET_USED_DATA, get_used_data),
    KZR_ACT(USAGE_ACT_GET_USED_TIMES, get_used_times),
    KZR_ACT(USAGE_ACT_GET_TOTAL_USAGE, get_total),
    KZR_ACT(USAGE_ACT_GET_HISTORY, get_use_history),
    KZR_ACT(USAGE_ACT_GET_LAST_SUM, get_last_sum),
    KZR_ACT(USAGE_ACT_GET_LAST_SEPARATE, get_last_separate),
    KZR_ACT(USAGE_ACT_CLEAR_HISTORY, clear_history),
    KZR_ACT(USAGE_ACT_GET_CLEAR_TIME, get_clear_time),
    KZR_ACT(USAGE_ACT_GET_FD_TIMER,
            (get_setting<USAGE_PARAM_FD_TIMER, &kzr_usage_config::fastdormancy_timer>)),
    KZR_ACT(USAGE_ACT_SET_FD_TIMER, set_dormancy_timer),
};
