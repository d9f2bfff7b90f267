// The operations that differ by chip family, for the family table (kzr_wifi_chip.cc) only.
#pragma once

#include "kzr_modules/wlan/kzr_wifi.h"

[[nodiscard]] int kzr_wifi_rtl_disable_ifcs();
[[nodiscard]] int kzr_wifi_hostapd_disable();
[[nodiscard]] int kzr_wifi_no_disable();
[[nodiscard]] uint32_t kzr_wifi_rtl_restart(kzr_wifi_info* info, const kzr_wifi_config_data* c);
[[nodiscard]] uint32_t kzr_wifi_hostapd_restart(kzr_wifi_info* info, const kzr_wifi_config_data* c);
[[nodiscard]] uint32_t kzr_wifi_no_restart(kzr_wifi_info* info, const kzr_wifi_config_data* c);
