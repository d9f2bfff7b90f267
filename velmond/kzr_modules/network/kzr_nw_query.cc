// The modem queries that fill the network cache: serving system, cell, operator names, signal,
// transmit power, active band and the system-selection preference. Each is one synchronous
// request on the network thread; a value the answer leaves out keeps the cache's earlier value.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_qmi/kzr_qmi_nas.h"

namespace {

// Written by the queries here and by the indication decoders on the modem's callback thread.
std::atomic<int32_t> g_last_roam_ind{1};
// Chooses the reading and thresholds for the signal level, both in kzr_get_signal_strength and in
// the event reports, so it has to be current before either grades a value.
std::atomic<int32_t> g_last_nw_type{NW_TYPE_UNKNOWN};

// Clears the field and copies at most n bytes of src into it, always terminated.
template <size_t N>
void set_name(char (&field)[N], const char* src, size_t n) {
  // The source needs no terminator but must hold n bytes; the clear and the N - 1 limit supply the
  // final zero.
  memset(field, 0, N);
  memcpy(field, src, std::min(n, N - 1));
}

// The next length-prefixed name of the description; false when the description has ended.
[[nodiscard]] bool next_name(const char* desc, size_t size, size_t* at, const char** name,
                             size_t* len, bool* absent) {
  // Reads one length byte and then that many characters, moving the shared position past both. The
  // bytes 3, "ABC", '$', 2, "XY" give "ABC", an absent name and "XY". A '$' in the length position
  // means absent, and a length beyond the end is cut to what is left.
  if (*at >= size) return false;
  // The unsigned cast keeps lengths above 127 from turning negative.
  uint8_t l = static_cast<uint8_t>(desc[(*at)++]);
  *absent = l == '$';
  *len = *absent ? 0 : std::min<size_t>(l, size - *at);
  *name = desc + *at;
  *at += *len;
  return true;
}

}  // namespace

int32_t kzr_nw_last_roam_ind() { return g_last_roam_ind; }
int32_t kzr_nw_last_nw_type() { return g_last_nw_type; }
void kzr_nw_set_last_roam_ind(int32_t roam) { g_last_roam_ind = roam; }
void kzr_nw_set_last_nw_type(int32_t nw_type) { g_last_nw_type = nw_type; }

// The description holds the short name, the long name and the service provider name, in that
// order. Short and long are rewritten on each call, while spn_name keeps its earlier text when
// none is given.
void kzr_nw_unpack_description(const char* desc, size_t size, kzr_nw_sys_info* s) {
  size_t at = 0, l1 = 0, l2 = 0, l3 = 0;
  const char *short_name = desc, *long_name = desc, *spn = desc;
  bool no_short = true, no_long = true, no_spn = true;
  // An empty description names nothing.
  if (!next_name(desc, size, &at, &short_name, &l1, &no_short)) l1 = 0;
  // Each call moves the same position on, so the long name must be read before the provider name
  // even when it turns out to be absent.
  bool has_long = next_name(desc, size, &at, &long_name, &l2, &no_long);
  bool has_spn = next_name(desc, size, &at, &spn, &l3, &no_spn);
  set_name(s->short_name, short_name, l1);
  if (has_long && !no_long) {
    set_name(s->long_name, long_name, l2);
    // An empty short name borrows the long one, cut to the short field: a length of 0 followed by
    // 4 and "TEST" sets both names to "TEST".
    if (l1 == 0) set_name(s->short_name, long_name, l2);
  } else {
    set_name(s->long_name, "", 0);
  }
  if (has_spn && l3 != 0) set_name(s->spn_name, spn, l3);
}

