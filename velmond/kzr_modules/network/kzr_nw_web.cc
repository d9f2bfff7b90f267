// The network module's web reads: one getter per web parameter, almost all answered straight from
// the cache, the act shared by the read-only steps, and the refresh of the whole cache at start.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/network/kzr_nw.h"

namespace {

kzr_nw_cache* cache() { return kzr_nw_get_local_cache(); }

// Guards against a null request. Getters that change the cache or ask the modem call it first, so
// a request that cannot be answered has no side effects; the others leave the check to answer_int
// or answer_text.
[[nodiscard]] bool valid(cmd_data* req) {
  if (req) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid buffer");
  return false;
}

[[nodiscard]] int answer_int(cmd_data* req, int32_t id, int64_t value) {
  if (!valid(req)) return -1;
  req->error_code = 0;
  kzr_web_answer_int(req, MODULE_NETWORK, id, value);
  return 0;
}

// The text is often a temporary built in the caller's argument list. It lives until this call
// returns, so the pointer from c_str() is good for the answering call but must not be kept.
[[nodiscard]] int answer_text(cmd_data* req, int32_t id, const std::string& text) {
  if (!valid(req)) return -1;
  req->error_code = 0;
  kzr_web_answer_text(req, MODULE_NETWORK, id, text.c_str());
  return 0;
}

// Meant for short values: the buffer holds 63 characters and the terminator, and snprintf cuts off
// what is longer. Names go to answer_text directly and do not pass through here.
template <typename... A>
std::string format(const char* fmt, A... args) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// When the technology is neither LTE nor UMTS both tests are false, and the getters that use them
// fall back to their placeholder values.
[[nodiscard]] bool on_lte() { return cache()->sys_info.rat == NW_RAT_LTE; }
[[nodiscard]] bool on_umts() { return cache()->sys_info.rat == NW_RAT_UMTS; }

// Fills the table slots of ids that have no answer here. It returns 0 because any other result
// would end the whole request in kzr_nw_get_params_ext.
[[nodiscard]] int get_none(cmd_data*) { return 0; }

[[nodiscard]] int get_plmn(cmd_data* req) {
  const kzr_nw_sys_info& s = cache()->sys_info;
  // The MCC is padded to three digits and the MNC to at least two: 404 and 4 give 40404, while a
  // three-digit MNC such as 123 gives 404123.
  return answer_text(req, NW_PARAM_PLMN, format("%03d%02d", s.mcc, s.mnc));
}
[[nodiscard]] int get_nw_type(cmd_data* req) {
  return answer_int(req, NW_PARAM_NETWORK_TYPE, cache()->sys_info.nw_type);
}
[[nodiscard]] int get_nw_name(cmd_data* req) {
  return answer_text(req, NW_PARAM_NETWORK_NAME, cache()->sys_info.nw_name);
}
[[nodiscard]] int get_spn_name(cmd_data* req) {
  return answer_text(req, NW_PARAM_SPN_NAME, cache()->sys_info.spn_name);
}
// The read is handed the whole shared sys_info, not just the area. Getters run in id order, so the
// PLMN of the same answer comes from before this read and the cell id from after it.
[[nodiscard]] int get_lac(cmd_data* req) {
  if (!valid(req)) return -1;
  // An unknown area is asked for once more; a modem that does not answer leaves it unknown.
  if (cache()->sys_info.lac == 0 && kzr_get_nw_serving_system(&cache()->sys_info) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "serving system not read: the area stays unknown");
  return answer_text(req, NW_PARAM_LAC, format("%d", cache()->sys_info.lac));
}
[[nodiscard]] int get_cell_id(cmd_data* req) {
  return answer_text(req, NW_PARAM_CELL_ID, format("%u", cache()->sys_info.cell_id));
}
[[nodiscard]] int get_reserved(cmd_data* req, int32_t id) {
  return answer_text(req, id, "reserved");
}
[[nodiscard]] int get_rnc_id(cmd_data* req) { return get_reserved(req, NW_PARAM_RNC_ID); }
[[nodiscard]] int get_dl_channel(cmd_data* req) { return get_reserved(req, NW_PARAM_DL_CHANNEL); }
[[nodiscard]] int get_ul_channel(cmd_data* req) { return get_reserved(req, NW_PARAM_UL_CHANNEL); }
[[nodiscard]] int get_sig_level(cmd_data* req) {
  if (!valid(req)) return -1;
  // The zero is stored as well as answered. The next kzr_oem_nw_get_all_params compares with it,
  // so a level of 4 read after this counts as a change and is announced.
  if (cache()->sys_info.regist_status != 1) cache()->rf_info.sig_level = 0;
  return answer_int(req, NW_PARAM_SIGNAL_STRENGTH, cache()->rf_info.sig_level);
}
// The SIM's PLMN number split after the MCC's three digits.
[[nodiscard]] int get_sim_mcc(cmd_data* req) {
  // A stored 404011 becomes the text "404011", of which this getter answers "404" and get_sim_mnc
  // "011". A number still at 0 gives "0" here.
  std::string plmn = format("%d", cache()->sim_plmn);
  return answer_text(req, NW_PARAM_MCC, plmn.substr(0, 3));
}
[[nodiscard]] int get_sim_mnc(cmd_data* req) {
  std::string plmn = format("%d", cache()->sim_plmn);
  // The length test is needed because substr throws when its start lies past the end, as it would
  // for the one-character text "0".
  return answer_text(req, NW_PARAM_MNC, plmn.size() > 3 ? plmn.substr(3, 3) : "");
}
[[nodiscard]] int get_sinr(cmd_data* req) {
  // Off LTE the cached figure does not describe the current cell, so a fixed text goes out
  // instead: "FF" here, "-1" for the RSRP.
  return answer_text(req, NW_PARAM_SINR, on_lte() ? format("%d", cache()->rf_info.sinr) : "FF");
}
[[nodiscard]] int get_rsrp(cmd_data* req) {
  return answer_text(req, NW_PARAM_RSRP, on_lte() ? format("%d", cache()->rf_info.rsrp) : "-1");
}
[[nodiscard]] int get_rssi(cmd_data* req) {
  return answer_text(req, NW_PARAM_RSSI, format("%d", cache()->rf_info.rssi));
}
[[nodiscard]] int get_enb_id(cmd_data* req) {
  return answer_text(req, NW_PARAM_ENB_ID, format("%d", cache()->sys_info.enb_id));
}
[[nodiscard]] int get_cgi(cmd_data* req) {
  const kzr_nw_sys_info& s = cache()->sys_info;
  // The cell id is written in hexadecimal here but in decimal by get_cell_id: MCC 404, MNC 45 and
  // cell 6699 give 404451a2b.
  return answer_text(req, NW_PARAM_CGI, format("%d%d%x", s.mcc, s.mnc, s.cell_id));
}
[[nodiscard]] int get_center_freq(cmd_data* req) {
  return answer_text(req, NW_PARAM_CENTER_FREQ, format("%2f", double{cache()->center_freq}));
}
[[nodiscard]] int get_tx_pwr(cmd_data* req) {
  return answer_text(req, NW_PARAM_TX_PWR, format("%d", cache()->rf_info.tx_pwr));
}
[[nodiscard]] int get_lte_state(cmd_data* req) {
  return answer_int(req, NW_PARAM_LTE_STATE, cache()->cell_info.lte_ue_in_idle);
}
[[nodiscard]] int get_plmn_name(cmd_data* req) {
  return answer_text(req, NW_PARAM_PLMN_NAME, cache()->sys_info.plmn_name);
}
[[nodiscard]] int get_band(cmd_data* req) {
  return answer_int(req, NW_PARAM_BAND, cache()->active_band);
}
[[nodiscard]] int get_rsrq(cmd_data* req) {
  return answer_text(req, NW_PARAM_RSRQ, format("%d", cache()->rf_info.rsrq));
}

// One scan-list item's eight members, held until the answer has copied them.
struct scan_item {
  // The member table points at these numbers and into the strings below, so an item must neither
  // move nor change once its table is filled.
  int32_t id, state, rat;
  std::string numberic, full_name, short_name, mcc, mnc;
  kzr_param_struct_member members[8];
};

[[nodiscard]] int get_search_list(cmd_data* req) {
  if (!valid(req)) return -1;
  req->error_code = 0;
  const kzr_nw_cache* c = cache();
  // The stored length may exceed what the list holds, so it is capped before it is used as an
  // index. An empty list is a success that adds no parameter.
  int32_t n = c->nw_list_len > KZR_NW_LIST_MAX ? KZR_NW_LIST_MAX : c->nw_list_len;
  if (n <= 0) return 0;
  // Both vectors get their full size before any address is taken. Growing them inside the loop
  // would move the items and leave the member pointers dangling.
  std::vector<scan_item> items(static_cast<size_t>(n));
  std::vector<kzr_param_struct> rows(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) {
    const kzr_nw_scan_entry& e = c->nw_list[i];
    scan_item& it = items[static_cast<size_t>(i)];
    it.id = i;
    it.state = e.status;
    it.rat = e.rat;
    // This form multiplies the MCC by 100 for an MNC below 100: 404 and 4 give 40404. It is not
    // the key form used by the partner and circle lookups, where the same network is 404004.
    it.numberic = format("%d", kzr_nw_plmn_number(e.mcc, e.mnc));
    // strnlen bounds the copy, since a name that fills its field need not have a terminator.
    it.full_name.assign(e.name, strnlen(e.name, sizeof e.name));
    // With the long-name setting on, the short-name member carries the full name too, so both
    // members show the same text.
    const char* shown = c->settings.search_list_long_networkname ? e.name : e.short_name;
    it.short_name.assign(shown, strnlen(shown, KZR_NW_NAME_SIZE));
    it.mcc = format("%d", e.mcc);
    it.mnc = format("%d", e.mnc);
    kzr_param_struct_member m[8] = {
        {NW_PARAM_ITEM_ID, &it.id},
        {NW_PARAM_ITEM_STATE, &it.state},
        {NW_PARAM_ITEM_NUMBERIC, it.numberic.data()},
        {NW_PARAM_ITEM_RAT, &it.rat},
        {NW_PARAM_ITEM_FULL_NAME, it.full_name.data()},
        {NW_PARAM_ITEM_SHORT_NAME, it.short_name.data()},
        {NW_PARAM_MCC, it.mcc.data()},
        {NW_PARAM_MNC, it.mnc.data()},
    };
    // The pointers in m refer to the item and not to m itself, so they stay good after the copy
    // although m ends with this pass of the loop.
    memcpy(it.members, m, sizeof m);
    rows[static_cast<size_t>(i)] = {8, it.members};
  }
  // The list points at the rows, the rows at the items' member tables, and those at the items'
  // values. All of it is released on return, so everything has to be copied during the call below.
  kzr_param_array list = {n, E_PARAM_STRUCT, rows.data()};
  kzr_oem_add_param_to_resp_object(req, MODULE_NETWORK, NW_PARAM_LIST_NETWORK_ITEM, &list);
  return 0;
}

// A finished or failed scan is reported once; a running one keeps reporting 1.
[[nodiscard]] int get_search_state(cmd_data* req) {
  if (!valid(req)) return -1;
  int32_t state = cache()->search_state;
  // The state was copied to a local first, so the answer still carries the outcome that is being
  // cleared. A null request returns earlier and does not use the outcome up.
  if (state != 1) cache()->search_state = 0;
  return answer_int(req, NW_PARAM_SEARCH_STATE, state);
}
[[nodiscard]] int get_nw_list_len(cmd_data* req) {
  return answer_int(req, NW_PARAM_NW_LIST_LEN, cache()->nw_list_len);
}

// Reports the outcome of a manual registration once: 2 pending, 1 or 0 by the registration
// status once settled, 3 timed out.
[[nodiscard]] int get_regist_state(cmd_data* req) {
  if (!valid(req)) return -1;
  kzr_nw_cache* c = cache();
  int32_t answer = -1;
  // The cached states are not the answered ones: 0 goes out as 2 and a timeout, stored as 2, goes
  // out as 3. State 3 means already reported, and from then on the answer follows the current
  // registration status. An unlisted state answers -1.
  switch (c->regist_state) {
    case 0:
      answer = 2;
      break;
    case 1:
    case 3:
      answer = c->sys_info.regist_status == 1 ? 1 : 0;
      c->regist_state = 3;
      break;
    case 2:
      answer = 3;
      c->regist_state = 3;
      break;
    default:
      break;
  }
  return answer_int(req, NW_PARAM_REGIST_STATE, answer);
}
[[nodiscard]] int get_nw_mode(cmd_data* req) {
  return answer_int(req, NW_PARAM_NETWORK_MODE, cache()->nw_setting_param.nw_mode);
}
[[nodiscard]] int get_sel_mode(cmd_data* req) {
  return answer_int(req, NW_PARAM_SELECTION_MODE, cache()->nw_setting_param.nw_sel_mode);
}
[[nodiscard]] int get_band_pref(cmd_data* req) {
  return answer_int(req, NW_PARAM_NETWORK_BAND, cache()->nw_setting_param.band_pref);
}
[[nodiscard]] int get_domestic_roam(cmd_data* req) {
  return answer_int(req, NW_PARAM_DOMESTIC_ROAM, cache()->domestic_roam);
}
[[nodiscard]] int get_domestic_roam_guard(cmd_data* req) {
  return answer_int(req, NW_PARAM_DOMESTIC_ROAM_GUARD, cache()->domestic_roam_guard);
}
[[nodiscard]] int get_ecio(cmd_data* req) {
  if (!valid(req)) return -1;
  req->error_code = 0;
  float ecio = on_umts() ? cache()->rf_info.ecio : 0.0f;
  // The value is a float, so it bypasses answer_int, whose value is an integer, and is added
  // directly; the mask is checked here for a caller that takes the getter straight from the table.
  if (kzr_web_mask_has(req, NW_PARAM_ECIO))
    kzr_oem_add_param_to_resp_object(req, MODULE_NETWORK, NW_PARAM_ECIO, &ecio);
  return 0;
}
[[nodiscard]] int get_rscp(cmd_data* req) {
  if (!valid(req)) return -1;
  kzr_nw_cache* c = cache();
  if (on_umts()) {
    // On UMTS the cell information is refreshed on each read instead of being taken as cached. On
    // other technologies -1 is written into the cache, so an old UMTS reading does not linger
    // there.
    kzr_nw_refresh_cell_info(&c->cell_info);
  } else {
    c->cell_info.rscp = -1;
  }
  return answer_int(req, NW_PARAM_RSCP, c->cell_info.rscp);
}

}  // namespace

