// The data profile client: the modem's 3GPP profiles through the data service's client handle,
// profile 1 for the data call and profile 2 ("profile2") for the LTE attach.
#pragma once

#include <cstdint>

#include "kzr_modules/profile/kzr_profile_api.h"
#include "kzr_qmi/kzr_qmi_common.h"
#include "wds_v01.h"

// The profile operations' record; its client handle is the data service client's, refreshed on
// every call.
kzr_qmi_info* kzr_qmi_get_profile_info();

// Every operation: 0, or -1 (missing arguments, client not started, an address text that does not
// parse, or a failed request).
[[nodiscard]] int kzr_qmi_get_lte_attach_apn(char* apn, int32_t size);
[[nodiscard]] int kzr_qmi_create_attach_profile();
[[nodiscard]] int kzr_qmi_modify_attach_profile(const kzr_profile_info* profile);
// Writes profile `id`; then profile 2 follows its PDP type and the manual DNS file its IPv4 DNS.
[[nodiscard]] int kzr_qmi_modify_profile(const kzr_profile_info* profile);
[[nodiscard]] int kzr_qmi_get_profile_setting(int32_t index, kzr_profile_info* profile);
[[nodiscard]] int kzr_qmi_get_profile_list(uint32_t* count, int32_t* indexes, uint32_t capacity);
[[nodiscard]] int kzr_qmi_delete_profile(int32_t index);
[[nodiscard]] int kzr_qmi_create_profile(const kzr_profile_info* profile);
[[nodiscard]] int kzr_qmi_set_default_profile_index(int32_t index);
[[nodiscard]] int kzr_qmi_get_default_profile_index(int32_t* index);
[[nodiscard]] int kzr_qmi_get_default_setting(kzr_profile_info* profile);

// Logs a modify request at the lowest level; the credentials never reach the log.
void kzr_qmi_print_profile(const wds_modify_profile_settings_req_msg_v01* req);
uint32_t kzr_qmi_swap32(uint32_t value);
