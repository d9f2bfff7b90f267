// What the system module offers the rest of the daemon: its act numbers, start-up, the boot-time
// step and the settings backup file others ask for.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_module.h"

// Acts of the module: the numbers the web tables' steps name.
enum kzr_sys_act : int32_t {
  SYS_ACT_GET_VERSION_INFO = 0,
  SYS_ACT_GET_DEVICE_INFO = 1,
  SYS_ACT_GET_SYSTEM_INFO = 2,
  SYS_ACT_SET_LANGUAGE = 3,
  SYS_ACT_BACKUP = 4,
  SYS_ACT_RESTORE = 5,
  SYS_ACT_FACTORY_RESET = 6,
  SYS_ACT_REBOOT = 7,
  SYS_ACT_POWEROFF = 8,
  SYS_ACT_GET_NEW_PAGE_FLAG = 9,
  SYS_ACT_SET_NEW_PAGE_FLAG = 10,
  SYS_ACT_SET_IMEI_CSPS = 11,
  SYS_ACT_COUNT
};

// Start-up.
// Before any module reads a setting: finishes a restore that a kill cut short after it recorded
// its intent, and removes what one cut short before that had prepared. 0, or -1 (logged) when the
// restore could not be finished (it is tried again at the next start).
[[nodiscard]] int kzr_sys_restore_recover();
// Before any module reads a setting: a factory reset the last run began (its marker there, no
// update's flag, and not recorded finished by a boot-time step) removes what that run could not.
// 0.
[[nodiscard]] int kzr_sys_reset_recover();
[[nodiscard]] int kzr_sys_early_init();
[[nodiscard]] int kzr_sys_init();
const kzr_oem_module* kzr_sys_module_record();

// Writes the force-mode marker that has the next start finish a factory reset (or, beside the
// update flag, restore the update backup): a finished step's record beside it is removed first, so
// the new work is not taken for done. 0, or -1 (logged) with the marker not written.
[[nodiscard]] int kzr_sys_force_mode_mark();

// The boot-time step: finishes a restore after an update or a factory reset that the previous
// run left in marker files, once (a marker that stays after its work is logged and removed again,
// its work not redone), and keeps the USB configuration in "/usb_conf/".
[[nodiscard]] int kzr_custom_info_implement();

// The backup the update takes before it installs, restored at the next start.
constexpr const char* KZR_SYS_UPDATE_BACKUP_FILE = "/cache/backup_conf/update_backup.bin";
// Beside the force-mode marker, says that an update, not a factory reset, set it.
constexpr const char* KZR_SYS_UPDATE_FLAG_FILE = "/cache/backup_conf/update_flag";

// Writes the backup file at the device path dest (mode 0640: it holds every setting in clear).
// 0 when the whole file was written and no working copy of the settings is left; otherwise dest
// stays as it was.
[[nodiscard]] int kzr_sys_backup_process(const char* dest);
