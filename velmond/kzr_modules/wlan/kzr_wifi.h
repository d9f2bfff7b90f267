// The Wi-Fi module's back end: the settings records and their tables, the chip's interfaces and
// the helpers the Wi-Fi operations share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"
#include "kzr_result.h"
#include "kzr_timer.h"

constexpr int KZR_WIFI_MOD_NAME_SIZE = 16;
// The most stations an AP's record may name: hostapd's own limit.
constexpr int32_t KZR_WIFI_MAX_STA_LIMIT = 2007;

// The variant's factory settings and feature switches.
struct kzr_wifi_config_data {
  int32_t SwitchSetting;
  char ModelName[26];
  int32_t SSID;  // how the default SSIDs are formed
  int32_t SecurityMode;
  int32_t WEPSecurity;
  int32_t WPASecurity;
  int32_t PasswordType;
  char Password[KZR_WIFI_KEY_SIZE];
  int32_t Band;
  uint8_t GuestAP;
  int32_t Bandwidth;
  int32_t PhyMode;
  int32_t DefaultChannel;
  int32_t ChannelLimitLow;
  int32_t ChannelLimitHigh;
  int32_t GuardInterval;
  int32_t SSIDHide;
  int32_t Isolation;
  int32_t MaxClient;
  int32_t AutoOff;
  int32_t AutoOffTime;
  int32_t ConnOff;
  int32_t PowerLevel;
  int32_t GreenField;
  uint8_t WPS;
  int32_t MacFilterType;
  int32_t MaxMacFilterNum;
  char DefaultCountry[3];
  int32_t WifiOffload;
  uint32_t MainAPStatus;
  int32_t LedOffFeature;
  char CountryCodeList[64];
  int32_t DefaultAPStatus;
  char DefaultWPAKey[KZR_WIFI_KEY_SIZE];  // the passphrase written after a factory reset
  int32_t StaEventMsgKey;                 // System V key of the station-event queue
};

// Column ids of wifi_info that are saved alone. AP n's columns have ids
// WIFI_INFO_COL_AP_FIRST + n * WIFI_INFO_COLS_PER_AP + the field's position.
enum : int32_t {
  WIFI_INFO_COL_SWITCH = 0,
  WIFI_INFO_COL_AUTO_OFF_ENABLE = 3,
  WIFI_INFO_COL_CONNECTION_OFF_TIME = 6,
  WIFI_INFO_COL_MAC_ADDRESS = 7,
  WIFI_INFO_COL_AP_FIRST = 9,
  WIFI_INFO_COLS_PER_AP = 19,
  WIFI_INFO_AP_POS_COUNTRY_CODE = 9,
};
// Column ids of wifi_config that are saved alone.
enum : int32_t {
  WIFI_CONFIG_COL_BAND = 8,
  WIFI_CONFIG_COL_BANDWIDTH = 10,
};

// Guards single-field stores into the wifi_info record; never held across a database call, a
// shell command or a call into another operation.
extern std::mutex wifi_info_lock;
// The driver module's name: "8192" in it selects the iwpriv family, "8189" or "wlan" hostapd.
extern char wifi_mod_name[KZR_WIFI_MOD_NAME_SIZE];
// Stations connected, as last counted.
extern std::atomic<int32_t> kzr_wifi_sta_count;
// The module's timers: the wlan-start poll, the restart, the Realtek station poll and the automatic
// switch-off (never started) and the WPS time-out.
extern kzr_timer_t check_wlan_timer;
extern kzr_timer_t restart_wifi_timer;
extern kzr_timer_t wifi_rtl_conn_timer;
extern kzr_timer_t auto_off_timer;
extern kzr_timer_t conn_off_timer;
extern kzr_timer_t wps_overtime_timer;

extern const kzr_settings_table kzr_wifi_info_table;
extern const kzr_settings_table kzr_wifi_config_table;

// The settings store. The records live for the whole run; the accessors cannot fail.
kzr_wifi_config_data* kzr_wifi_config_get_wifi_config_data();
// Stores the column with that id (-1: every column), each AP with its lasting status. The
// library's result.
[[nodiscard]] int kzr_wifi_config_save_wifi_info(int32_t id);
[[nodiscard]] int kzr_wifi_config_save_wifi_config(int32_t id);
// The records a settings act may change, taken before it changes them.
struct kzr_wifi_saved_state {
  kzr_wifi_info info;
  kzr_wifi_config_data config;
};
void kzr_wifi_config_keep(kzr_wifi_saved_state* before);
// The records back as `before` holds them, after an act's step failed. Not for an act that
// replaced a MAC list.
void kzr_wifi_config_put_back(const kzr_wifi_saved_state& before);
// Stores wifi_info (column id, or every column with -1) and, with config, all of wifi_config. When
// a store fails (a full disk) the records go back to `before`, so what the device runs and
// reports stays what is stored. 0, or -1 (logged). Not for an act that replaced a MAC list.
[[nodiscard]] int kzr_wifi_config_store(const kzr_wifi_saved_state& before, int32_t id,
                                        bool config);
// The records back as they were kept, and stored again (with wifi_config when config is true) after
// a change that was stored but could not be applied; 0, or -1 when the store fails.
[[nodiscard]] int kzr_wifi_config_restore(const kzr_wifi_saved_state& before, bool config);
// Loads both tables once; 0, or -1 when wifi_info did not load or the first-start marker could
// not be made (the caller then applies kzr_wifi_config_database_default).
[[nodiscard]] int kzr_wifi_config_database_init();
[[nodiscard]] int kzr_wifi_config_database_default();
// Gives every AP a factory reset writes keys for (the main APs, the guest APs of a variant with
// them) that runs WPA with a key no writer can carry the variant's default passphrase, and stores
// them; names and other keys stay. 0, or -1 when that passphrase is itself unusable.
[[nodiscard]] int kzr_wifi_config_default_keys();
// Backs up every AP's lasting status while one is on (with none on, the backups already hold what
// comes back); the restore puts the backups back. The backups are stored with the record.
void kzr_wifi_config_backup_ap_status();
void kzr_wifi_config_restore_ap_status();
// Tests only: back to the state at process start (records zero, nothing loaded, timers stopped).
void kzr_wifi_config_test_reset();

