// What the Wi-Fi module offers the rest of the daemon: start-up, its indications and their
// payload, the checks a restored settings file is held to, and the records and operations the
// factory diagnostics use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"

// Access points, the index every Wi-Fi operation takes as ap_id.
enum : int32_t {
  KZR_WIFI_AP_MAIN_2G = 0,
  KZR_WIFI_AP_MAIN_5G = 1,
  KZR_WIFI_AP_GUEST_2G = 2,
  KZR_WIFI_AP_GUEST_5G = 3,
  KZR_WIFI_AP_COUNT = 4,
};

enum : uint32_t {
  E_KZR_WIFI_STATUS_OFF = 0,
  E_KZR_WIFI_STATUS_ON = 1,
  E_KZR_WIFI_STATUS_WPS = 2,  // on, with a WPS exchange in progress
};
// One past the last status: a status added above is one the writer walk must name.
constexpr uint32_t E_KZR_WIFI_STATUS_COUNT = 3;

enum : uint32_t {
  E_KZR_WIFI_MODE_2G = 0,
  E_KZR_WIFI_MODE_5G = 1,
  E_KZR_WIFI_MODE_2G_GUEST = 2,
  E_KZR_WIFI_MODE_5G_GUEST = 3,
};

constexpr int KZR_WIFI_MAC_TEXT_SIZE = 19;
constexpr int KZR_WIFI_SSID_SIZE = 33;
constexpr int KZR_WIFI_KEY_SIZE = 65;
constexpr int KZR_WIFI_DEV_NAME_SIZE = 33;

// One entry of a MAC filter list.
struct kzr_wifi_mac_node {
  char name[KZR_WIFI_DEV_NAME_SIZE];  // empty: no name
  char mac[KZR_WIFI_MAC_TEXT_SIZE];
  kzr_wifi_mac_node* next;
};

struct kzr_wifi_ap_info {
  uint32_t APStatus;
  uint32_t BackupAPStatus;  // what a turn-on brings back; stored
  int32_t BandMode;
  int32_t PhyMode;
  int32_t HiddenSSID;
  int32_t Channel;  // 0: chosen from ChannelList
  int32_t APIsolation;
  int32_t MaxStaNum;
  int32_t CurrStaNum;  // memory only
  uint32_t PowerLevel;
  char SSID[KZR_WIFI_SSID_SIZE];
  char CountryCode[3];
  uint32_t SecurityMode;  // 0 open, 1 WEP, 2..4 WPA, WPA2, mixed
  uint32_t WEPMode;
  char WEPKey[KZR_WIFI_KEY_SIZE];
  uint32_t WPAMode;
  char WPAKey[KZR_WIFI_KEY_SIZE];
  // The MAC filter block, in this order.
  uint32_t MACFilterStatus;  // 0 none, 1 allow list in force, 2 deny list in force
  int32_t MAXMacFilterNum;
  int32_t CurrentDenyNum;
  kzr_wifi_mac_node* DenyList;  // memory only
  int32_t CurrentAcceptNum;
  kzr_wifi_mac_node* AcceptList;  // memory only
  int32_t Bandwidth;
  char ChannelList[KZR_WIFI_KEY_SIZE];  // stored for the main APs only
  uint8_t Refused;  // memory only: set on, but off since the writer refused its settings
};

struct kzr_wifi_info {
  uint8_t Switch;
  int32_t RealStatus;
  uint32_t APMode;
  uint8_t AutoOffEnable;
  int32_t AutoOffTime;
  uint8_t ConnectionOffEnable;
  int32_t ConnectionOffTime;
  char MacAddress[KZR_WIFI_MAC_TEXT_SIZE];
  char Wlan1MacAddress[KZR_WIFI_MAC_TEXT_SIZE];  // memory only
  kzr_wifi_ap_info ap[KZR_WIFI_AP_COUNT];
  int32_t LedOffWithNoClient;
};

// The settings record; it lives for the whole run.
kzr_wifi_info* kzr_wifi_config_get_wifi_info();

// Non-zero when the device has Wi-Fi; -1 while the value cannot be read.
[[nodiscard]] int32_t kzr_wifi_config_get_wifi_support();
[[nodiscard]] int kzr_wifi_config_is_guest_ap_support();

// 1 when a process whose "ps -ef" line holds the name runs, 0 when none does, -1 when ps cannot
// tell (it did not start or failed): not known, which no caller may take for not running.
[[nodiscard]] int kzr_wifi_util_check_app_running(const char* name);

// Default SSIDs and keys, written to the database after a factory reset.
[[nodiscard]] int kzr_wifi_config_custominfo_implement();

// The key checks of the AP setter, also held against a restored database.
[[nodiscard]] bool kzr_wifi_util_wep_key_ok(const char (&key)[KZR_WIFI_KEY_SIZE]);
[[nodiscard]] bool kzr_wifi_util_wpa_key_ok(const char (&key)[KZR_WIFI_KEY_SIZE]);
// A key as it may be stored, whatever mode the AP is in: empty, or one the check above takes.
[[nodiscard]] bool kzr_wifi_util_wep_key_stored_ok(const char (&key)[KZR_WIFI_KEY_SIZE]);
[[nodiscard]] bool kzr_wifi_util_wpa_key_stored_ok(const char (&key)[KZR_WIFI_KEY_SIZE]);
// A country code as an AP takes it: two ASCII letters, in either case. True when `text` is one,
// with the upper-case form, the one kept and written, in `code`.
[[nodiscard]] bool kzr_wifi_country_code(std::string_view text, char (&code)[3]);

