// The firmware-update module's frame: its record and settings, start-up, the indications it
// follows (clock, connection, roaming, battery) and its six web acts.
#include <algorithm>
#include <cstring>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_main/kzr_oem_time.h"
#include "kzr_modules/charge/kzr_charge_api.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_root.h"

kzr_fota_data g_fota_data;

namespace {

KZR_IND_LIST(fota_publishers, MODULE_FOTA, KZR_FOTA_IND_COUNT);

void print_fota_config() {
  const kzr_fota_cfg_data& c = g_fota_data.cfg_data;
  const struct {
    const char* name;
    int32_t value;
  } rows[] = {
      {"check_mode", c.check_mode},
      {"auto_check_frequency", c.auto_check_frequency},
      {"auto_check_when_roaming", c.auto_check_when_roaming},
      {"download_mode", c.download_mode},
      {"upgrade_mode", c.upgrade_mode},
      {"dev_id_type", c.dev_id_type},
      {"bat_limit_capacity", c.bat_limit_capacity},
  };
  for (const auto& r : rows)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "g_kzr_fota_config_info.%-30s = %d\n", r.name, r.value);
}

// A payload field, or false when the indication carries too little to hold it.
template <typename Payload>
[[nodiscard]] bool payload_of(const ind_data* ind, Payload* out) {
  if (!ind || !ind->data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid ind_info\n");
    return false;
  }
  *out = {};
  memcpy(out, ind->data, std::min<size_t>(ind->len, sizeof *out));
  return true;
}

[[nodiscard]] int time_status_ind_cb(ind_data*, kzr_fota_data*) {
  g_fota_data.status_info.datetime_status = 1;
  kzr_oem_fota_judge_check();
  return 0;
}

[[nodiscard]] int conn_status_ind_cb(ind_data* ind, kzr_fota_data*) {
  kzr_conn_status_ind_data status;
  if (!payload_of(ind, &status)) return -1;
  g_fota_data.status_info.connect_status = status.conn_status;
  bool up = status.conn_status == E_WWAN_CONNECTED;
  (void)kzr_fota_take(up ? E_FOTA_EV_CALL_UP : E_FOTA_EV_CALL_DOWN);  // moves nothing itself
  if (up) kzr_oem_fota_judge_check();
  return 0;
}

[[nodiscard]] int network_chg_ind_cb(ind_data* ind, kzr_fota_data*) {
  kzr_nw_info_ind_data info;
  if (!payload_of(ind, &info)) return -1;
  g_fota_data.status_info.roaming_status = info.roam != 0 ? 1 : 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr oem fota roaming status=%d\n",
              g_fota_data.status_info.roaming_status);
  return 0;
}

[[nodiscard]] int battery_chg_ind_cb(ind_data* ind, kzr_fota_data*) {
  kzr_charge_info info;
  if (!payload_of(ind, &info)) return -1;
  g_fota_data.status_info.batt_is_enough =
      info.capacity >= g_fota_data.cfg_data.bat_limit_capacity ? 1 : 0;
  return 0;
}

[[nodiscard]] int get_fota_info(cmd_data* req, kzr_fota_data*) {
  kzr_fota_user_data& u = g_fota_data.user_data;
  const struct {
    int32_t id;
    int64_t value;
  } numbers[] = {
      {FOTA_PARAM_BATT_IS_ENOUGH, g_fota_data.status_info.batt_is_enough},
      {FOTA_PARAM_CHECK_STATE, u.check_state.load()},
      {FOTA_PARAM_DL_PROCESS, u.total_size.load() != 0 ? u.dl_process.load() : 0},
      {FOTA_PARAM_DL_STATUS, kzr_fota_shown[u.status.load()]},
      {FOTA_PARAM_TOTAL_SIZE, static_cast<int32_t>(u.total_size.load())},
      {FOTA_PARAM_AUTO_CHECK_FLAG, g_fota_data.cfg_data.check_mode},
      {FOTA_PARAM_AUTO_CHECK_CYCLE, g_fota_data.cfg_data.auto_check_frequency},
      {FOTA_PARAM_CHECK_CONDITION, g_fota_data.cfg_data.auto_check_when_roaming},
  };
  // Answered in id order, as the web expects them.
  for (int32_t id = 0; id < FOTA_PARAM_COUNT; id++) {
    if (!kzr_web_mask_has(req, id)) continue;
    if (id == FOTA_PARAM_SERVER_VERSION) {
      char version[KZR_FOTA_VERSION_SIZE] = {};
      kzr_fota_get_steps()->format_server_sw_version(version);
      kzr_web_answer_text(req, MODULE_FOTA, id, version);
      continue;
    }
    for (const auto& n : numbers)
      if (n.id == id) kzr_web_answer_int(req, MODULE_FOTA, id, n.value);
  }
  req->error_code = kzr_fota_answer_code(kzr_fota_take(E_FOTA_EV_GET_INFO), 0);
  return 0;
}