// An AP counts as on while a WPS exchange runs too.
[[nodiscard]] inline bool kzr_wifi_ap_is_on(const kzr_wifi_ap_info& ap) {
  return ap.APStatus == E_KZR_WIFI_STATUS_ON || ap.APStatus == E_KZR_WIFI_STATUS_WPS;
}
// The status an AP keeps beyond the moment: a WPS exchange runs on an AP that is on, and its mark
// is never what is stored, backed up or loaded.
inline uint32_t kzr_wifi_ap_lasting_status(uint32_t status) {
  return status == E_KZR_WIFI_STATUS_WPS ? E_KZR_WIFI_STATUS_ON : status;
}

// Utilities.
[[nodiscard]] int kzr_wifi_util_get_ap_id(int a, int b);
// Seconds hostapd reports for the station on interface selector 1 (wlan0) or 2 (wlan1); 1 when
// the command ran, 0 when it did not start.
[[nodiscard]] int kzr_wifi_util_get_connected_time_from_hostapd(int selector, int* seconds,
                                                                const char* mac);
// "a.b.c.d", most significant byte first, into out (at least 16 bytes).
void kzr_wifi_util_ip_to_text(uint32_t ip, char* out);
[[nodiscard]] int kzr_wifi_util_set_max_assoc(int ap_id, int count);
// Replaces the MAC text in buf (at least 16 bytes) by its IPv4 address from the ARP table; 0, or
// -1 when not found.
[[nodiscard]] int kzr_wifi_util_get_ip_by_mac(char* buf, const void* other);
// The MAC text without its colons into out (out_size bytes, always terminated); 0, or -1 when it
// does not fit.
[[nodiscard]] int kzr_wifi_util_remove_mac_colon(const char* mac, char* out, size_t out_size);

// 1 for six groups of one or two hex digits joined by ":" and nothing after them, else 0.
[[nodiscard]] int kzr_wifi_util_check_mac_address(const char* mac);
// The MAC as "xx:xx:xx:xx:xx:xx" into text (KZR_WIFI_MAC_TEXT_SIZE bytes).
void kzr_wifi_util_mac_to_text(const uint8_t mac[6], char* text);
// Twelve digits as six pairs joined by ":" into out (KZR_WIFI_MAC_TEXT_SIZE bytes); 0, or the
// text's length (out untouched) when it has fewer than 12 characters.
size_t kzr_wifi_util_mac_add_colon(const char* digits, char* out);
// One byte per pair of hex digits, (len + 1) / 2 at most; stops at the first pair that is not hex.
void kzr_wifi_util_hex_to_bytes(const char* hex, uint8_t* bytes, int len);
[[nodiscard]] int kzr_wifi_util_is_hex_digit(char c);
// True when every character of the text is a hex digit.
[[nodiscard]] bool kzr_wifi_util_is_hex_text(const char* text);

// Stores the configuration's defaults (country, clients, timers, AP statuses) in the AP table.
// 0, or -1 when a column could not be stored.
[[nodiscard]] int kzr_wifi_config_update_wifi_info_table();
// The command's first output line (at most 31 characters, line feed kept) into dest (count bytes
// of it, count at most 32; dest may be none). 0, or -1 when it did not start or gave no line.
[[nodiscard]] int kzr_custominfo_parser_func(const char* cmd, char* dest, size_t count);
// The board variant from GPIO lines 30 (bit 0) to 27 (bit 3). 0, or -1 when a line is unreadable.
[[nodiscard]] int kzr_get_variant_value(uint32_t* out);
// At most 63 bytes of the file into buf (64 bytes, terminated). 0, -2 cannot open, -1 read error.
[[nodiscard]] int kzr_wifi_read_sys_file(const char* path, char* buf);
// The file's leading decimal number. 0; -22 without out; else the file reader's error.
[[nodiscard]] int kzr_wifi_read_sys_value(const char* path, int32_t* out);

// Device names the user gave, up to 32, kept in "/kzr-resource/resource/wlan/device_name".
constexpr int KZR_WIFI_DEVICE_NAME_MAX = 32;
struct kzr_wifi_connected_device {
  char name[KZR_WIFI_DEV_NAME_SIZE];
  char mac[KZR_WIFI_MAC_TEXT_SIZE];
};
[[nodiscard]] int kzr_wifi_config_device_name_init();
// True for a name that fits and is one word without control characters.
[[nodiscard]] bool kzr_wifi_util_check_device_name(const char* name);
// 1 with the name copied into name (KZR_WIFI_DEV_NAME_SIZE bytes), 0 when the MAC has none, -1
// for a missing argument.
[[nodiscard]] int kzr_wifi_config_get_device_name(int unused, const uint8_t mac[6], char* name);
// Names (or renames) a device; -1 while the band's main AP is off or in WPS, for a name with blanks
// or control characters, a MAC that is not one, or a file that cannot be written.
[[nodiscard]] int kzr_wifi_config_edit_connected_device(kzr_wifi_connected_device dev);

// Client lists.
struct kzr_wifi_client_info {
  int32_t id;  // from 1: the USB client first, then the stations
  char DeviceName[KZR_WIFI_DEV_NAME_SIZE];
  char MacAddress[KZR_WIFI_MAC_TEXT_SIZE];
  char IPAddress[16];
  uint32_t AssociationTime;
  uint32_t DeviceType;   // 0: the logged-in web user's device
  uint32_t ConnectMode;  // 0 USB, 1 Wi-Fi
};
// The USB client (count 0 or 1) and the stations into wifi, which holds wifi_config MaxClient
// records. 0, or -1 for a missing argument.
[[nodiscard]] int kzr_wifi_config_get_connected_clients_info(kzr_wifi_client_info* usb,
                                                             int32_t* usb_count,
                                                             kzr_wifi_client_info* wifi,
                                                             int32_t* wifi_count);