// Writes directly into the caller's struct. A failed request leaves it untouched, and a registered
// answer changes just the fields it carries. Unlike the indication path, it also runs the roaming
// and name rules here, as it already works on the network thread.
int kzr_get_nw_serving_system(kzr_nw_sys_info* s) {
  if (!s) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid p_sys_info pointer");
    return -1;
  }
  // make_unique zeroes the struct, so the valid flags start out false.
  auto resp = std::make_unique<nas_get_serving_system_resp_msg_v01>();
  if (kzr_qmi_nas_get_nw_serving_system(resp.get()) != 0) return -1;
  const nas_serving_system_body_v01& b = resp->body;
  const nas_serving_system_type_v01& ss = b.serving_system;
  int32_t state = static_cast<int32_t>(ss.registration_state);
  // Applies the same full-service rule as the indication path, so a query and an indication agree
  // on whether the device counts as registered.
  if (kzr_nw_full_service_setting() != 0) {
    state = kzr_nw_judge_full_service(state, static_cast<int32_t>(ss.cs_attach_state),
                                      static_cast<int32_t>(ss.ps_attach_state));
  }
  if (state != 1) {
    // Without service nothing earlier may survive, so the whole struct is cleared rather than
    // merged.
    memset(s, 0, sizeof *s);
    s->regist_status = state;
    s->ps_attach = static_cast<int32_t>(ss.ps_attach_state);
    for (char* name : {s->long_name, s->short_name, s->spn_name, s->nw_name, s->plmn_name})
      strcpy(name, "N/A");
    // Remembered although the struct reports 1, so that a later registered answer without an
    // indicator can use it.
    if (b.roaming_indicator_valid) g_last_roam_ind = static_cast<int32_t>(b.roaming_indicator);
    s->roam = 1;
    return 0;
  }
  s->regist_status = 1;
  s->ps_attach = static_cast<int32_t>(ss.ps_attach_state);
  s->rat = ss.radio_if_len ? static_cast<int32_t>(ss.radio_if[0]) : NW_RAT_NONE;
  uint32_t caps_len = b.data_capabilities_valid ? b.data_capabilities_len : 0;
  // rat must be set first, because it decides whether the first or the last capability counts. The
  // limit of 10 bounds the entry that is read.
  s->nw_type = kzr_nw_pick_nw_type(s->rat, b.data_capabilities, std::min<uint32_t>(caps_len, 10));
  if (b.hs_call_status_valid) s->nw_type = kzr_nw_refine_nw_type(s->nw_type, b.hs_call_status);
  // Stored after the refinement, so signal grading works with the final type.
  g_last_nw_type = s->nw_type;
  if (b.cell_id_valid) {
    s->cell_id = b.cell_id;
    s->enb_id = static_cast<uint16_t>(b.cell_id >> 8);
  }
  if (b.roaming_indicator_valid) {
    g_last_roam_ind = static_cast<int32_t>(b.roaming_indicator);
  } else if (b.roaming_indicator_list_valid && b.roaming_indicator_list_len > 0) {
    g_last_roam_ind = static_cast<int32_t>(b.roaming_indicator_list[0].roaming_indicator);
  }
  // An answer with neither an indicator nor a list falls back on the last one seen, which starts
  // at 1.
  s->roam = g_last_roam_ind;
  if (b.lac_valid) s->lac = b.lac;
  if (b.current_plmn_valid) {
    s->mcc = b.current_plmn.mobile_country_code;
    s->mnc = b.current_plmn.mobile_network_code;
    kzr_nw_unpack_description(b.current_plmn.network_description,
                              sizeof b.current_plmn.network_description, s);
    // The check takes the type and network codes set above, so it must follow them; without a
    // network in the answer the raw indicator stands.
    s->roam = kzr_get_check_roam_state(s->roam, s->nw_type, s->mcc, s->mnc);
    kzr_nw_run_nw_name_rule(s->nw_name);
    kzr_nw_run_kvt_nos_rule();
  }
  return 0;
}

// Each radio's part has its own valid flag, so the values of a radio that is no longer reported
// stay beside the new ones.
int kzr_get_cell_info(kzr_nw_cell_info* c) {
  if (!c) return -1;
  auto resp = std::make_unique<nas_get_cell_location_info_resp_msg_v01>();
  if (kzr_qmi_nas_get_cell_info(resp.get()) != 0) return -1;
  if (resp->cdma_info_valid) {
    c->cdma_sid = resp->cdma_info.sid;
    c->cdma_nid = resp->cdma_info.nid;
  }
  if (resp->geran_info_valid) c->gsm_arfcn = resp->geran_info.arfcn;
  if (resp->umts_info_valid) {
    c->umts_uarfcn = resp->umts_info.uarfcn;
    c->rscp = resp->umts_info.rscp;
  }
  if (resp->lte_intra_valid) {
    c->lte_ue_in_idle = resp->lte_intra.ue_in_idle;
    c->lte_earfcn = resp->lte_intra.earfcn;
  }
  return 0;
}

int kzr_get_operator_name_info(kzr_nw_operator_name_info* o) {
  if (!o) return -1;
  auto resp = std::make_unique<nas_get_operator_name_data_resp_msg_v01>();
  // Only an answer that did not arrive is a failure; its result is not examined.
  int rc = kzr_qmi_nas_get_operator_name_info(resp.get());
  if (rc == 2) return -1;
  const nas_operator_name_body_v01& b = resp->body;
  if (b.nitz_information_valid) {
    const nas_nitz_information_type_v01& n = b.nitz_information;
    o->long_nitz_name_len = n.long_name_len;
    o->short_nitz_name_len = n.short_name_len;
    set_name(o->long_nitz_name, n.long_name, std::min<size_t>(n.long_name_len, sizeof n.long_name));
    set_name(o->short_nitz_name, n.short_name,
             std::min<size_t>(n.short_name_len, sizeof n.short_name));
  }
  if (b.service_provider_name_valid) o->display_cond = b.service_provider_name.display_cond;
  if (b.operator_plmn_list_valid && b.operator_plmn_list_len > 0) o->eons_sim_flag = 1;
  return 0;
}