// A missing setting keeps its value. A value of the wrong type or out of range refuses the whole
// request before anything is stored, so the web never sees success for a setting not kept.
[[nodiscard]] int set_fota_info(cmd_data* req, kzr_fota_data*) {
  print_fota_config();
  for (int32_t id = 0; id < FOTA_PARAM_AUTO_CHECK_FLAG; id++)
    if (kzr_web_mask_has(req, id))
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "no function to set param %d\n", id);
  const std::span<const kzr_fota_setting> settings = kzr_fota_settings();
  // The request's values land in a copy, stored in one write: a failed write leaves every
  // setting as it was.
  kzr_fota_cfg_data next = g_fota_data.cfg_data;
  bool any = false;
  for (const kzr_fota_setting& s : settings) {
    if (!kzr_web_mask_has(req, s.param_id) || !kzr_web_req_has(req, MODULE_FOTA, s.param_id))
      continue;
    int32_t v = 0;
    if (kzr_web_req_int(req, MODULE_FOTA, s.param_id, &v) != 0 || !kzr_fota_setting_ok(s, v)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fota setting %d refused\n", s.param_id);
      req->error_code = -1;
      return 0;
    }
    next.*s.field = v;
    any = true;
  }
  const kzr_fota_cell cell = kzr_fota_take(E_FOTA_EV_SETTINGS);
  if (any && cell.acts && kzr_settings_save(&kzr_fota_web_table, &next, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fota settings cannot be stored\n");
    req->error_code = kzr_fota_answer_code(cell, -1);
    return 0;
  }
  g_fota_data.cfg_data = next;
  print_fota_config();
  kzr_oem_fota_judge_check();
  req->error_code = kzr_fota_answer_code(cell, 0);
  return 0;
}

// A request as its cell answers it; a package found lost counts before the request is taken.
[[nodiscard]] int request_act(cmd_data* req, kzr_fota_event event) {
  kzr_oem_fota_forget_lost_package();
  req->error_code = kzr_fota_answer_code(kzr_oem_fota_request(event), 0);
  return 0;
}

[[nodiscard]] int set_fota_check(cmd_data* req, kzr_fota_data*) {
  return request_act(req, E_FOTA_EV_CHECK);
}

[[nodiscard]] int set_fota_download(cmd_data* req, kzr_fota_data*) {
  return request_act(req, E_FOTA_EV_DOWNLOAD);
}