[[nodiscard]] int kzr_wifi_get_connected_clients_info(kzr_wifi_client_info* usb, int32_t* usb_count,
                                                      kzr_wifi_client_info* wifi,
                                                      int32_t* wifi_count);
[[nodiscard]] int kzr_wifi_get_wifi_clients_info(kzr_wifi_client_info* wifi, int32_t* count,
                                                 int32_t id_base);
// The stations of one interface from records[*index] on, at most `room` of them.
[[nodiscard]] int kzr_wifi_get_wlanx_client(const char* ifc, kzr_wifi_client_info* records,
                                            int32_t* index, int32_t room, int32_t id_base);
[[nodiscard]] int kzr_wifi_get_usb_connected_devices_info(kzr_wifi_client_info* usb,
                                                          int32_t* count);
uint32_t kzr_wifi_util_get_device_connect_type(const char* ip);
// ip holds 16 bytes, host KZR_WIFI_DEV_NAME_SIZE (cut to 32 characters).
[[nodiscard]] int kzr_wifi_find_lease(const char* mac, char* ip, char* host);
[[nodiscard]] int kzr_wifi_find_arp_ip(const char* mac, char* ip);

// Chip families, chosen by the driver module's name: the one place that tells them apart.
struct kzr_wifi_chip {
  const char* match;  // found in wifi_mod_name; "" matches every other name
  bool iwpriv;        // settings through iwpriv; else a hostapd configuration file
  bool nl80211;       // hostapd's nl80211 form; else the rtl871xdrv form
  bool efuse_mac;     // an interface address is also burnt with efuse_set
  bool bridge_root;   // without guest APs wlan0 joins the bridge after its address is set
  bool applies_5g;    // a restart without guest APs runs the 5 GHz AP in mode 1
  int (*disable)();   // takes the AP interfaces down: 1, or 0 on failure
  // Applies the records and brings the APs up: a bit (1 << ap id) for each AP left down, 0 when
  // every AP it brings up came up.
  uint32_t (*restart)(kzr_wifi_info* info, const kzr_wifi_config_data* c);
};
// The family of wifi_mod_name; never none (a name of no family gets the last row).
const kzr_wifi_chip* kzr_wifi_chip_now();
// The list files of an AP's MAC filter; nullptr for an ap_id above 3.
const char* kzr_wifi_mac_list_file(int32_t ap_id, bool deny);

// Driver load and chip choice.
[[nodiscard]] int kzr_wifi_rtl_get_mod_name();
[[nodiscard]] int kzr_wifi_is_running();
[[nodiscard]] int kzr_wifi_is_loading();
[[nodiscard]] int kzr_wifi_rtl_load_mod(const char* mac);
[[nodiscard]] int kzr_wifi_driver_init();
[[nodiscard]] int kzr_wifi_enable();
[[nodiscard]] int kzr_wifi_disable();
[[nodiscard]] int kzr_wifi_rtl_remove_mod();

// Applying the configuration.
[[nodiscard]] int kzr_wifi_update_config(uint32_t ap_id, kzr_wifi_ap_info ap);
// The chip's restart, each AP reported as it leaves it: 1 when the main APs came up, else 0.
[[nodiscard]] int kzr_wifi_restart();
// What the next restart would apply from info, built by the chip's own writer and written nowhere:
// 0, or -1 (logged) when the writer refuses an AP the restart brings up.
[[nodiscard]] int kzr_wifi_check_restart(const kzr_wifi_info* info);
[[nodiscard]] int kzr_wifi_rtl_ifc_up(int32_t ap_id);
[[nodiscard]] int kzr_wifi_rtl_ifc_down(int32_t ap_id);
// The guest AP applied and its interface up while it is on, else down: 0, or -1 when a step failed.
[[nodiscard]] int kzr_wifi_wlan0_va0_init();
// The interface of the mode's AP down: 1, or 0 when the command failed.
[[nodiscard]] int kzr_wifi_rtl_disable();

// Realtek access-control settings and the filter files.
[[nodiscard]] int kzr_wifi_acl_setting(int32_t ap_id, kzr_wifi_ap_info ap);
[[nodiscard]] int kzr_wifi_acl_setting2(int32_t ap_id, kzr_wifi_ap_info ap);
[[nodiscard]] int kzr_wifi_acl_setting3(int32_t ap_id, kzr_wifi_ap_info ap);
// The filter file of the list in force alone, in the form the chip's apply writes, for an AP that
// is off: the start reads it, and the AP takes it when it comes on. 0, or -1 when not written.
[[nodiscard]] int kzr_wifi_acl_store(int32_t ap_id, const kzr_wifi_ap_info& ap);

// The hostapd configuration file "/tmp/hostapd.conf" for one AP.
constexpr const char* KZR_WIFI_HOSTAPD_CONF = "/tmp/hostapd.conf";
// The file's text for the AP, written nowhere; 0, or -1 when a value cannot be carried (logged).
[[nodiscard]] int kzr_wifi_hostapd_conf_build(int32_t ap_id, const kzr_wifi_ap_info& ap,
                                              std::string* text);
// Builds the text, writes the AP's MAC filter lists, then the file; 0, or -1 when a step failed.
[[nodiscard]] int kzr_wifi_hostapd_conf_setting(int32_t ap_id, kzr_wifi_ap_info ap);

[[nodiscard]] int kzr_wifi_rtl_check_mac_addr(const char* mac);
[[nodiscard]] int kzr_wifi_rtl_set_mac(const char* ifc, const char* mac);
[[nodiscard]] int kzr_wifi_rtl_set_vap_mac(const char* ifc, const char* mac, int offset);
// The calibration values into the driver: 1 applied, 0 nothing to apply, -1 a value not taken.
[[nodiscard]] int kzr_wifi_rtl_set_efuse_data();

