// Network registration: the serving network, signal, cell, operator names, selection
// preferences, the network scan and manual registration, and the indications that follow a change.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include "nas_v01.h"
#include "qmi_fw.h"
#include "sim_model.h"

namespace {

// Simulates the network side of the QMI NAS service on the state held in SimNas. A client request
// enters through handle, which refuses an empty body where one is required, lets a helper copy
// between SimNas and the message structs, and ends in sim_result. A test enters through apply,
// which writes SimNas from JSON, and dump, which shows it again. Both paths change SimNas in place
// and post nothing while doing so. Indications come from sim_nas_changed, which compares a copy
// taken before the change with the state after it, so that copy has to be made first.
template <size_t N>
void put_text(char (&field)[N], const std::string& s) {
  // Copies at most N - 1 bytes and writes no terminator, so the field has to be zeroed beforehand
  // for the text to end properly.
  std::memcpy(field, s.data(), std::min(s.size(), N - 1));
}

// Exactly one state counts as registered. With other values of registration the band, cell and
// signal info answers stay empty and the signal strength request fails.
[[nodiscard]] bool registered(const SimNas& n) { return n.registration == NAS_REGISTERED_V01; }

// A non-zero state was set on purpose and wins. Zero means that the attach follows registration: 1
// when registered, 2 when not.
uint32_t attach(const SimNas& n, uint32_t state) {
  if (state) return state;
  return registered(n) ? 1 : 2;
}

// The network description: short, long and service-provider name, each after its length byte
// ('$' for none), cut to fit the field.
void pack_description(const std::string& long_name, const std::string& spn, char* out,
                      size_t size) {
  // With long_name "Home" and no spn the bytes are '$', 4, 'H', 'o', 'm', 'e', '$': seven in all,
  // the first '$' standing for the short name.
  size_t at = 0;
  auto put = [&](const std::string& name) {
    // Besides ending the list when the field is full, this keeps size - 2 - at below from wrapping
    // round, since at is then at most size - 2.
    if (at >= size - 1) return;
    if (name.empty()) {
      out[at++] = '$';
      return;
    }
    // The length has to fit one byte, hence 255. A name that fills the rest leaves at equal to
    // size - 1, so the last byte of the field is not written.
    size_t n = std::min({name.size(), size - 2 - at, size_t{255}});
    out[at++] = static_cast<char>(n);
    std::memcpy(out + at, name.data(), n);
    at += n;
  };
  // SimNas has no short name for the serving network, but the reader goes by position, so its
  // place must still be taken.
  put("");
  put(long_name);
  put(spn);
}

// A scanned network's description: its name and short name, each after its length byte.
void pack_scan_description(const SimNetwork& net, char* out, size_t size) {
  // There is no '$' here, unlike pack_description: an empty name is a zero length byte with no
  // text. "Net" and "N" become 3, 'N', 'e', 't', 1, 'N'.
  size_t at = 0;
  for (const std::string* name : {&net.name, &net.short_name}) {
    size_t n = std::min(name->size(), size - 2 - at);
    out[at++] = static_cast<char>(n);
    std::memcpy(out + at, name->data(), n);
    at += n;
  }
}

// Shared by the serving system answer and its indication, so both give the same picture. Without
// registration just the state, the attach values and the selected network are filled, and the
// optional parts keep their valid flags as the caller left them.
void fill_serving_system(const SimNas& n, nas_serving_system_body_v01* b) {
  b->serving_system.registration_state = n.registration;
  b->serving_system.cs_attach_state = attach(n, n.cs_attach);
  b->serving_system.ps_attach_state = attach(n, n.ps_attach);
  b->serving_system.selected_network = 2;  // 3GPP
  if (registered(n)) {
    b->serving_system.radio_if_len = 1;
    b->serving_system.radio_if[0] = n.serving.rat;
    b->roaming_indicator_valid = 1;
    // The indicator runs opposite to the flag: 0 means roaming and 1 means at home.
    b->roaming_indicator = n.roaming ? 0 : 1;
    b->data_capabilities_valid = 1;
    // The length is cut to the size of the message array first, because copy_n below trusts it for
    // both reading and writing.
    b->data_capabilities_len = static_cast<uint32_t>(
        std::min(n.data_capabilities.size(), std::size(b->data_capabilities)));
    std::copy_n(n.data_capabilities.begin(), b->data_capabilities_len, b->data_capabilities);
    // A negative hs_call_status, -1 in the range apply accepts, means there is none: the valid
    // flag is cleared and the value is raised to 0 so that the unsigned cast does not give a huge
    // number.
    b->hs_call_status_valid = n.hs_call_status >= 0;
    b->hs_call_status = static_cast<uint32_t>(std::max(n.hs_call_status, 0));
    b->current_plmn_valid = 1;
    b->current_plmn.mobile_country_code = n.serving.mcc;
    b->current_plmn.mobile_network_code = n.serving.mnc;
    // Because the spn is packed in here, a change of spn alone also counts as a serving system
    // change in sim_nas_changed.
    pack_description(n.serving.name, n.spn, b->current_plmn.network_description,
                     sizeof b->current_plmn.network_description);
    b->lac_valid = 1;
    b->lac = n.lac;
    b->cell_id_valid = 1;
    b->cell_id = n.cell_id;
    // The tracking area belongs to LTE, so on another radio the value is written but marked as not
    // valid.
    b->tac_valid = n.serving.rat == NAS_RADIO_IF_LTE_V01;
    b->tac = n.tac;
  }
}

// Used for the request's answer and for the indication. Each block is left out entirely when
// SimNas has no text for it, so a reader has to look at the valid flags first.
void fill_operator_names(const SimNas& n, nas_operator_name_body_v01* b) {
  if (!n.spn.empty()) {
    b->service_provider_name_valid = 1;
    b->service_provider_name.display_cond = n.spn_display_cond;
    // The length is cut to the field before it is used for the copy, so the two agree. Text is
    // counted by length here and gets no terminator.
    b->service_provider_name.spn_len =
        static_cast<uint32_t>(std::min<size_t>(n.spn.size(), NAS_SERVICE_PROVIDER_NAME_MAX_V01));
    std::memcpy(b->service_provider_name.spn, n.spn.data(), b->service_provider_name.spn_len);
  }
  // One name is enough to send the block. With just nitz_long set, the short name goes out with
  // length 0.
  if (!n.nitz_long.empty() || !n.nitz_short.empty()) {
    b->nitz_information_valid = 1;
    put_text(b->nitz_information.long_name, n.nitz_long);
    b->nitz_information.long_name_len = static_cast<uint32_t>(n.nitz_long.size());
    put_text(b->nitz_information.short_name, n.nitz_short);
    b->nitz_information.short_name_len = static_cast<uint32_t>(n.nitz_short.size());
  }
}

// Band and channel are always paired with the radio of the serving network, which is why a change
// of radio alone also triggers the band indication.
nas_rf_band_info_type_v01 rf_band(const SimNas& n) { return {n.serving.rat, n.band, n.earfcn, {}}; }

// Like the other post functions, it hands over a buffer that is gone once it returns, so the
// framework must be finished with the pointer by then. The caller decides whether the client asked
// for the indication.
void post_serving_system(const SimNas& n) {
  nas_serving_system_ind_msg_v01 ind = {};
  fill_serving_system(n, &ind.body);
  qmi_fw_post_ind(QMI_NAS_SERVICE_ID, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, &ind, sizeof ind);
}

// Builds an event report with the same signal values as the signal strength answer in handle. A
// measurement added to one usually belongs in the other, and in the comparison in sim_nas_changed.
void post_signal(const SimNas& n) {
  nas_event_report_ind_msg_v01 ind = {};
  ind.signal_strength_valid = 1;
  ind.signal_strength = {static_cast<int8_t>(n.rssi), {}, n.serving.rat};
  ind.rssi_valid = 1;
  // This field carries the strength without its sign: an rssi of -75 is sent as 75. The limits in
  // kSignal, -125 to -25, keep the result between 25 and 125, which fits the byte.
  ind.rssi = {static_cast<uint8_t>(-n.rssi), {}, n.serving.rat};
  ind.sinr_valid = 1;
  ind.sinr = static_cast<uint32_t>(n.sinr);
  ind.rsrq_valid = 1;
  ind.rsrq = {static_cast<int8_t>(n.rsrq), {}, n.serving.rat};
  ind.snr_valid = 1;
  ind.snr = static_cast<int16_t>(n.snr);
  ind.lte_rsrp_valid = 1;
  ind.lte_rsrp = static_cast<int16_t>(n.rsrp);
  // The ecio is kept with the UMTS values and has no meaning on another radio, so it is left out
  // there.
  if (n.serving.rat == NAS_RADIO_IF_UMTS_V01) {
    ind.ecio_valid = 1;
    ind.ecio = {static_cast<uint8_t>(n.umts.ecio), {}, n.serving.rat};
  }
  // The band rides along in a signal report if report_rf_band was set. This is separate from
  // ind_rf_band, which asks for the band indication of its own.
  if (n.report_rf_band) {
    ind.rf_band_info_list_valid = 1;
    ind.rf_band_info_list_len = 1;
    ind.rf_band_info_list[0] = rf_band(n);
  }
  qmi_fw_post_ind(QMI_NAS_SERVICE_ID, QMI_NAS_EVENT_REPORT_IND_MSG_V01, &ind, sizeof ind);
}

void post_rf_band(const SimNas& n) {
  nas_rf_band_info_ind_msg_v01 ind = {rf_band(n)};
  qmi_fw_post_ind(QMI_NAS_SERVICE_ID, QMI_NAS_RF_BAND_INFO_IND_V01, &ind, sizeof ind);
}

// The secondary cell's band is an optional part of the message with its own valid flag, while the
// other three values travel in the fixed part.
void post_lte_ca(const SimNas& n) {
  nas_lte_cphy_ca_ind_msg_v01 ind = {};
  ind.cphy_ca = {n.scell_pci, n.scell_freq, n.scell_state};
  ind.scell_band_valid = 1;
  ind.scell_band = n.scell_band;
  qmi_fw_post_ind(QMI_NAS_SERVICE_ID, QMI_NAS_LTE_CPHY_CA_IND_V01, &ind, sizeof ind);
}

void post_operator_names(const SimNas& n) {
  // The parentheses zero the struct, so blocks that fill_operator_names skips are seen as not
  // valid.
  auto* ind = new nas_operator_name_data_ind_msg_v01();  // 38 KB: off the stack
  fill_operator_names(n, &ind->body);
  qmi_fw_post_ind(QMI_NAS_SERVICE_ID, QMI_NAS_OPERATOR_NAME_DATA_IND_MSG_V01, ind, sizeof *ind);
  delete ind;
}

// Fills three lists in step: entry i of each describes the same network, and mcc and mnc are
// repeated so that a client can also match them by network.
void scan(const SimNas& n, nas_perform_network_scan_resp_msg_v01* r) {
  r->nas_3gpp_network_info_valid = 1;
  r->nas_network_radio_access_technology_valid = 1;
  r->mnc_includes_pcs_digit_valid = 1;
  // One count, cut to the size of the message lists, is used for the loop and for the three
  // lengths, so they cannot drift apart.
  uint32_t count = static_cast<uint32_t>(
      std::min<size_t>(n.networks.size(), NAS_3GPP_NETWORK_INFO_LIST_MAX_V01));
  for (uint32_t i = 0; i < count; i++) {
    const SimNetwork& net = n.networks[i];
    r->nas_3gpp_network_info[i].mobile_country_code = net.mcc;
    r->nas_3gpp_network_info[i].mobile_network_code = net.mnc;
    r->nas_3gpp_network_info[i].network_status = net.status;
    pack_scan_description(net, r->nas_3gpp_network_info[i].network_description,
                          sizeof r->nas_3gpp_network_info[i].network_description);
    // The radio cannot be told from the first list, and neither can the number of mnc digits: mnc
    // 1 may be written 01 or 001, which three_digit_mnc settles in the third list.
    r->nas_network_radio_access_technology[i] = {net.mcc, net.mnc, static_cast<uint8_t>(net.rat),
                                                 0};
    r->mnc_includes_pcs_digit[i] = {net.mcc, net.mnc, net.three_digit_mnc, 0};
  }
  r->nas_3gpp_network_info_len = count;
  r->nas_network_radio_access_technology_len = count;
  r->mnc_includes_pcs_digit_len = count;
  r->scan_result_valid = 1;
  r->scan_result = NAS_SCAN_SUCCESS_V01;
}

// Manual registration on a network of the scan list; automatic goes back to the home network.
uint32_t do_register(SimNas& n, const nas_initiate_network_register_req_msg_v01& q) {
  // This branch writes net_sel_pref and registration and leaves n.serving as it is.
  if (q.register_action == NAS_AUTO_REGISTER_V01) {
    n.net_sel_pref = 0;
    n.registration = NAS_REGISTERED_V01;
    return QMI_ERR_NONE_V01;
  }
  // The network description is optional in the message, so a manual request without it is refused
  // before it is read.
  if (q.register_action != NAS_MANUAL_REGISTER_V01 || !q.manual_network_register_info_valid) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  const auto& m = q.manual_network_register_info;
  for (const SimNetwork& net : n.networks) {
    // The first entry with this mcc and mnc decides. The requested radio is not compared, so a
    // network listed twice with different radios is taken from its first entry.
    if (net.mcc != m.mobile_country_code || net.mnc != m.mobile_network_code) continue;
    // Checked before the first write, so a refused request leaves the registration and the serving
    // network as they were.
    if (net.status & NAS_NETWORK_STATUS_FORBIDDEN_V01) return QMI_ERR_INVALID_ARG_V01;
    n.serving = net;
    // A radio of 0 in the request means no wish, and the scanned one is used.
    n.serving.rat = m.radio_access_technology ? m.radio_access_technology : net.rat;
    // The status copied from the scan list says how the network looked before. The list entry
    // itself is not updated, so a later scan still shows its old status.
    n.serving.status = NAS_NETWORK_STATUS_CURRENT_SERVING_V01;
    n.registration = NAS_REGISTERED_V01;
    n.net_sel_pref = 1;
    n.manual_mcc = net.mcc;
    n.manual_mnc = net.mnc;
    return QMI_ERR_NONE_V01;
  }
  return QMI_ERR_INVALID_ARG_V01;
}

// The counterpart of set_pref: a preference added to one needs a line in the other, or a client
// cannot read back what it wrote. The emergency mode is marked valid with the value already in the
// message.
void fill_pref(const SimNas& n, nas_system_selection_fields_v01* p) {
  p->emergency_mode_valid = 1;
  p->mode_pref_valid = 1;
  p->mode_pref = n.mode_pref;
  p->band_pref_valid = 1;
  p->band_pref = n.band_pref;
  p->roam_pref_valid = 1;
  p->roam_pref = n.roam_pref;
  p->lte_band_pref_valid = 1;
  p->lte_band_pref = n.lte_band_pref;
  p->net_sel_pref_valid = 1;
  p->net_sel_pref = {n.net_sel_pref, n.manual_mcc, n.manual_mnc};
  p->srv_domain_pref_valid = 1;
  p->srv_domain_pref = n.srv_domain_pref;
  p->gw_acq_order_pref_valid = 1;
  p->gw_acq_order_pref = n.gw_acq_order;
}

// Takes over just the preferences the client marked as present, so a request with one field leaves
// the others alone. No indication follows, as sim_nas_changed does not compare preferences.
void set_pref(SimNas& n, const nas_system_selection_fields_v01& p) {
  if (p.mode_pref_valid) n.mode_pref = p.mode_pref;
  if (p.band_pref_valid) n.band_pref = p.band_pref;
  if (p.roam_pref_valid) n.roam_pref = p.roam_pref;
  if (p.lte_band_pref_valid) n.lte_band_pref = p.lte_band_pref;
  // The mode and the manual network arrive as one item and are replaced together, so switching the
  // mode also overwrites the remembered mcc and mnc.
  if (p.net_sel_pref_valid) {
    n.net_sel_pref = p.net_sel_pref.net_sel_pref;
    n.manual_mcc = p.net_sel_pref.mcc;
    n.manual_mnc = p.net_sel_pref.mnc;
  }
  if (p.srv_domain_pref_valid) n.srv_domain_pref = p.srv_domain_pref;
  if (p.gw_acq_order_pref_valid) n.gw_acq_order = p.gw_acq_order_pref;
}

// Each case works on the response and leaves its error in e; the result is written once at the
// end. A break with e untouched therefore means success, even where no data was filled in.
void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  SimNas& n = st.nas;
  uint32_t e = QMI_ERR_NONE_V01;
  // These messages need a body. The check must come before the switch, whose cases read req
  // without looking at its length.
  if (req_len == 0 && (msg_id == QMI_NAS_SET_EVENT_REPORT_REQ_MSG_V01 ||
                       msg_id == QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01 ||
                       msg_id == QMI_NAS_PERFORM_NETWORK_SCAN_REQ_MSG_V01 ||
                       msg_id == QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01 ||
                       msg_id == QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01 ||
                       msg_id == QMI_NAS_GET_TX_RX_INFO_REQ_MSG_V01)) {
    sim_result(resp, QMI_ERR_MALFORMED_MSG_V01);
    return;
  }
  switch (msg_id) {
    case QMI_NAS_SET_EVENT_REPORT_REQ_MSG_V01: {
      const auto* q = static_cast<const nas_set_event_report_req_msg_v01*>(req);
      // Two parts of the request steer one flag. The first sets or clears it, the second can just
      // switch it on: strength 0 with rssi 1 gives 1, and rssi 0 alone does not stop the reports.
      if (q->signal_strength_valid) n.report_signal = q->signal_strength.report_signal_strength;
      if (q->report_rssi_valid) n.report_signal = n.report_signal || q->report_rssi.report;
      if (q->report_rf_band_info_valid) n.report_rf_band = q->report_rf_band_info;
      if (q->report_reg_reject_valid) n.report_reject = q->report_reg_reject;
      break;
    }
    case QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01: {
      const auto* q = static_cast<const nas_indication_register_req_msg_v01*>(req);
      // Each flag changes when its part is present, so a client can register for one indication
      // without losing the others.
      if (q->reg_serving_system_valid) n.ind_serving_system = q->reg_serving_system;
      if (q->sig_info_valid) n.ind_sig_info = q->sig_info;
      if (q->reg_rf_band_info_valid) n.ind_rf_band = q->reg_rf_band_info;
      if (q->reg_lte_cphy_ca_valid) n.ind_lte_ca = q->reg_lte_cphy_ca;
      break;
    }
    case QMI_NAS_GET_SIGNAL_STRENGTH_REQ_MSG_V01: {
      auto* r = static_cast<nas_get_signal_strength_resp_msg_v01*>(resp);
      // Unlike the band and cell requests, which succeed with nothing filled in, this one reports
      // an error when there is no network.
      if (!registered(n)) {
        e = QMI_ERR_NO_EFFECT_V01;
        break;
      }
      r->signal_strength = {static_cast<int8_t>(n.rssi), {}, n.serving.rat};
      r->rssi_valid = 1;
      r->rssi_len = 1;
      r->rssi[0] = {static_cast<uint8_t>(-n.rssi), {}, n.serving.rat};
      r->sinr_valid = 1;
      r->sinr = static_cast<uint32_t>(n.sinr);
      r->rsrq_valid = 1;
      r->rsrq = {static_cast<int8_t>(n.rsrq), {}, n.serving.rat};
      r->snr_valid = 1;
      r->snr = static_cast<int16_t>(n.snr);
      r->lte_rsrp_valid = 1;
      r->lte_rsrp = static_cast<int16_t>(n.rsrp);
      if (n.serving.rat == NAS_RADIO_IF_UMTS_V01) {
        r->ecio_valid = 1;
        r->ecio_len = 1;
        r->ecio[0] = {static_cast<uint8_t>(n.umts.ecio), {}, n.serving.rat};
      }
      break;
    }
    case QMI_NAS_PERFORM_NETWORK_SCAN_REQ_MSG_V01:
      // A configured error comes first, so a failing scan is answered at once even when hold_scan
      // is set.
      if (n.scan_error) {
        e = n.scan_error;
        break;
      }
      scan(n, static_cast<nas_perform_network_scan_resp_msg_v01*>(resp));
      // The response is already complete here. Holding concerns its delivery, so the networks it
      // lists are those from the time of the request.
      if (n.hold_scan) st.answer_held = 1;
      break;
    case QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01: {
      // A held registration is given up by the modem: nothing changes, and its answer says so.
      if (n.hold_regist) {
        st.answer_held = 1;
        e = QMI_ERR_NO_EFFECT_V01;
        break;
      }
      // do_register edits n directly, so the old state has to be copied first or there would be
      // nothing to compare for the indications.
      SimNas before = n;
      e = do_register(n, *static_cast<const nas_initiate_network_register_req_msg_v01*>(req));
      if (e == QMI_ERR_NONE_V01) sim_nas_changed(before, n);
      break;
    }
    case QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01:
      fill_serving_system(n, &static_cast<nas_get_serving_system_resp_msg_v01*>(resp)->body);
      break;
    case QMI_NAS_GET_RF_BAND_INFO_REQ_MSG_V01: {
      auto* r = static_cast<nas_get_rf_band_info_resp_msg_v01*>(resp);
      // Without a network the answer is a success and the list is left untouched.
      if (!registered(n)) break;
      r->rf_band_info_list_len = 1;
      r->rf_band_info_list[0] = rf_band(n);
      break;
    }
    case QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01:
      set_pref(n, static_cast<const nas_set_system_selection_preference_req_msg_v01*>(req)->pref);
      break;
    case QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01:
      fill_pref(n, &static_cast<nas_get_system_selection_preference_resp_msg_v01*>(resp)->pref);
      break;
    case QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_MSG_V01:
      fill_operator_names(n, &static_cast<nas_get_operator_name_data_resp_msg_v01*>(resp)->body);
      break;
    case QMI_NAS_GET_CELL_LOCATION_INFO_REQ_MSG_V01: {
      auto* r = static_cast<nas_get_cell_location_info_resp_msg_v01*>(resp);
      if (!registered(n)) break;
      // GSM has no channel field of its own in SimNas, so earfcn serves as the arfcn. UMTS below
      // uses its separate uarfcn.
      if (n.serving.rat == NAS_RADIO_IF_GSM_V01) {
        r->geran_info_valid = 1;
        r->geran_info.cell_id = n.cell_id;
        r->geran_info.lac = n.lac;
        r->geran_info.arfcn = n.earfcn;
      }
      if (n.serving.rat == NAS_RADIO_IF_UMTS_V01) {
        r->umts_info_valid = 1;
        // The field holds the low 16 bits of the cell id: 0x1234567 is reported as 0x4567.
        r->umts_info.cell_id = static_cast<uint16_t>(n.cell_id);
        r->umts_info.lac = n.lac;
        r->umts_info.uarfcn = n.umts.uarfcn;
        r->umts_info.rscp = static_cast<int16_t>(n.umts.rscp);
        r->umts_info.ecio = static_cast<int16_t>(n.umts.ecio);
      }
      if (n.serving.rat != NAS_RADIO_IF_LTE_V01) break;
      r->lte_intra_valid = 1;
      r->lte_intra.tac = n.tac;
      r->lte_intra.global_cell_id = n.cell_id;
      r->lte_intra.earfcn = n.earfcn;
      r->lte_intra.serving_cell_id = n.pci;
      r->lte_intra.cells_len = 1;
      // The single entry is the serving cell itself, recognised by its pci. Levels are sent in
      // tenths: an rsrp of -95 becomes -950. The limits in kSignal keep the products within 16
      // bits.
      r->lte_intra.cells[0] = {n.pci, static_cast<int16_t>(n.rsrq * 10),
                               static_cast<int16_t>(n.rsrp * 10), static_cast<int16_t>(n.rssi * 10),
                               0};
      break;
    }
    case QMI_NAS_GET_SIG_INFO_REQ_MSG_V01: {
      auto* r = static_cast<nas_get_sig_info_resp_msg_v01*>(resp);
      // Signal info is filled for LTE alone; on another radio the client gets a success without
      // values.
      if (!registered(n) || n.serving.rat != NAS_RADIO_IF_LTE_V01) break;
      r->lte_sig_info_valid = 1;
      r->lte_sig_info = {static_cast<int8_t>(n.rssi), static_cast<int8_t>(n.rsrq),
                         static_cast<int16_t>(n.rsrp), static_cast<int16_t>(n.snr)};
      break;
    }
    case QMI_NAS_GET_TX_RX_INFO_REQ_MSG_V01: {
      auto* r = static_cast<nas_get_tx_rx_info_resp_msg_v01*>(resp);
      // The client has to ask for the radio in use. The comparison does not look at registration,
      // so the chain values are given without a network too.
      if (static_cast<const nas_get_tx_rx_info_req_msg_v01*>(req)->radio_if != n.serving.rat) {
        e = QMI_ERR_INVALID_ARG_V01;
        break;
      }
      r->rx_chain_0_valid = 1;
      r->rx_chain_0.is_radio_tuned = 1;
      r->rx_chain_0.rx_pwr = n.rssi * 10;
      r->rx_chain_0.rsrp = n.rsrp * 10;
      r->tx_valid = 1;
      // The transmitter counts as busy while the data service is connected, a state this service
      // reads but does not change.
      r->tx.is_in_traffic = st.wds.connected;
      r->tx.tx_pwr = 100;  // 10 dBm
      break;
    }
    default:
      e = QMI_ERR_NOT_SUPPORTED_V01;
  }
  sim_result(resp, e);
}

