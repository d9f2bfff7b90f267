// WPS: checks that the main 2.4 GHz AP allows it, writes the WPS daemon's configuration, runs the
// chip's script, marks the exchange in progress and ends it after 140 seconds at most.
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"

namespace {

constexpr uint32_t kWpsSeconds = 140;
constexpr const char* kWscdConf = "/var/wscd.conf";
constexpr const char* kPbcScript = "/usr/rtl8192_scripts/wps_pbc.sh";
constexpr const char* kPinScript = "/usr/rtl8192_scripts/wps_sta_pin.sh";
constexpr uint32_t kPinRange = 10000000;  // seven random digits, then the checksum

// The exchange AP 0's mark belongs to; changes with the mark, under wifi_info_lock.
uint32_t wps_exchange;

// Ends its own exchange only: one ended meanwhile by the user, a station event or a cancel (or a
// later one) is left alone.
[[nodiscard]] int wps_overtime_cb(void* arg) {
  if (kzr_wifi_wps_end(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg))))
    kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, kzr_wifi_sta_count.load() & 0xff);
  return 0;
}

// With wifi_info_lock held, so the time-out of an exchange starts with its mark.
void check_wps_overtime(uint32_t exchange) {
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(exchange));
  wps_overtime_timer = {kWpsSeconds, 0, 0, 0, wps_overtime_cb, arg};
  int rc = kzr_timer_start(&wps_overtime_timer);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start wps overtime timer(%dS, %dnS), rc=%d\n",
                static_cast<int>(kWpsSeconds), 0, rc);
}

// A fresh AP PIN: seven random digits and their checksum.
[[nodiscard]] bool new_ap_pin(char pin[9]) {
  uint32_t r;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) return false;
  int n = static_cast<int>(r % kPinRange);
  kzr_wifi_util_wps_pin_to_text(static_cast<unsigned>(n * 10 + kzr_wifi_util_wps_pin_checksum(n)),
                                pin);
  return true;
}

[[nodiscard]] int auth_type(uint32_t security) {
  static constexpr int kAuth[] = {1, -1, 2, 32, 34};
  return security < std::size(kAuth) ? kAuth[security] : -1;
}

[[nodiscard]] int encrypt_type(const kzr_wifi_ap_info& ap) {
  static constexpr int kEncrypt[] = {4, 8, 12};
  if (ap.SecurityMode == 0 || ap.WPAMode > 2) return 1;
  return kEncrypt[ap.WPAMode];
}

// Checks, then marks AP 0 as in WPS, announces it and starts the time-out. The chip step runs only
// once the checks pass; when it fails nothing is marked.
[[nodiscard]] int wps_start(int (*chip_step)(const char* pin), const char* pin) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_ap_info& ap = info->ap[KZR_WIFI_AP_MAIN_2G];
  if (kzr_wifi_util_get_ap_id(0, 0) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_set_mac_filter get ap failed\n");
    return -1;
  }
  if (!kzr_wifi_util_is_wps_allowed(&ap)) return KZR_WIFI_WPS_NOT_ALLOWED;
  // Busy as while an exchange runs: the pending restart would end one started now, and a
  // restarted hostapd would not carry it.
  if (ap.APStatus == E_KZR_WIFI_STATUS_WPS || kzr_wifi_restart_pending())
    return KZR_WIFI_WPS_RUNNING;
  // The exchange runs on the AP as it runs, not as the records hold it.
  if (!kzr_wifi_ap_runs(KZR_WIFI_AP_MAIN_2G)) return KZR_WIFI_WPS_AP_OFF;
  if (chip_step(pin) != 0) return -1;
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    ap.APStatus = E_KZR_WIFI_STATUS_WPS;
    if (++wps_exchange == 0) wps_exchange = 1;  // 0 names whichever runs
    check_wps_overtime(wps_exchange);
  }
  kzr_wifi_ind_send(KZR_WIFI_WPS_IND, 0);
  return 0;
}

