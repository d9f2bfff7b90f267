// The data usage module: home and roaming traffic and connection time of the mobile data call,
// monthly usage by billing day, the data-plan and connection-time limits that end the call, the
// current and channel rates, fast dormancy and the usage web operations.
//
// Every accounting step runs on the module's thread. The modem's traffic reports arrive on the
// QMI library's thread, which only updates the rates and posts the counters to the module; the
// 5-second connection-time timer only posts the time check to the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/usage/kzr_usage_api.h"
#include "kzr_modules/usage/kzr_usage_statistics.h"
#include "kzr_result.h"
#include "qmi_client.h"

// Acts of the module: the numbers the web tables' steps name.
enum kzr_usage_act : uint16_t {
  USAGE_ACT_GET_BILLING_DAY = 0,
  USAGE_ACT_SET_BILLING_DAY = 1,
  USAGE_ACT_GET_DATA_PLAN = 2,
  USAGE_ACT_SET_DATA_PLAN = 3,
  USAGE_ACT_GET_THRESHOLD = 4,
  USAGE_ACT_SET_THRESHOLD = 5,
  USAGE_ACT_GET_UNIT = 6,
  USAGE_ACT_SET_UNIT = 7,
  USAGE_ACT_GET_OVERTIME = 8,
  USAGE_ACT_SET_OVERTIME = 9,
  USAGE_ACT_GET_OVERTIME_STATE = 10,
  USAGE_ACT_SET_OVERTIME_STATE = 11,
  USAGE_ACT_GET_OVERFLOW_STATE = 12,
  USAGE_ACT_SET_OVERFLOW_STATE = 13,
  USAGE_ACT_GET_CUR_RATE = 14,
  USAGE_ACT_GET_CHANNEL_RATE = 15,
  USAGE_ACT_GET_CONN_TIME = 16,
  USAGE_ACT_GET_USED_DATA = 17,
  USAGE_ACT_GET_USED_TIMES = 18,
  USAGE_ACT_GET_TOTAL_USAGE = 19,
  USAGE_ACT_GET_HISTORY = 20,
  USAGE_ACT_GET_LAST_SUM = 21,
  USAGE_ACT_GET_LAST_SEPARATE = 22,
  USAGE_ACT_CLEAR_HISTORY = 23,
  USAGE_ACT_GET_CLEAR_TIME = 24,
  USAGE_ACT_GET_FD_TIMER = 25,
  USAGE_ACT_SET_FD_TIMER = 26,
  USAGE_ACT_COUNT
};

// Indications the module publishes.
enum kzr_usage_ind : int32_t {
  KZR_USAGE_OVERTIME_IND = 0,    // no payload: a limit is reached, the data call must end
  KZR_USAGE_UNUSED_IND = 1,      // registered, never posted
  KZR_USAGE_TIME_CHECK_IND = 2,  // no payload: to the module itself, check the time limit
  KZR_USAGE_STATISTICS_IND = 3,  // kzr_usage_statistics_ind_data, to the module itself
  KZR_USAGE_IND_COUNT
};

// Error number of the setters.
constexpr int32_t USAGE_ERR_SET_SETTINGS = 70401;

// Web parameter ids; the stored columns share the numbers.
enum kzr_usage_param : int32_t {
  USAGE_PARAM_BILLING_DAY = 0,
  USAGE_PARAM_THRESHOLD = 1,
  USAGE_PARAM_UNIT = 2,
  USAGE_PARAM_OVERTIME = 3,
  USAGE_PARAM_OVERTIME_STATE = 4,
  USAGE_PARAM_OVERFLOW_STATE = 5,
  USAGE_PARAM_MONTHLY_PLAN = 6,
  USAGE_PARAM_SPEED_UL = 7,
  USAGE_PARAM_SPEED_DL = 8,
  USAGE_PARAM_DL_RATE = 9,
  USAGE_PARAM_UL_RATE = 10,
  USAGE_PARAM_UL_BYTES = 11,
  USAGE_PARAM_DL_BYTES = 12,
  USAGE_PARAM_LAST_USAGE = 13,
  USAGE_PARAM_CONN_TIME = 14,
  USAGE_PARAM_CURR_CONN_TIMES = 15,
  USAGE_PARAM_TOTAL_UPLOAD = 16,
  USAGE_PARAM_TOTAL_DOWNLOAD = 17,
  USAGE_PARAM_TOTAL_USAGE = 18,
  USAGE_PARAM_TOTAL_DURATION = 19,
  USAGE_PARAM_HOME_UL = 20,
  USAGE_PARAM_HOME_DL = 21,
  USAGE_PARAM_ROAM_UL = 22,
  USAGE_PARAM_ROAM_DL = 23,
  USAGE_PARAM_HOME_USAGE = 24,
  USAGE_PARAM_ROAM_USAGE = 25,
  USAGE_PARAM_CLEAR_TIME = 26,
  USAGE_PARAM_USED_DATA = 27,
  USAGE_PARAM_USED_TIMES = 28,
  USAGE_COL_IMSI = 29,
  USAGE_COL_CLEAR_POINT_DUR = 31,
  USAGE_COL_CLEAR_POINT_RX = 32,
  USAGE_COL_CLEAR_POINT_TX = 33,
  USAGE_COL_FD_VALID = 34,
  USAGE_PARAM_FD_TIMER = 35,
};