// Reads the members of one network; "" or the complaint.
std::string get_network(json_object* o, SimNetwork* net) {
  // The locals start from the present values, so a number that sim_get_int does not write is
  // stored back unchanged. They also give the getter one wide type for fields of different widths.
  int64_t mcc = net->mcc, mnc = net->mnc, rat = net->rat, status = net->status;
  std::string err;
  if (!(err = sim_get_int(o, "mcc", 0, 999, &mcc)).empty()) return err;
  if (!(err = sim_get_int(o, "mnc", 0, 999, &mnc)).empty()) return err;
  if (!(err = sim_get_int(o, "rat", 0, 16, &rat)).empty()) return err;
  if (!(err = sim_get_int(o, "status", 0, 255, &status)).empty()) return err;
  if (!(err = sim_get_str(o, "name", 120, &net->name)).empty()) return err;
  if (!(err = sim_get_str(o, "short_name", 120, &net->short_name)).empty()) return err;
  if (!(err = sim_get_bool(o, "three_digit_mnc", &net->three_digit_mnc)).empty()) return err;
  // The numbers are stored after the last check, so an error leaves these four as they were, while
  // text read earlier may already be in place. The ranges above make the narrowing lossless.
  net->mcc = static_cast<uint16_t>(mcc);
  net->mnc = static_cast<uint16_t>(mnc);
  net->rat = static_cast<uint32_t>(rat);
  net->status = static_cast<uint8_t>(status);
  return "";
}

