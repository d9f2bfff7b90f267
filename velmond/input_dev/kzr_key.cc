// The key module's record: settings, the input-record row, the event ring and its publication.
#include "input_dev/kzr_key.h"

#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"

namespace {

KZR_IND_LIST(key_publishers, MODULE_KEY, KZR_IND_COUNT_KEY);

kzr_key_setting key_setting = {116, 529, 0, 0, 3000000, 100000, 2000000, 100000, 0};

const kzr_settings_column kColumns[] = {
    KZR_SETTING(KEY_CFG_POWER_CODE, "Power_key_code", KZR_DB_TYPE_INT16, kzr_key_setting,
                Power_key_code),
    KZR_SETTING(KEY_CFG_WPS_CODE, "WPS_key_code", KZR_DB_TYPE_INT16, kzr_key_setting, WPS_key_code),
    KZR_SETTING(KEY_CFG_RESET_CODE, "Reset_key_code", KZR_DB_TYPE_INT16, kzr_key_setting,
                Reset_key_code),
    KZR_SETTING(KEY_CFG_MENU_CODE, "Menu_key_code", KZR_DB_TYPE_INT16, kzr_key_setting,
                Menu_key_code),
    KZR_SETTING(KEY_CFG_PRESS_LONG, "PressLongUsec", KZR_DB_TYPE_INT32, kzr_key_setting,
                PressLongUsec),
    KZR_SETTING(KEY_CFG_PRESS_SHORT, "PressShortUsec", KZR_DB_TYPE_INT32, kzr_key_setting,
                PressShortUsec),
    KZR_SETTING(KEY_CFG_PRESS_COM_LONG, "PressComLongUsec", KZR_DB_TYPE_INT32, kzr_key_setting,
                PressComLongUsec),
    KZR_SETTING(KEY_CFG_PRESS_COM_SHORT, "PressComShortUsec", KZR_DB_TYPE_INT32, kzr_key_setting,
                PressComShortUsec),
    KZR_SETTING(KEY_CFG_PRESS_TIMER, "KzrPresstimer", KZR_DB_TYPE_INT32, kzr_key_setting,
                KzrPresstimer),
};

// Published events are written to a ring of six; the hub copies the slot for each subscriber.
constexpr int kRingSlots = 6;
kzr_key_event ring[kRingSlots];
uint8_t ring_next;

// Hands the record to press detection; the item (and its payload) is freed by the kit.
[[nodiscard]] int input_key_ind_handler(ind_data* ind, kzr_key_setting*) {
  if (!ind->data || ind->len != KZR_INPUT_EVENT_SIZE) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid input event pointer");
    return -1;
  }
  kzr_input_event ev = kzr_input_event_decode(static_cast<const uint8_t*>(ind->data));
  kzr_key_process_event(&ev);
  return 0;
}

// Both rows are sent to the module alone, not published.
constexpr kzr_module_ind kInds[] = {
    KZR_IND_DIRECT(MODULE_INPUT_LISTEN, KZR_INPUT_EVENT_IND, input_key_ind_handler),
    KZR_IND_DIRECT(MODULE_KEY, KZR_KEY_TIMEOUT_IND, kzr_oem_key_time_out_ind_handler),
};

// On the module's thread before the first record: every record is judged by the stored settings.
[[nodiscard]] int key_before_loop(kzr_oem_module*) {
  // Without its record the module judges keys by the defaults it starts with.
  if (kzr_settings_load(&kzr_key_setting_table, &key_setting, -1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "key settings not read, the defaults apply\n");
  return 0;
}

kzr_oem_module key_module = {
    .name = "MODULE_KEY",
    .module_id = MODULE_KEY,
    .publishers = &key_publishers,
    .inds = kInds,
    .ctx = &key_setting,
    .before_loop = key_before_loop,
};

}  // namespace

const kzr_settings_table kzr_key_setting_table = {"Key", kColumns};

int kzr_oem_key_early_init() { return kzr_oem_module_early_init(&key_module); }

int kzr_oem_key_init() {
  kzr_key_press_reset();
  return kzr_oem_module_init(&key_module);
}

const kzr_oem_module* kzr_key_module_record() { return &key_module; }

kzr_key_setting* kzr_key_setting_get() { return &key_setting; }

int32_t kzr_key_type_of_code(uint16_t code) {
  const struct {
    uint16_t code;
    int32_t type;
  } kCodes[] = {
      {key_setting.Power_key_code, E_KZR_KEY_TYPE_POWER},
      {key_setting.WPS_key_code, E_KZR_KEY_TYPE_WPS},
      {key_setting.Reset_key_code, E_KZR_KEY_TYPE_RESET},
      {key_setting.Menu_key_code, E_KZR_KEY_TYPE_MENU},
  };
  for (const auto& c : kCodes) {
    if (code != 0 && c.code == code) return c.type;
  }
  return E_KZR_KEY_TYPE_NONE;
}

uint8_t kzr_key_ring_next_slot() { return ring_next; }

void kzr_oem_key_ind_notify(int32_t key_type, int32_t press_type) {
  kzr_key_event* slot = &ring[ring_next];
  ring_next = static_cast<uint8_t>((ring_next + 1) % kRingSlots);
  *slot = {key_type, press_type};
  const ind_data ind = {MODULE_KEY, KZR_KEY_EVENT_IND, slot, sizeof *slot};
  kzr_oem_ind(&ind);
}