// The position in the table is the parameter id, so the order is fixed: a getter inserted or
// removed in the middle would shift the ids after it. A null slot is skipped, whereas get_none is
// called and adds nothing.
const kzr_nw_getter kzr_nw_param_getters[NW_PARAM_COUNT] = {
    get_plmn,        get_nw_type,      get_nw_name,       get_spn_name,
    get_lac,         get_cell_id,      get_rnc_id,        kzr_get_param_roam_state,
    get_sig_level,   get_sim_mcc,      get_sim_mnc,       get_sinr,
    get_rsrp,        get_rssi,         get_enb_id,        get_cgi,
    get_center_freq, get_tx_pwr,       get_lte_state,     get_plmn_name,
    get_band,        get_dl_channel,   get_ul_channel,    get_rsrq,
    get_search_list, get_search_state, get_none,          get_none,
    get_none,        get_none,         get_none,          get_none,
    get_nw_list_len, get_regist_state, get_none,          get_nw_mode,
    get_sel_mode,    get_band_pref,    get_domestic_roam, get_domestic_roam_guard,
    get_none,        get_none,         get_ecio,          get_rscp,
    nullptr,  // 44 is answered together with 7
};

// The cache argument is unnamed because the getters fetch the same cache themselves.
int kzr_nw_get_params_ext(cmd_data* req, kzr_nw_cache*) {
  if (!valid(req)) return -1;
  // Ids are served in ascending order and the first failing getter ends the request with -1;
  // parameters added before it stay in the response.
  for (int32_t id = 0; id < NW_PARAM_COUNT; id++) {
    if (kzr_web_mask_has(req, id) && kzr_nw_param_getters[id] && kzr_nw_param_getters[id](req) != 0)
      return -1;
  }
  // Set again here because a request whose mask selects no getter would otherwise leave with its
  // error code untouched.
  req->error_code = 0;
  return 0;
}

