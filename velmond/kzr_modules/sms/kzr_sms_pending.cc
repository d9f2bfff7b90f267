// SMS service functions the store and the modem client call whose bodies come with later parts of
// the module: until then they refuse, and indications of the messaging service are dropped.
#include <cstdio>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms_data.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"

int sms_list_init() {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "message store not loaded");
  return -1;
}

int sms_delete_contact_msg(uint32_t msg_id) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't find msg, msg_id = %u", msg_id);
  return -1;
}

int kzr_wirte_node_to_reportfile(const kzr_sms_msg_record*, FILE*) { return -1; }

void kzr_oem_sms_qmi_ind_handler(qmi_client_type, unsigned int msg_id, void*, unsigned int, void*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start!, msg_id = %u", msg_id);
}
