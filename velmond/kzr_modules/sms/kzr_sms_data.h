// The SMS module's state shared by its threads: the settings of sms_config, the SMS information,
// the validity octet every sent message carries, and the storage capacity. Other SMS files and the
// store's hooks read them here.
#pragma once

#include <cstdint>

#include "kzr_sms_store_hooks.h"

#define KZR_SMS_REDIRECT_NUMBER_SIZE 20
#define KZR_SMS_REDIRECT_CONTENT_SIZE 255

// The sms_config columns; strings are NUL-terminated within their size.
struct kzr_sms_cfg_data {
  int32_t storage_type;  // 0 SIM (UIM), 1 device (NV)
  int32_t time_format;
  int32_t validity_period_type;
  int32_t display_mode;
  int32_t status_report_enable;
  int32_t redirect_enable;
  char redirect_number[KZR_SMS_REDIRECT_NUMBER_SIZE];
  int32_t redirect_ind_enable;
  int32_t redirect_send_sms;
  char redirect_sms_content[KZR_SMS_REDIRECT_CONTENT_SIZE];
  int32_t number_prefix_ignore;
  int32_t number_prefix_compare_len;
  int32_t storage_report;
  uint8_t transfer_to_timezone_0;
  int32_t redirect_list_max;  // messages the redirect list holds at most
  int32_t redirect_part_age;  // seconds an incomplete message waits for its missing parts
};

struct kzr_sms_user_data {
  uint8_t usim_ready;
  ::kzr_sms_info_ind_data info;  // the SMS information; guarded by the state lock below
  uint8_t validity_period;       // TP-VP of sent messages
};

struct kzr_sms_module_data {
  kzr_sms_cfg_data cfg_data;
  kzr_sms_user_data user_data;
};
// The settings change only on the SMS thread; other threads read single fields.
extern kzr_sms_module_data g_sms_data;

// Storage sizes and free slots, per storage; the counts change under the state lock.
struct kzr_sms_capacity_info {
  int32_t uim_max;
  int32_t uim_free;
  int32_t nv_max;
  int32_t nv_free;
  uint8_t loaded;
};

// A copy of the capacity record.
kzr_sms_capacity_info sms_get_capacity();
void sms_set_capacity(const kzr_sms_capacity_info& capacity);
// Adds delta to the free count of storage 0 (UIM) or 1 (NV); other storages change nothing.
void sms_adjust_free_slots(int storage, int delta);

// Stores the SMS information and publishes it, changed or not; the same for the current values.
void kzr_sms_set_info_and_publish(const kzr_sms_info_ind_data& info);
void kzr_sms_publish_info();
// A copy of the SMS information.
kzr_sms_info_ind_data kzr_sms_get_info_ind_data();
// Sets the redirecting flag of the SMS information and publishes it.
void kzr_sms_set_redirecting(uint8_t on);

// TP-VP of a validity choice: 0 twelve hours (143), 1 a day (167), 2 a week (173), 3 the maximum
// (255); any other choice is logged and gives 143.
uint8_t sms_convert_to_validity_period(int32_t type);
