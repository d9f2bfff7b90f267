#include "kzr_common/kzr_oem_log.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_modules/sms/kzr_sms_api.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "kzr_qmi/kzr_qmi_dms.h"
#include "kzr_qmi/kzr_qmi_nas.h"
#include "kzr_qmi/kzr_qmi_uim.h"
#include "kzr_qmi/kzr_qmi_voice.h"
#include "kzr_qmi/kzr_qmi_wds.h"

// Registers the modem service clients in a fixed order. Each waits until its service is listed,
// so no module starts before every one of them is there; no failure stops the sequence. The
// messaging client comes first.
void kzr_oem_qmi_init() {
  if (qmi_wms_init() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create wms qmi fail");
  if (kzr_qcmap_qmi_Init() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create qcmap qmi fail");
  int32_t qmi_err = 0;
  if (kzr_qcmap_qmi_EnableMobileAP(&qmi_err) == 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "enable mobile AP fail qmi_err_num: %d\n", qmi_err);
  int rc = wds_qmi_init();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create wds qmi fail %d\n", rc);
  if (kzr_oem_qmi_nas_init() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create nas qmi fail");
  if (kzr_qmi_dms_init() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create dms qmi fail");
  if (kzr_qmi_voice_init() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create voice qmi fail");
  if (kzr_qmi_uim_init() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "create uim qmi fail");
}
