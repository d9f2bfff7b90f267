// SMS service functions whose bodies come with later parts of the module: until then delivery
// reports are not kept in files, indications of the messaging service are dropped and nothing is
// forwarded.
#include <cstdio>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

int kzr_wirte_node_to_reportfile(const kzr_sms_msg_record*, FILE*) { return -1; }

int kzr_oem_report_list_init() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "report files not read");
  return -1;
}

int sms_get_unread_report_flag() { return 0; }

void kzr_oem_sms_qmi_ind_handler(qmi_client_type, unsigned int msg_id, void*, unsigned int, void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start!, msg_id = %u", msg_id);
}

int kzr_oem_sms_mt_sms_ind_handler(ind_data*, void*) { return 0; }

int kzr_oem_sms_auto_redirect_ind_handler(ind_data*, void*) { return 0; }
