/*
 * Wraps two modem requests as plain 0 or -1 results: one keeps the service's answer as terminated
 * IMEI text, the other range-checks a SAR RF state before sending it on.
 */
#include "kzr_modules/misc/kzr_misc_al.h"

#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/misc/kzr_misc.h"
#include "kzr_qmi/kzr_qmi_kzrsys.h"
#include "kzr_qmi/kzr_qmi_sar.h"

namespace {
constexpr uint32_t kKzrsysImei = 5;
constexpr unsigned kRfStateMax = 8;
}  // namespace

// The buffer must hold KZR_MISC_IMEI_LEN bytes, as all of them are cleared; a failed request
// leaves it untouched.
int kzr_misc_al_get_device_imei(char* imei) {
  if (!imei) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.\n");
    return -1;
  }
  uint8_t answer[KZRSYS_DATA1_MAX_V01] = {};
  int32_t len = 0;
  if (kzr_qmi_kzrsys_request_msg(kKzrsysImei, answer, &len) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get imei data failed.\n");
    return -1;
  }
  // The answer is at most the buffer; the text kept leaves room for its terminator.
  memset(imei, 0, KZR_MISC_IMEI_LEN);
  // A negative length counts as empty, and a 35-character answer keeps its first 31, the zeroed
  // last byte ending the text.
  size_t n = len < 0 ? 0 : static_cast<size_t>(len);
  if (n > KZR_MISC_IMEI_LEN - 1) n = KZR_MISC_IMEI_LEN - 1;
  memcpy(imei, answer, strnlen(reinterpret_cast<char*>(answer), n));
  return 0;
}

int kzr_misc_al_set_rf_state(unsigned state) {
  if (state > kRfStateMax) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unkonwn sar_rf_state(state:%d).\n", state);
    return -1;
  }
  if (kzr_qmi_sar_rf_set_state(state) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, set rf state failed.\n");
    return -1;
  }
  return 0;
}
