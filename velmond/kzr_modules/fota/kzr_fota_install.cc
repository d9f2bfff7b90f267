// The downloaded package and its installation: whether "/cache/update.zip" is the offered version,
// the test-build rule, and the hand-over to recovery: settings backup, the update flag, the modem
// told when the edition asks for it, the reboot into recovery; a step that fails takes back the
// ones before it.
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_host.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/system/kzr_sys_api.h"
#include "kzr_qmi/kzr_qmi_kzrsys.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

constexpr const char* kUpdateFlag = "/cache/backup_conf/update_flag";
constexpr const char* kModemFlagEdition = "/usr/oem/FOTA_FLAG_ZRV";
constexpr const char* kManualInstall = "/kzr-resource/resource/manual_set_fota_update";
constexpr uint32_t kModemUpdateFlagType = 18;
constexpr uint32_t kRecoveryPauseMs = 5000;
constexpr uint32_t kRebootWaitLogMs = 60000;

// Takes back what an install wrote before a later step failed: a backup a later start would put
// back and a flag that would send the next reboot into recovery.
void undo_install() {
  if (kzr_system_remove_file(kUpdateFlag) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the update flag stays: the next reboot installs\n");
  if (kzr_system_remove_file(KZR_SYS_UPDATE_BACKUP_FILE) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the install's settings backup stays\n");
  kzr_host_sync();
}

}  // namespace

// A record or package that stays (logged inside) installs nothing: the record counts only while it
// matches the package, which the download then replaces.
void kzr_oem_clean_fota_success_dowloaded_info() {
  (void)kzr_system_remove_file(KZR_FOTA_PACKAGE_RECORD);
  (void)kzr_system_remove_file(KZR_FOTA_UPDATE_PACKAGE);
}

int kzr_oem_fota_check_have_dowloaded_or_not() {
  std::string word;
  if (!kzr_oem_fota_installable(&word)) return -1;
  std::string offered;
  {
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    offered.assign(g_fota_data.user_data.server_version,
                   strnlen(g_fota_data.user_data.server_version, KZR_FOTA_VERSION_SIZE));
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:remember version is: %s , at fota version is:%s\n",
              word.c_str(), offered.c_str());
  if (word == offered) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:version %s is already downloaded\n", word.c_str());
    return 0;
  }
  // A record that stays (logged inside) is replaced by the record of the download this asks for.
  (void)kzr_system_remove_file(KZR_FOTA_PACKAGE_RECORD);
  return -1;
}

int kzr_oem_fota_check_have_downloaded_versionis() {
  std::string word;
  if (!kzr_oem_fota_installable(&word)) return 0;  // no complete package: not installed
  std::string build = word.size() > 4 ? word.substr(4, 2) : "";
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:remember version is: %s\n", build.c_str());
  if (build == "98") {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "[FOTA]:version %s is a test build: downloaded only, never installed\n",
                word.c_str());
    return 0;
  }
  return -1;
}

uint32_t kzr_oem_fota_get_file_size(const char* path) {
  FILE* f = fopen(kzr_root_path(path).c_str(), "r");
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open :%s FAIL\n", path);
    return UINT32_MAX;
  }
  long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  fclose(f);
  // A size the 32-bit answer cannot hold is as unknown as a file that does not open.
  if (size < 0 || static_cast<unsigned long>(size) >= UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(size);
}

int kzr_send_fota_update_to_Q6_handle() {
  // Nothing at start-up registers the maker's-service client: registered here on first use.
  uint8_t none = 0;
  if (kzr_qmi_kzrsys_init() != 0 || kzr_qmi_kzrsys_set_data(kModemUpdateFlagType, &none, 0) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get modem backup data failed.\n");
    return -1;
  }
  return 0;
}

int kzr_oem_fota_update() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start update\n");
  if (kzr_oem_fota_check_have_downloaded_versionis() == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]War:update version number is 98 not update,exit\n");
    // Refused, not installed: the callers must not wait for a reboot.
    return 1;
  }
  // The update restores the settings from this backup: without it there is no install.
  if (kzr_sys_backup_process(KZR_SYS_UPDATE_BACKUP_FILE) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:settings backup failed, no update\n");
    return -1;
  }
  // Without the flag the recovery would not install: no reboot into it.
  if (kzr_system_write_file(kUpdateFlag, "") != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:update flag cannot be written\n");
    undo_install();
    return -1;
  }
  kzr_host_sync();
  // Nothing takes the modem's update flag back: it goes out last, right before the reboot.
  if (kzr_system_path_exists(kModemFlagEdition) && kzr_send_fota_update_to_Q6_handle() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "call kzr_send_fota_update_to_Q6_handle fail.\n");
    undo_install();
    return -1;
  }
  // The package goes in either way: a flag that stays is logged inside.
  (void)kzr_fota_drop_continue_flag();
  kzr_time_sleep_ms(kRecoveryPauseMs);
  if (kzr_oem_system_call("reboot-recovery") != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:reboot into recovery failed%s\n",
                kzr_system_path_exists(kModemFlagEdition)
                    ? "; the modem was told of an update that did not start"
                    : "");
    undo_install();
    return -1;
  }
  return 0;
}

int kzr_oem_fota_manu_update() {
  if (!kzr_system_path_exists(kManualInstall) || !kzr_oem_fota_package_ready()) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:%s,find manual update flag , devices update star...\n",
              __func__);
  int rc = kzr_oem_fota_update();
  if (rc != 0) return rc;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
              "[FOTA]:%s,set update done ,delay 10s reboot update, now rm -rf manual update flag\n",
              __func__);
  if (kzr_system_remove_file(kManualInstall) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the manual install flag stays: installed again\n");
  for (;;) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Waiting for reboot...\n");
    kzr_time_sleep_ms(kRebootWaitLogMs);
  }
}