void kzr_oem_nw_get_all_params() {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  // A copy and not a reference: the reads below overwrite sys_info in place, and the comparison at
  // the end needs the old values.
  const kzr_nw_sys_info before = c->sys_info;
  int32_t level = c->rf_info.sig_level;
  // In this order: the transmit power asks for the technology the serving system has just given.
  const struct {
    // Each row stores the result of a call made while the array is built. Braced initialisers are
    // evaluated from left to right, which is what guarantees the order; all seven reads are done
    // before the loop starts.
    const char* what;
    int rc;
  } reads[] = {
      {"operator names", kzr_get_operator_name_info(&c->operator_name_info)},
      {"cell information", kzr_get_cell_info(&c->cell_info)},
      {"serving system", kzr_get_nw_serving_system(&c->sys_info)},
      {"signal strength", kzr_get_signal_strength(&c->rf_info)},
      {"transmit power", kzr_get_rx_tx_info(&c->rf_info, c->sys_info.rat)},
      {"selection preference", kzr_get_nw_sys_sel_pref(&c->nw_setting_param)},
      {"active band", kzr_get_active_band_info(&c->active_band)},
  };
  // A failed read is only logged, so one silent service does not hold back the values and notices
  // of the others.
  for (const auto& r : reads) {
    if (r.rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s not read: the cache keeps its own", r.what);
  }
  // Sent on every refresh without comparing anything, unlike the two notices below.
  kzr_nw_info_chg_ind(KZR_NW_MCC_IND);
  const kzr_nw_sys_info& s = c->sys_info;
  // Only these four fields decide about the notice; a change of names, area or cell alone does not
  // raise it.
  if (s.regist_status != before.regist_status || s.nw_type != before.nw_type ||
      s.roam != before.roam || s.ps_attach != before.ps_attach)
    kzr_nw_info_chg_ind(KZR_NW_INFO_CHG_IND);
  if (c->rf_info.sig_level != level) kzr_nw_info_chg_ind(KZR_NW_SIGNAL_CHG_IND);
}
