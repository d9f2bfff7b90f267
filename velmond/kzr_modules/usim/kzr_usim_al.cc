// SIM adapter start-up, card events and PIN requests.
#include "kzr_modules/usim/kzr_usim_al.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_qmi/kzr_qmi_uim.h"
#include "utils/list.h"

namespace {

// Connects the modem's SIM card service with the SIM module in both directions. Start-up loads the
// ICCID language and country texts from the database, hooks the indication callback and then asks
// for card status events. Each status indication is decoded once into a card record, which is
// handed to the callbacks kept in one shared list; callers register after start-up, because
// start-up initialises that list. PIN requests take the other way, go to the modem for PIN1 and do
// not touch the list.
constexpr const char* kNullParam = "Error, param pointer is NULL.";

// One registration, allocated by kzr_usim_al_event_register and owned by event_list until
// unregistration or kzr_usim_al_exit frees it.
struct kzr_usim_al_event_node {
  kzr_list_link link;
  kzr_usim_al_event_cb cb;
  uintptr_t user_data;
};

kzr_list event_list;

struct event_target {
  kzr_usim_al_event_cb cb;
  uintptr_t user_data;
};

// Copies every callback under the list's lock, so that the calls run on copies that a concurrent
// unregistration cannot free.
[[nodiscard]] int collect_targets(void* item, void* value) {
  auto* node = static_cast<kzr_usim_al_event_node*>(item);
  if (node->cb)
    static_cast<std::vector<event_target>*>(value)->push_back({node->cb, node->user_data});
  // Zero keeps the search going, so the walk reaches every node instead of ending at the first
  // one.
  return 0;
}

// Compares the callback alone: user_data plays no part in finding a registration.
[[nodiscard]] int match_cb(void* item, void* value) {
  return reinterpret_cast<void*>(static_cast<kzr_usim_al_event_node*>(item)->cb) == value;
}

uint32_t text_len(const char* text) { return static_cast<uint32_t>(strlen(text)); }

}  // namespace

int kzr_usim_al_init() {
  kzr_usim_al_iccid_lists_t& l = kzr_usim_al_iccid_lists;
  // Lists not provisioned are empty: no card's ICCID then picks a country.
  if (kzr_db_get_value("sim_userdata", "iccid_language", l.language_text, KZR_DB_TYPE_STRING,
                       sizeof l.language_text) != 0)
    l.language_text[0] = '\0';
  if (kzr_db_get_value("sim_userdata", "iccid_countries", l.country_text, KZR_DB_TYPE_STRING,
                       sizeof l.country_text) != 0)
    l.country_text[0] = '\0';
  if (kzr_qmi_uim_msg_register(kzr_usim_al_msg_cb) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register qmi uim msg.");
    return -1;
  }
  // Must come before the event request below, since a status indication makes kzr_usim_al_msg_cb
  // walk this list.
  list_init(&event_list);
  // Without card status events a card put in or taken out would go unseen.
  if (kzr_qmi_uim_event_register(QMI_UIM_EVENT_CARD_STATUS_BIT_V01) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register card status events.");
    return -1;
  }
  return 0;
}

int kzr_usim_al_exit() {
  // The modem side is shut down before the nodes are freed, and they are freed even when that
  // shutdown reports an error, which is still returned.
  int rc = kzr_qmi_uim_exit();
  while (void* node = list_pop_front(&event_list)) free(node);
  return rc;
}

int kzr_usim_al_event_register(kzr_usim_al_event_cb cb, uintptr_t user_data) {
  if (!cb) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, callback pointer is NULL.");
    return -1;
  }
  auto* node = static_cast<kzr_usim_al_event_node*>(calloc(1, sizeof(kzr_usim_al_event_node)));
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, malloc new event node.");
    return -1;
  }
  node->cb = cb;
  node->user_data = user_data;
  // Nothing looks for an earlier registration: a callback added twice is called twice per event
  // and needs two unregister calls.
  list_push_back(&event_list, node);
  return 0;
}

