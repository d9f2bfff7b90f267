// The network state indications other modules follow (network information changed, signal level
// changed, serving MCC known), each built from the cache when it is published; the handlers of the
// measurements, band and carrier-aggregation reports that lead to them; and the modem link's MTU
// and TCP MSS clamp set on the first data connection of a run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/router/kzr_router_api.h"
#include "kzr_root.h"

namespace {

constexpr const char* kMtuFile = "/sys/kernel/oem_mtu/mtu";
bool g_mss_clamp_added = false;  // network thread only; once per run

// The interface MTU, written straight to its file.
void write_mtu(uint16_t mtu) {
  std::string path = kzr_root_path(kMtuFile);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot open %s", path.c_str());
    return;
  }
  std::string text = std::to_string(mtu) + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot write %s", path.c_str());
  close(fd);
}

// The level as published: 0 while not registered, else recomputed from the stored measurement
// when there is one; the cache keeps what is published.
[[nodiscard]] int32_t publish_level(kzr_nw_cache* c) {
  kzr_nw_rf_info& rf = c->rf_info;
  if (c->sys_info.regist_status != 1) {
    rf.sig_level = 0;
  } else {
    rf.sig_level = kzr_nw_measured_level(c->sys_info.nw_type, rf.rsrp, rf.rssi, rf.sig_level);
  }
  return rf.sig_level;
}

}  // namespace

void kzr_nw_info_chg_ind(int32_t ind_id) {
  if (ind_id != KZR_NW_INFO_CHG_IND && ind_id != KZR_NW_SIGNAL_CHG_IND &&
      ind_id != KZR_NW_MCC_IND) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "INVALID ind:%d", ind_id);
    return;
  }
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  kzr_nw_info_ind_data data = {};
  data.regist_status = c->sys_info.regist_status;
  data.nw_type = c->sys_info.nw_type;
  data.roam = c->sys_info.roam;
  data.ps_attach = c->sys_info.ps_attach;
  // The data connection's roaming policy compares the SIM's country with the serving one.
  data.usim_mcc = c->sim_mcc;
  data.mcc = c->sys_info.mcc;
  data.mnc = c->sys_info.mnc;
  data.sig_level = publish_level(c);
  if (ind_id == KZR_NW_INFO_CHG_IND) kzr_nw_refresh_cell_info(&c->cell_info);
  const ind_data ind = {MODULE_NETWORK, ind_id, &data, sizeof data};
  kzr_oem_ind(&ind);
}

int kzr_nw_handle_event_report_ind(ind_data* ind, kzr_nw_cache* c) {
  int32_t level = c->rf_info.sig_level;
  kzr_nw_event_report_ind_data r;
  if (!kzr_nw_ind_payload(ind, &r)) return -1;
  kzr_nw_rf_info& rf = c->rf_info;
  bool lte = c->sys_info.rat == NW_RAT_LTE;
  if (r.rsrq != -1) rf.rsrq = r.rsrq;
  if (r.rssi != -1) rf.rssi = r.rssi;
  if (r.rsrp != -1) rf.rsrp = lte ? r.rsrp : -1;
  if (r.sinr != -1) rf.sinr = static_cast<int16_t>(lte ? r.sinr : 255);
  if (r.tx_pwr != -1) rf.tx_pwr = r.tx_pwr;
  if (r.sig_level != -1) rf.sig_level = r.sig_level;
  if (r.ecio != 0.0f) rf.ecio = kzr_nw_ecio_db(r.ecio);
  if (c->sys_info.rat == NW_RAT_UMTS) {
    kzr_nw_refresh_cell_info(&c->cell_info);
  } else {
    c->cell_info.rscp = -1;
  }
  if (rf.sig_level != level) kzr_nw_info_chg_ind(KZR_NW_SIGNAL_CHG_IND);
  return 0;
}

int kzr_nw_handle_band_info_ind(ind_data* ind, kzr_nw_cache* c) {
  kzr_nw_band_info_ind_data r;
  if (!kzr_nw_ind_payload(ind, &r)) return -1;
  if (r.active_band != -1) c->active_band = r.active_band;
  c->active_channel = r.active_channel;
  return 0;
}

// Carrier aggregation becoming active makes the network type LTE-CA; leaving it changes nothing
// until the next serving system.
int kzr_nw_handle_lte_ca_ind(ind_data* ind, kzr_nw_cache* c) {
  int32_t state = 0;
  if (!kzr_nw_ind_payload(ind, &state)) return -1;
  int32_t before = c->cell_info.lte_ca_status;
  c->cell_info.lte_ca_status = state;
  if (state == before) return 0;
  if (state == 2) c->sys_info.nw_type = NW_TYPE_LTE_CA;
  kzr_nw_info_chg_ind(KZR_NW_INFO_CHG_IND);
  return 0;
}

int kzr_nw_handle_connect_status_ind(ind_data* ind, kzr_nw_cache* c) {
  if (!ind || !ind->data || ind->len < sizeof(int32_t)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oen_nw_connect_status_ind: invalid ind_info");
    return -1;
  }
  int32_t status = 0;
  memcpy(&status, ind->data, sizeof status);
  if (status != E_WWAN_CONNECTED || g_mss_clamp_added) return 0;
  // The MTU values are read whatever the technology: the clamp is built from them.
  if (c->mtu_value.lte_mtu == 0 &&
      kzr_sys_al_get_modem_mtu_value(&c->mtu_value.lte_mtu, &c->mtu_value.hrpd_mtu,
                                     &c->mtu_value.ehrpd_mtu) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no MTU values: no MTU and no clamp\n");
    return -1;
  }
  int32_t t = c->sys_info.nw_type;
  bool cdma = t == 6 || t == 7 || t == 8 || t == 10;
  if (!cdma) write_mtu(c->mtu_value.lte_mtu);
  g_mss_clamp_added = true;
  // The MSS leaves room for the IP and TCP headers; an MTU without room gets no rule.
  int mss = c->mtu_value.lte_mtu - 40;
  if (mss <= 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "MTU %u leaves no MSS: no clamp", c->mtu_value.lte_mtu);
    return 0;
  }
  // Through the router's rule helper, so a daemon started again adds no second clamp.
  const std::string rule =
      " FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --set-mss " + std::to_string(mss);
  const std::string add = "iptables -A" + rule, del = "iptables -D" + rule;
  if (kzr_router_rule_once(add, del) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no MSS clamp: the rule was refused\n");
  return 0;
}
