#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_qmi/kzr_qmi_dms.h"
#include "kzr_qmi/kzr_qmi_uim.h"
#include "kzr_qmi/kzr_qmi_voice.h"

// Registers the modem service clients in a fixed order. Each waits until its service is listed,
// so no module starts before every one of them is there; no failure stops the sequence.
void kzr_oem_qmi_init() {
  // Messaging client: qmi_wms_init.
  // Mobile-AP client: kzr_qcmap_qmi_Init, then kzr_qcmap_qmi_EnableMobileAP.
  // Data client: wds_qmi_init.
  // Network-access client: kzr_oem_qmi_nas_init.
  kzr_qmi_dms_init();
  kzr_qmi_voice_init();
  kzr_qmi_uim_init();
}