// Merges the answer into the earlier readings; a failed request changes nothing. The lists
// contribute their first entry alone.
int kzr_get_signal_strength(kzr_nw_rf_info* rf) {
  if (!rf) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid sig_info pointer");
    return -1;
  }
  auto resp = std::make_unique<nas_get_signal_strength_resp_msg_v01>();
  if (kzr_qmi_nas_get_signal_strength(resp.get()) != 0) return -1;
  if (resp->lte_rsrp_valid) rf->rsrp = resp->lte_rsrp;
  // The modem reports the magnitude, so 85 is stored as -85.
  if (resp->rssi_valid && resp->rssi_len > 0) rf->rssi = static_cast<int16_t>(-resp->rssi[0].rssi);
  if (resp->ecio_valid && resp->ecio_len > 0) rf->ecio = kzr_nw_ecio_db(resp->ecio[0].ecio);
  if (resp->rsrq_valid) rf->rsrq = resp->rsrq.rsrq;
  // Works on the merged values: an answer without RSRP is graded from the earlier one, and if that
  // is no reading either, the earlier level stays.
  rf->sig_level = kzr_nw_measured_level(g_last_nw_type, rf->rsrp, rf->rssi, rf->sig_level);
  return 0;
}

// Needs a radio in use: NW_RAT_NONE is refused before any request is sent. tx_pwr changes only
// while the modem reports traffic, so a reading from an earlier transmission can remain.
int kzr_get_rx_tx_info(kzr_nw_rf_info* rf, int32_t radio_if) {
  if (!rf) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid rf_info pointer");
    return -1;
  }
  if (radio_if == NW_RAT_NONE) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_qmi_nas_func_get_rx_tx_info: No serivce");
    return -1;
  }
  nas_get_tx_rx_info_req_msg_v01 req = {static_cast<uint32_t>(radio_if)};
  nas_get_tx_rx_info_resp_msg_v01 resp = {};
  if (kzr_qmi_nas_get_rx_tx_info(&req, &resp) != 0) return -1;
  // Tenths of a dBm, truncated toward zero.
  if (resp.tx_valid && resp.tx.is_in_traffic) rf->tx_pwr = resp.tx.tx_pwr / 10;
  return 0;
}

// For callers that can go on with old cell data: a failure is logged and not returned.
void kzr_nw_refresh_cell_info(kzr_nw_cell_info* cell_info) {
  if (kzr_get_cell_info(cell_info) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cell information not read: the last one stays");
}

// An empty list gives band 0, while a failed request leaves the caller's value as it was.
int kzr_get_active_band_info(int32_t* active_band) {
  if (!active_band) return -1;
  nas_get_rf_band_info_resp_msg_v01 resp = {};
  if (kzr_qmi_nas_get_active_band_info(&resp) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Get active band info failed");
    return -1;
  }
  *active_band =
      resp.rf_band_info_list_len ? static_cast<int32_t>(resp.rf_band_info_list[0].active_band) : 0;
  return 0;
}

// Fills all three fields from one answer, or none if the request fails. Mode and band are
// translated to the module's numbers; the selection value is passed on unchanged.
int kzr_get_nw_sys_sel_pref(kzr_nw_setting_param* out) {
  if (!out) return -1;
  nas_get_system_selection_preference_resp_msg_v01 resp = {};
  if (kzr_qmi_nas_get_nw_sys_sel_pref(&resp) != 0) return -1;
  const nas_system_selection_fields_v01& p = resp.pref;
  int32_t mode = kzr_nw_convert_to_oem_nw_mode(p.mode_pref);
  // The mask alone cannot tell modes 6, 9 and 10 apart: 0x0C first gives 6, then order 1 makes it
  // 9 and order 2 makes it 10, while order 0 leaves 6. Any other combination is logged and keeps
  // the mode found from the mask.
  if (p.gw_acq_order_pref_valid) {
    if (p.gw_acq_order_pref == 1 && p.mode_pref == 0x0C) {
      mode = 9;
    } else if (p.gw_acq_order_pref == 2 && p.mode_pref == 0x0C) {
      mode = 10;
    } else if (p.gw_acq_order_pref != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, " Unknown gw acq pref:%d", p.gw_acq_order_pref);
    }
  }
  out->nw_mode = mode;
  out->nw_sel_mode = static_cast<int32_t>(p.net_sel_pref.net_sel_pref);
  // Automatic mode reports 0, the number of the all-bands row, without a lookup. In other modes a
  // mask pair without an exact row gives KZR_NW_UNSET.
  out->band_pref = mode == 0 ? 0 : kzr_nw_convert_nas_band_type(p.band_pref, p.lte_band_pref);
  return 0;
}
