// The SIM-state life cycle of the store: a ready card sets the routes and loads the store two
// seconds later; a card gone or illegal cancels a pending load and drops the lists and the
// counts.
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_timer.h"

namespace {

constexpr int32_t kCardAbsent = 0, kCardIllegal = 6, kCardReady = 7;

// Runs on the timer library's thread: the work moves onto the SMS thread.
[[nodiscard]] int sms_set_routes_timer_cb(void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "g_sms_data.cfg_data.storage_type = %d",
              g_sms_data.cfg_data.storage_type);
  const ind_data ind = {MODULE_SMS, KZR_SMS_SET_ROUTES_IND, nullptr, 0};
  kzr_oem_ind(&ind);
  return 0;
}

kzr_timer_t g_set_routes_timer = {2, 0, 0, 0, sms_set_routes_timer_cb, nullptr};

}  // namespace

int kzr_oem_sms_usim_ind_handler(ind_data* ind, kzr_sms_module_data*) {
  if (!ind || !ind->data || ind->len < sizeof(int32_t)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invalid param, pointer is NULL.");
    return -1;
  }
  if (ind->module_id != MODULE_USIM) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Invaild moudle id(%d) of indication.", ind->module_id);
    return -1;
  }
  int32_t state = 0;
  std::memcpy(&state, ind->data, sizeof state);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, usim card state: %d.", state);
  if (state == kCardAbsent || state == kCardIllegal) {
    g_sms_data.user_data.usim_ready = 0;
    // A load still to come would read a store no card backs.
    kzr_timer_stop(&g_set_routes_timer);
    kzr_free_contact_list(2);
    kzr_sms_set_list_inited(0);
    // The next card has slots of its own.
    sms_clear_capacity();
    kzr_sms_info_ind_data info = kzr_sms_get_info_ind_data();
    info.sms_mem_full = 0;
    info.unread_count = 0;
    kzr_sms_set_info_and_publish(info);
    return 0;
  }
  if (state == kCardReady) {
    if (!g_sms_data.user_data.usim_ready) sms_clear_capacity();
    g_sms_data.user_data.usim_ready = 1;
    qmi_reset_smsc_cache();
    int rc = kzr_timer_start(&g_set_routes_timer);
    if (rc != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start sms_set_routs_timer timer(%dS, %dnS), rc=%d",
                  2, 0, rc);
    }
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, Unneeded handle card state: %d.", state);
  return 0;
}

int kzr_oem_sms_set_routes_ind_handler(ind_data*, kzr_sms_module_data*) {
  // Queued before the card went: the next ready card loads its own store.
  if (!g_sms_data.user_data.usim_ready) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "no card ready: routes and store left for the next card");
    return 0;
  }
  // Each is logged where it fails; the store is loaded even where the routes were refused, as
  // the messages already held are there to show.
  int rc = qmi_set_routes(g_sms_data.cfg_data.storage_type) == 0 ? 0 : -1;
  if (sms_list_init() != 0) rc = -1;
  return rc;
}

int kzr_oem_sms_del_msg_ind_handler(ind_data* ind, kzr_sms_module_data*) {
  if (!ind || !ind->data || ind->len < sizeof(uint32_t)) return -1;
  uint32_t msg_id = 0;
  std::memcpy(&msg_id, ind->data, sizeof msg_id);
  return sms_delete_contact_msg(msg_id) == 0 ? 0 : -1;
}
