/*
 * Keeps one USSD record that two threads share. A request from the SIM module marks the record as
 * sent and passes the text to the voice service; the service's indications then arrive in
 * kzr_ussd_al_msg_cb, which converts the text to UTF-8 and sets the outcome, and readers take a
 * copy. SessionFlag remembers what was last asked, so that a release by the network can be
 * reported accordingly. The callback has to be registered by kzr_ussd_al_init before an indication
 * can reach the record.
 */
#include "kzr_modules/usim/kzr_ussd_al.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/sms/kzr_sms_coding_proc.h"
#include "kzr_qmi/kzr_qmi_voice.h"
#include "voice_v02.h"

namespace {

// Written by the voice service's callback thread and by the SIM module's thread.
std::mutex ussd_lock;
// Starts zeroed, which means no session, idle and no text. It is read and written only with
// ussd_lock held.
kzr_ussd_info ussd_info;

// Takes one character from data that holds one septet a byte. Septet 27 is the escape: the byte
// after it is looked up in the extension table and *i moves on, so the caller's loop steps over
// both. An escape in the last byte has nothing after it and goes through the default table.
uint16_t gsm7_unit(const uint8_t* data, int32_t len, int32_t* i) {
  uint8_t septet = data[*i] & 0x7F;
  if (septet == 27 && *i + 1 < len) {
    (*i)++;
    return kzr_gsm_ext_table[data[*i] & 0x7F];
  }
  return kzr_gsm_default_table[septet];
}

}  // namespace

// With a null pointer *out_len is not written, so the caller sets it to 0 beforehand.
void webs_ussd_unicode_data_convert_to_utf8(uint16_t cp, uint8_t* out, int32_t* out_len) {
  if (!out || !out_len) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, webs ussd store to convert error.");
    return;
  }
  // The SMS conversion's encoder: a lone surrogate gives U+FFFD, 16-bit values at most 3 bytes.
  (void)sms_unicode_to_utf8(cp, out, out_len);  // 1: one character, its length in *out_len
}

// Takes no lock itself: kzr_ussd_al_msg_cb calls it on the shared record with ussd_lock already
// held. An unknown mode sets the length to 0 but leaves the old text bytes in place.
int webs_ussd_receive_data_convert_to_utf8(kzr_ussd_info* info, const uint8_t* data, int32_t len,
                                           int32_t mode) {
  if (!info || !data) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, webs ussd receive invalid data.");
    return -1;
  }
  if (mode != KZR_USSD_MODE_GSM7 && mode != KZR_USSD_MODE_ASCII && mode != KZR_USSD_MODE_8BIT &&
      mode != KZR_USSD_MODE_UCS2) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Get a error = %d nalphabet.", mode);
    info->UssdContentLen = 0;
    return -1;
  }
  memset(info->UssdContent, 0, sizeof info->UssdContent);
  if (mode == KZR_USSD_MODE_UCS2) {
    // The same conversion as SMS text: surrogate pairs joined, cut on a character boundary.
    uint16_t in_len = len <= 0 ? 0 : static_cast<uint16_t>(std::min<int32_t>(len, UINT16_MAX));
    uint16_t n = 0;
    // The limit of 183 bytes keeps the last of the 184 for the terminator, which the memset above
    // has written. A text that was cut still counts as converted.
    if (kzr_sms_ucs2_to_utf8(data, in_len, reinterpret_cast<uint8_t*>(info->UssdContent),
                             KZR_USSD_CONTENT_SIZE - 1, &n) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "USSD text of %u bytes cut to %u bytes\n", in_len, n);
    }
    info->UssdContentLen = n;
    return 0;
  }
  int32_t n = 0;
  for (int32_t i = 0; i < len; i++) {
    uint16_t cp;
    if (mode == KZR_USSD_MODE_GSM7) {
      cp = gsm7_unit(data, len, &i);
    } else {
      // ASCII and 8-bit bytes are taken as code points directly: E9 becomes U+00E9, two bytes in
      // UTF-8.
      cp = data[i];
    }
    uint8_t bytes[6];
    int32_t count = 0;
    webs_ussd_unicode_data_convert_to_utf8(cp, bytes, &count);
    // The text stops at the last whole character that fits with its terminator.
    if (n + count > KZR_USSD_CONTENT_SIZE - 1) break;
    // No terminator is written here; the zeros from the memset follow the last character. With 182
    // bytes stored, a two-byte character would make 184, over the limit of 183, and ends the text.
    memcpy(info->UssdContent + n, bytes, static_cast<size_t>(count));
    n += count;
  }
  info->UssdContentLen = n;
  return 0;
}

int kzr_ussd_al_init() {
  if (kzr_qmi_voice_msg_register(kzr_ussd_al_msg_cb) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register qmi voice msg.");
    return -1;
  }
  return 0;
}

int kzr_ussd_al_deinit() { return kzr_qmi_voice_exit(); }

namespace {

// Marks the record for a request and sends it. The network's answer can arrive on the voice
// thread before the request returns, so the record is marked first and put back only when the
// request fails.
[[nodiscard]] int ussd_request(const char* text, int (*request)(const char*, uint32_t),
                               const char* error, int32_t session_flag) {
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  kzr_ussd_info before;
  {
    // The lock is given up before the request goes out. The callback takes the same lock, and
    // would otherwise have to wait until the request returned.
    std::lock_guard<std::mutex> guard(ussd_lock);
    before = ussd_info;
    ussd_info.SessionFlag = session_flag;
    ussd_info.SendState = 1;
    // Type 0 keeps the outcome of an earlier exchange from being taken for the answer to this one.
    ussd_info.UssdType = 0;
  }
  if (request(text, static_cast<uint32_t>(strlen(text))) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", error);
    std::lock_guard<std::mutex> guard(ussd_lock);
    ussd_info = before;
    return -1;
  }
  return 0;
}

}  // namespace

