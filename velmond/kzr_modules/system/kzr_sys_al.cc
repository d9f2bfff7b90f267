/*
 * Carries the modem's operating mode to and from the device-management client and holds both
 * directions to the range 0 to 8. The calls for modem data and for the two modem settings reach no
 * client: they log and return -1. Nothing is kept between calls, so they need no order.
 */
#include "kzr_modules/system/kzr_sys_al.h"

#include "kzr_common/kzr_oem_log.h"
#include "kzr_qmi/kzr_qmi_dms.h"

namespace {

// The modem-data calls differ only in what they report.
[[nodiscard]] int no_modem_data(const kzr_sys_modem_backup_data* record, const char* failure) {
  // Both branches return -1; a null record changes only which message is logged.
  if (!record) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", failure);
  return -1;
}

}  // namespace

int kzr_sys_al_get_modem_mode(int* mode) {
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "get modem mode: enter");
  uint8_t value = 0;
  if (kzr_qmi_dms_get_operating_mode(&value) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, dms get modem mode.");
    return -1;
  }
  // The value is unsigned, so this one bound covers the range, and *mode is written only after it
  // passes.
  if (value > KZR_SYS_MODEM_MODE_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown modem mode(mode:%d).", value);
    return -1;
  }
  *mode = value;
  return 0;
}

int kzr_sys_al_set_modem_mode(unsigned mode) {
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "set modem mode %u: enter", mode);
  if (mode > KZR_SYS_MODEM_MODE_MAX) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown modem mode(mode:%d).", static_cast<int>(mode));
    return -1;
  }
  if (kzr_qmi_dms_set_operating_mode(static_cast<int32_t>(mode)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, dms set modem mode.");
    return -1;
  }
  return 0;
}

// Backup and restore ask this first; answering true while the calls below still return -1 would
// make them fail.
bool kzr_sys_al_has_modem_data() { return false; }

int kzr_sys_al_get_modem_backup_data(kzr_sys_modem_backup_data* record) {
  return no_modem_data(record, "Error, get modem backup data failed.");
}

int kzr_sys_al_set_modem_restore_data(kzr_sys_modem_backup_data* record) {
  return no_modem_data(record, "Error, set modem restore data failed.");
}

int kzr_sys_al_set_modem_reset_data(kzr_sys_modem_backup_data* record) {
  return no_modem_data(record, "Error, set modem reset data failed.");
}

int kzr_sys_al_set_modem_imeisv_svn_value(char* svn, int delta) {
  // The cast turns a negative delta into a huge number, so one comparison refuses both ends.
  if (static_cast<unsigned>(delta) > 99 || !svn) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid svn delta value %d", delta);
    return -1;
  }
  // Tens go to the first character, units to the second: "12" with delta 25 becomes "37". The
  // caller's text stays changed despite the -1.
  svn[0] = static_cast<char>(svn[0] + delta / 10);
  svn[1] = static_cast<char>(svn[1] + delta % 10);
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "set ue imeisv svn = %.2s to modem: enter", svn);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "set_modem_imeisv_svn_value(): set ue imeisv svn failed");
  return -1;
}

int kzr_sys_al_set_dt_efs(int value) {
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "set dt efs = %d to modem: enter", value);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_sys_al_set_dt_efs(): set dt efs failed");
  return -1;
}
