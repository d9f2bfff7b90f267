// The Wi-Fi factory test: SSIDs, MAC addresses, security and band mode of the access points, the
// switch, the station count, the guest AP option and the Realtek chip's radio test. The Wi-Fi
// module does the work; this handler unpacks requests and packs answers.
#include <cstdio>
#include <cstring>

#include "diag.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"

namespace {

// Answers Wi-Fi diag requests: diag_wifi_process takes the message number from req[1], writes a
// four-byte head and lets the handler at that index in kMessages fill the answer from resp[4] on
// and return its total length. The handlers for settings pass the Wi-Fi module's result on as a
// little-endian 32-bit status. The radio steps and the calibration answer depend on
// wifi_test_mode, which the test-mode message or a chip status of 1 sets for the rest of the
// process. Requests arrive through the table that kzr_oem_diag_wifi_init registers, so it has to
// run first.
constexpr uint16_t kDiagSsOem = 7;
constexpr uint8_t kStepRxCount = 23;
// Key bytes carried in a request or answer. In the security answer they start at 7 and end at 55,
// right before the status at 56.
constexpr size_t kDiagKeyLen = 49;
constexpr const char* kMacFormat = "%02x:%02x:%02x:%02x:%02x:%02x";

kzr_diag_module_tbl wifi_diag_tbl;
// Set by the test-mode message or when the chip is found in its factory mode; never cleared.
bool wifi_test_mode = false;

void head(uint8_t* resp, uint8_t msg_id) {
  resp[0] = 0xFE;
  resp[1] = 0x00;
  resp[2] = 0x03;
  resp[3] = msg_id;
}

// Bit 0 selects write over read and bit 1 the access point: 2 reads AP 1, 3 writes it. Higher bits
// are ignored here, so callers check rw_flag <= 3 first.
[[nodiscard]] bool write_flag(uint8_t rw_flag) { return rw_flag & 1; }
[[nodiscard]] int32_t ap_of(uint8_t rw_flag) { return (rw_flag >> 1) & 1; }

// The SSID checks the web road applies (length 1 to 32, text only): the factory tool gets the
// same refusals.
[[nodiscard]] bool ssid_acceptable(int32_t ap_id, const char* ssid) {
  // Works on a copy of the AP's current record with only the SSID replaced, so the check sees the
  // new name among the present settings and nothing is stored. ssid must be a full
  // KZR_WIFI_SSID_SIZE buffer.
  kzr_wifi_ap_info candidate = kzr_wifi_config_get_wifi_info()->ap[ap_id];
  memcpy(candidate.SSID, ssid, KZR_WIFI_SSID_SIZE);
  return kzr_wifi_util_check_ap_info(candidate) == 0;
}

uint8_t ssid_msg(const uint8_t* req, uint8_t* resp) {
  uint8_t rw_flag = req[2];
  resp[4] = rw_flag;
  // Stays 1 when rw_flag is above 3: nothing is read or written then.
  int32_t status = 1;
  char ssid[KZR_WIFI_SSID_SIZE] = {};
  if (rw_flag <= 3) {
    int32_t ap = ap_of(rw_flag);
    if (write_flag(rw_flag)) {
      memcpy(ssid, req + 3, KZR_WIFI_SSID_SIZE);
      // The request may fill the whole field without a terminator, and the check, the setter and
      // the log take a string.
      ssid[KZR_WIFI_SSID_SIZE - 1] = '\0';
      status = ssid_acceptable(ap, ssid) ? kzr_wifi_config_set_ssid(ap, ssid) : -1;
      // Echoes the request's raw bytes, also when the SSID was refused; only the status tells the
      // two apart.
      memcpy(resp + 5, req + 3, KZR_WIFI_SSID_SIZE);
    } else {
      status = kzr_wifi_config_get_ssid(ap, ssid);
      ssid[KZR_WIFI_SSID_SIZE - 1] = '\0';
      memcpy(resp + 5, ssid, KZR_WIFI_SSID_SIZE);
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: ssid operation status = %d, rw_flag=%d, ssid=%s\n",
              status, rw_flag, ssid);
  kzr_diag_put32(resp + 38, static_cast<uint32_t>(status));
  return 42;
}

uint8_t mac_msg(const uint8_t* req, uint8_t* resp) {
  uint8_t rw_flag = req[2];
  resp[4] = rw_flag;
  int32_t status = -1;
  // Flags 0 and 1 address selector 0, flags 2 and 3 selector 2. This is not the 0 or 1 that ap_of
  // gives.
  int32_t selector = rw_flag >= 2 ? 2 : 0;
  char text[32] = {};
  if (rw_flag == 0 || rw_flag == 2) {
    status = kzr_wifi_config_get_mac_address(selector, text);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: extend diag mac addr read, status = %d, mac_add:%s\n",
                status, text);
    // Zeroed first, so parts that sscanf can't read, as after a failed read with empty text, are
    // answered as 00.
    unsigned b[6] = {};
    sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (int i = 0; i < 6; i++) resp[5 + i] = static_cast<uint8_t>(b[i]);
  } else if (rw_flag == 1 || rw_flag == 3) {
    const uint8_t* m = req + 3;
    snprintf(text, sizeof text, kMacFormat, m[0], m[1], m[2], m[3], m[4], m[5]);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: extend diag mac addr write, status = %d,mac_add:%s\n",
                status, text);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag_wifi_process write macaddress '%s'\n", text);
    status = kzr_wifi_config_set_mac_address(selector, text);
    memcpy(resp + 5, m, 6);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "diag wifi: extend diag mac addr rw, error rw_flag=%d\n",
                rw_flag);
  }
  // Five bytes of head and flag plus six of address put the status at 11 to 14, hence the length
  // 15.
  kzr_diag_put32(resp + 11, static_cast<uint32_t>(status));
  return 15;
}