// The name the user gave a MAC text, compared as text with the table's lower-case form; the last
// match wins. 1 with name filled (KZR_WIFI_DEV_NAME_SIZE bytes), else 0.
[[nodiscard]] int kzr_wifi_config_device_name_of_text(const char* mac, char* name);

// MAC filter lists: the six filter fields of an AP record, in the same order.
struct kzr_wifi_mac_filter_info {
  uint32_t MACFilterStatus;
  int32_t MAXMacFilterNum;
  int32_t CurrentDenyNum;
  kzr_wifi_mac_node* DenyList;
  int32_t CurrentAcceptNum;
  kzr_wifi_mac_node* AcceptList;
};
[[nodiscard]] int kzr_wifi_config_mac_filter_init();
[[nodiscard]] int kzr_wifi_config_check_mac_filter_info(const kzr_wifi_mac_filter_info* f);
// An AP's filter before a set: the record, and its two list files (deny, allow) as they were,
// which the apply rewrites and a start reads the lists from.
struct kzr_wifi_filter_before {
  kzr_wifi_mac_filter_info filter;
  bool had_file[2];
  std::string file[2];
  bool applied;  // the set handed its filter to the chip: the AP ran
};
// Stores the AP's filter (taking over the new list) and applies it while the AP is on. 0, or -1
// when refused (the list stays the caller's) or the apply failed (the filter stays stored). With
// `was`, the filter it replaced goes there instead of its list being freed: the caller puts it
// back or lets it go with kzr_wifi_config_settle_mac_filter.
[[nodiscard]] int kzr_wifi_config_set_mac_filter(int32_t ap_id, kzr_wifi_mac_filter_info f,
                                                 kzr_wifi_filter_before* was = nullptr);
// After a set with `was`: put_back makes `was` the AP's filter again (handed to the chip when the
// set handed it its own; kzr_wifi_filter_not_held when the chip does not take it), with its list
// files as they were, and frees the lists that replaced it; otherwise the lists of `was` the AP no
// longer holds are freed.
void kzr_wifi_config_settle_mac_filter(int32_t ap_id, const kzr_wifi_filter_before& was,
                                       bool put_back);
// The AP's two list files (deny, allow) as they are now, and back as they were (a file that holds
// what it held is not written).
void kzr_wifi_mac_filter_keep_files(int32_t ap_id, kzr_wifi_filter_before* was);
void kzr_wifi_mac_filter_restore_files(int32_t ap_id, const kzr_wifi_filter_before& was);
// Writes a list file unless it holds the text already; 0, or -1 when the write failed.
[[nodiscard]] int kzr_wifi_mac_list_write(const char* path, std::string_view text);
[[nodiscard]] int kzr_wifi_mac_filter_update(int32_t ap_id);
// After the filter put back (a refused filter or block change) was not taken either: the driver
// may hold part of a list (a deny mode with fewer entries than shown) in the AP's interface's own
// table, so that AP alone is taken down and reported off until a start applies its filter again. A
// hostapd chip's start reports itself, and a hostapd that did not stop runs on the file of the
// filter put back: nothing to do there.
void kzr_wifi_filter_not_held(int32_t ap_id);
[[nodiscard]] int kzr_wifi_config_disable_mac_filter(int32_t ap_id);
[[nodiscard]] int kzr_wifi_config_activate_mac_filter();
// Stops hostapd, killed three times at most; 0 once ps finds none, -1 while it may still run.
[[nodiscard]] int kzr_wifi_hostapd_stop();
// Stops hostapd, takes wlan0 down and applies the band's main AP; the apply's result (-1 when
// hostapd does not stop).
[[nodiscard]] int kzr_wifi_hostapd_restart_band(uint32_t band);
void kzr_wifi_free_mac_list(kzr_wifi_mac_node* head);

// Block list: the deny list of the band's main AP.
[[nodiscard]] int kzr_wifi_config_add_block_device(kzr_wifi_mac_node dev);
[[nodiscard]] int kzr_wifi_config_delete_block_device(kzr_wifi_mac_node dev);
// The band's main AP's filter policy and both its lists, as a block or unblock may change them.
struct kzr_wifi_block_state {
  bool known;  // the Wi-Fi mode has a main AP
  uint32_t status;
  int32_t deny_count, allow_count;
  std::vector<kzr_wifi_mac_node> deny, allow;  // each whole chain, in order, names included
};
void kzr_wifi_config_keep_block(kzr_wifi_block_state* out);
[[nodiscard]] bool kzr_wifi_block_state_same(const kzr_wifi_block_state& a,
                                             const kzr_wifi_block_state& b);
// Makes the band's main AP hold what `was` kept again, in one step, and hands it to the chip once
// while the AP is on: a refused block or unblock puts back what it changed. 0, or -1 when a node
// cannot be made (nothing changed) or the chip did not take it.
[[nodiscard]] int kzr_wifi_config_put_back_block(const kzr_wifi_block_state& was);
[[nodiscard]] int kzr_wifi_util_disconnect_device(int32_t ap_id, const char* mac);

// The network name and the key of the AP's security mode as every writer carries them (hostapd's
// file, the driver's iwpriv values, the WPS daemon's file): an SSID of 1 to 32 characters; a WEP
// key of 10 or 26 hex digits, or of 5 or 13 characters without a quote; a WPA key of 8 to 63
// characters or 64 hex digits; none of them with a control character. 0, or -1 (logged).
[[nodiscard]] int kzr_wifi_util_check_ssid_key(const kzr_wifi_ap_info& ap);
// A channel an AP is written with as it is: 0 (chosen from the channel list), 1 to 13 on
// 2.4 GHz, 36, 44, 149 or 157 on the main 5 GHz AP.
[[nodiscard]] bool kzr_wifi_channel_ok(int32_t ap_id, int32_t channel);
// The wireless mode ("WMode": 0 and 3 b/g/n, 1 b, 2 b/g) and channel width ("Bandwidth": 0 20/40
// MHz, 1 20 MHz, 2 40 MHz) that every chip's writer applies; the web checks and the writers refuse
// any other.
[[nodiscard]] bool kzr_wifi_phy_mode_ok(int32_t mode);
[[nodiscard]] bool kzr_wifi_bandwidth_ok(int32_t width);
[[nodiscard]] bool kzr_wifi_radio_ok(const kzr_wifi_ap_info& ap);
// A channel list as hostapd reads it: channel numbers between blanks, or nothing.
[[nodiscard]] bool kzr_wifi_channel_list_ok(std::string_view list);