// The chip step: the daemon's file from the band's main AP, then the script for its interface.
// Only the 2.4 GHz (APMode 0) and 5 GHz (APMode 1) modes have a script.
[[nodiscard]] int chip_step(const char* pin) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const char* ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_MAIN_2G);
  if (!ifc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "There is no configure file for %d\n", 0);
    return -1;
  }
  if (info->APMode != E_KZR_WIFI_MODE_2G && info->APMode != E_KZR_WIFI_MODE_5G) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no WPS script for ap_mode %u\n", info->APMode);
    return -1;
  }
  int row = info->APMode == E_KZR_WIFI_MODE_5G ? 1 : 0;
  if (kzr_wifi_gen_wps_config(info, kzr_wifi_config_get_wifi_config_data(), row) != 0) return -1;
  std::string cmd = kzr_shell_quote(kzr_root_path(pin ? kPinScript : kPbcScript)) + " " +
                    (row == 1 ? "wlan1" : ifc);
  // The station's PIN is a secret: the log shows the command without it.
  std::string shown = cmd + (pin ? " ***" : "");
  if (pin) cmd += " " + kzr_shell_quote(pin);
  return kzr_oem_system_call_shown(cmd.c_str(), shown.c_str()) == 0 ? 0 : -1;
}

[[nodiscard]] int pin_step(const char* pin) { return chip_step(pin); }
[[nodiscard]] int pbc_step(const char*) { return chip_step(nullptr); }

[[nodiscard]] bool all_digits(const char* text) {
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

kzr_timer_t wps_overtime_timer;

int kzr_wifi_util_is_wps_allowed(const kzr_wifi_ap_info* ap) {
  if (!ap) return 0;
  if (ap->SecurityMode == 1 || ap->SecurityMode == 2) return 0;  // WEP, WPA-PSK alone
  if (ap->SecurityMode > 2 && ap->WPAMode == 0) return 0;        // TKIP alone
  if (ap->HiddenSSID == 1) return 0;
  if (ap->MACFilterStatus == 1) return 0;  // an allow list in force
  return 1;
}

int kzr_wifi_config_wps_pin_set(const char* pin) {
  if (!pin) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "you give me a NULL pin\n");
    return -1;
  }
  size_t len = strlen(pin);
  if (len != 4 && len != 8) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the length of pin is wrong\n");
    return -1;
  }
  // The PIN reaches a shell script.
  if (!all_digits(pin)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the pin is not all digits\n");
    return -1;
  }
  return wps_start(pin_step, pin);
}

int kzr_wifi_config_wps_pbc_set() { return wps_start(pbc_step, nullptr); }

int kzr_wifi_config_wps_cancel() {
  const kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[KZR_WIFI_AP_MAIN_2G];
  if (kzr_wifi_util_get_ap_id(0, 0) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_set_mac_filter get ap failed\n");
    return -1;
  }
  for (int pass = 0; pass < 2; pass++) {
    if (ap.APStatus == E_KZR_WIFI_STATUS_OFF) return 1;
    if (ap.APStatus != E_KZR_WIFI_STATUS_WPS) return 2;  // not running, or ended meanwhile
    if (kzr_wifi_wps_stop() != 0) return -1;
  }
  if (!kzr_wifi_wps_end(0)) return 2;
  kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, kzr_wifi_ind_get_stanum());
  return 0;
}

bool kzr_wifi_wps_end(uint32_t exchange) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_ap_info& ap = info->ap[KZR_WIFI_AP_MAIN_2G];
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  if (ap.APStatus != E_KZR_WIFI_STATUS_WPS || (exchange != 0 && exchange != wps_exchange))
    return false;
  // Back to on, as it was when the exchange began; the other APs' statuses are no part of it.
  ap.APStatus = kzr_wifi_ap_lasting_status(ap.APStatus);
  info->RealStatus = E_KZR_WIFI_STATUS_ON;
  kzr_timer_stop(&wps_overtime_timer);
  return true;
}

bool kzr_wifi_wps_runs() {
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  return kzr_wifi_config_get_wifi_info()->ap[KZR_WIFI_AP_MAIN_2G].APStatus == E_KZR_WIFI_STATUS_WPS;
}

int kzr_wifi_config_wps_active_or_cancel() {
  switch (kzr_wifi_config_get_wifi_info()->ap[KZR_WIFI_AP_MAIN_2G].APStatus) {
    case E_KZR_WIFI_STATUS_ON:
      return kzr_wifi_config_wps_pbc_set();
    case E_KZR_WIFI_STATUS_WPS:
      return kzr_wifi_config_wps_cancel();
    default:
      return 0;
  }
}

int kzr_wifi_wps_stop() { return kzr_oem_system_call("killall iwcontrol wscd") == 0 ? 0 : -1; }

