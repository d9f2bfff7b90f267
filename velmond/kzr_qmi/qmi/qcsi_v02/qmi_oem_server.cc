#include "kzr_main/kzr_oem_modules.h"

// The diagnostic service's thread comes with the factory-diagnostics module.
int qmi_oem_create_thread() { return 0; }