// The highest connection-time limit, in minutes (31 days).
constexpr int32_t MAX_OVERTIME_VALUE = 44640;

// Payload of KZR_USAGE_STATISTICS_IND: the modem's running totals of the call.
struct kzr_usage_statistics_ind_data {
  uint64_t tx_bytes;
  uint64_t rx_bytes;
};
static_assert(sizeof(kzr_usage_statistics_ind_data) == 16);

// Closing records kept while the history cannot be written before they join.
constexpr uint32_t KZR_USAGE_UNCLOSED_MAX = 8;

// Modem totals (or a call's usage) at one moment.
struct kzr_usage_point {
  uint32_t duration;  // seconds
  uint64_t tx_bytes;
  uint64_t rx_bytes;
};

// Usage of one call since its clear point.
struct kzr_usage_call {
  int32_t roam;  // 1 home network, any other value roaming
  uint32_t duration;
  uint64_t tx_bytes;
  uint64_t rx_bytes;
};

// The current call's figures at one of its reports.
struct kzr_usage_report_point {
  int32_t time;  // seconds since 1970
  uint64_t tx_bytes;
  uint64_t rx_bytes;
};

// The "usage_config" row.
struct kzr_usage_config {
  int32_t billingday;
  int32_t threshold;  // stored and answered only
  int32_t unit;       // stored and answered only
  int32_t overtime;   // connection-time limit, minutes
  int32_t overTimeState;
  int32_t overFlowState;
  int64_t monthlyplan;  // bytes per billing period; 0: no plan
  int32_t kzr_fast_dormancy_valid;
  int32_t fastdormancy_timer;
};

// The "usage_info" row: what survives a restart of the current call's accounting.
struct kzr_usage_info {
  char str_imsi[64];
  char clear_history_time[64];
  // Modem totals where the current call's count starts: its connect, or a clearing during it.
  kzr_usage_point curr_call_clear_point;
  int32_t current_point_duration;  // seconds of the last ended call
};

extern const kzr_settings_table kzr_usage_config_table;
extern const kzr_settings_table kzr_usage_info_table;

