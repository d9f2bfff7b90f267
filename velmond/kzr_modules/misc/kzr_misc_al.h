// The misc module's road to the modem: the IMEI from the maker's service and the SAR RF state.
#pragma once

#include <cstdint>

#include "kzr_modules/misc/kzr_misc_api.h"

// Up to 32 IMEI characters into imei (zero-padded, not terminated when full). 0 or -1.
[[nodiscard]] int kzr_misc_al_get_device_imei(char* imei);
