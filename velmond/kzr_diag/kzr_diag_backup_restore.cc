// The backup test: a settings backup and the markers that make the next start restore it.
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_host.h"
#include "kzr_modules/system/kzr_sys_api.h"
#include "kzr_root.h"

namespace {

kzr_diag_module_tbl backup_diag_tbl;

// Leaves a marker for the next start and makes sure it reaches the disk. 0, or 1 when it could not
// be written.
uint32_t mark(const char* path) {
  if (!kzr_system_path_exists(path) && kzr_system_write_file(path, "") != 0) return 1;
  kzr_host_sync();
  return 0;
}

}  // namespace

void qmi_restore_backup_handle(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "qmi_restore_backup_handle: backup_resore_req->msg_id = %d\n",
              req[1]);
  uint32_t result = 0;
  switch (req[1]) {
    case 0:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                  "Info, backup kzr-resource of clear function, but not support feature .\n");
      break;
    case 1:
      result = kzr_sys_force_mode_mark() == 0 ? 0 : 1;
      kzr_host_sync();
      break;
    case 2:
      // Without the settings backup the update must not be marked to run.
      result = kzr_sys_backup_process("/cache/backup_conf/update_backup.bin") == 0
                   ? mark("/cache/backup_conf/update_flag")
                   : 1;
      break;
    case 3:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                  "Info, backup kzr-resource of recovery function, but not support feature .\n");
      break;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get_ver_req->hdr.msg_id not deal\n");
      result = 1;
      break;
  }
  *resp_len = 6;
  if (!resp) return;
  resp[0] = req[0];
  resp[1] = req[1];
  kzr_diag_put32(resp + 2, result);
}

int kzr_oem_diag_backup_restore_init() {
  backup_diag_tbl.module_id = KZR_DIAG_MODULE_BACKUP_RESTORE;
  backup_diag_tbl.func_ptr = qmi_restore_backup_handle;
  kzr_diag_module_tbl_reg(&backup_diag_tbl);
  return 0;
}