// The module's record, handed to every handler.
struct kzr_usage_data {
  kzr_usage_config cfg_data;
  kzr_usage_info info;
  // Read by the QMI thread.
  std::atomic<int32_t> imsiReady;
  std::atomic<int32_t> timeReady;
  int32_t nw_type;      // of the last registered-network indication
  int32_t roam;         // of the last registered-network indication
  int32_t conn_status;  // last kzr_wwan_status seen
  // 1 from a connect to the disconnect: a family that drops and comes back while the status only
  // falls back to connecting does not end the call.
  int32_t call_open;
  // Written by the QMI thread, bytes per second.
  std::atomic<uint64_t> speed_ul;
  std::atomic<uint64_t> speed_dl;
  kzr_usage_call pseudo_curr_call;
  kzr_usage_point history_point;  // the call's figures at its last history write
  int32_t call_start_time;        // seconds since 1970 from the clear point; 0 unknown
  int32_t history_time;           // end of the call's newest history record; 0 none
  int32_t last_call_end;          // the next call's records start no earlier
  // The call's figures where its records begin (call_start_time): a roaming change closes the
  // records of the side the call left, and its next records count from there.
  kzr_usage_point record_base;
  // Closing records (a call's last, a side's last, a split's) whose write failed, oldest first:
  // stored at the next report before the call's newest record moves on, so that the history
  // keeps its order, and read with the history by every rebuild of the figures. From
  // KZR_USAGE_UNCLOSED_MAX on they join (kzr_usage_close_record): nothing they count is dropped,
  // and a day of the fault leaves a few at most however often the network changes.
  std::vector<kzr_db_usage_record> unclosed;
  int32_t monthly_usage_inited;
  kzr_usage_point monthly_usage_curr_call_saved_value;
  kzr_usage_total monthly_usage;
  int32_t total_usage_inited;
  kzr_usage_point total_usage_curr_call_saved_value;
  kzr_usage_total total_usage;
  int32_t clear_point_pending;  // 1: the next traffic report becomes the byte clear point
  // The modem's totals as the current call last counted them, and what the call had counted when
  // the modem last restarted its count.
  kzr_usage_statistics_ind_data call_totals;
  kzr_usage_statistics_ind_data call_before_restart;
  // The uptime (ms) at which the call's connection time was 0: its connect less what the modem had
  // counted before it, or the last clearing during it. A call's time runs on while a dropped
  // family connects again, and a step of the wall clock does not move it.
  int64_t duration_origin;
  uint32_t used_times_after_set_limit;
  int64_t clock_stepped;  // the clock's steps the stamps above follow, seconds
  // Starts of the last calls this run ended with records, oldest overwritten first: a step back
  // moves them too, so the next call's records cannot overlap theirs.
  int32_t ended_calls[8];
  uint32_t ended_call_count;
  // Where this run split the current call (at a midnight or at its period's start), with its
  // figures there, which stay with the period before; the latest overwrite the oldest.
  kzr_usage_report_point splits[4];
  uint32_t split_count;
  // The current call's last reports, one a second, oldest overwritten first: a period boundary
  // put inside the call takes the call's figures at the last report at or before it. Older
  // boundaries find them in the call's records, which are kept every half hour.
  kzr_usage_report_point report_points[512];
  uint32_t report_point_count;
  // Kept by the QMI thread, which gets the modem's reports and its call's connected indication in
  // their order: the totals of the last report before the modem's call came up. The connect counts
  // from them, so a report of the call's traffic that reaches the module before the connect does
  // is not lost. Under modem_base_lock. modem_call_seen: that indication came and no connect
  // has taken it yet; modem_call_base_valid: a report came before it.
  std::mutex modem_base_lock;
  kzr_usage_statistics_ind_data modem_last_report;
  kzr_usage_statistics_ind_data modem_call_base;
  bool modem_report_seen;
  bool modem_call_seen;
  bool modem_call_base_valid;
  // 1: the connect came before the modem's indication and counted from the totals it read then;
  // the call counts from the modem's base once the indication is here.
  int32_t modem_base_pending;
};

// The act rows, one per act.
extern const kzr_module_act kzr_usage_acts[USAGE_ACT_COUNT];

// Stores one column (-1: all) of "usage_config" / "usage_info" from the context. 0 or -1.
[[nodiscard]] int kzr_oem_usage_save_cfg_data(const kzr_usage_data* ctx, int32_t column);
[[nodiscard]] int kzr_oem_usage_save_user_data(const kzr_usage_data* ctx, int32_t column);

// The data service's indication callback (QMI thread); data is the module's context.
void wds_qmi_indication_cb(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len,
                           void* data);
// The rate step of a traffic report (QMI thread).
void kzr_oem_usage_update_rate(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes);
// Posters of the module's indications.
void kzr_oem_statistics_overtime_ind();
void kzr_oem_usage_time_check_ind();
void kzr_oem_usage_statistics_ind(uint64_t tx_bytes, uint64_t rx_bytes);
// The modem's duration of the current call in whole seconds; 0 when it cannot be asked.
uint64_t kzr_oem_usage_get_call_duration();
// Asks the modem for the call's traffic reports; a refusal is logged (no report counts then).
void kzr_usage_request_reports();

// Indication handlers.
[[nodiscard]] int kzr_oem_usage_usim_info_ind_cb(ind_data* ind, kzr_usage_data* ctx);
[[nodiscard]] int kzr_oem_usage_time_sync_ind_cb(ind_data* ind, kzr_usage_data* ctx);
[[nodiscard]] int kzr_oem_usage_conn_status_ind_cb(ind_data* ind, kzr_usage_data* ctx);
[[nodiscard]] int kzr_oem_usage_nw_info_ind_cb(ind_data* ind, kzr_usage_data* ctx);
[[nodiscard]] int kzr_oem_usage_check_overtime(ind_data* ind, kzr_usage_data* ctx);
[[nodiscard]] int kzr_oem_update_statistics_ind_cb(ind_data* ind, kzr_usage_data* ctx);

