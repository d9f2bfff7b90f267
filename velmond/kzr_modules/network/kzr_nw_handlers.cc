// The handlers that keep the cache in step with the serving system, the network's operator names
// and the SIM, re-run the rules that depend on them and tell the other modules.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/usim/kzr_usim_api.h"

namespace {

constexpr uint16_t kNoValue16 = 0xFFFF;

// A name of the record, cut to its field and terminated.
void copy_name(char* dst, const char* src) {
  memset(dst, 0, KZR_NW_NAME_SIZE);
  memcpy(dst, src, strnlen(src, KZR_NW_NAME_SIZE - 1));
}

// The decimal value of up to n characters of text, up to the first that is not a digit.
[[nodiscard]] int32_t digits(const char* text, size_t n) {
  char part[8] = {};
  memcpy(part, text, std::min(n, strnlen(text, n)));
  return static_cast<int32_t>(strtol(part, nullptr, 10));
}

// A manual registration is complete once the serving system is the chosen entry's network.
void complete_registration(kzr_nw_cache* c) {
  const kzr_nw_sys_info& s = c->sys_info;
  if (c->regist_state != 0 || s.regist_status != 1 || c->regist_index < 0 ||
      c->regist_index >= KZR_NW_LIST_MAX)
    return;
  const kzr_nw_scan_entry& e = c->nw_list[c->regist_index];
  if (e.rat != s.rat || e.mcc != s.mcc || e.mnc != s.mnc) return;
  if (c->settings.selection_change_mode != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "Regist success, recovery network type, and change Selection mode to Auto type: %d",
                c->settings.selection_change_mode);
    kzr_nw_recover_network_mode();
  }
  c->regist_state = 1;
  kzr_nw_end_regist_wait(c);
}

}  // namespace

int kzr_nw_handle_serving_sys_ind(ind_data* ind, kzr_nw_cache* c) {
  kzr_nw_sys_info& s = c->sys_info;
  const kzr_nw_sys_info before = s;
  int32_t level = c->rf_info.sig_level;
  auto rec = std::make_unique<kzr_nw_sys_info>();
  if (!kzr_nw_ind_payload(ind, rec.get())) return -1;
  s.regist_status = rec->regist_status;
  s.ps_attach = rec->ps_attach;
  if (rec->cell_id != 0xFFFFFFFFu) {
    s.cell_id = rec->cell_id;
    s.enb_id = rec->enb_id;
  }
  if (rec->lac != kNoValue16) s.lac = rec->lac;
  if (rec->roam != -1) s.roam = rec->roam;
  if (rec->nw_type != -1) s.nw_type = rec->nw_type;
  if (rec->rat != -1) s.rat = rec->rat;
  bool plmn = rec->mcc != kNoValue16;
  if (plmn) {
    s.mcc = rec->mcc;
    s.mnc = rec->mnc;
  }
  kzr_nw_run_kvt_nos_rule();
  s.roam = kzr_get_check_roam_state(s.roam, s.nw_type, s.mcc, s.mnc);
  if (plmn) {
    copy_name(s.short_name, rec->short_name);
    copy_name(s.long_name, rec->long_name);
    copy_name(s.spn_name, rec->spn_name);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "p_kzr_nw_local_cache->sys_info.spn_name = %s,p_kzr_nw_local_cache->sys_info."
                "short_name = %s!!!",
                s.spn_name, s.short_name);
    kzr_nw_run_nw_name_rule(s.nw_name);
    kzr_nw_info_chg_ind(KZR_NW_MCC_IND);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "registration_state:%d", s.regist_status);
  if (s.regist_status != before.regist_status || s.nw_type != before.nw_type ||
      s.roam != before.roam || s.ps_attach != before.ps_attach)
    kzr_nw_info_chg_ind(KZR_NW_INFO_CHG_IND);
  // Compared with the low byte of the level before, so a level not yet known (-1) always counts.
  if (c->rf_info.sig_level != (level & 0xFF)) kzr_nw_info_chg_ind(KZR_NW_SIGNAL_CHG_IND);
  complete_registration(c);
  return 0;
}

int kzr_nw_handle_operat_name_ind(ind_data* ind, kzr_nw_cache* c) {
  kzr_nw_operator_name_info rec;
  if (!kzr_nw_ind_payload(ind, &rec)) return -1;
  if (c->sys_info.mnc == kNoValue16) return 0;
  // The names come from another thread's record: each stays within its field.
  rec.long_nitz_name[sizeof rec.long_nitz_name - 1] = '\0';
  rec.short_nitz_name[sizeof rec.short_nitz_name - 1] = '\0';
  c->operator_name_info = rec;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "nitz_long_name = %s,nitz_short_name = %s, display_cond =%d",
              rec.long_nitz_name, rec.short_nitz_name, rec.display_cond);
  kzr_nw_run_nw_name_rule(c->sys_info.nw_name);
  kzr_nw_run_kvt_nos_rule();
  return 0;
}

int kzr_nw_handle_usim_ind(ind_data* ind, kzr_nw_cache* c) {
  if (!ind || !ind->data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invalid param, pointer is NULL.");
    return -1;
  }
  if (ind->module_id != MODULE_USIM) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invaild moudle id(%d) of indication.", ind->module_id);
    return -1;
  }
  kzr_usim_info_ind_data info;
  if (!kzr_nw_ind_payload(ind, &info)) return -1;
  if (info.card_state == 7) {
    info.plmn[sizeof info.plmn - 1] = '\0';
    c->sim_mcc = static_cast<uint16_t>(digits(info.plmn, 3));
    c->sim_mnc = static_cast<uint16_t>(strlen(info.plmn) > 3 ? digits(info.plmn + 3, 3) : 0);
    c->sim_plmn = digits(info.plmn, 6);
    memset(c->sim_spn, 0, sizeof c->sim_spn);
    memcpy(c->sim_spn, info.spn, strnlen(info.spn, sizeof c->sim_spn - 1));
    memset(c->sim_pnn, 0, sizeof c->sim_pnn);
    memcpy(c->sim_pnn, info.pnn, strnlen(info.pnn, sizeof c->sim_pnn - 1));
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "mcc=%d,mnc=%d,plmn=%d spn=%s pnn=%s", c->sim_mcc, c->sim_mnc,
                c->sim_plmn, c->sim_spn, c->sim_pnn);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, Unneeded handle card state: %d.", info.card_state);
  }
  kzr_nw_sys_info& s = c->sys_info;
  s.roam = kzr_get_check_roam_state(s.roam, s.nw_type, s.mcc, s.mnc);
  kzr_nw_run_nw_name_rule(s.nw_name);
  kzr_nw_info_chg_ind(KZR_NW_INFO_CHG_IND);
  return 0;
}
