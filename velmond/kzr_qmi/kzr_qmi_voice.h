// The voice client, used for USSD only: start a USSD string, answer the network, cancel the
// dialogue, and hand the service's USSD indications to the callbacks modules register.
#pragma once

#include <cstdint>

#include "kzr_qmi/kzr_qmi_common.h"
#include "voice_v02.h"

extern kzr_qmi_info* kzr_qmi_voice_info;
extern kzr_qmi_msg_list kzr_qmi_voice_msg_list;

[[nodiscard]] int kzr_qmi_voice_init();
[[nodiscard]] int kzr_qmi_voice_exit();
[[nodiscard]] int kzr_qmi_voice_msg_register(kzr_qmi_msg_cb cb);
[[nodiscard]] int kzr_qmi_voice_msg_unregister(kzr_qmi_msg_cb cb);
void kzr_qmi_voice_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf,
                          unsigned int ind_buf_len, void* ind_cb_data);

// 0 when the modem took the request. A text longer than QMI_VOICE_USS_DATA_MAX_V02 bytes is
// refused without sending.
[[nodiscard]] int kzr_qmi_voice_orig_ussd_no_wait(const char* text, uint32_t len);
[[nodiscard]] int kzr_qmi_voice_answer_ussd(const char* text, uint32_t len);
[[nodiscard]] int kzr_qmi_voice_cancel_ussd();