int kzr_usim_al_event_unregister(kzr_usim_al_event_cb cb) {
  if (!cb) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, callback pointer is NULL.");
    return -1;
  }
  void* node = list_linear_search(&event_list, match_cb, reinterpret_cast<void*>(cb));
  if (node) {
    list_pop_item(&event_list, node);
    free(node);
  }
  // A callback that was not registered is no error; the list is then left as it was.
  return 0;
}

void kzr_usim_al_msg_cb(int32_t msg_id, void* ind, int32_t len) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, uim qmi indication msg_id:%d.\n", msg_id);
  if (msg_id != QMI_UIM_STATUS_CHANGE_IND_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, unknown the indication msg_id: %d.\n", msg_id);
    return;
  }
  // A shorter message would be read past its end by the cast below.
  if (!ind || len < static_cast<int32_t>(sizeof(uim_status_change_ind_msg_v01))) return;
  const auto* msg = static_cast<const uim_status_change_ind_msg_v01*>(ind);
  // Zeroed because the decoder fills only the type and the state; card_slot stays 0 from here.
  card_info info = {};
  // A status that cannot be decoded reaches no callback, so listeners keep the last state they
  // were given.
  if (kzr_usim_al_decode_card_info(&msg->card_status, &info) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, decode card status change ind message.");
    return;
  }
  std::vector<event_target> targets;
  list_linear_search(&event_list, collect_targets, &targets);
  for (const event_target& t : targets) {
    card_info copy = info;  // each callback gets the record whole, valid during its call
    t.cb(KZR_USIM_AL_EVENT_CARD_STATUS, &copy, sizeof copy, t.user_data);
  }
}

int kzr_usim_al_set_pin_protection(int32_t action, const char* pin, pinlock_info* out) {
  if (!pin || !out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  // Only 1 turns the PIN request on; every other value turns it off.
  bool on = action == 1;
  uint16_t retries = 0;
  if (kzr_qmi_uim_set_pin_protection(
          QMI_UIM_PIN_ID_PIN_1_V01,
          on ? QMI_UIM_PIN_OPERATION_ENABLE_V01 : QMI_UIM_PIN_OPERATION_DISABLE_V01, pin,
          text_len(pin), &retries) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set pin protection failed.");
    return -1;
  }
  // The state is derived from the request that succeeded, not read back from the card.
  out->pinlock_state = on ? UIM_PIN_STATE_ENABLED_VERIFIED_V01 : UIM_PIN_STATE_DISABLED_V01;
  // Both counters come packed in one number, PIN tries in the low byte and PUK tries in the high
  // one: 0x0A03 gives 3 and 10.
  out->pinunlock_remain_times = retries & 0xFF;
  out->pukunlock_remain_times = retries >> 8;
  return 0;
}

// The result says only whether the PIN was accepted; the tries left have to be asked for with
// kzr_usim_al_get_pinlock_info.
int kzr_usim_al_verify_pin(const char* pin) {
  if (!pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  if (kzr_qmi_uim_verify_pin(QMI_UIM_PIN_ID_PIN_1_V01, pin, text_len(pin)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, verify pin failed.");
    return -1;
  }
  return 0;
}

// The new PIN comes first. Both are plain text pointers, so swapped arguments would compile
// unnoticed.
int kzr_usim_al_change_pin(const char* new_pin, const char* old_pin) {
  if (!new_pin || !old_pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  if (kzr_qmi_uim_change_pin(QMI_UIM_PIN_ID_PIN_1_V01, new_pin, text_len(new_pin), old_pin,
                             text_len(old_pin)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, change pin failed.");
    return -1;
  }
  return 0;
}

int kzr_usim_al_unblock_pin(const char* new_pin, const char* puk, pinlock_info* out) {
  if (!new_pin || !puk || !out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  uint16_t retries = 0;
  if (kzr_qmi_uim_unblock_pin(QMI_UIM_PIN_ID_PIN_1_V01, new_pin, text_len(new_pin), puk,
                              text_len(puk), &retries) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unblock pin failed.");
    return -1;
  }
  // Only the two counters are written, unpacked as in kzr_usim_al_set_pin_protection;
  // pinlock_state keeps the caller's value.
  out->pinunlock_remain_times = retries & 0xFF;
  out->pukunlock_remain_times = retries >> 8;
  return 0;
}
