// The profile module's record (publisher list, subscriptions, start-up step) and its broadcasts.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/connection/kzr_conn_status.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_modules/usim/kzr_usim.h"

namespace {

KZR_IND_LIST(profile_publishers, MODULE_PROFILE, KZR_PROFILE_IND_COUNT);

// Indications of the network and connection modules the module follows.
constexpr int32_t kNwInfoInd = 1;             // network information changed
constexpr int32_t kNwSignalInd = 2;           // signal level changed
constexpr int32_t kConnChangeProfileInd = 1;  // the call asks for the next profile

// Every row subscribes now; the rows get their handlers with the indication handlers.
constexpr kzr_module_ind kInds[] = {
    {MODULE_USIM, KZR_USIM_INFO_IND, nullptr},
    {MODULE_NETWORK, kNwInfoInd, nullptr},
    {MODULE_NETWORK, kNwSignalInd, nullptr},
    {MODULE_CONNECTION, KZR_CONN_STATUS_IND, nullptr},
    {MODULE_CONNECTION, kConnChangeProfileInd, nullptr},
};

// On the module's thread, before the first item: the settings and the profile directories.
int profile_before_loop(kzr_oem_module*) { return kzr_profile_data_init(); }

kzr_oem_module profile_module = {
    .name = "MODULE_PROFILE",
    .module_id = MODULE_PROFILE,
    .always_starts = true,
    .publishers = &profile_publishers,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .before_loop = profile_before_loop,
};

int publish(int32_t ind_id, const void* payload, uint32_t len) {
  // The framework copies the payload for each subscriber and never writes it.
  const ind_data ind = {MODULE_PROFILE, ind_id, const_cast<void*>(payload), len};
  int rc = kzr_oem_ind(&ind);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to broadcast indication(id=%d), rc=%d", ind_id, rc);
  return rc;
}

}  // namespace

int kzr_profile_thread_early_init() {
  int rc = kzr_oem_module_early_init(&profile_module);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to register indication broadcast, rc=%d", rc);
  return rc;
}

int kzr_profile_thread_init() { return kzr_oem_module_init(&profile_module); }

const kzr_oem_module* kzr_profile_module_record() { return &profile_module; }

int kzr_profile_indication_broadcast_current_profile(const kzr_profile_info* profile) {
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  int rc = publish(KZR_PROFILE_SET_IND, profile, sizeof *profile);
  if (rc == 0)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "Broadcast current profile(id=%d, type=%d, ip_type=%d, name=%s, apn=%s)",
                profile->id, profile->type, profile->ip, profile->name, profile->apn);
  return rc;
}

int kzr_profile_indication_broadcast_profile_list_circle_finish() {
  kzr_profile_info_ptr end(kzr_malloc_profile_info(1));
  if (!end) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  kzr_str_copy(end->name, sizeof end->name, KZR_PROFILE_CIRCLE_END);
  int rc = kzr_profile_indication_broadcast_current_profile(end.get());
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to broadcast current using profile, rc=%d", rc);
  return rc;
}

int kzr_profile_indication_broadcast_ip_type(int32_t ip_type) {
  int rc = publish(KZR_PROFILE_IP_TYPE_IND, &ip_type, sizeof ip_type);
  if (rc == 0) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Broadcast current ip type(ip_type=%d)!", ip_type);
  return rc;
}
