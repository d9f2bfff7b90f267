// System selection preferences: the band rule, writing network mode, selection mode and band to
// the modem, the web act that sets and stores them, the restore of the stored values and the
// return to automatic selection.
#include <algorithm>
#include <cstring>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_qmi/kzr_qmi_nas.h"

namespace {

[[nodiscard]] bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Hands work to the network thread, which owns the cache.
void post(int32_t ind_id, void* data, uint32_t len) {
  const ind_data ind = {MODULE_NETWORK, ind_id, data, len};
  if (kzr_oem_ind_notify(&ind, MODULE_NETWORK) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "network step %d not posted", ind_id);
}

// The modem's preference and the cache as they were before a change that could not be kept. The
// values were the modem's own, so no band rule stands in their way.
void put_back_pref(const kzr_nw_setting_param& had) {
  if (kzr_set_nw_sys_sel_pref(had.nw_mode, had.nw_sel_mode, had.band_pref) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put the selection preference back");
  kzr_nw_get_local_cache()->nw_setting_param = had;
}

// Set while a restore's or a factory reset's network choice has not reached the modem: the request
// answers and the reboot follows before the network thread may have applied it, or the modem may
// refuse it. After a reset the stored choice is the defaults': automatic, every band.
constexpr const char* kRestorePending = "/kzr-resource/resource/nw_restore_pending";

// The stored choice a restore brought: -1 when none of it can be read, or with `whole` when any
// value cannot be (one left out would leave the modem's own in its place). A backup taken before
// any choice was stored held the automatic one, every band: that comes back, not the choice made
// since.
[[nodiscard]] int load_restored(kzr_nw_setting_param* out, bool whole) {
  kzr_nw_pref_settings v = {KZR_NW_UNSET, KZR_NW_UNSET, KZR_NW_UNSET};
  int rc_mode = kzr_settings_load(&kzr_nw_pref_table, &v, NW_PREF_MODE);
  int rc_sel = kzr_settings_load(&kzr_nw_pref_table, &v, NW_PREF_SEL_MODE);
  int rc_band = kzr_settings_load(&kzr_nw_pref_table, &v, NW_PREF_BAND);
  const bool none = rc_mode != 0 && rc_sel != 0 && rc_band != 0;
  const bool some_not = rc_mode != 0 || rc_sel != 0 || rc_band != 0;
  if (whole ? some_not : none) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                " get paramter failed, nw_type ret(%d), nw_sel_mode ret(%d), band_conf ret(%d) ",
                rc_mode, rc_sel, rc_band);
    return -1;
  }
  *out = {v.nw_mode, v.nw_sel_mode, v.network_band};
  if (v.nw_mode == KZR_NW_UNSET && v.nw_sel_mode == KZR_NW_UNSET && v.network_band == KZR_NW_UNSET)
    *out = {0, 0, 0};
  return 0;
}

// The stored choice to the modem and the cache; the pending mark goes once the modem took it.
[[nodiscard]] int apply_restored() {
  kzr_nw_setting_param p;
  // Not read whole, or refused by the band rule or the modem (logged there): the modem and the
  // cache keep what they had, and the mark stays for the next start.
  if (load_restored(&p, true) != 0) return -1;
  if (kzr_nw_set_nw_sys_sel_pref(p.nw_mode, p.nw_sel_mode, p.band_pref) != 0) return -1;
  kzr_nw_restore_unmark();
  return 0;
}

}  // namespace

int kzr_nw_allow_set_band_para(int32_t mode, int32_t band) {
  if (band == KZR_NW_UNSET || band == 0) return 1;
  switch (mode) {
    case 0:
      return 0;
    case 1:
      return in(band, 1, 5);
    case 2:
      return in(band, 6, 9) || band == 26 || band == 27;
    case 3:
      return in(band, 10, 17) || in(band, 28, 30);
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " : invalid nw_mode(%d)", mode);
      return 0;
  }
}

int kzr_set_nw_sys_sel_pref(int32_t mode, int32_t sel_mode, int32_t band) {
  nas_set_system_selection_preference_req_msg_v01 req = {};
  nas_system_selection_fields_v01& p = req.pref;
  if (mode != KZR_NW_UNSET) {
    p.mode_pref_valid = 1;
    p.gw_acq_order_pref_valid = 1;
    // Modes 9 and 10 are automatic with GSM or WCDMA acquired first.
    if (mode >= 0 && mode <= 8) {
      p.mode_pref = kzr_nw_convert_to_nas_mode_pref(static_cast<uint32_t>(mode));
      p.gw_acq_order_pref = 0;
    } else {
      p.mode_pref = kzr_nw_convert_to_nas_mode_pref(0);
      p.gw_acq_order_pref = mode == 9 ? 1 : 2;
    }
  }
  if (sel_mode != KZR_NW_UNSET) {
    p.net_sel_pref_valid = 1;
    p.net_sel_pref.net_sel_pref = static_cast<uint32_t>(sel_mode);
  }
  if (band != KZR_NW_UNSET) {
    if (const kzr_nw_band_row* row = kzr_nw_convert_found_band_conf_index(band)) {
      p.band_pref_valid = 1;
      p.band_pref = kzr_nw_band_row_gw_pref(row);
      p.lte_band_pref_valid = 1;
      p.lte_band_pref = row->lte_band_pref;
    }
  }
  return kzr_qmi_nas_set_nw_sys_sel_pref(&req) == 0 ? 0 : -1;
}