// Realtek interface settings through iwpriv.
// "wlan0", "wlan0-va0" or "wlan0-va1" for the AP, or nullptr.
const char* kzr_wifi_rtl_get_ifc(int32_t ap_id);
// "iwpriv <ifc> set_mib <mib>=<value>"; the text forms quote the value for the shell and refuse
// control characters (-1, nothing run).
[[nodiscard]] int kzr_wifi_rtl_set_mib_int(const char* ifc, const char* mib, int32_t value);
[[nodiscard]] int kzr_wifi_rtl_set_mib_str(const char* ifc, const char* mib, const char* value);
[[nodiscard]] int kzr_wifi_rtl_set_mib_quoted(const char* ifc, const char* mib, const char* value);
uint8_t kzr_wifi_rtl_get_regdomain(const char* country);
// Two lower-case hex digits per byte of text into out (out_size bytes, terminated); the number of
// bytes converted (those that fit), 0 for an empty text (out untouched).
[[nodiscard]] int kzr_wifi_rtl_str_to_hex(const char* text, char* out, size_t out_size);
// The AP's values into the driver, each one tried: 0, or -1 when one was not taken.
[[nodiscard]] int kzr_wifi_base_setting(int32_t ap_id, kzr_wifi_ap_info ap);
[[nodiscard]] int kzr_wifi_mutiSsid_config_wlan0(int32_t ap_id);
[[nodiscard]] int kzr_wifi_rtl_security_setting(int32_t ap_id, kzr_wifi_ap_info ap);

// Stores the value in the id's field and publishes {7, id} with the whole record; the hub's result,
// or -1 for an id that is not sent (nothing stored or published). Any thread.
void kzr_wifi_ind_send(int id, int value);
// Handlers of the module's subscriptions: its own restart, the SIM's country code and the data
// connection's status (kept so that the module knows whether a data call is up).
[[nodiscard]] int kzr_wifi_ind_usim_chg_countrycode_ind_handler(ind_data* ind);
[[nodiscard]] int kzr_wifi_ind_config_restart_wifi_ind_handler(ind_data* ind);
[[nodiscard]] int kzr_wifi_ind_conn_status_ind_handler(ind_data* ind);
// 1 while the last connection status heard is "connected", else 0.
[[nodiscard]] int kzr_wifi_ind_get_conn_status();

// Station counting.
// 0 with the interface's station count stored (0 when unreadable); -1 for a missing argument or a
// driver of no family.
[[nodiscard]] int kzr_wifi_get_wlanx_num(const char* ifc, int* count);
// The router's Wi-Fi stations (stored through count when given), or -1 without an interface.
[[nodiscard]] int kzr_wifi_get_sta_num(int unused, int* count);
// The AP's stations (stored through count when given), 0 when unreadable; -1 without an
// interface.
KZR_VALUE int kzr_wifi_get_wlanx_sta_num(uint8_t ap_id, int* count);
KZR_VALUE int kzr_wifi_config_get_wlanx_sta_num(uint8_t ap_id, int* count);
[[nodiscard]] int kzr_wifi_get_total_stanum();
[[nodiscard]] int kzr_wifi_config_get_total_stanum();
// The Wi-Fi stations plus the USB client when one is attached.
[[nodiscard]] int kzr_wifi_get_connected_devices_num();
// Starts the 2-second poll that sends {7,3} when the count changes (the "8192" chip); a timer
// that cannot start is logged.
void kzr_wifi_rtl_conn_info();

// Power save and transmit power; the automatic switch-off is settings only.
// Runs the level's power-save and transmit-power commands for the band's main AP and stores the
// level in it (not saved); nothing for an APMode above 3. 0.
[[nodiscard]] int kzr_wifi_config_set_power_level(int level);
void kzr_wifi_power_set_wifi_off();
void kzr_wifi_power_stop_auto_off_timer();
// True while power save holds Wi-Fi off: on the variant it switches off without a data call, in
// power save with the user's switch on and no AP on. Its end turns Wi-Fi on again.
[[nodiscard]] bool kzr_wifi_power_save_holds_off(const kzr_wifi_info& info);
// Stores the switch-off delay without stations (not saved), then runs the switch-off step.
void kzr_wifi_power_set_auto_off_time(int seconds);
// The connection switch-off step: changes nothing.
void kzr_wifi_power_set_conn_off();
// Stores and saves the connection switch-off delay, then runs the connection step. 0, or -1 when
// the save failed (the delay before is kept).
[[nodiscard]] int kzr_wifi_power_set_conn_off_time(int seconds);
// Both switch-off steps.
void kzr_wifi_power_set_both_off();
void kzr_wifi_power_stop_conn_off_timer();
// Sends {7,9}: 1 when the variant has the feature, the user asked for it and no station is on.
void kzr_wifi_power_led_standby_handle();

// Configuration start-up: once on the module's thread before it serves its queue; a step that
// fails is logged and the rest goes on, as the module must serve its queue either way.
void kzr_wifi_config_init();
// Announces Wi-Fi on when the AP interfaces are up, else polls every 2 s until they are.
void kzr_wifi_config_check_wlan_start();
void kzr_wifi_config_send_on_ind();
void kzr_wifi_config_set_sta_num(int32_t count);
[[nodiscard]] int kzr_wifi_config_apply_power_level(int32_t level);
// The channel the Realtek driver uses; 0, or -1 when it cannot be read.
[[nodiscard]] int kzr_wifi_info_get_current_channel(int32_t* channel);