uint8_t security_msg(const uint8_t* req, uint8_t* resp) {
  uint8_t rw_flag = req[2];
  // Clears bytes 4 to 59, so a failed read, a bad flag or a mode without a key leaves no old
  // buffer content in the answer.
  memset(resp + 4, 0, 56);
  resp[4] = rw_flag;
  int32_t status = 1;
  kzr_wifi_security_info rec = {};
  if (rw_flag <= 3 && !write_flag(rw_flag)) {
    status = kzr_wifi_config_get_security(ap_of(rw_flag), &rec);
    resp[5] = static_cast<uint8_t>(rec.SecurityMode);
    // Mode 1 takes the sub-mode and key from the WEP fields, modes 2 to 4 from the WPA ones; in
    // other modes both stay zero.
    if (rec.SecurityMode == 1) {
      resp[6] = static_cast<uint8_t>(rec.WEPMode);
      memcpy(resp + 7, rec.WEPKey, kDiagKeyLen);
    } else if (rec.SecurityMode >= 2 && rec.SecurityMode <= 4) {
      resp[6] = static_cast<uint8_t>(rec.WPAMode);
      memcpy(resp + 7, rec.WPAKey, kDiagKeyLen);
    }
  } else if (rw_flag <= 3) {
    // Copies flag, security mode and sub-mode together to resp[4] to resp[6]; the key follows, so
    // the answer mirrors the request.
    memcpy(resp + 4, req + 2, 3);
    memcpy(resp + 7, req + 5, kDiagKeyLen);
    rec.SecurityMode = req[3];
    // The key fields are longer than the request's: the copy stays terminated.
    if (rec.SecurityMode == 1) {
      rec.WEPMode = req[4];
      memcpy(rec.WEPKey, req + 5, kDiagKeyLen);
    } else if (rec.SecurityMode >= 2 && rec.SecurityMode <= 4) {
      rec.WPAMode = req[4];
      memcpy(rec.WPAKey, req + 5, kDiagKeyLen);
    }
    status = kzr_wifi_config_set_security(ap_of(rw_flag), &rec);
  }
  // The key stays out of the log.
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "diag wifi: security info operation status = %d, rw_flag=%d, security_mode=%d, "
              "sub_mode=%d\n",
              status, rw_flag, resp[5], resp[6]);
  kzr_diag_put32(resp + 56, static_cast<uint32_t>(status));
  return 60;
}

uint8_t switch_msg(const uint8_t* req, uint8_t* resp) {
  uint8_t op = req[2];
  // Remains -1 for an op other than 1, 2 or 3.
  int32_t status = -1;
  switch (op) {
    case 1:
      status = kzr_wifi_config_wlan_turn_on(1);
      break;
    case 2:
      status = kzr_wifi_config_wlan_turn_off(1);
      break;
    case 3:
      status = kzr_wifi_config_restart_wifi(1);
      break;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "extend diag wifi on off, wifi_switch_req.op=%d\n", op);
      break;
  }
  resp[4] = op;
  kzr_diag_put32(resp + 5, static_cast<uint32_t>(status));
  return 9;
}

uint8_t stations_msg(const uint8_t*, uint8_t* resp) {
  uint8_t n = kzr_wifi_ind_get_stanum();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: extend_diag_conn_sta_get,conn num: %d\n", n);
  resp[4] = n;
  // The station count comes without a result code, so this status is fixed at 0.
  kzr_diag_put32(resp + 5, 0);
  return 9;
}

uint8_t test_mode_msg(const uint8_t*, uint8_t* resp) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: test_mode \n");
  // Set before the chip's test is started and kept if that fails, so later steps pass in_test_mode
  // either way; the failure shows only in cmd_ret.
  wifi_test_mode = true;
  const uint32_t cmd_ret = kzr_wifi_config_start_rtl_ftm_test(1) == 0 ? 0 : 1;
  static const diag_msg_const kMsg = {static_cast<uint16_t>(__LINE__), kDiagSsOem, 0x1c,
                                      "diag wifi: set wifi to testmode", __FILE__};
  msg_send(&kMsg);
  kzr_diag_put32(resp + 4, cmd_ret);
  return 8;
}

