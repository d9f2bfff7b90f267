// The key test: a factory tool watches key presses, and can power the device off.
#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_util.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_timer.h"

namespace {

constexpr uint32_t kPowerOffDelaySec = 3;

kzr_diag_module_tbl key_diag_tbl;
// Set by message 1 and cleared by message 0; while it is clear, message 2 reports no keys and
// result 1.
bool key_test_started = false;
// Kept at file scope because the power-off happens 3 seconds after the handler that fills this in
// has returned.
kzr_timer_t power_off_timer;

// Through the platform seam, after syncing the file systems.
[[nodiscard]] int power_off_now(void*) { return kzr_power_off(); }

}  // namespace

void kzr_diag_key_func(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  uint8_t msg_id = req[1];
  KZR_OEM_LOG(KZR_OEM_LOG_FATAL, "key_req->msg_id = %d\n", msg_id);
  // Stays 1 for an unknown message, which is still answered in full.
  uint32_t cmd_ret = 1;
  switch (msg_id) {
    case 0:
      key_test_started = false;
      kzr_diag_key_test_mode_set(0);
      return;  // no answer
    case 1:
      key_test_started = true;
      kzr_diag_key_test_mode_set(1);
      // Each start sets the key bits back to 0, so presses gathered in an earlier run do not show
      // up in this one.
      kzr_diag_key_mmi_res_set(0);
      cmd_ret = 0;
      break;
    case 2: {
      uint8_t bits = kzr_diag_key_mmi_res_get();
      // Byte 2 holds the key bits and is filled in only for this message. It moves the result word
      // to bytes 3 to 6 and makes the answer 7 bytes long.
      resp[2] = key_test_started ? bits : 0;
      cmd_ret = key_test_started ? 0 : 1;
      break;
    }
    case 3: {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "device need shutdown!\n");
      power_off_timer = {kPowerOffDelaySec, 0, 0, 0, power_off_now, nullptr};
      int rc = kzr_timer_start(&power_off_timer);
      if (rc != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start power off timer(%dS, %dnS), rc=%d\n",
                    kPowerOffDelaySec, 0, rc);
      cmd_ret = 0;
      break;
    }
    default:
      break;
  }
  resp[0] = req[0];
  resp[1] = msg_id;
  kzr_diag_put32(resp + 3, cmd_ret);
  *resp_len = 7;
}

int kzr_oem_diag_key_init() {
  key_diag_tbl.module_id = KZR_DIAG_MODULE_KEY;
  key_diag_tbl.func_ptr = kzr_diag_key_func;
  kzr_diag_module_tbl_reg(&key_diag_tbl);
  return 0;
}