// Ties a JSON key to its limits and to a member of SimNas, so that apply and dump can walk one
// table instead of repeating the keys.
struct IntField {
  const char* key;
  int64_t lo, hi;
  int32_t SimNas::*field;
};
// The limits matter beyond input checking: the messages squeeze these values into 8 and 16 bits,
// negate the rssi and multiply some by ten. A new row is read and dumped by itself, but
// sim_nas_changed needs its own comparison.
const IntField kSignal[] = {
    {"rssi", -125, -25, &SimNas::rssi}, {"rsrq", -20, -3, &SimNas::rsrq},
    {"rsrp", -140, -44, &SimNas::rsrp}, {"snr", -200, 300, &SimNas::snr},
    {"sinr", 0, 8, &SimNas::sinr},
};

// The same idea for text, with max as the longest accepted length.
struct TextField {
  const char* key;
  size_t max;
  std::string SimNas::*field;
};
// The limits are the message's own constants, which keeps the names within what
// fill_operator_names can send.
const TextField kNames[] = {
    {"spn", NAS_SERVICE_PROVIDER_NAME_MAX_V01, &SimNas::spn},
    {"nitz_long", NAS_PLMN_NAME_MAX_V01, &SimNas::nitz_long},
    {"nitz_short", NAS_PLMN_NAME_MAX_V01, &SimNas::nitz_short},
};