int kzr_nw_set_nw_sys_sel_pref(int32_t mode, int32_t sel_mode, int32_t band) {
  if (!kzr_nw_allow_set_band_para(mode, band)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Band settings not allowed");
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " set json_nw_mode(%d), nw_sel_mode(%d) fail", mode, sel_mode);
    return NW_ERR_CODE_SET_PREF;
  }
  if (kzr_set_nw_sys_sel_pref(mode, sel_mode, band) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " set json_nw_mode(%d), nw_sel_mode(%d) fail", mode, sel_mode);
    return NW_ERR_CODE_SET_PREF;
  }
  // An item left out of the request keeps what the modem has, and so does the cache: a scan
  // needs the network mode.
  kzr_nw_setting_param& s = kzr_nw_get_local_cache()->nw_setting_param;
  if (mode != KZR_NW_UNSET) s.nw_mode = mode;
  if (sel_mode != KZR_NW_UNSET) s.nw_sel_mode = sel_mode;
  if (band != KZR_NW_UNSET) s.band_pref = band;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, " set json_nw_mode(%d), nw_sel_mode(%d) successfully", mode,
              sel_mode);
  return 0;
}

int kzr_nw_set_nw_sys_sel_pref_ext(cmd_data* req, kzr_nw_cache*) {
  kzr_nw_pref_settings v = {KZR_NW_UNSET, KZR_NW_UNSET, KZR_NW_UNSET};
  const int read[] = {
      kzr_web_req_int(req, MODULE_NETWORK, NW_PARAM_NETWORK_MODE, &v.nw_mode),
      kzr_web_req_int(req, MODULE_NETWORK, NW_PARAM_SELECTION_MODE, &v.nw_sel_mode),
      kzr_web_req_int(req, MODULE_NETWORK, NW_PARAM_NETWORK_BAND, &v.network_band),
  };
  // Nothing given, or anything given that cannot be read, sets nothing.
  if (std::none_of(std::begin(read), std::end(read), [](int rc) { return rc == 0; }) ||
      std::any_of(std::begin(read), std::end(read), [](int rc) { return rc == KZR_WEB_BAD; })) {
    req->error_code = NW_ERR_CODE_SET_PREF;
    return -1;
  }
  const kzr_nw_setting_param had = kzr_nw_get_local_cache()->nw_setting_param;
  req->error_code = kzr_nw_set_nw_sys_sel_pref(v.nw_mode, v.nw_sel_mode, v.network_band);
  if (req->error_code != 0) return -1;
  // The choice the modem took is kept for the restore, all of it in one write; one that cannot
  // be kept is taken back from the modem too.
  const kzr_settings_table* t =
      v.network_band != KZR_NW_UNSET ? &kzr_nw_pref_table : &kzr_nw_mode_pref_table;
  if (kzr_settings_save(t, &v, -1) != 0) {
    put_back_pref(had);
    req->error_code = NW_ERR_CODE_SET_PREF;
    return -1;
  }
  return 0;
}

void kzr_nw_apply_set_auto() {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  c->sys_info.regist_status = 3;
  if (kzr_set_nw_sys_sel_pref(0, 0, KZR_NW_UNSET) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Regist failed, set auto failed!!!");
    return;
  }
  c->nw_setting_param = {0, 0, KZR_NW_UNSET};
}

void kzr_nw_recover_network_mode() {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  c->sys_info.regist_status = 1;
  if (kzr_set_nw_sys_sel_pref(c->nw_setting_param.nw_mode, 0, KZR_NW_UNSET) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Regist success, recover network type failed!!!");
    return;
  }
  if (c->settings.selection_change_mode != 1) c->nw_setting_param.nw_sel_mode = 0;
}

void kzr_nw_set_auto() { post(KZR_NW_SET_AUTO_IND, nullptr, 0); }

int kzr_nw_restore_mark() {
  return kzr_system_replace_file(kRestorePending, "1", 1, 0600) == 0 ? 0 : -1;
}

void kzr_nw_restore_unmark() {
  if (kzr_system_remove_file(kRestorePending) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the restore's pending mark stays: the next start applies it");
}

int kzr_nw_restore_nw_status() {
  kzr_nw_setting_param p;
  if (load_restored(&p, false) != 0) return NW_ERR_CODE_SET_PREF;
  post(KZR_NW_RESTORE_IND, nullptr, 0);
  return 0;
}

bool kzr_nw_restore_marked() { return kzr_system_path_exists(kRestorePending); }

int kzr_nw_apply_pending_restore() { return kzr_nw_restore_marked() ? apply_restored() : 0; }

int kzr_nw_handle_set_auto_ind(ind_data*, kzr_nw_cache*) {
  kzr_nw_apply_set_auto();
  return 0;
}

int kzr_nw_handle_restore_ind(ind_data*, kzr_nw_cache*) { return apply_restored(); }
