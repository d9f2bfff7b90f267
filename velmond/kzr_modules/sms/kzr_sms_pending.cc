// SMS service functions whose bodies come with later parts of the module: until then indications
// of the messaging service are dropped and nothing is forwarded.
#include <cstdio>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

void kzr_oem_sms_qmi_ind_handler(qmi_client_type, unsigned int msg_id, void*, unsigned int, void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start!, msg_id = %u", msg_id);
}

int kzr_oem_sms_mt_sms_ind_handler(ind_data*, void*) { return 0; }

int kzr_oem_sms_auto_redirect_ind_handler(ind_data*, void*) { return 0; }
