// The misc module's road to the modem: the IMEI from the maker's service and the SAR RF state.
#pragma once

#include <cstdint>

// Up to 32 IMEI characters into imei (zero-padded, not terminated when full). 0 or -1.
int kzr_misc_al_get_device_imei(char* imei);
// Sends the SAR RF state (0 to 8) to the modem, every time. 0 accepted, -1 refused.
int kzr_misc_al_set_rf_state(unsigned state);