int kzr_wifi_gen_wps_config(const kzr_wifi_info* info, const kzr_wifi_config_data* c, int row) {
  if (!info || !c || row < 0 || row >= KZR_WIFI_AP_COUNT) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_gen_wps_config wifi_info or wifi_data null\n");
    return -1;
  }
  const char* ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_MAIN_2G);
  if (!ifc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "There is no configure file for %d\n", 0);
    return -1;
  }
  const kzr_wifi_ap_info& ap = info->ap[row];
  std::string out = "mode = 5\nupnp = 1\nconfig_method = 134\nwlan0_wsc_disabled = 0\n";
  int auth = auth_type(ap.SecurityMode);
  // A value with a line break would add lines of its own to the daemon's file; an open AP's
  // stored key is written too.
  bool clean = kzr_wifi_util_check_ssid_key(ap) == 0 && kzr_str_is_clean(ap.WPAKey);
  char pin[9];
  char mac[13] = "";
  if (auth < 0 || !clean || !new_ap_pin(pin) ||
      kzr_wifi_util_remove_mac_colon(info->MacAddress, mac, sizeof mac) != 0) {
    if (auth < 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_gen_wps_config error security_mode %u\n",
                  ap.SecurityMode);
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_gen_wps_config refused the AP's values\n");
    // The daemons must not find the last AP's values; the error is answered either way.
    (void)kzr_system_write_file(kWscdConf, out.c_str());
    return -1;
  }
  char buf[256];
  auto line = [&](const char* fmt, auto... args) {
    snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
    out += '\n';
  };
  line("auth_type = %d", auth);
  line("encrypt_type = %d", encrypt_type(ap));
  out += "connection_type = 1\nmanual_config = 0\n";
  line("network_key = %s", ap.WPAKey);
  line("ssid = \"%s\"", ap.SSID);
  line("pin_code = %s", pin);
  line("rf_band = %d", row == 1 ? 2 : 1);
  out += "device_name = \"RTL8192CD\"\nconfig_by_ext_reg = 0\n";
  line("wlan_fifo0 =\"/var/wscd-%s.fifo\"", ifc);
  out +=
      "wlan_fifo1 =\"/var/wscd-wlan1.fifo\"\n"
      "SSID_prefix = \"Reaktek_AP_\"\n"
      "use_ie = 1\n"
      "auth_type_flags = 39\n"
      "encrypt_type_flags = 15\n";
  line("uuid = 63041253101920061228%s", mac);
  out +=
      "device_name = \"MVR_AP\"\n"
      "manufacturer = \"MVR Communication\"\n"
      "manufacturerURL = \"http://www.example.com\"\n"
      "modelURL = \"http://www.example.com\"\n"
      "model_name = \"RTL8xxx\"\n"
      "model_num = \"EV-2010-09-20\"\n"
      "serial_num = \"123456789012345\"\n"
      "modelDescription = \"WLAN Access Point\"\n"
      "device_attrib_id = 1\n"
      "device_oui = 0050f204\n"
      "device_category_id = 6\n"
      "device_sub_category_id = 1\n"
      "device_password_id = 0\n"
      "tx_timeout = 5\n"
      "resent_limit = 2\n"
      "reg_timeout = 120\n"
      "block_timeout = 60\n"
      "WPS_START_LED_GPIO_number = 2\n"
      "WPS_END_LED_unconfig_GPIO_number = 0\n"
      "WPS_END_LED_config_GPIO_number = 0\n"
      "WPS_PBC_overlapping_GPIO_number = 1\n"
      "PBC_overlapping_LED_time_out = 30\n"
      "No_ifname_for_flash_set = 0\n";
  line("disable_hidden_ap = %d", ap.HiddenSSID == 0 ? 1 : 0);
  out += "button_hold_time = 1\nconfig_method =  9864\n";
  // Replaced whole: a failed write leaves the exchange's file as it was.
  if (kzr_system_replace_file(kWscdConf, out.data(), out.size()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_gen_wps_config open %s file error\n", kWscdConf);
    return -1;
  }
  return 0;
}

int kzr_wifi_util_wps_pin_checksum(int n) {
  static constexpr int kWeights[] = {3, 1, 3, 1, 3, 1, 3};  // from the least significant digit
  int sum = 0;
  for (int w : kWeights) {
    sum += w * (n % 10);
    n /= 10;
  }
  return (10 - sum % 10) % 10;
}

void kzr_wifi_util_wps_pin_to_text(unsigned n, char* text) {
  if (text) snprintf(text, 9, "%08u", n % 100000000u);
}
