// What the SMS store uses of the SMS service. The SMS module defines these functions; the store's
// tests define small doubles of them.
#pragma once

#include <cstdint>

// The SMS settings (sms_config) that the lists read. They change only on the SMS thread.
struct kzr_sms_store_cfg {
  int32_t storage_type;  // 0 UIM, 1 NV, 2 both
  int32_t display_mode;
  int32_t number_prefix_ignore;
  int32_t number_prefix_compare_len;
};
kzr_sms_store_cfg kzr_sms_get_store_cfg();

// 1 when delivery reports are kept in report lists and files (storage_report 1), else 0.
int kzr_sms_storage_report_enabled();

// Loads the modem's messages and builds the conversations once; 0 or -1.
int sms_list_init();

// Deletes the stored parts of the conversation message whose first id is msg_id and removes it
// from its conversation; 0 or -1. The caller must not hold the message-list mutex.
int sms_delete_contact_msg(uint32_t msg_id);
