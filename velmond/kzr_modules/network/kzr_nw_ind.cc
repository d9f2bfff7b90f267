// The network-access service's indications, on the modem client's callback thread: each is
// decoded into a fixed record and published to the network thread, which alone touches the cache.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/network/kzr_nw.h"
#include "nas_v01.h"

namespace {

// Turns the modem's indications into fixed-size records and posts them under the network module's
// id. kzr_qmi_nas_ind_handler is the entry point: it picks the message struct by id, decodes into
// it and passes it to the matching builder, which ends in publish. Most records start as all-ones,
// meaning "not reported", so that the receiver can tell a missing value from a real one. The
// builders share the last roaming indicator and the last network type, kept in atomics outside the
// cache: serving_system stores them, and event_report needs the type to choose which reading to
// grade.
void publish(int32_t ind_id, void* data, uint32_t len) {
  const ind_data ind = {MODULE_NETWORK, ind_id, data, len};
  kzr_oem_ind(&ind);
}

// The output size comes from T, so T must be the struct that belongs to msg_id.
template <typename T>
[[nodiscard]] bool decode(qmi_client_type handle, unsigned msg_id, const void* buf, unsigned len,
                          T* out) {
  return qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, buf, len, out,
                                   sizeof *out) == QMI_NO_ERR;
}

// Copies a reported name of `len` bytes within the field, cut to leave it terminated.
template <size_t N, size_t M>
uint32_t copy_name(char (&field)[N], const char (&src)[M], uint32_t len) {
  // The reported length may exceed either array, so all three limits apply. The number returned is
  // what was really copied, which keeps the record's length in step with its text.
  size_t n = std::min<size_t>({len, M, N - 1});
  memset(field, 0, N);
  memcpy(field, src, n);
  return static_cast<uint32_t>(n);
}

// Builds one of two records: zeros with "N/A" names when not registered, or all-ones overlaid with
// the reported values. The roaming and name rules are left to kzr_nw_handle_serving_sys_ind, since
// they work on the cache.
void serving_system(const nas_serving_system_ind_msg_v01& ind) {
  const nas_serving_system_body_v01& b = ind.body;
  const nas_serving_system_type_v01& ss = b.serving_system;
  kzr_nw_sys_info rec;
  // Fields the indication does not carry stay all-ones: the handler keeps its own for them.
  memset(&rec, 0xFF, sizeof rec);
  // All-ones bytes are not a terminated string, so the names have to start empty.
  for (char* name : {rec.long_name, rec.short_name, rec.spn_name, rec.nw_name, rec.plmn_name})
    memset(name, 0, KZR_NW_NAME_SIZE);
  int32_t state = static_cast<int32_t>(ss.registration_state);
  // May lower a registered state to 0. With setting 2 and no packet attachment, state 1 becomes 0
  // and takes the branch for no service below.
  if (kzr_nw_full_service_setting() != 0) {
    state = kzr_nw_judge_full_service(state, static_cast<int32_t>(ss.cs_attach_state),
                                      static_cast<int32_t>(ss.ps_attach_state));
  }
  if (state != 1) {
    // Zeros replace the all-ones on purpose: the handler skips all-ones fields, so only real zeros
    // make it drop the old cell, area and network codes.
    memset(&rec, 0, sizeof rec);
    rec.regist_status = state;
    rec.ps_attach = static_cast<int32_t>(ss.ps_attach_state);
    for (char* name : {rec.long_name, rec.short_name, rec.spn_name, rec.plmn_name})
      strcpy(name, "N/A");
    rec.roam = 1;
    // The record says 1 regardless, but the indicator is remembered for a later registered report
    // that carries none.
    if (b.roaming_indicator_valid)
      kzr_nw_set_last_roam_ind(static_cast<int32_t>(b.roaming_indicator));
    publish(KZR_NW_SERVING_SYS_IND, &rec, sizeof rec);
    return;
  }
  rec.regist_status = 1;
  rec.ps_attach = static_cast<int32_t>(ss.ps_attach_state);
  if (b.cell_id_valid) {
    rec.cell_id = b.cell_id;
    // Drops the low eight bits and keeps the next sixteen: cell 0x123456 gives 0x1234.
    rec.enb_id = static_cast<uint16_t>(b.cell_id >> 8);
  }
  if (b.current_plmn_valid) {
    rec.mcc = b.current_plmn.mobile_country_code;
    rec.mnc = b.current_plmn.mobile_network_code;
    kzr_nw_unpack_description(b.current_plmn.network_description,
                              sizeof b.current_plmn.network_description, &rec);
  }
  if (b.lac_valid) rec.lac = b.lac;
  if (b.roaming_indicator_valid) {
    kzr_nw_set_last_roam_ind(static_cast<int32_t>(b.roaming_indicator));
  } else if (b.roaming_indicator_list_valid && b.roaming_indicator_list_len > 0) {
    kzr_nw_set_last_roam_ind(static_cast<int32_t>(b.roaming_indicator_list[0].roaming_indicator));
  }
  // The single indicator wins over the first list entry; with neither, this is the value
  // remembered from an earlier report or query.
  rec.roam = kzr_nw_last_roam_ind();
  rec.rat = ss.radio_if_len ? static_cast<int32_t>(ss.radio_if[0]) : NW_RAT_NONE;
  // Limits the count because the UMTS choice reads the entry at the reported length minus one.
  uint32_t caps = b.data_capabilities_valid ? std::min<uint32_t>(b.data_capabilities_len, 10) : 0;
  rec.nw_type = kzr_nw_pick_nw_type(rec.rat, b.data_capabilities, caps);
  if (b.hs_call_status_valid) rec.nw_type = kzr_nw_refine_nw_type(rec.nw_type, b.hs_call_status);
  // Event reports carry no network type, so this must be stored for them to choose between RSRP
  // and RSSI.
  kzr_nw_set_last_nw_type(rec.nw_type);
  publish(KZR_NW_SERVING_SYS_IND, &rec, sizeof rec);
}

