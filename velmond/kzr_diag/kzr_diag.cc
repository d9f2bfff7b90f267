#include "kzr_diag/kzr_diag.h"

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/usim/kzr_usim_api.h"

namespace {

// Slots by module id; filled once, never emptied. Registration runs before the service's thread
// serves, and both on one thread afterwards, so no lock.
kzr_diag_module_tbl* kzr_diag_module_table[KZR_DIAG_MODULE_MAX + 1];

void usim_diag(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  // It writes its own answer; it refuses only missing buffers, which the service always passes.
  (void)kzr_usim_diag_process(req, resp, resp_len);
}
kzr_diag_module_tbl usim_diag_tbl;

// The registrations in the order they run; the later diagnostic modules add their rows.
// clang-format off: one registration a line
int (*const kRegistrations[])() = {
    kzr_oem_diag_version_init, kzr_oem_diag_wifi_init,    kzr_oem_diag_sd_init,
    kzr_oem_diag_usb_init,     kzr_oem_diag_led_init,     kzr_oem_diag_key_init,
    kzr_oem_diag_usim_init,    kzr_oem_diag_misc_init,    kzr_oem_diag_fastboot_init,
    kzr_oem_diag_chg_init,     kzr_oem_diag_network_init, kzr_oem_diag_backup_restore_init,
};
// clang-format on

}  // namespace

void kzr_diag_module_tbl_reg(kzr_diag_module_tbl* tbl_ptr) {
  if (!tbl_ptr) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_diag_module_tbl_reg::tbl_ptr invalid\n");
    return;
  }
  if (tbl_ptr->module_id > KZR_DIAG_MODULE_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_diag_module_tbl_reg::tbl_ptr->module_id invalid\n");
    return;
  }
  if (kzr_diag_module_table[tbl_ptr->module_id]) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_diag_module_tbl_reg::kzr_diag_module_table invalid\n");
    return;
  }
  kzr_diag_module_table[tbl_ptr->module_id] = tbl_ptr;
}

int kzr_diag_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  uint8_t module_id = req[0];
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_diag_process start, module_id=%d\n", module_id);
  if (module_id > KZR_DIAG_MODULE_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_diag_process::module_id invalid\n");
    return 1;
  }
  const kzr_diag_module_tbl* row = kzr_diag_module_table[module_id];
  if (!row || !row->func_ptr) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_diag_process::proc_ptr or func_ptr invalid\n");
    return 1;
  }
  row->func_ptr(req, resp, resp_len);
  return 0;
}

void kzr_diag_init() {
  for (auto reg : kRegistrations) reg();
}

int kzr_oem_diag_usim_init() {
  usim_diag_tbl.module_id = KZR_DIAG_MODULE_USIM;
  usim_diag_tbl.func_ptr = usim_diag;
  kzr_diag_module_tbl_reg(&usim_diag_tbl);
  return 0;
}
