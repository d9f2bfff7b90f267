#include "kzr_qmi/kzr_qmi_dms.h"

#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"

kzr_qmi_info* kzr_dms_qmi_info = nullptr;

namespace {

constexpr uint32_t kModeTimeoutMs = 1000;
constexpr uint32_t kTimeoutMs = 5000;

constexpr char kCspsPrefix[] = "SETCSPS";
constexpr size_t kCspsPrefixLen = sizeof kCspsPrefix - 1;
constexpr uint8_t kCspsTag = 0xFE;
constexpr uint8_t kCspsMax = 3;
constexpr int kCspsImageLen = 2;
constexpr size_t kImeiDigits = 15;
constexpr size_t kImeiImageLen = 9;
// Length octet, then the first digit with the odd-length flag and the IMEI identity type.
constexpr uint8_t kImeiLengthOctet = 0x08;
constexpr uint8_t kImeiTypeOdd = 0x0A;

// Sends one request without request fields.
template <typename Resp>
[[nodiscard]] int send_empty(uint16_t msg_id, Resp* resp, uint32_t timeout_ms) {
  return qmi_client_send_msg_sync(kzr_dms_qmi_info->client_handle, msg_id, nullptr, 0, resp,
                                  sizeof *resp, timeout_ms);
}

// A text field of an answer: the modem need not terminate it.
size_t field_len(const char* field, size_t size) { return strnlen(field, size); }

void put_identity(char* dst, const char* field, size_t size) {
  size_t n = field_len(field, size);
  if (n > KZR_DMS_IMEI_BUF_LEN - 1) n = KZR_DMS_IMEI_BUF_LEN - 1;
  std::memset(dst, 0, KZR_DMS_IMEI_BUF_LEN);
  std::memcpy(dst, field, n);
}

[[nodiscard]] int imei_image(const char* text, uint8_t* image) {
  for (size_t i = 0; i < kImeiDigits; i++) {
    if (text[i] < '0' || text[i] > '9') {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "imei_src_ptr[%d] = %d", static_cast<int>(i), text[i]);
      return -1;
    }
  }
  auto digit = [text](size_t i) { return static_cast<uint8_t>(text[i] - '0'); };
  image[0] = kImeiLengthOctet;
  image[1] = static_cast<uint8_t>(digit(0) << 4 | kImeiTypeOdd);
  for (size_t i = 1, out = 2; i < kImeiDigits; i += 2, out++) {
    uint8_t b = static_cast<uint8_t>(digit(i) | digit(i + 1) << 4);
    image[out] = b ? b : 0xFF;  // the modem reads a zero byte as the end of the text
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "length of imei nv_hex %d\n", static_cast<int>(kImeiImageLen));
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "imei nv_hex 0x%02x 0x%02x ... 0x%02x\n", image[0], image[1],
              image[8]);
  return static_cast<int>(kImeiImageLen);
}

// The image of an IMEI or a CS/PS text in a cleared field; its length, or -1 for any other text.
[[nodiscard]] int imei_csps_image(const char* text, uint8_t* image) {
  size_t len = std::strlen(text);
  if (len == kImeiDigits) return imei_image(text, image);
  if (len == kCspsPrefixLen + 1 && std::strncmp(text, kCspsPrefix, kCspsPrefixLen) == 0 &&
      text[kCspsPrefixLen] >= '0' && text[kCspsPrefixLen] <= '0' + kCspsMax) {
    image[0] = kCspsTag;
    image[1] = static_cast<uint8_t>(text[kCspsPrefixLen] - '0');
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "length of csps nv_hex %d", kCspsImageLen);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "csps nv_hex 0x%02x 0x%02x", image[0], image[1]);
    return kCspsImageLen;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "imei_src_len = %d", static_cast<int>(len));
  return -1;
}

}  // namespace

int kzr_qmi_dms_init() {
  if (kzr_dms_qmi_info && kzr_dms_qmi_info->client_handle) return 0;  // keeps the running client
  std::free(kzr_dms_qmi_info);  // a record left by a failed start
  kzr_dms_qmi_info = static_cast<kzr_qmi_info*>(std::calloc(1, sizeof(kzr_qmi_info)));
  if (!kzr_dms_qmi_info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, KZR_MALLOC dms qmi info failed.");
    return -1;
  }
  kzr_dms_qmi_info->service_object = dms_get_service_object_internal_v01(1, 55, 6);
  if (!kzr_dms_qmi_info->service_object) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get dms serivce object failed.");
    return -1;
  }
  if (kzr_qmi_register(kzr_dms_qmi_info) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, register dms qmi client failed.");
    return -1;
  }
  return 0;
}

int kzr_qmi_dms_exit() {
  if (!kzr_dms_qmi_info) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, not need exit.");
    return -1;
  }
  kzr_qmi_release(kzr_dms_qmi_info);
  std::free(kzr_dms_qmi_info);
  kzr_dms_qmi_info = nullptr;
  return 0;
}