// Reads the members in order and stops at the first complaint, which it returns; an empty string
// means success. Nothing is posted from here, so a caller that wants indications has to compare
// the state before and after with sim_nas_changed.
std::string apply(SimState& st, json_object* o) {
  SimNas& n = st.nas;
  std::string err;
  int64_t v;
  // Captured by reference in num, so assigning src sends later calls to a nested object.
  json_object* src = o;  // the object num reads from
  // The type of field is deduced, so one helper serves members of different widths and signs. The
  // key's limits have to fit that type, because the cast does not check. False stops a chain of
  // calls with err set.
  auto num = [&](const char* key, int64_t lo, int64_t hi, auto& field) {
    v = field;
    err = sim_get_int(src, key, lo, hi, &v);
    field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    return err.empty();
  };
  // The pci limit of 503 is the highest LTE physical cell id, and 0xFFFFFFF is the 28 bits of an
  // LTE cell identity.
  if (!num("registration", 0, 4, n.registration) || !num("lac", 0, 0xFFFF, n.lac) ||
      !num("tac", 0, 0xFFFF, n.tac) || !num("cell_id", 0, 0xFFFFFFF, n.cell_id) ||
      !num("earfcn", 0, 0xFFFF, n.earfcn) || !num("pci", 0, 503, n.pci) ||
      !num("band", 0, 0xFFFF, n.band) || !num("scan_error", 0, 0xFFFF, n.scan_error)) {
    return err;
  }
  // The band masks are 64 bits wide but pass through a signed integer, so the top bit cannot be
  // set from here, though a client can set it with set_pref.
  if (!num("mode_pref", 0, 0xFFFF, n.mode_pref) || !num("net_sel_pref", 0, 1, n.net_sel_pref) ||
      !num("gw_acq_order", 0, 2, n.gw_acq_order) || !num("band_pref", 0, INT64_MAX, n.band_pref) ||
      !num("lte_band_pref", 0, INT64_MAX, n.lte_band_pref)) {
    return err;
  }
  if (!(err = sim_get_bool(o, "hold_scan", &n.hold_scan)).empty()) return err;
  if (!(err = sim_get_bool(o, "hold_regist", &n.hold_regist)).empty()) return err;
  // The low ends have a meaning of their own: hs_call_status -1 leaves the value out of the
  // message, and an attach of 0 follows the registration.
  if (!num("hs_call_status", -1, 9, n.hs_call_status) || !num("cs_attach", 0, 2, n.cs_attach) ||
      !num("ps_attach", 0, 2, n.ps_attach) || !num("spn_display_cond", 0, 3, n.spn_display_cond)) {
    return err;
  }
  if (!(err = sim_get_bool(o, "roaming", &n.roaming)).empty()) return err;
  json_object* sub;
  if (sim_member(o, "serving", &sub)) {
    if (!json_object_is_type(sub, json_type_object)) return "serving: not an object";
    // The network is edited in place, so a command that gives just the name keeps the mcc, mnc and
    // radio.
    if (!(err = get_network(sub, &n.serving)).empty()) return "serving: " + err;
  }
  if (sim_member(o, "scell", &sub)) {
    if (!json_object_is_type(sub, json_type_object)) return "scell: not an object";
    // The keys "pci" and "band" also exist at the top level. Without this switch num would read
    // the serving cell's values into the secondary cell.
    src = sub;
    bool fits = num("pci", 0, 503, n.scell_pci) && num("freq", 0, 0xFFFF, n.scell_freq) &&
                num("state", 0, 2, n.scell_state) && num("band", 0, 0xFFFF, n.scell_band);
    if (!fits) return "scell: " + err;
  }
  if (sim_member(o, "umts", &sub)) {
    if (!json_object_is_type(sub, json_type_object)) return "umts: not an object";
    // The keys of the UMTS values live in this nested object, so num is turned to it for the three
    // calls below.
    src = sub;
    bool fits = num("uarfcn", 0, 0xFFFF, n.umts.uarfcn) && num("rscp", -120, -25, n.umts.rscp) &&
                num("ecio", 0, 63, n.umts.ecio);
    if (!fits) return "umts: " + err;
    src = o;
  }
  if (sim_member(o, "data_capabilities", &sub)) {
    if (!json_object_is_type(sub, json_type_array)) return "data_capabilities: not a list";
    size_t count = json_object_array_length(sub);
    if (count > 10) return "data_capabilities: too many";
    // The values are gathered aside and stored once the whole list has passed, so a bad entry
    // leaves the old capabilities in place. An empty list clears them.
    std::vector<uint32_t> caps;
    for (size_t i = 0; i < count; i++) {
      json_object* e = json_object_array_get_idx(sub, i);
      if (!json_object_is_type(e, json_type_int)) return "data_capabilities: not a number";
      int64_t c = json_object_get_int64(e);
      if (c < 0 || c > 0xFF) return "data_capabilities: out of range";
      caps.push_back(static_cast<uint32_t>(c));
    }
    n.data_capabilities = caps;
  }
  if (sim_member(o, "signal", &sub)) {
    if (!json_object_is_type(sub, json_type_object)) return "signal: not an object";
    for (const auto& f : kSignal) {
      // Seeded from the member the table row points to, so a signal object may name just the
      // values it changes.
      v = n.*f.field;
      if (!(err = sim_get_int(sub, f.key, f.lo, f.hi, &v)).empty()) return "signal: " + err;
      n.*f.field = static_cast<int32_t>(v);
    }
  }
  for (const auto& f : kNames) {
    if (!(err = sim_get_str(o, f.key, f.max, &(n.*f.field))).empty()) return err;
  }
  if (sim_member(o, "networks", &sub)) {
    if (!json_object_is_type(sub, json_type_array)) return "networks: not a list";
    size_t count = json_object_array_length(sub);
    if (count > NAS_3GPP_NETWORK_INFO_LIST_MAX_V01) return "networks: too many";
    // The given list replaces the old one rather than adding to it, and an empty list leaves a
    // scan with no networks.
    n.networks.clear();
    for (size_t i = 0; i < count; i++) {
      json_object* e = json_object_array_get_idx(sub, i);
      // A fresh object for each entry: members left out take the defaults of SimNetwork, not the
      // values of the entry before.
      SimNetwork net;
      if (!json_object_is_type(e, json_type_object)) return "networks: not an object";
      if (!(err = get_network(e, &net)).empty()) return "networks: " + err;
      n.networks.push_back(net);
    }
  }
  return "";
}

