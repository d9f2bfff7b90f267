// What the SMS store uses of the SMS service. The SMS module defines these functions; the store's
// tests define small doubles of them.
#pragma once

#include <cstdint>
#include <cstdio>

struct kzr_sms_msg_record;

// The SMS settings (sms_config) that the lists read. They change only on the SMS thread.
struct kzr_sms_store_cfg {
  int32_t storage_type;  // 0 UIM, 1 NV, 2 both
  int32_t display_mode;
  int32_t number_prefix_ignore;
  int32_t number_prefix_compare_len;
};
kzr_sms_store_cfg kzr_sms_get_store_cfg();

// 1 when delivery reports are kept in report lists and files (storage_report 1), else 0.
[[nodiscard]] int kzr_sms_storage_report_enabled();

// Loads the modem's messages and builds the conversations once; 0 or -1.
[[nodiscard]] int sms_list_init();

// Deletes the stored parts of the conversation message whose first id is msg_id and removes it
// from its conversation; 0 or -1. The caller must not hold the message-list mutex.
[[nodiscard]] int sms_delete_contact_msg(uint32_t msg_id);

// The SMS service's current state, the payload of its SMS information indication.
struct kzr_sms_info_ind_data {
  int32_t unread_count;  // unread message parts of the configured storage
  uint8_t sms_mem_full;
  uint8_t sms_in_redirecting;
};
static_assert(sizeof(kzr_sms_info_ind_data) == 8, "indication payload");
// Changes the SMS information under its lock, so the threads that change it lose no change: the
// unread count by delta (never below 0), the memory-full flag unless mem_full is -1. Published
// when a value changed, or always. The one way the unread count changes.
void kzr_sms_info_change(int32_t unread_delta, int mem_full, bool always);

// Writes the ten-line record of one delivery report at the file's position; 0.
[[nodiscard]] int kzr_wirte_node_to_reportfile(const kzr_sms_msg_record* record, FILE* fp);