// On, off and restart.
// The main AP's status as it runs (kzr_wifi_ap_status_shown).
uint32_t kzr_wifi_config_get_wifi_status();
// The record of what runs. Whether the last start or restart brought every AP up, or one AP (a
// start, or a filter its driver did not hold, that took it down); while one is down it is reported
// off and treated as off by every request, and the records keep what the user asked for, tried
// again by the next start or restart.
void kzr_wifi_note_start(bool started);
void kzr_wifi_note_ap_start(int32_t ap_id, bool started);
// Whether an AP is down by the record.
[[nodiscard]] bool kzr_wifi_start_failed();
// The AP is on in the records, not down by the record and, on a hostapd chip, hostapd runs (outside
// a restart's stages): what the getters show, and what WPS, blocking and filtering act on.
[[nodiscard]] bool kzr_wifi_ap_runs(int32_t ap_id);
// The AP's status while it runs, off while it does not.
uint32_t kzr_wifi_ap_status_shown(int32_t ap_id);
// Whether a restart's second stage is still to run (its first stage took the APs down).
[[nodiscard]] bool kzr_wifi_restart_pending();
// Tests only, with the records' reset: no restart pending, no AP down by the record.
void kzr_wifi_restart_forget();
// RealStatus, and every AP's status back from its backup; AP 0 keeps the mark of a running WPS
// exchange (kzr_wifi_wps_end takes it back).
void kzr_wifi_config_set_wifi_status(int32_t status);
// The delayed restart's second stage: 0, or -1 when the APs did not come up (reported off).
[[nodiscard]] int kzr_wifi_config_do_restart();
void kzr_wifi_config_clear_sta_num();
// After an automatic switch-off (variants with AutoOff 1, 3 or 4, the switch on, the driver not
// running): the switch-off timer stopped, the AP statuses restored and Wi-Fi turned on without a
// save. Otherwise nothing. 0, or -1 when the turn-on failed.
[[nodiscard]] int kzr_wifi_config_wakeup_wifi();

// Station events of the hostapd chips, on a System V queue (key: wifi_config StaEventMsgKey).
// The sender puts a message of the host's msgsnd layout: a long type, the event id, then 36 bytes
// of text whose first six are the station's MAC. (On the device the type is 32 bits wide.)
constexpr int KZR_WIFI_STA_MSG_TEXT_SIZE = 36;
constexpr int32_t KZR_WIFI_STA_MAX = 32;
enum : int32_t {
  KZR_WIFI_STA_EVENT_CONNECT = 15,
  KZR_WIFI_STA_EVENT_DISCONNECT = 16,
};
// Starts the listener: it waits for hostapd, opens the queue and serves it. 0, or -1.
[[nodiscard]] int kzr_wifi_sta_event_listen_thread();
// One event: 15 and 16 count stations, 2 and 14 end WPS, 1, 3, 4 and 5 end a running WPS.
void kzr_wifi_sta_event_handle(long event, const uint8_t mac[6]);
// The end of a running WPS exchange (kzr_wifi_wps_end), then the station count; nothing when none
// runs.
void kzr_wifi_sta_wps_finish();
// Tests only: stops the listener (its queue is removed) and waits for it; false when none ran.
[[nodiscard]] bool kzr_wifi_sta_event_listen_test_stop();

// WPS on the main 2.4 GHz AP.
enum : int32_t {
  KZR_WIFI_WPS_NOT_ALLOWED = 1,
  KZR_WIFI_WPS_RUNNING = 2,
  KZR_WIFI_WPS_AP_OFF = 3,
};
// 0 started, or a KZR_WIFI_WPS_ result (running also while a restart is pending, which would cut
// the exchange); -1 for a PIN that is not 4 or 8 digits or a failed chip
// step (then nothing is marked).
[[nodiscard]] int kzr_wifi_config_wps_pin_set(const char* pin);
[[nodiscard]] int kzr_wifi_config_wps_pbc_set();
// 0 stopped (the WPS daemons too); 1 AP 0 off; 2 no exchange running.
[[nodiscard]] int kzr_wifi_config_wps_cancel();
// Ends the exchange that runs (exchange 0: whichever runs), once whatever thread ends it: AP 0's
// mark goes back to on, RealStatus is 1 and the time-out is stopped, together. false when no such
// exchange runs: one ended before, by the user or otherwise, is not ended again.
[[nodiscard]] bool kzr_wifi_wps_end(uint32_t exchange);
// True while an exchange runs: a settings or mode change is refused whole meanwhile, since its
// restart would take the AP from under the WPS daemons.
[[nodiscard]] bool kzr_wifi_wps_runs();
// The WPS toggle by AP 0's status: on starts a push-button exchange, WPS running cancels it (each
// with its result); any other status does nothing and gives 0.
[[nodiscard]] int kzr_wifi_config_wps_active_or_cancel();
[[nodiscard]] int kzr_wifi_util_is_wps_allowed(const kzr_wifi_ap_info* ap);
// Writes "/var/wscd.conf" from info->ap[row]; 0, or -1 (security without WPS, a value with a
// control character, or a file not written).
[[nodiscard]] int kzr_wifi_gen_wps_config(const kzr_wifi_info* info, const kzr_wifi_config_data* c,
                                          int row);
// Stops the WPS daemons; -1 when the command could not be run.
[[nodiscard]] int kzr_wifi_wps_stop();
// The checksum digit of a seven-digit number.
[[nodiscard]] int kzr_wifi_util_wps_pin_checksum(int n);
// The eight lowest decimal digits of n with leading zeros into text (9 bytes).
void kzr_wifi_util_wps_pin_to_text(unsigned n, char* text);

