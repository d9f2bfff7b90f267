// The device-management client: operating mode, the device's identities, and the write of an
// IMEI or a CS/PS setting into the modem.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dms_v01.h"
#include "kzr_qmi/kzr_qmi_common.h"

extern kzr_qmi_info* kzr_dms_qmi_info;

// What the identity reads write into their callers' buffers (terminator included).
constexpr size_t KZR_DMS_IMEI_BUF_LEN = 32;
constexpr size_t KZR_DMS_MEID_BUF_LEN = QMI_DMS_MEID_MAX_V01 + 1;
constexpr size_t KZR_DMS_MSISDN_BUF_LEN = 64;

[[nodiscard]] int kzr_qmi_dms_init();
[[nodiscard]] int kzr_qmi_dms_exit();

[[nodiscard]] int kzr_qmi_dms_get_operating_mode(uint8_t* mode);
[[nodiscard]] int kzr_qmi_dms_set_operating_mode(int32_t mode);

// Writes an IMEI (15 digits) or a CS/PS setting ("SETCSPS" and 0 to 3) into the modem as its byte
// image; any other text is refused without sending.
[[nodiscard]] int kzr_qmi_dms_set_imei_csps_to_modem(const char* text);

// Both buffers hold KZR_DMS_IMEI_BUF_LEN bytes; left unchanged when the IMEI is not read.
void get_dev_imei_info(char* imei, char* imeisv);
// `buffer` is zeroed by the caller and holds KZR_DMS_MEID_BUF_LEN bytes. The send code, or the
// answer's result (0 success).
[[nodiscard]] int kzr_qmi_dms_get_meid(char* buffer);
// `msisdn` (may be none) holds KZR_DMS_MSISDN_BUF_LEN bytes. 0; the send code or the service's
// error; -1 for a number that does not fit.
[[nodiscard]] int dms_qmi_get_msisdn_number(char* msisdn);
