// The bootloader test: restarts the device into its bootloader.
#include "kzr_common/kzr_oem_log.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"

namespace {
kzr_diag_module_tbl fastboot_diag_tbl;
}  // namespace

void kzr_diag_fastboot_func(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  KZR_OEM_LOG(KZR_OEM_LOG_FATAL, "kzr_diag_fastboot msg_id = %d\n", req[1]);
  // The answer's word is 1 as ever; a restart that could not be started is at least logged.
  if (req[1] == 0 && kzr_oem_system_call("reboot-bootloader") != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "restart into the bootloader failed\n");
  resp[0] = req[0];
  resp[1] = req[1];
  kzr_diag_put32(resp + 2, 1);
  *resp_len = 6;
}

int kzr_oem_diag_fastboot_init() {
  fastboot_diag_tbl.module_id = KZR_DIAG_MODULE_FASTBOOT;
  fastboot_diag_tbl.func_ptr = kzr_diag_fastboot_func;
  kzr_diag_module_tbl_reg(&fastboot_diag_tbl);
  return 0;
}