// True for a line (without its line feed) in the form a MAC list file is written in: an address,
// then optionally one blank and a device name.
[[nodiscard]] bool kzr_wifi_mac_list_line_valid(std::string_view line);

// True for a line (without its line feed) in a form the file is built in: a comment, or a
// setting the builder writes with a value its own checks take.
[[nodiscard]] bool kzr_wifi_hostapd_line_valid(std::string_view line);

// The Wi-Fi MAC address.
[[nodiscard]] int kzr_wifi_config_get_mac_address(int32_t ap_id, char* mac);
[[nodiscard]] int kzr_wifi_config_set_mac_address(int32_t ap_id, const char* mac);

// AP mode, security and SSID.
struct kzr_wifi_security_info {
  uint32_t SecurityMode;
  uint32_t WEPMode;
  char WEPKey[KZR_WIFI_KEY_SIZE];
  uint32_t WPAMode;
  char WPAKey[KZR_WIFI_KEY_SIZE];
};
[[nodiscard]] int32_t kzr_wifi_config_get_mode();
[[nodiscard]] int kzr_wifi_config_set_mode(uint32_t mode);
[[nodiscard]] int kzr_wifi_config_get_security(int32_t ap_id, kzr_wifi_security_info* out);
[[nodiscard]] int kzr_wifi_config_set_security(int32_t ap_id, const kzr_wifi_security_info* in);
[[nodiscard]] int kzr_wifi_config_get_ssid(int32_t ap_id, char* out);
[[nodiscard]] int kzr_wifi_config_set_ssid(int32_t ap_id, const char* in);
// Every value of one AP record; ends with kzr_wifi_util_check_ssid_key. 0, or -1 (logged).
[[nodiscard]] int kzr_wifi_util_check_ap_info(kzr_wifi_ap_info ap);
// Every value of one AP record in the range the check above holds it to, where an AP not set up
// yet may lack its SSID and the key of its mode. 0, or -1 (logged).
[[nodiscard]] int kzr_wifi_util_check_ap_values(const kzr_wifi_ap_info& ap);
// An AP mode ("WlanAPMode") the setters take: 0 to 3.
[[nodiscard]] bool kzr_wifi_ap_mode_ok(int64_t mode);
// The wifi_info row as the setters store it: the mode, each AP's status, channel and values.
extern const kzr_settings_rule kzr_wifi_info_rule;

// Indications of the Wi-Fi module. Ids 2, 4 and 5 are declared and never sent.
enum kzr_wifi_ind_id : int32_t {
  KZR_WIFI_STATUS_IND = 0,              // wifi_status: 1 on, 0 off
  KZR_WIFI_WPS_IND = 1,                 // wps_status: 0 started, 1 completed, 2 ended otherwise
  KZR_WIFI_STA_NUM_IND = 3,             // sta_num
  KZR_WIFI_NO_CLIENT_OVERTIME_IND = 6,  // no_client_overtime
  KZR_WIFI_CLIENT_BACK_IND = 7,         // no_client_overtime
  KZR_WIFI_MODEM_LPM_IND = 8,           // modem_lpm
  KZR_WIFI_LED_STANDBY_IND = 9,         // led_standby
  KZR_WIFI_RESTART_IND = 10,            // nothing stored: runs the restart on the module's thread
  KZR_WIFI_IND_COUNT = 11,
};

// The payload of every Wi-Fi indication: the whole record, each field as its id last left it.
struct kzr_wifi_ind_data {
  int32_t wifi_status;
  int32_t wps_status;
  uint8_t sta_num;
  uint8_t reserved[99];
  int32_t no_client_overtime;
  uint8_t modem_lpm;
  uint8_t led_standby;
};
static_assert(offsetof(kzr_wifi_ind_data, no_client_overtime) == 108);
static_assert(offsetof(kzr_wifi_ind_data, led_standby) == 113);
static_assert(sizeof(kzr_wifi_ind_data) == 116);

// The module record and its start-up.
const kzr_oem_module* kzr_wifi_module_record();
[[nodiscard]] int kzr_oem_wifi_early_init();
[[nodiscard]] int kzr_oem_wifi_init();

// The station count's low byte: 255 when it could not be read.
uint8_t kzr_wifi_ind_get_stanum();

// On, off and restart. Turning on or off first ends a running WPS exchange, as its cancel does.
// flag 0 saves wifi_info at the end. 0, or -1 when the driver does not start.
[[nodiscard]] int kzr_wifi_config_wlan_turn_on(int32_t no_save);
// mode 0 saves, 1 does not, 2 also removes the driver. 0, or -1 when a step fails.
[[nodiscard]] int kzr_wifi_config_wlan_turn_off(int32_t mode);
// Stops the AP now and applies the stored settings delay seconds later on the module's thread. 0,
// or -1 while a WPS exchange runs.
[[nodiscard]] int kzr_wifi_config_restart_wifi(int32_t delay);

// Factory radio tests on the Realtek driver's test mode.
// Runs the step (1-9 transmit, 16 stop, 17-19 receive, 23 query); the count for 23, else 0.
[[nodiscard]] int kzr_wifi_ftm_test(int step, int antenna, int power);

// 1 when the driver is in its test mode, else 0.
[[nodiscard]] int kzr_wifi_config_get_realtek_MP_status();
[[nodiscard]] int kzr_wifi_config_start_rtl_ftm_test(int arg);