// Uses the keys that apply reads, nested in the same way, so a dumped value can be looked up under
// the name used to set it. The caller owns the returned object and has to release it.
json_object* dump(const SimState& st) {
  const SimNas& n = st.nas;
  // Returns a new object on each call. Adding it to a parent hands over the reference, so it must
  // not be released here.
  auto net_json = [](const SimNetwork& net) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "mcc", json_object_new_int(net.mcc));
    json_object_object_add(o, "mnc", json_object_new_int(net.mnc));
    json_object_object_add(o, "three_digit_mnc", json_object_new_boolean(net.three_digit_mnc));
    json_object_object_add(o, "name", json_object_new_string(net.name.c_str()));
    json_object_object_add(o, "short_name", json_object_new_string(net.short_name.c_str()));
    json_object_object_add(o, "rat", json_object_new_int(static_cast<int>(net.rat)));
    json_object_object_add(o, "status", json_object_new_int(net.status));
    return o;
  };
  json_object* o = json_object_new_object();
  json_object_object_add(o, "registration", json_object_new_int(static_cast<int>(n.registration)));
  json_object_object_add(o, "serving", net_json(n.serving));
  json_object_object_add(o, "roaming", json_object_new_boolean(n.roaming));
  json_object_object_add(o, "lac", json_object_new_int(n.lac));
  json_object_object_add(o, "tac", json_object_new_int(n.tac));
  // A 64-bit number is used so that a large unsigned id does not turn negative.
  json_object_object_add(o, "cell_id", json_object_new_int64(n.cell_id));
  json_object_object_add(o, "earfcn", json_object_new_int(n.earfcn));
  json_object_object_add(o, "pci", json_object_new_int(n.pci));
  json_object_object_add(o, "band", json_object_new_int(static_cast<int>(n.band)));
  json_object* sig = json_object_new_object();
  for (const auto& f : kSignal) json_object_object_add(sig, f.key, json_object_new_int(n.*f.field));
  json_object_object_add(o, "signal", sig);
  for (const auto& f : kNames) {
    json_object_object_add(o, f.key, json_object_new_string((n.*f.field).c_str()));
  }
  json_object* scell = json_object_new_object();
  json_object_object_add(scell, "pci", json_object_new_int(n.scell_pci));
  json_object_object_add(scell, "freq", json_object_new_int(n.scell_freq));
  json_object_object_add(scell, "state", json_object_new_int(static_cast<int>(n.scell_state)));
  json_object_object_add(scell, "band", json_object_new_int(static_cast<int>(n.scell_band)));
  json_object_object_add(o, "scell", scell);
  json_object* nets = json_object_new_array();
  for (const auto& net : n.networks) json_object_array_add(nets, net_json(net));
  json_object_object_add(o, "networks", nets);
  json_object_object_add(o, "scan_error", json_object_new_int(static_cast<int>(n.scan_error)));
  json_object_object_add(o, "net_sel_pref", json_object_new_int(static_cast<int>(n.net_sel_pref)));
  json_object_object_add(o, "mode_pref", json_object_new_int(n.mode_pref));
  json_object_object_add(o, "gw_acq_order", json_object_new_int(static_cast<int>(n.gw_acq_order)));
  // Written as unsigned, because a mask set by a client may have its top bit set.
  json_object_object_add(o, "band_pref", json_object_new_uint64(n.band_pref));
  json_object_object_add(o, "lte_band_pref", json_object_new_uint64(n.lte_band_pref));
  json_object_object_add(o, "hold_scan", json_object_new_boolean(n.hold_scan));
  json_object_object_add(o, "hold_regist", json_object_new_boolean(n.hold_regist));
  json_object* caps = json_object_new_array();
  for (uint32_t c : n.data_capabilities) json_object_array_add(caps, json_object_new_int64(c));
  json_object_object_add(o, "data_capabilities", caps);
  json_object_object_add(o, "hs_call_status", json_object_new_int(n.hs_call_status));
  json_object_object_add(o, "cs_attach", json_object_new_int(static_cast<int>(n.cs_attach)));
  json_object_object_add(o, "ps_attach", json_object_new_int(static_cast<int>(n.ps_attach)));
  json_object* umts = json_object_new_object();
  json_object_object_add(umts, "uarfcn", json_object_new_int(n.umts.uarfcn));
  json_object_object_add(umts, "rscp", json_object_new_int(n.umts.rscp));
  json_object_object_add(umts, "ecio", json_object_new_int(n.umts.ecio));
  json_object_object_add(o, "umts", umts);
  json_object_object_add(o, "spn_display_cond", json_object_new_int(n.spn_display_cond));
  return o;
}

}  // namespace

