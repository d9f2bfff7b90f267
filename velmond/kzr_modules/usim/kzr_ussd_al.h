// The USSD adapter: sends, answers and cancels USSD strings through the voice service and keeps
// the one result record that the service's indications fill in.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int KZR_USSD_CONTENT_SIZE = 184;

struct kzr_ussd_info {
  int32_t SessionFlag;  // 0 none, 1 sent a string, 2 answered, 3 cancelled
  int32_t SendState;    // 0 idle, 1 sent, 2 a network message arrived, 3 confirmed and waiting
  int32_t UssdType;     // 0 none, 1 final message, 2 asks for an answer, 3/5 ended by the network
  char UssdContent[KZR_USSD_CONTENT_SIZE];  // UTF-8, NUL-terminated
  int32_t UssdContentLen;
};

// Conversion modes of webs_ussd_receive_data_convert_to_utf8.
enum {
  KZR_USSD_MODE_GSM7 = 0,
  KZR_USSD_MODE_ASCII = 2,
  KZR_USSD_MODE_8BIT = 4,
  KZR_USSD_MODE_UCS2 = 8
};

[[nodiscard]] int kzr_ussd_al_init();
[[nodiscard]] int kzr_ussd_al_deinit();
[[nodiscard]] int kzr_voice_al_orig_ussd_no_wait(const char* text);
[[nodiscard]] int kzr_voice_al_answer_ussd(const char* text);
[[nodiscard]] int kzr_voice_al_cancel_ussd();
void kzr_voice_al_get_ussd_info(kzr_ussd_info* out);
void kzr_ussd_al_msg_cb(int32_t msg_id, void* ind, int32_t len);

// Writes the UTF-8 form of data into info->UssdContent (cut on a character boundary so that it
// and its terminator fit) and sets UssdContentLen. 0, or -1 for missing data or an unknown mode.
[[nodiscard]] int webs_ussd_receive_data_convert_to_utf8(kzr_ussd_info* info, const uint8_t* data,
                                                         int32_t len, int32_t mode);
void webs_ussd_unicode_data_convert_to_utf8(uint16_t code_point, uint8_t* out, int32_t* out_len);
