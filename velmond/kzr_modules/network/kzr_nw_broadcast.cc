// The network state indications other modules follow: network information changed, signal level
// changed and serving MCC known, each built from the cache when it is published.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/network/kzr_nw.h"

namespace {

// The level as published: 0 while not registered, else recomputed from the stored measurement
// when there is one; the cache keeps what is published.
int32_t publish_level(kzr_nw_cache* c) {
  kzr_nw_rf_info& rf = c->rf_info;
  if (c->sys_info.regist_status != 1) {
    rf.sig_level = 0;
  } else if (c->sys_info.nw_type == NW_TYPE_LTE && rf.rsrp < -1) {
    rf.sig_level = kzr_nw_convert_nw_sig_level(rf.rsrp, true);
  } else if (c->sys_info.nw_type != NW_TYPE_LTE && rf.rssi < -1) {
    rf.sig_level = kzr_nw_convert_nw_sig_level(rf.rssi, false);
  }
  return rf.sig_level;
}

}  // namespace

int kzr_nw_info_chg_ind(int32_t ind_id) {
  if (ind_id != KZR_NW_INFO_CHG_IND && ind_id != KZR_NW_SIGNAL_CHG_IND &&
      ind_id != KZR_NW_MCC_IND) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "INVALID ind:%d", ind_id);
    return -1;
  }
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  kzr_nw_info_ind_data data = {};
  data.regist_status = c->sys_info.regist_status;
  data.nw_type = c->sys_info.nw_type;
  data.roam = c->sys_info.roam;
  data.ps_attach = c->sys_info.ps_attach;
  data.mcc = c->sys_info.mcc;
  data.mnc = c->sys_info.mnc;
  data.sig_level = publish_level(c);
  if (ind_id == KZR_NW_INFO_CHG_IND) kzr_get_cell_info(&c->cell_info);
  const ind_data ind = {MODULE_NETWORK, ind_id, &data, sizeof data};
  return kzr_oem_ind(&ind);
}