[[nodiscard]] int kzr_wifi_rtl_test_tx(int channel, int mode, int antenna, int power);
[[nodiscard]] int kzr_wifi_rtl_test_rx(int channel);
[[nodiscard]] int kzr_wifi_rtl_test_stop();
[[nodiscard]] int kzr_wif_rtl_test_query();
// Enters the driver's test mode (wlan0 down, mp_specific set, wlan0 up, mp_start) and leaves it. 0.
[[nodiscard]] int kzr_wifi_rtl_mp_start();
[[nodiscard]] int kzr_wifi_rtl_mp_stop();

// The module's web acts, as the method tables number them.
enum kzr_wifi_act : int32_t {
  WIFI_ACT_GET_WIFI_INFO = 0,
  WIFI_ACT_GET_CLIENT_INFO = 1,
  WIFI_ACT_GET_MAC_FILTER = 2,
  WIFI_ACT_GET_BLOCK_LIST = 3,
  WIFI_ACT_SET_WIFI_INFO = 4,
  WIFI_ACT_SET_WPS_PBC = 5,
  WIFI_ACT_SET_WPS_PIN = 6,
  WIFI_ACT_SET_MAC_FILTER = 7,
  WIFI_ACT_SET_DEVICE_BLOCK = 8,
  WIFI_ACT_SET_DEVICE_UNBLOCK = 9,
  WIFI_ACT_SET_DEVICE_NAME = 10,
  WIFI_ACT_SET_WIFI_ON = 11,
  WIFI_ACT_SET_WIFI_OFF = 12,
  WIFI_ACT_SET_POWER_SAVE_MODE = 13,
  WIFI_ACT_GET_POWER_SAVE_MODE = 14,
  WIFI_ACT_GET_MAC_FILTER_OBJECT = 15,
  WIFI_ACT_SET_MAC_FILTER_OBJECT = 16,
  WIFI_ACT_COUNT
};

// Parameter ids of the module's web parameter tables (those the acts read or answer).
enum kzr_wifi_param : int32_t {
  WIFI_PARAM_WLAN_STATE = 1,
  WIFI_PARAM_AP_MODE = 2,
  WIFI_PARAM_AP_LIST = 4,
  WIFI_PARAM_AP_ID = 5,
  // Members of an AP object (JSON), and the main 2.4 GHz AP's keys (form-style).
  WIFI_PARAM_AP_STATUS = 6,
  WIFI_PARAM_PHY_MODE = 7,
  WIFI_PARAM_SSID = 8,
  WIFI_PARAM_HIDDEN_SSID = 9,
  WIFI_PARAM_CHANNEL = 10,
  WIFI_PARAM_SECURITY_MODE = 11,
  WIFI_PARAM_WEP_MODE = 12,
  WIFI_PARAM_WEP_KEY = 13,
  WIFI_PARAM_WPA_MODE = 14,
  WIFI_PARAM_WPA_KEY = 15,
  WIFI_PARAM_COUNTRY_CODE = 16,
  WIFI_PARAM_AP_ISOLATION = 17,
  WIFI_PARAM_MAX_STA = 18,
  WIFI_PARAM_CURR_NUM = 19,
  WIFI_PARAM_FILTER_POLICY = 20,
  WIFI_PARAM_MAC_ADDRESS_NUM = 21,
  WIFI_PARAM_ADDRESS_0 = 22,  // to 31
  WIFI_PARAM_FILTER_POLICY_GUEST = 32,
  WIFI_PARAM_ADDRESS_GUEST_0 = 34,  // to 43
  WIFI_PARAM_SET_RES = 44,
  WIFI_PARAM_SET_WPS_RES = 69,
  WIFI_PARAM_ALLOW_LIST = 70,
  WIFI_PARAM_DENY_LIST = 71,
  WIFI_PARAM_ALLOW_LIST_GUEST = 72,
  WIFI_PARAM_DENY_LIST_GUEST = 73,
  WIFI_PARAM_CONNECTED_LIST = 74,
  WIFI_PARAM_CLIENT_ID = 75,
  WIFI_PARAM_DEVICE_NAME = 76,
  WIFI_PARAM_CLIENT_MAC = 77,
  WIFI_PARAM_CLIENT_IP = 78,
  WIFI_PARAM_ASSOCIATION_TIME = 79,
  WIFI_PARAM_DEVICE_TYPE = 80,
  WIFI_PARAM_CONNECT_MODE = 81,
  WIFI_PARAM_BLOCK_LIST = 82,
  WIFI_PARAM_WPS_PIN = 83,
  WIFI_PARAM_RESULT = 84,
  WIFI_PARAM_DEVICE_MAC = 85,
  WIFI_PARAM_TOTAL_CONN_NUM = 87,
  WIFI_PARAM_BANDWIDTH = 88,
  WIFI_PARAM_POWER_LEVEL = 90,
  WIFI_PARAM_WIFI_MODE = 92,
  WIFI_PARAM_CONN_AUTO_OFF = 93,
  WIFI_PARAM_WIFI_OFF_TIME = 94,
  WIFI_PARAM_CONN_OFF_TIME = 95,
  WIFI_PARAM_BAND = 96,
  WIFI_PARAM_SMART_MODE = 97,
  WIFI_PARAM_CHANNEL_LIST = 98,
  // Form-style keys of the other APs: the main 5 GHz AP's from 99, the 2.4 GHz guest AP's from
  // 112, the 5 GHz guest AP's from 123.
  WIFI_PARAM_PHY_MODE_5G = 99,
  WIFI_PARAM_SSID_5G = 100,
  WIFI_PARAM_HIDDEN_SSID_5G = 101,
  WIFI_PARAM_CHANNEL_5G = 102,
  WIFI_PARAM_MAX_STA_5G = 103,
  WIFI_PARAM_SECURITY_MODE_5G = 104,
  WIFI_PARAM_WEP_MODE_5G = 105,
  WIFI_PARAM_WEP_KEY_5G = 106,
  WIFI_PARAM_WPA_MODE_5G = 107,
  WIFI_PARAM_WPA_KEY_5G = 108,
  WIFI_PARAM_COUNTRY_CODE_5G = 109,
  WIFI_PARAM_AP_ISOLATION_5G = 110,
  WIFI_PARAM_AP_STATUS_2 = 112,
  WIFI_PARAM_SSID_2 = 113,
  WIFI_PARAM_HIDDEN_SSID_2 = 114,
  WIFI_PARAM_MAX_STA_2 = 115,
  WIFI_PARAM_SECURITY_MODE_2 = 116,
  WIFI_PARAM_WEP_MODE_2 = 117,
  WIFI_PARAM_WEP_KEY_2 = 118,
  WIFI_PARAM_WPA_MODE_2 = 119,
  WIFI_PARAM_WPA_KEY_2 = 120,
  WIFI_PARAM_AP_ISOLATION_2 = 121,
  WIFI_PARAM_CURR_NUM_2 = 122,
  WIFI_PARAM_AP_STATUS_5G_2 = 123,
  WIFI_PARAM_SSID_5G_2 = 124,
  WIFI_PARAM_HIDDEN_SSID_5G_2 = 125,
  WIFI_PARAM_MAX_STA_5G_2 = 126,
  WIFI_PARAM_SECURITY_MODE_5G_2 = 127,
  WIFI_PARAM_WEP_MODE_5G_2 = 128,
  WIFI_PARAM_WEP_KEY_5G_2 = 129,
  WIFI_PARAM_WPA_MODE_5G_2 = 130,
  WIFI_PARAM_WPA_KEY_5G_2 = 131,
  WIFI_PARAM_AP_ISOLATION_5G_2 = 132,
  WIFI_PARAM_CURR_NUM_5G_2 = 133,
  // Ids from 128 on have no bit in a step's mask: they are answered always.
  WIFI_PARAM_AP_STATUS_MAIN = 134,
  WIFI_PARAM_CUR_CHANNEL = 135,
  WIFI_PARAM_ALLOW_OBJ_LIST = 136,
  WIFI_PARAM_DENY_OBJ_LIST = 137,
};

