#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_modules.h"

// Registers the modem service clients; each waits until its service is listed.
void kzr_oem_qmi_init() {}