// Here a is the state before and b the state after. Both the values sent and the flags that allow
// sending come from b, so a registration made in the same change already counts. One change may
// post several indications, the serving system first.
void sim_nas_changed(const SimNas& a, const SimNas& b) {
  bool serving = a.registration != b.registration || a.serving.mcc != b.serving.mcc ||
                 a.serving.mnc != b.serving.mnc || a.serving.rat != b.serving.rat ||
                 a.serving.name != b.serving.name || a.roaming != b.roaming || a.lac != b.lac ||
                 a.tac != b.tac || a.cell_id != b.cell_id ||
                 a.data_capabilities != b.data_capabilities ||
                 a.hs_call_status != b.hs_call_status || a.cs_attach != b.cs_attach ||
                 a.ps_attach != b.ps_attach || a.spn != b.spn;
  // The ecio is compared although post_signal sends it on UMTS alone, so on another radio its
  // change gives a report without it.
  bool signal = a.rssi != b.rssi || a.rsrq != b.rsrq || a.rsrp != b.rsrp || a.snr != b.snr ||
                a.sinr != b.sinr || a.umts.ecio != b.umts.ecio;
  // Moving from LTE to UMTS with an unchanged band number still counts, and posts both the serving
  // system and the band. A new earfcn alone posts just the band.
  bool band = a.band != b.band || a.earfcn != b.earfcn || a.serving.rat != b.serving.rat;
  bool names = a.spn != b.spn || a.nitz_long != b.nitz_long || a.nitz_short != b.nitz_short ||
               a.spn_display_cond != b.spn_display_cond;
  if (serving && b.ind_serving_system) post_serving_system(b);
  if (signal && b.report_signal) post_signal(b);
  if (band && b.ind_rf_band) post_rf_band(b);
  // No registration flag is asked here, unlike the other four. A new spn therefore posts this one
  // in any case, and the serving system too if the client registered for it.
  if (names) post_operator_names(b);
  bool ca = a.scell_pci != b.scell_pci || a.scell_freq != b.scell_freq ||
            a.scell_state != b.scell_state || a.scell_band != b.scell_band;
  if (ca && b.ind_lte_ca) post_lte_ca(b);
}

// The entries go by position. The release function that kSimQcmap gives as a fifth is left out, so
// releasing a client has no hook in this service.
const SimService kSimNas = {"nas", apply, dump, handle};
