// The system code's way to the modem: its operating mode through the device-management client,
// and the modem data a settings backup could carry, which this device's modem does not offer.
#pragma once

#include <cstdint>

// Modem data exchanged with the settings backup: `length` valid bytes of `data`.
struct kzr_sys_modem_backup_data {
  uint32_t length;
  uint8_t data[52];
};
static_assert(sizeof(kzr_sys_modem_backup_data) == 56);

// Operating modes, numbered as the device-management service numbers them (0 to 8).
enum kzr_sys_modem_mode : int32_t {
  KZR_SYS_MODEM_MODE_ONLINE = 0,
  KZR_SYS_MODEM_MODE_LOW_POWER = 1,
  KZR_SYS_MODEM_MODE_MAX = 8,
};

// 0 with the modem's mode in *mode; -1 (mode untouched) when it cannot be read or is unknown.
[[nodiscard]] int kzr_sys_al_get_modem_mode(int* mode);
// 0 when the modem took the mode; -1 for a mode above 8 (nothing sent) or a refusal.
[[nodiscard]] int kzr_sys_al_set_modem_mode(unsigned mode);

// Whether the modem keeps data of its own in a settings backup. It does not on this device, so
// backup, restore and factory reset leave their modem step out.
[[nodiscard]] bool kzr_sys_al_has_modem_data();
// Always -1: the modem offers and takes no data; the record is left as it was.
[[nodiscard]] int kzr_sys_al_get_modem_backup_data(kzr_sys_modem_backup_data* record);
[[nodiscard]] int kzr_sys_al_set_modem_restore_data(kzr_sys_modem_backup_data* record);
[[nodiscard]] int kzr_sys_al_set_modem_reset_data(kzr_sys_modem_backup_data* record);
// Raises the two-digit SVN text by delta (0..99, digit by digit, no carry) and returns -1: the
// modem cannot be written. A delta out of range leaves the text alone.
[[nodiscard]] int kzr_sys_al_set_modem_imeisv_svn_value(char* svn, int delta);
// Always -1: the modem has no DT EFS setting to write.
[[nodiscard]] int kzr_sys_al_set_dt_efs(int value);
