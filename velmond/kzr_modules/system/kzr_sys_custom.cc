#include "kzr_main/kzr_oem_modules.h"

// The boot-time restore-and-customise step comes with the system module; start-up relies only on
// its returning.
int kzr_custom_info_implement() { return 0; }
