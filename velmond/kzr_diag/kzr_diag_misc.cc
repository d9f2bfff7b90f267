// The sensor test: reads the proximity sensor's state files and switches the sensor chip.
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_modules/misc/kzr_misc_api.h"
#include "kzr_root.h"

namespace {

constexpr uint8_t kAnswerLen = 42;
constexpr uint32_t kTextLen = 32;

kzr_diag_module_tbl misc_diag_tbl;

// The state text (at most 31 characters, terminated) into the answer. 0 or -1.
[[nodiscard]] int read_state(const char* path, uint8_t* resp) {
  char text[kTextLen] = {};
  if (kzr_system_read(path, text, sizeof text) != 0) return -1;
  kzr_diag_put32(resp + 6, kTextLen);
  memcpy(resp + 10, text, kTextLen);
  return 0;
}

}  // namespace

void kzr_diag_misc_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  uint8_t msg_id = req[1];
  uint16_t param = kzr_diag_get16(req + 2);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "misc_req->hdr.msg_id = 0x%x,misc_req->misc_param = 0x%x\n", msg_id,
              param);
  uint32_t result = 1;
  switch (msg_id) {
    case 0:
    case 2: {
      const char* path = msg_id == 0 ? KZR_MISC_CHIP_STATE_FILE : KZR_MISC_SENSOR_STATE_FILE;
      if (read_state(path, resp) == 0) {
        result = 0;
      } else {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                    msg_id == 0 ? "Error, Failed to read sensor chip state from %s.\n"
                                : "Error, Failed to read sensor state from %s.\n",
                    path);
      }
      break;
    }
    case 1: {
      // Switching the chip off also takes the modem out of any back-off the sensor asked for.
      if (param == 0 && kzr_misc_al_set_rf_state(0) != 0) {
        result = 1;
        break;
      }
      result =
          kzr_system_write_file(KZR_MISC_CHIP_STATE_FILE, param != 0 ? "1\n" : "0\n") == 0 ? 0 : 1;
      break;
    }
    default:
      break;
  }
  resp[0] = req[0];
  resp[1] = msg_id;
  kzr_diag_put32(resp + 2, result);
  *resp_len = kAnswerLen;
}

int kzr_oem_diag_misc_init() {
  misc_diag_tbl.module_id = KZR_DIAG_MODULE_MISC;
  misc_diag_tbl.func_ptr = kzr_diag_misc_process;
  kzr_diag_module_tbl_reg(&misc_diag_tbl);
  return 0;
}
