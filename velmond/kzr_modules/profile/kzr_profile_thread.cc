// The profile module's record (publisher list, subscriptions, start-up step) and its broadcasts.
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_modules/usim/kzr_usim_api.h"

namespace {

KZR_IND_LIST(profile_publishers, MODULE_PROFILE, KZR_PROFILE_IND_COUNT);

// One callback serves both network indications and another both connection ones, so a change to
// either has to suit two kinds of message.
constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_USIM, KZR_USIM_INFO_IND, kzr_profile_indictaion_callback_for_usim),
    KZR_IND(MODULE_NETWORK, KZR_NW_INFO_CHG_IND, kzr_profile_indication_callback_for_network),
    KZR_IND(MODULE_NETWORK, KZR_NW_SIGNAL_CHG_IND, kzr_profile_indication_callback_for_network),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, kzr_profile_indication_callback_for_connection),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_CHANGE_PROFILE_IND,
            kzr_profile_indication_callback_for_connection),
};

// The two KZR_ACT_UNDO entries name three handlers: the setter, a check without side effects and a
// put-back. They belong together, because the setter leaves the old value in the request's step
// stash and the put-back reads it from there.
constexpr kzr_module_act kActs[] = {
    KZR_ACT(PROFILE_ACT_ADD_PROFILE, kzr_profile_ext_add_profile),
    KZR_ACT(PROFILE_ACT_MODIFY_PROFILE, kzr_profile_ext_modify_profile),
    KZR_ACT(PROFILE_ACT_DELETE_PROFILE, kzr_profile_ext_delete_profile),
    KZR_ACT(PROFILE_ACT_GET_PROFILE_LIST, kzr_profile_ext_get_profile_list),
    KZR_ACT(PROFILE_ACT_SET_DEFAULT_PROFILE, kzr_profile_ext_set_default_profile),
    KZR_ACT(PROFILE_ACT_GET_DEFAULT_PROFILE, kzr_profile_ext_get_default_profile),
    KZR_ACT_UNDO(PROFILE_ACT_SET_CURRENT_PROFILE, kzr_profile_ext_set_current_profile,
                 kzr_profile_ext_check_current_profile, kzr_profile_ext_put_back_current_profile),
    KZR_ACT(PROFILE_ACT_GET_CURRENT_PROFILE, kzr_profile_ext_get_current_profile),
    KZR_ACT_UNDO(PROFILE_ACT_SET_IP_TYPE, kzr_profile_ext_set_ip_type,
                 kzr_profile_ext_check_ip_type, kzr_profile_ext_put_back_ip_type),
    KZR_ACT(PROFILE_ACT_GET_IP_TYPE, kzr_profile_ext_get_ip_type),
    KZR_ACT(PROFILE_ACT_GET_PROMPT_FLAG, kzr_profile_ext_get_profile_prompt_flag),
    KZR_ACT(PROFILE_ACT_SET_PRE_POST_PROFILE, kzr_oem_profile_set_pre_post_profile),
};

// On the module's thread, before the first item: the settings and the profile directories.
[[nodiscard]] int profile_before_loop(kzr_oem_module*) { return kzr_profile_data_init(); }

// The answer rule leaves error_code to the handlers, which is why many of them start by setting -1
// and write 0 only at the end.
kzr_oem_module profile_module = {
    .name = "MODULE_PROFILE",
    .module_id = MODULE_PROFILE,
    .always_starts = true,
    .publishers = &profile_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = kzr_profile_data_cfg(),
    .before_loop = profile_before_loop,
};

void publish(int32_t ind_id, const void* payload, uint32_t len) {
  // The framework copies the payload for each subscriber and never writes it.
  const ind_data ind = {MODULE_PROFILE, ind_id, const_cast<void*>(payload), len};
  // The copy has to be made before this call returns. The payload may be gone soon after: the IP
  // type broadcast passes the address of its own parameter, and the end marker's record is freed
  // when its function returns.
  kzr_oem_ind(&ind);
}

}  // namespace

int kzr_profile_thread_early_init() {
  int rc = kzr_oem_module_early_init(&profile_module);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to register indication broadcast, rc=%d", rc);
  return rc;
}

int kzr_profile_thread_init() { return kzr_oem_module_init(&profile_module); }

// Hands out the one static record that both init functions work on, read-only and valid as long as
// the program runs.
const kzr_oem_module* kzr_profile_module_record() { return &profile_module; }

int kzr_profile_indication_broadcast_current_profile(const kzr_profile_info* profile) {
  if (!profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  // The whole record goes out, psw included, while the log line below names only chosen fields
  // without it.
  publish(KZR_PROFILE_SET_IND, profile, sizeof *profile);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "Broadcast current profile(id=%d, type=%d, ip_type=%d, name=%s, apn=%s)", profile->id,
              profile->type, profile->ip, profile->name, profile->apn);
  return 0;
}

// The end of a list is sent as a profile of its own: a record that carries KZR_PROFILE_CIRCLE_END
// as its name, under the same KZR_PROFILE_SET_IND. Subscribers must compare the name to tell it
// from a real profile.
int kzr_profile_indication_broadcast_profile_list_circle_finish() {
  kzr_profile_info_ptr end(kzr_malloc_profile_info(1));
  if (!end) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  // Without its marker name the record would look like an ordinary profile to subscribers, so
  // nothing is sent then.
  if (kzr_str_copy(end->name, sizeof end->name, KZR_PROFILE_CIRCLE_END) != 0) return -1;
  int rc = kzr_profile_indication_broadcast_current_profile(end.get());
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to broadcast current using profile, rc=%d", rc);
  return rc;
}

void kzr_profile_indication_broadcast_ip_type(int32_t ip_type) {
  publish(KZR_PROFILE_IP_TYPE_IND, &ip_type, sizeof ip_type);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Broadcast current ip type(ip_type=%d)!", ip_type);
}