void operator_names(const nas_operator_name_data_ind_msg_v01& ind) {
  const nas_operator_name_body_v01& b = ind.body;
  // Starts from zeros, unlike the other records: without NITZ data the names are empty and their
  // lengths 0.
  kzr_nw_operator_name_info rec = {};
  if (b.nitz_information_valid) {
    const nas_nitz_information_type_v01& n = b.nitz_information;
    rec.long_nitz_name_len = copy_name(rec.long_nitz_name, n.long_name, n.long_name_len);
    rec.short_nitz_name_len = copy_name(rec.short_nitz_name, n.short_name, n.short_name_len);
  }
  if (b.service_provider_name_valid) rec.display_cond = b.service_provider_name.display_cond;
  publish(KZR_NW_OPERATOR_NAME_IND, &rec, sizeof rec);
}

void event_report(const nas_event_report_ind_msg_v01& ind) {
  kzr_nw_event_report_ind_data rec;
  memset(&rec, 0xFF, sizeof rec);
  // All-ones bits in a float are not a number, so this field needs a real start value.
  rec.ecio = 0.0f;
  // The modem gives the magnitude: 85 becomes -85.
  if (ind.rssi_valid) rec.rssi = static_cast<int16_t>(-ind.rssi.rssi);
  if (ind.rsrq_valid) rec.rsrq = ind.rsrq.rsrq;
  // Tenths of a dB, shifted by 20 dB.
  if (ind.snr_valid) rec.sinr = static_cast<int16_t>(std::trunc((ind.snr + 200) * 0.1 - 20.0));
  if (ind.lte_rsrp_valid) rec.rsrp = ind.lte_rsrp;
  if (ind.ecio_valid) rec.ecio = static_cast<float>(ind.ecio.ecio);
  // Without a usable reading the level stays at its all-ones start, -1.
  rec.sig_level = kzr_nw_measured_level(kzr_nw_last_nw_type(), rec.rsrp, rec.rssi, rec.sig_level);
  if (ind.registration_reject_reason_valid) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "nas_event_report_ind.registration_reject_reason.service_domain %d reject_cause "
                "%d\n",
                ind.registration_reject_reason.service_domain,
                ind.registration_reject_reason.reject_cause);
  }
  // Band data goes out as a record of its own, ahead of the event report, and uses just the first
  // list entry.
  if (ind.rf_band_info_list_valid && ind.rf_band_info_list_len > 0) {
    kzr_nw_band_info_ind_data band;
    memset(&band, 0xFF, sizeof band);
    band.active_band = static_cast<int32_t>(ind.rf_band_info_list[0].active_band);
    band.active_channel = ind.rf_band_info_list[0].active_channel;
    publish(KZR_NW_BAND_INFO_IND, &band, sizeof band);
  }
  publish(KZR_NW_EVENT_REPORT_IND, &rec, sizeof rec);
}

}  // namespace

// The decode buffers live on this thread's stack (the operator names take about 38 KB): the
// framework's callback thread has the default stack size.
void kzr_qmi_nas_ind_handler(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len,
                             void*) {
  // A successful case returns; a break leads to the decode error logged after the switch, so a new
  // case must return once it has published.
  switch (msg_id) {
    case QMI_NAS_SERVING_SYSTEM_IND_MSG_V01: {
      nas_serving_system_ind_msg_v01 ind = {};
      if (!decode(handle, msg_id, buf, len, &ind)) break;
      serving_system(ind);
      return;
    }
    case QMI_NAS_OPERATOR_NAME_DATA_IND_MSG_V01: {
      nas_operator_name_data_ind_msg_v01 ind = {};
      if (!decode(handle, msg_id, buf, len, &ind)) break;
      operator_names(ind);
      return;
    }
    case QMI_NAS_EVENT_REPORT_IND_MSG_V01: {
      nas_event_report_ind_msg_v01 ind = {};
      if (!decode(handle, msg_id, buf, len, &ind)) break;
      event_report(ind);
      return;
    }
    case QMI_NAS_RF_BAND_INFO_IND_V01: {
      nas_rf_band_info_ind_msg_v01 ind = {};
      if (!decode(handle, msg_id, buf, len, &ind)) break;
      kzr_nw_band_info_ind_data band;
      memset(&band, 0xFF, sizeof band);
      band.active_band = static_cast<int32_t>(ind.rf_band_info.active_band);
      band.active_channel = ind.rf_band_info.active_channel;
      publish(KZR_NW_BAND_INFO_IND, &band, sizeof band);
      return;
    }
    case QMI_NAS_LTE_CPHY_CA_IND_V01: {
      nas_lte_cphy_ca_ind_msg_v01 ind = {};
      if (!decode(handle, msg_id, buf, len, &ind)) return;  // dropped without a word
      int32_t state = static_cast<int32_t>(ind.cphy_ca.scell_state);
      publish(KZR_NW_LTE_CA_IND, &state, sizeof state);
      return;
    }
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Unhandled QMI NAS indicator ID(0x%04x)\n", msg_id);
      return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Decode qmi msg failed!");
}
