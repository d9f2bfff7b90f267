// The factory key test: while it is on, presses only mark which kinds of key were pressed.
#include "input_dev/kzr_key.h"

#include <atomic>

#include "kzr_common/kzr_oem_log.h"

namespace {

// Written by the diagnostic thread, read and updated by the key thread.
std::atomic<uint8_t> test_mode{0};
std::atomic<uint8_t> test_result{0};

}  // namespace

void kzr_diag_key_test_mode_set(uint8_t mode) { test_mode.store(mode); }

bool kzr_diag_key_test_mode_on() { return test_mode.load() == 1; }

uint8_t kzr_diag_key_mmi_res_get() { return test_result.load(); }

void kzr_diag_key_mmi_res_set(uint16_t code) {
  if (code == 0) {
    test_result.store(0);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "clear key test result");
    return;
  }
  switch (kzr_key_type_of_code(code)) {
    case E_KZR_KEY_TYPE_POWER:
      test_result.fetch_or(1);
      return;
    case E_KZR_KEY_TYPE_WPS:
    case E_KZR_KEY_TYPE_RESET:
    case E_KZR_KEY_TYPE_MENU:
      test_result.fetch_or(2);
      return;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid key type");
  }
}

void kzr_diag_test_proc(uint16_t code, int32_t value) {
  if (value == 1) kzr_diag_key_mmi_res_set(code);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "Key into diag test status!!! p_event->code = 0x%x p_event->value = 0x%x", code,
              value);
}