// Once the flag is set the chip is no longer asked. Until then each call queries it, and a status
// of 1 sets the flag.
[[nodiscard]] bool in_test_mode() { return wifi_test_mode || diag_wifi_get_mp_status() == 1; }

uint8_t step_msg(const uint8_t* req, uint8_t* resp) {
  if (!in_test_mode()) {
    resp[4] = 0;
    kzr_diag_put32(resp + 7, static_cast<uint32_t>(-1));
    return 11;
  }
  uint8_t step = req[2];
  int r = kzr_wifi_ftm_test(step, req[3], req[4]);
  if (step == kStepRxCount) {
    resp[4] = kStepRxCount;
    // Three groups of a label and the same count, its low 24 bits with the high byte first, unlike
    // the little-endian statuses: r = 0x012345 gives 0B 01 23 45, then 36 01 23 45 and 41 01 23
    // 45.
    const uint8_t labels[] = {0x0B, 0x36, 0x41};
    for (int g = 0; g < 3; g++) {
      uint8_t* p = resp + 5 + 4 * g;
      p[0] = labels[g];
      p[1] = static_cast<uint8_t>(r >> 16);
      p[2] = static_cast<uint8_t>(r >> 8);
      p[3] = static_cast<uint8_t>(r);
    }
    return 21;
  }
  // Other steps echo the step and its two parameters; the status is 1 whatever kzr_wifi_ftm_test
  // returned.
  memcpy(resp + 4, req + 2, 3);
  kzr_diag_put32(resp + 7, 1);
  return 11;
}

uint8_t calibration_msg(const uint8_t*, uint8_t* resp) {
  // The result tells only whether test mode is on: 0 if so, otherwise -1, sent as FF FF FF FF.
  uint32_t result = static_cast<uint32_t>(-1);
  if (in_test_mode()) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: create bdata_self.bin\n");
    result = 0;
  }
  kzr_diag_put32(resp + 4, result);
  return 8;
}

uint8_t mode_msg(const uint8_t* req, uint8_t* resp) {
  uint8_t rw_flag = req[2];
  resp[4] = rw_flag;
  // Flags other than 0 and 1 keep this 1 and leave resp[5] unwritten, which is why the log line
  // prints 0 for them.
  int32_t status = 1;
  if (rw_flag == 0) {
    resp[5] = static_cast<uint8_t>(kzr_wifi_config_get_mode());
    status = 0;
  } else if (rw_flag == 1) {
    resp[5] = req[3];
    status = kzr_wifi_config_set_mode(req[3]);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: mode operation status = %d, rw_flag=%d, mode=%d\n",
              status, rw_flag, rw_flag <= 1 ? resp[5] : 0);
  kzr_diag_put32(resp + 6, static_cast<uint32_t>(status));
  return 10;
}

uint8_t guest_msg(const uint8_t*, uint8_t* resp) {
  resp[4] = kzr_wifi_config_is_guest_ap_support() ? 1 : 0;
  return 9;
}

// By msg_id; each packs its answer after the head and returns the answer's length.
uint8_t (*const kMessages[])(const uint8_t* req, uint8_t* resp) = {
    ssid_msg,      mac_msg,  security_msg,    switch_msg, stations_msg,
    test_mode_msg, step_msg, calibration_msg, mode_msg,   guest_msg,
};

}  // namespace

// More than a getter: a status of 1 also latches wifi_test_mode, so a later change of the chip's
// status doesn't end test mode here.
int diag_wifi_get_mp_status() {
  int status = kzr_wifi_config_get_realtek_MP_status();
  if (status == 1) wifi_test_mode = true;
  return status;
}

void diag_wifi_process(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: go into the diag_wifi_process\n");
  uint8_t msg_id = req[1];
  // An unknown number returns before resp or *resp_len is touched, so the caller's values stand.
  // With ten handlers, 0 to 9 are accepted.
  if (msg_id >= sizeof kMessages / sizeof kMessages[0]) return;
  head(resp, msg_id);
  *resp_len = kMessages[msg_id](req, resp);
}

int kzr_oem_diag_wifi_init() {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "diag wifi: kzr_oem_diag_wifi_init\n");
  // Without Wi-Fi nothing is registered, yet 0 is returned, as this is no failure.
  if (kzr_wifi_config_get_wifi_support() == 0) return 0;
  wifi_diag_tbl.module_id = KZR_DIAG_MODULE_WIFI;
  wifi_diag_tbl.func_ptr = diag_wifi_process;
  kzr_diag_module_tbl_reg(&wifi_diag_tbl);
  return 0;
}
