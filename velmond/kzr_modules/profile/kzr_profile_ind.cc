// The profile module's indication handlers: the SIM's identity rebuilds the list and selects the
// default, the registered network's type and PLMN re-run the selection, the connection status is
// remembered and the connection's change-profile request rotates to the next profile.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_qmi/kzr_qmi_profile.h"

namespace {

constexpr int32_t kCardReady = 7;
constexpr const char* kImsiFile = "/kzr-resource/resource/profile/create/imsi";
constexpr const char* kAttachFlag = "/kzr-resource/resource/profile2_flag";
// The stored IMSI fits a 128-byte buffer; a longer file is no IMSI of ours.
constexpr int kImsiFileMax = 127;
constexpr size_t kImsiCompareLen = 32;

// The RPLMN the network rule last ran for; 0 once the SIM handler rebuilt the list, so the rule
// runs again on the next registered indication.
int32_t rplmn_done = 0;

template <size_t N, size_t M>
void copy_text(char (&dst)[N], const char (&src)[M]) {
  // A cut text would match another card's profiles: it is not taken.
  if (kzr_str_copy(dst, N, std::string_view(src, strnlen(src, M))) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "SIM text too long: not taken");
    dst[0] = '\0';
  }
}

[[nodiscard]] bool is_lte(int32_t nw_type) { return nw_type == 11 || nw_type == 14; }

[[nodiscard]] int setup_default() {
  int rc = kzr_profile_data_setup_default_profile();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to setup default profile, rc=%d", rc);
  return rc;
}

// Rules 8 and 9 prefer the customer profile of the registered network ("<plmn>_<gid>_rplmn_<n>").
[[nodiscard]] int rplmn_rule(int32_t rplmn, int rc) {
  const kzr_profile_usim_info* sim = kzr_profile_data_get_usim_info();
  int32_t rule = kzr_profile_data_get_default_cfg();
  std::string_view gid;
  if (rule == 8) gid = kzr_profile_usim_text(sim->gid1);
  if (rule == 9) gid = kzr_profile_usim_text(sim->gid2);
  if (rplmn == 0 || gid.empty()) return rc;
  // Every signal change repeats the same indication; the rule rebuilds the list and rewrites the
  // modem's profile, so it runs only when the registered network changed.
  if (rplmn == rplmn_done) return rc;
  rplmn_done = rplmn;
  std::string gid_text(gid);
  std::string plmn(kzr_profile_usim_text(sim->plmn));
  kzr_profile_list_add_profile_all(plmn.c_str(), gid_text.c_str(), E_KZR_PROFILE_TYPE_CUST, rplmn);
  char filename[KZR_PROFILE_FILENAME_SIZE];
  if (kzr_str_format(filename, sizeof filename, "%s_%s_rplmn_%d", plmn.c_str(), gid_text.c_str(),
                     rplmn) != 0)
    return setup_default();
  if (kzr_profile_data_clear_default_profile_filename() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the default profile's file name not cleared");
  if (kzr_profile_data_setup_default_profile_rplmn(filename) == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Set profile(filename=%s) as default profile!", filename);
    return 0;
  }
  return setup_default();
}

}  // namespace