// Session flag 1 makes a later release by the network show as type 5.
int kzr_voice_al_orig_ussd_no_wait(const char* text) {
  return ussd_request(text, kzr_qmi_voice_orig_ussd_no_wait, "Error, orig ussd no wait failed.", 1);
}

// Session flag 2 makes a later release by the network show as type 3.
int kzr_voice_al_answer_ussd(const char* text) {
  return ussd_request(text, kzr_qmi_voice_answer_ussd, "Error, answer ussd failed.", 2);
}

// Unlike a request, this changes the record only after the service has accepted the cancel. The
// last text stays, and flag 3 makes a release that follows show as type 3.
int kzr_voice_al_cancel_ussd() {
  if (kzr_qmi_voice_cancel_ussd() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, cancel ussd failed.");
    return -1;
  }
  std::lock_guard<std::mutex> guard(ussd_lock);
  ussd_info.SessionFlag = 3;
  ussd_info.SendState = 0;
  ussd_info.UssdType = 0;
  return 0;
}

void kzr_voice_al_get_ussd_info(kzr_ussd_info* out) {
  if (!out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return;
  }
  std::lock_guard<std::mutex> guard(ussd_lock);
  *out = ussd_info;
}

// Holds the lock for the whole indication, so a reader never sees a new type beside an old text.
void kzr_ussd_al_msg_cb(int32_t msg_id, void* ind, int32_t len) {
  std::lock_guard<std::mutex> guard(ussd_lock);
  switch (msg_id) {
    case QMI_VOICE_USSD_IND_V02: {
      // Cleared before the checks, so that a missing or short message leaves no earlier text
      // behind.
      memset(ussd_info.UssdContent, 0, sizeof ussd_info.UssdContent);
      ussd_info.UssdContentLen = 0;
      if (!ind || len < static_cast<int32_t>(sizeof(voice_ussd_ind_msg_v02))) {
        ussd_info.UssdType = 0;
        ussd_info.SendState = 2;
        return;
      }
      const auto* msg = static_cast<const voice_ussd_ind_msg_v02*>(ind);
      if (msg->notification_type == USSD_NOTIFICATION_TYPE_ACTION_REQUIRED_V02) {
        ussd_info.UssdType = 2;
      } else if (msg->notification_type == USSD_NOTIFICATION_TYPE_NO_ACTION_REQUIRED_V02) {
        ussd_info.UssdType = 1;
        // The session is over, so a release that follows finds flag 0 and leaves the type at 1.
        ussd_info.SessionFlag = 0;
      } else {
        ussd_info.UssdType = 0;
      }
      if (msg->uss_info_valid != 1) {
        // Without text the type chosen above is dropped again, though the state still becomes 2.
        ussd_info.UssdType = 0;
      } else {
        static const struct {
          uint32_t dcs;
          int32_t mode;
          const char* error;
        } kCodings[] = {
            {USS_DCS_ASCII_V02, KZR_USSD_MODE_ASCII, "Error, 7BIT to UTF8 transcode error."},
            {USS_DCS_8BIT_V02, KZR_USSD_MODE_8BIT, "Error, 8BIT to UTF8 transcode error."},
            {USS_DCS_UCS2_V02, KZR_USSD_MODE_UCS2, "Error, UCS2 to UTF8 transcode error."}};
        bool known = false;
        for (const auto& c : kCodings) {
          if (c.dcs != msg->uss_info.uss_dcs) continue;
          known = true;
          // The length is cut to its low byte and then to the array's size, so the conversion does
          // not read past uss_data.
          int32_t data_len = static_cast<int32_t>(msg->uss_info.uss_data_len & 0xFF);
          if (data_len > static_cast<int32_t>(QMI_VOICE_USS_DATA_MAX_V02))
            data_len = QMI_VOICE_USS_DATA_MAX_V02;
          if (webs_ussd_receive_data_convert_to_utf8(&ussd_info, msg->uss_info.uss_data, data_len,
                                                     c.mode) != 0)
            KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", c.error);
        }
        if (!known) {
          KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, unknown uss_dcs type(%d).",
                      static_cast<int>(msg->uss_info.uss_dcs));
          ussd_info.UssdType = 0;
        }
      }
      ussd_info.SendState = 2;
      return;
    }
    case QMI_VOICE_ORIG_USSD_NO_WAIT_IND_V02:
      // The confirmation can come after the network's message. State 2 is then kept, since only
      // state 1 moves on to 3.
      if (ussd_info.SendState == 1) ussd_info.SendState = 3;
      return;
    // Flag 1 gives type 5 and flags 2 and 3 give type 3; with flag 0 the type of the last message
    // stands.
    case QMI_VOICE_USSD_RELEASE_IND_V02:
      ussd_info.SendState = 2;
      if (ussd_info.SessionFlag == 1)
        ussd_info.UssdType = 5;
      else if (ussd_info.SessionFlag == 2 || ussd_info.SessionFlag == 3)
        ussd_info.UssdType = 3;
      return;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, unknown the ussd indication callback msg_id: %d.",
                  msg_id);
      return;
  }
}