// Per-call accounting.
void handle_conn_status_change(kzr_usage_data* ctx, int32_t conn_status, int32_t conn_type);
// Whether traffic reports count for a call: from its connect until its disconnect is handled,
// also while a dropped family connects again.
[[nodiscard]] bool kzr_usage_call_counts(const kzr_usage_data* ctx);
// The modem's totals read before its reports begin: a call that comes up before the first report
// counts from them.
void kzr_usage_read_modem_totals(kzr_usage_data* ctx);
// Whether a traffic report is the current call's; a connect that came before the modem's own
// indication of its call moves the call's start to the modem's base once it is here.
[[nodiscard]] bool kzr_usage_call_report_counts(kzr_usage_data* ctx, uint64_t tx_bytes,
                                                uint64_t rx_bytes);
// The current call's bytes from the modem's running totals. With from_here the totals become the
// call's byte clear point and the call counts from zero (a connect, the report after a clearing);
// otherwise totals below those the call last counted mean the modem restarted its count, and the
// call goes on from zero on top of what it had counted.
void kzr_usage_call_count(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes,
                          bool from_here);
// Moves the stamps this run took before a step of the clock, and the records of its running and
// last ended calls, by the step: no record ends before it starts, no call's records overlap the
// last one's. Records of earlier runs stay: a first synchronisation can move the clock by years.
void kzr_usage_follow_clock(kzr_usage_data* ctx);
// Seconds of the current call since its clear point, on the uptime clock; while no call is up, the
// last call's.
uint32_t get_pseudo_call_duration(kzr_usage_data* ctx);
void kzr_oem_save_last_usage(const kzr_usage_call* call);
const kzr_usage_call* kzr_oem_get_last_usage();

// The current billing period's start, seconds since 1970; -1 when the billing day gives no date.
KZR_VALUE int32_t kzr_usage_period_start(const kzr_usage_data* ctx);
// Where the current call's part in the billing period begins: its figures at the period's start
// when it runs into the period from the one before, else nothing.
kzr_usage_point kzr_usage_period_point(const kzr_usage_data* ctx);
// Every billing period begins at a midnight. The last midnight the running call ran across, and
// the current period's start when it lies inside the call however it came there (the clock
// reaching it, a new billing day, a step of the clock), split the call: a record of the call closes
// there with the figures of its last report at or before it, so that the history read after a
// restart, or after a billing day set once the call ended, gives the period only what came after.
void kzr_usage_follow_period(kzr_usage_data* ctx);
// A roaming change seen at a traffic report splits the call there: the report's bytes close the
// side it ran on, which takes them into the two totals, and the call's next records count for the
// side it runs on now, so that no side's figure goes backwards and no plan counts the other's.
void kzr_usage_follow_roaming(kzr_usage_data* ctx, int32_t now);
// Stores a closing record of the call: one not stored is kept for the next report. When more are
// kept than the bound, two or three join into fewer where that keeps every figure: a split its
// stretch's later record holds goes (never one a billing period may begin at), or a side's
// stretches within a day are put next to each other, so that each side keeps its bytes and seconds
// and the kept records span the same time.
void kzr_usage_close_record(kzr_usage_data* ctx, const kzr_db_usage_record& rec);
// Stores the closing records kept, oldest first; -1 while one is not stored.
[[nodiscard]] int kzr_usage_store_unclosed(kzr_usage_data* ctx);
// The current call's figures since its records begin (call_start_time).
[[nodiscard]] kzr_usage_point kzr_usage_record_figures(const kzr_usage_data* ctx);
// Traffic reports, monthly and total usage, the data plan and clearing.
void do_usage_statistic(kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes);
// -1 when the history the figures are built from cannot be read.
[[nodiscard]] int get_monthly_usage(kzr_usage_data* ctx, kzr_usage_total* out);
[[nodiscard]] int get_total_usage(kzr_usage_data* ctx, kzr_usage_total* out);
[[nodiscard]] int check_usage_history_data_overflow(kzr_usage_data* ctx);
// Clears the history and the counters; -1 and nothing cleared when the history is not deleted.
[[nodiscard]] int kzr_oem_usage_clear_data(kzr_usage_data* ctx);

// Highest rates of the registered radio technology, bits per second; 0 and 0 for an unknown one.
[[nodiscard]] int get_channel_rate(const kzr_usage_data* ctx, uint32_t* download, uint32_t* upload);
// Asks the modem to make a nearly idle call dormant; once per traffic report.
void kzr_set_dormant_status(const kzr_usage_data* ctx, uint64_t tx_bytes, uint64_t rx_bytes);