// The module's error numbers.
enum : int32_t {
  KZR_ERR_WIFI_SET_OFF = 50201,
  KZR_ERR_WIFI_SET_ON = 50301,
  KZR_ERR_WIFI_SET_SETTINGS = 50501,
  KZR_ERR_WIFI_WPS_PIN = 50601,
  KZR_ERR_WIFI_WPS_PIN_NOT_ALLOWED = 50602,
  KZR_ERR_WIFI_WPS_PIN_RUNNING = 50603,
  KZR_ERR_WIFI_WPS_PBC = 50701,
  KZR_ERR_WIFI_WPS_PBC_NOT_ALLOWED = 50702,
  KZR_ERR_WIFI_WPS_PBC_RUNNING = 50703,
  KZR_ERR_WIFI_GET_MAC_FILTER = 100101,
  KZR_ERR_WIFI_SET_MAC_FILTER = 100201,
  KZR_ERR_WIFI_DEVICE_BLOCK = 120301,
  KZR_ERR_WIFI_DEVICE_UNBLOCK = 120401,
  KZR_ERR_WIFI_DEVICE_NAME = 120501,
};

// Outcomes answered in set_wps_res.
enum : int32_t {
  WIFI_WPS_RES_STARTED = 0,
  WIFI_WPS_RES_FAILED = 1,
  WIFI_WPS_RES_NOT_ALLOWED = 2,
  WIFI_WPS_RES_RUNNING = 3,
};

// Web acts: the AP settings and the connected devices. A form-style request to acts 0 and 4 is
// served by the _tn forms. Act 4 checks every AP it changes on a working copy and stores nothing
// unless all pass; an AP id or mode outside 0 to 3 is refused (50501).
[[nodiscard]] int kzr_oem_wifi_get_wifi_info(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_get_wifi_client_info(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_wifi_info(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_get_wifi_info_tn(cmd_data* req);
[[nodiscard]] int kzr_oem_wifi_set_wifi_info_tn(cmd_data* req);

// Outcomes of the switch, answered in "result".
enum : int32_t {
  WIFI_SWITCH_RES_DONE = 0,
  WIFI_SWITCH_RES_FAILED = 1,
};

// Web acts: switch, power save and WPS.
[[nodiscard]] int kzr_oem_wifi_set_wifi_on(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_wifi_off(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_power_save_mode(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_get_power_save_mode(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_wps_pbc(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_wps_pin(cmd_data* req, kzr_wifi_info* ctx);
// The radio switch of the settings act: "WlanState" 0 turns Wi-Fi off, any other value on, and the
// position is stored; answers "result" and error 0, and returns 0. A request without a readable
// "WlanState" changes nothing, answers the set failure without a "result" and returns -1.
[[nodiscard]] int kzr_oem_wifi_set_wifi_switch(cmd_data* req);
// Web acts: the MAC filter of the AP in use (and the 2.4 GHz guest AP), as address texts or, in
// the object variants, as {"DeviceName", "MacAddress"} objects. A bad policy, a text that is no
// MAC address, a name that is not one word, or too many addresses answer 100201 with nothing
// stored.
[[nodiscard]] int kzr_oem_wifi_get_mac_filter(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_mac_filter(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_get_mac_filter_object(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_mac_filter_object(cmd_data* req, kzr_wifi_info* ctx);
// Web acts: the block list and device names. A device name with a blank or a control character,
// or a MAC text that is not six hexadecimal bytes, is refused with the act's error.
[[nodiscard]] int kzr_oem_wifi_get_block_device_list(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_device_block(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_device_unblock(cmd_data* req, kzr_wifi_info* ctx);
[[nodiscard]] int kzr_oem_wifi_set_connected_device_name(cmd_data* req, kzr_wifi_info* ctx);