void kzr_profile_create_attach_profile() {
  if (kzr_system_path_exists(kAttachFlag)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Profile2 had created before!");
    return;
  }
  if (kzr_qmi_create_attach_profile() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Profile2 create failed!");
    return;
  }
  if (kzr_system_write_file(kAttachFlag, "") != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot write %s", kAttachFlag);
}

int kzr_profile_indictaion_callback_for_usim(ind_data* ind, kzr_profile_cfg_data*) {
  if (!ind || !ind->data || ind->len < sizeof(kzr_usim_info_ind_data)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invalid param, pointer is NULL.");
    return -1;
  }
  if (ind->module_id != MODULE_USIM) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invaild moudle id(%d) of indication.", ind->module_id);
    return -1;
  }
  const auto* info = static_cast<const kzr_usim_info_ind_data*>(ind->data);
  kzr_profile_usim_info* sim = kzr_profile_data_get_usim_info();
  memset(sim, 0, sizeof *sim);
  bool ready = info->card_state == kCardReady;
  if (ready) {
    copy_text(sim->plmn, info->plmn);
    copy_text(sim->spn, info->spn);
    copy_text(sim->imsi, info->imsi);
    memcpy(sim->gid1, info->gid1, sizeof sim->gid1);
    memcpy(sim->gid2, info->gid2, sizeof sim->gid2);
  }
  kzr_profile_list_rebuild();
  rplmn_done = 0;
  if (kzr_profile_data_update_ip_type() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "IP type not read again: the one in force stays");
  kzr_profile_create_attach_profile();
  if (!ready) {
    kzr_profile_data_set_profile_ready(0);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "USIM is not ready!");
    return 0;
  }
  kzr_profile_data_set_profile_ready(1);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Now, profile is ready!");
  std::string stored;
  if (kzr_system_read_text(kImsiFile, &stored, kImsiFileMax) != 0) stored.clear();
  std::string imsi(kzr_profile_usim_text(sim->imsi));
  if (strncmp(imsi.c_str(), stored.c_str(), kImsiCompareLen) == 0) return setup_default();
  // The card is taken as known only once the old card's default is forgotten: otherwise the next
  // start tries again rather than keep that default for good.
  if (kzr_profile_data_get_default_profile_filename() &&
      kzr_profile_data_clear_default_profile_filename() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the old card's default is kept until it can be forgotten");
  else if (kzr_system_write_private_file(kImsiFile, imsi.c_str()) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot write %s", kImsiFile);
  if (kzr_profile_data_get_carrier_singapore_custom() == 1 &&
      atoi(sim->plmn) == kzr_profile_data_get_carrier_singapore_plmn()) {
    if (kzr_profile_data_set_carrier_singapore_flag(1) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "carrier choice flag not stored: asked again at next start");
    kzr_profile_data_set_profile_ready(0);
  }
  return setup_default();
}

int kzr_profile_indication_callback_for_network(ind_data* ind, kzr_profile_cfg_data*) {
  if (!ind || !ind->data || ind->len < sizeof(kzr_nw_info_ind_data)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  const auto* nw = static_cast<const kzr_nw_info_ind_data*>(ind->data);
  if (nw->regist_status != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "The network is not register(status=%d)!", nw->regist_status);
    return -1;
  }
  int32_t old_type = kzr_profile_data_get_nw_type();
  kzr_profile_data_set_nw_type(nw->nw_type);
  if (!kzr_profile_data_get_profile_ready()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Profile is not ready!!");
    return -1;
  }
  int rc = 0;
  if (is_lte(old_type) != is_lte(nw->nw_type)) {
    rc = setup_default();
    rplmn_done = 0;  // the selection replaced the network's profile: the rule runs again
  }
  int32_t rplmn = nw->mnc > 99 ? nw->mcc * 1000 + nw->mnc : nw->mcc * 100 + nw->mnc;
  return rplmn_rule(rplmn, rc);
}

int kzr_profile_indication_callback_for_trying_next_profile() {
  if (!kzr_profile_data_get_profile_ready()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Profile is not ready!!");
    return -1;
  }
  if (kzr_profile_interface_try_next_profile() == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
              "Failed to try next profile, So broadcast message to tell profile list circle "
              "finish!");
  return kzr_profile_indication_broadcast_profile_list_circle_finish();
}

int kzr_profile_indication_callback_for_connection(ind_data* ind, kzr_profile_cfg_data*) {
  if (!ind) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  switch (ind->ind_id) {
    case KZR_CONN_STATUS_IND: {
      if (!ind->data || ind->len < sizeof(kzr_conn_status_ind_data)) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
        return -1;
      }
      kzr_profile_data_set_wwan_status(
          static_cast<const kzr_conn_status_ind_data*>(ind->data)->conn_status);
      return 0;
    }
    case KZR_CONN_CHANGE_PROFILE_IND: {
      int rc = kzr_profile_indication_callback_for_trying_next_profile();
      if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to try next profile, rc=%d", rc);
      return rc;
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "This is invalid indication(id=%d)", ind->ind_id);
  return -1;
}
