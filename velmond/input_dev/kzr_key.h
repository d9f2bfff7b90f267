// The key module (module 17): key events published as {17, 0}.
#pragma once

#include <cstdint>

enum kzr_key_type : int32_t {
  E_KZR_KEY_TYPE_NONE = 0,
  E_KZR_KEY_TYPE_POWER = 1,
  E_KZR_KEY_TYPE_WPS = 2,
  E_KZR_KEY_TYPE_RESET = 3,
  E_KZR_KEY_TYPE_MENU = 4,
  E_KZR_KEY_TYPE_COMPOSITE = 5,  // power and WPS together
};

enum kzr_key_press_type : int32_t {
  E_KZR_KEY_PRESS_SHORT = 0,
  E_KZR_KEY_PRESS_LONG = 1,
  E_KZR_KEY_PRESS_DOWN = 2,
  E_KZR_KEY_PRESS_FIRST_STAGE = 3,
  E_KZR_KEY_PRESS_LONG_RELEASE = 4,  // released between the two stages of a staged press
  E_KZR_KEY_PRESS_SECOND_STAGE = 5,
};

enum kzr_key_ind : int32_t { KZR_KEY_EVENT_IND = 0 };

// Payload of {MODULE_KEY, KZR_KEY_EVENT_IND}.
struct kzr_key_event {
  int32_t key_type;
  int32_t press_type;
};
static_assert(sizeof(kzr_key_event) == 8);