// A complete package stays complete and installable, and a check runs to its end; the cancel
// asked also means the download is not to come back after a restart, so the mark that would bring
// it back goes first: while it stays, the cancel is refused and the download runs on.
[[nodiscard]] int set_fota_cancel_download(cmd_data* req, kzr_fota_data*) {
  if (kzr_fota_cells[E_FOTA_EV_CANCEL][g_fota_data.user_data.status.load()].acts &&
      kzr_fota_drop_continue_flag() != 0) {
    req->error_code = -1;
    return 0;
  }
  int rc = request_act(req, E_FOTA_EV_CANCEL);
  if (req->error_code != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:no download to cancel\n");
  return rc;
}

// What installs is a complete, checked package, whatever requests the status went through since
// its download (a cancel, a restart); a download asked or running is not interrupted.
[[nodiscard]] int set_fota_update(cmd_data* req, kzr_fota_data*) {
  kzr_oem_fota_forget_lost_package();
  const kzr_fota_cell cell = kzr_fota_take(E_FOTA_EV_INSTALL);
  int rc = -1;
  if (!cell.acts)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_oem_fota_set_fota_update fail, not download complete yet!\n");
  else if (!kzr_oem_fota_package_ready())
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_fota_set_fota_update fail, No file update.zip\n");
  else if ((rc = kzr_fota_get_steps()->update()) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_fota_set_fota_update fail, update fail!\n");
  req->error_code = kzr_fota_answer_code(cell, rc);
  return 0;
}

constexpr kzr_module_act kActs[] = {
    KZR_ACT(FOTA_ACT_GET_FOTA_INFO, get_fota_info),
    KZR_ACT(FOTA_ACT_SET_FOTA_INFO, set_fota_info),
    KZR_ACT(FOTA_ACT_SET_FOTA_CHECK, set_fota_check),
    KZR_ACT(FOTA_ACT_SET_FOTA_DOWNLOAD, set_fota_download),
    KZR_ACT(FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD, set_fota_cancel_download),
    KZR_ACT(FOTA_ACT_SET_FOTA_UPDATE, set_fota_update),
};

constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_TIME, KZR_TIME_SYNC_READY_IND, time_status_ind_cb),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, conn_status_ind_cb),
    KZR_IND(MODULE_NETWORK, KZR_NW_INFO_CHG_IND, network_chg_ind_cb),
    KZR_IND(MODULE_CHG, KZR_CHG_INFO_IND, battery_chg_ind_cb),
    KZR_IND(MODULE_CHG, KZR_CHG_USB_CHANGED_IND, battery_chg_ind_cb),
    KZR_IND(MODULE_CHG, KZR_CHG_AC_CHANGED_IND, battery_chg_ind_cb),
};

void clear_record() {
  g_fota_data.cfg_data = {};
  g_fota_data.status_info = {};
  kzr_fota_user_data& u = g_fota_data.user_data;
  std::lock_guard<std::mutex> lock(u.text_lock);
  memset(u.server_version, 0, sizeof u.server_version);
  memset(u.device_id, 0, sizeof u.device_id);
  u.total_size = 0;
  u.download_speed = 0;
  u.downloaded_size = 0;
  u.dl_process = 0;
  // Whatever status an earlier run left, nothing of it runs now.
  (void)kzr_fota_take(E_FOTA_EV_RESTART);  // the status left is all there is to do
  u.check_state = E_FOTA_CHECK_RUNNING;
}

bool settings_loaded = false;

// The settings load before the module can be asked anything, so no request is answered from a
// record still zero; a failed load still leaves the thread and subscriptions in place.
[[nodiscard]] int fota_before_queue(kzr_oem_module*) {
  clear_record();
  int rc = kzr_settings_load(&kzr_fota_config_table, &g_fota_data.cfg_data, -1);
  settings_loaded = rc == 0;
  if (!settings_loaded)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:Error, fota module init config data failed. rc:%d\n",
                rc);
  return 0;
}

// Without settings the worker is not started.
[[nodiscard]] int fota_after_start(kzr_oem_module*) {
  if (!settings_loaded) return -1;
  print_fota_config();
  return kzr_oem_start_fota_inter_thread();
}

kzr_oem_module fota_module = {
    .name = "MODULE_FOTA",
    .module_id = MODULE_FOTA,
    .publishers = &fota_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_NEGATIVE_FAILS,
    .ctx = &g_fota_data,
    .before_queue = fota_before_queue,
    .after_start = fota_after_start,
};

}  // namespace

int kzr_oem_fota_early_init() { return kzr_oem_module_early_init(&fota_module); }

int kzr_oem_fota_init() { return kzr_oem_module_init(&fota_module); }

const kzr_oem_module* kzr_fota_module_record() { return &fota_module; }
