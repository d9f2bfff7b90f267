// The SIM card client: card status, record reads, PIN operations, card events.
#pragma once

#include <cstdint>

#include "kzr_qmi/kzr_qmi_common.h"
#include "uim_v01.h"

extern kzr_qmi_info* kzr_qmi_uim_info;
extern kzr_qmi_msg_list kzr_qmi_uim_msg_list;
// Pause after a failed record read, in milliseconds (tests shorten it).
extern uint32_t kzr_qmi_uim_read_retry_ms;

[[nodiscard]] int kzr_qmi_uim_init();
[[nodiscard]] int kzr_qmi_uim_exit();
[[nodiscard]] int kzr_qmi_uim_msg_register(kzr_qmi_msg_cb cb);
[[nodiscard]] int kzr_qmi_uim_msg_unregister(kzr_qmi_msg_cb cb);
void kzr_qmi_uim_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                        unsigned int ind_buf_len, void* ind_cb_data);

// Reads record 1 of a file whole. `out` must hold QMI_UIM_CONTENT_RECORD_MAX_V01 bytes.
[[nodiscard]] int kzr_qmi_uim_read_record(const uim_file_id_type_v01* file_id, uint8_t* out,
                                          uint32_t* out_len);
[[nodiscard]] int kzr_qmi_uim_get_card_status(uim_card_status_type_v01* out);
// Retries: PIN attempts left in the first byte, PUK attempts left in the second. PIN and PUK
// texts of more than 8 characters are refused without asking the card.
[[nodiscard]] int kzr_qmi_uim_set_pin_protection(uint32_t pin_id, uint32_t operation,
                                                 const char* pin, uint32_t pin_len,
                                                 uint16_t* retries);
[[nodiscard]] int kzr_qmi_uim_verify_pin(uint32_t pin_id, const char* pin, uint32_t pin_len);
[[nodiscard]] int kzr_qmi_uim_change_pin(uint32_t pin_id, const char* new_pin, uint32_t new_len,
                                         const char* old_pin, uint32_t old_len);
[[nodiscard]] int kzr_qmi_uim_unblock_pin(uint32_t pin_id, const char* new_pin, uint32_t new_len,
                                          const char* puk, uint32_t puk_len, uint16_t* retries);
[[nodiscard]] int kzr_qmi_uim_event_register(uint32_t event_mask);