int kzr_qmi_dms_get_operating_mode(uint8_t* mode) {
  if (!mode) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!kzr_dms_qmi_info) return -1;
  dms_get_operating_mode_resp_msg_v01 resp = {};
  int rc = send_empty(QMI_DMS_GET_OPERATING_MODE_REQ_V01, &resp, kModeTimeoutMs);
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, dms get operation mode failed.");
    return -1;
  }
  *mode = static_cast<uint8_t>(resp.operating_mode & 0xFF);
  return 0;
}

int kzr_qmi_dms_set_operating_mode(int32_t mode) {
  if (!kzr_dms_qmi_info) return -1;
  dms_set_operating_mode_req_msg_v01 req = {static_cast<uint32_t>(mode)};
  dms_set_operating_mode_resp_msg_v01 resp = {};
  int rc =
      qmi_client_send_msg_sync(kzr_dms_qmi_info->client_handle, QMI_DMS_SET_OPERATING_MODE_REQ_V01,
                               &req, sizeof req, &resp, sizeof resp, kModeTimeoutMs);
  // A mode the modem refused is not the mode the device is in: report it.
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, dms set operating mode(mode:%d) failed.", mode);
    return -1;
  }
  return 0;
}

int kzr_qmi_dms_set_imei_csps_to_modem(const char* text) {
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, dms imei_csps_data null failed.");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "dms set_imei_csps_data (%s)\n", text);
  if (!kzr_dms_qmi_info) return -1;
  dms_set_ap_sw_version_req_msg_v01 req = {};
  static_assert(sizeof req.ap_sw_version >= kImeiImageLen);
  if (imei_csps_image(text, reinterpret_cast<uint8_t*>(req.ap_sw_version)) < 0) {
    return -1;
  }
  dms_set_ap_sw_version_resp_msg_v01 resp = {};
  int rc =
      qmi_client_send_msg_sync(kzr_dms_qmi_info->client_handle, QMI_DMS_SET_AP_SW_VERSION_REQ_V01,
                               &req, sizeof req, &resp, sizeof resp, kTimeoutMs);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "dms qmi_client_send_msg_sync QMI_DMS_SET_AP_SW_VERSION_REQ_V01 %d\n", rc);
  // The web request that wrote the value is answered with the outcome: a refusal is a failure.
  if (rc != QMI_NO_ERR || resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, dms set_imei_csps_data failed.");
    return -1;
  }
  return 0;
}

void get_dev_imei_info(char* imei, char* imeisv) {
  if (!imei) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " imei NULL pointer");
    return;
  }
  if (!imeisv) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " imeisv NULL pointer");
    return;
  }
  if (!kzr_dms_qmi_info) return;
  dms_get_device_serial_numbers_resp_msg_v01 resp = {};
  int rc = send_empty(QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &resp, kTimeoutMs);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " :  send message False erorr:%d\n", resp.resp.error);
    return;
  }
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) return;
  if (resp.imei_valid != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " imei info not valid");
    return;
  }
  put_identity(imei, resp.imei, sizeof resp.imei);
  if (resp.imeisv_svn_valid == 1) {
    put_identity(imeisv, resp.imeisv_svn, sizeof resp.imeisv_svn);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, " imeisv info not valid");
  }
}

int kzr_qmi_dms_get_meid(char* buffer) {
  if (!buffer) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.");
    return -1;
  }
  if (!kzr_dms_qmi_info) return -1;
  dms_get_device_serial_numbers_resp_msg_v01 resp = {};
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "user handle is %p\n",
              static_cast<void*>(kzr_dms_qmi_info->client_handle));
  if (!kzr_dms_qmi_info->client_handle) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ERROR! user handle is NULL!!!");
  }
  int rc = send_empty(QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, &resp, kTimeoutMs);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, dms get device serial numbers failed(error code:%d).",
                rc);
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01 successfully");
  // The caller's zeroes end the text: the copy stops one byte short of its buffer.
  std::memcpy(buffer, resp.meid, field_len(resp.meid, KZR_DMS_MEID_BUF_LEN - 1));
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, " buffer: %s,meid:%.*s, result:%d, eror:%d\n", buffer,
              static_cast<int>(field_len(resp.meid, sizeof resp.meid)), resp.meid, resp.resp.result,
              resp.resp.error);
  return static_cast<int>(resp.resp.result);
}

int dms_qmi_get_msisdn_number(char* msisdn) {
  if (!kzr_dms_qmi_info) return -1;
  dms_get_msisdn_resp_msg_v01 resp = {};
  int rc = send_empty(QMI_DMS_GET_MSISDN_REQ_V01, &resp, kTimeoutMs);
  if (rc != QMI_NO_ERR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ERROR QMI_DMS_GET_MSISDN_REQ_V01 message, ERROR CODE:%d\n", rc);
    return rc;
  }
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ERROR QMI_DMS_GET_MSISDN_REQ_V01 message, ERROR CODE:%d\n",
                resp.resp.error);
    return static_cast<int>(resp.resp.error);
  }
  if (!msisdn) return 0;
  size_t n = field_len(resp.voice_number, sizeof resp.voice_number);
  if (n >= KZR_DMS_MSISDN_BUF_LEN) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, msisdn of %zu characters too long.", n);
    return -1;
  }
  std::memcpy(msisdn, resp.voice_number, n);
  msisdn[n] = '\0';
  return 0;
}
