// The boot-time step: what a factory reset or a firmware update left for the next start.
#include <sys/stat.h>

#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_host.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"
#include "kzr_root.h"

namespace {

constexpr const char* kBackupConfDir = "/cache/backup_conf/";
constexpr const char* kUsbConfig = "/kzr-resource/resource/usb_config.ini";
constexpr const char* kUsbConfDir = "/usb_conf/";
constexpr const char* kUsbConfFile = "/usb_conf/usb_config.ini";

std::string path_word(const char* device_path) {
  return kzr_shell_quote(kzr_root_path(device_path));
}

// True once nothing is left at the path: rm's answer alone does not say so.
[[nodiscard]] bool rm_gone(const char* device_path) {
  return kzr_oem_system_call(("rm " + path_word(device_path)).c_str()) == 0 &&
         !kzr_system_path_exists(device_path);
}

void remove_with_rm(const char* device_path) {
  if (!rm_gone(device_path))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, %s cannot be removed.", device_path);
}

void make_dir(const char* device_path) {
  struct stat st;
  std::string host = kzr_root_path(device_path);
  if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  if (mkdir(host.c_str(), 0777) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, create %s failed.", device_path);
}

// The force-mode marker is what has a start do the work; the update's flag goes with it but does
// nothing alone. True once the marker is gone.
[[nodiscard]] bool marker_gone() {
  if (kzr_system_path_exists(KZR_SYS_UPDATE_FLAG_FILE)) remove_with_rm(KZR_SYS_UPDATE_FLAG_FILE);
  return rm_gone(KZR_SYS_FORCE_MODE_FILE);
}

// The step's work is recorded before the marker goes, so a marker that stays cannot have it done
// again at the next start (a second wipe of the settings the user made since, a second restore
// and reboot); the record goes with the marker.
void consume_marker() {
  const bool recorded = kzr_system_write_file(KZR_SYS_BOOT_DONE_FILE, "") == 0;
  if (recorded) kzr_host_sync();
  if (!marker_gone()) {
    KZR_OEM_LOG(
        KZR_OEM_LOG_ERROR, "Error, %s cannot be removed%s.", KZR_SYS_FORCE_MODE_FILE,
        recorded ? "; the next start leaves the settings alone" : ", nor the step recorded");
    return;
  }
  if (recorded) (void)kzr_system_remove_file(KZR_SYS_BOOT_DONE_FILE);  // logged inside
}

// A marker an earlier start could not remove after it finished the work: nothing is done again.
void drop_stuck_marker() {
  if (!kzr_system_path_exists(KZR_SYS_FORCE_MODE_FILE) || rm_gone(KZR_SYS_FORCE_MODE_FILE)) {
    (void)kzr_system_remove_file(KZR_SYS_BOOT_DONE_FILE);  // logged inside
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
              "Error, %s stays from a step an earlier start finished: the settings are left alone.",
              KZR_SYS_FORCE_MODE_FILE);
}

// After a firmware update: the settings saved before it come back, then the device restarts.
void after_update() {
  // Not restored, the device starts on the settings it has: the update flag still goes, so the
  // restart does not try again forever.
  if (kzr_sys_restore_process(KZR_SYS_UPDATE_BACKUP_FILE) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the settings from before the update are lost.");
  kzr_sys_config_data cfg = {};
  if (kzr_settings_load(&kzr_sys_config_table, &cfg, SYS_CFG_FOTA_EFS_DT) == 0 &&
      cfg.FotaEfsDt == 1 && kzr_sys_al_set_dt_efs(1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set the modem's data after the update failed.");
  consume_marker();
  // The restored settings stay sealed until a restart: one that cannot be made now is made by the
  // module once it runs.
  if (kzr_oem_system_run("reboot") != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, reboot failed: the system module reboots at its start.");
    kzr_sys_reboot_at_start();
  }
}

// After a factory reset: first-boot Wi-Fi defaults, fresh modem factory data, USB function 5 off.
void after_reset() {
  if (kzr_wifi_config_custominfo_implement() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the Wi-Fi defaults cannot be stored.");
  make_dir(kBackupConfDir);
  if (kzr_system_path_exists(KZR_SYS_FACTORY_DATA_FILE)) remove_with_rm(KZR_SYS_FACTORY_DATA_FILE);
  if (kzr_sys_backup_q6_factory_data() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "backup q6 factory setting failed");
  if (kzr_system_path_exists(kUsbConfig) &&
      kzr_oem_system_call(("sed -i s/func5=.*/func5=0/g " + path_word(kUsbConfig)).c_str()) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, USB function 5 cannot be switched off.");
  consume_marker();
}

}  // namespace

int kzr_sys_force_mode_mark() {
  if (kzr_system_remove_file(KZR_SYS_BOOT_DONE_FILE) != 0) return -1;  // logged inside
  return kzr_system_write_file(KZR_SYS_FORCE_MODE_FILE, "");
}

bool kzr_sys_reset_pending() {
  return kzr_system_path_exists(KZR_SYS_FORCE_MODE_FILE) &&
         !kzr_system_path_exists(KZR_SYS_UPDATE_FLAG_FILE) &&
         !kzr_system_path_exists(KZR_SYS_BOOT_DONE_FILE);
}

int kzr_custom_info_implement() {
  if (kzr_system_path_exists(KZR_SYS_BOOT_DONE_FILE))
    drop_stuck_marker();
  else if (kzr_sys_reset_pending())
    after_reset();
  else if (kzr_system_path_exists(KZR_SYS_FORCE_MODE_FILE))
    after_update();
  make_dir(kUsbConfDir);
  if (kzr_system_path_exists(kUsbConfFile)) return 0;
  return kzr_oem_system_call(
      ("mv " + path_word(kUsbConfig) + " " + path_word(kUsbConfDir)).c_str());
}
