// The Wi-Fi settings store: the wifi_info and wifi_config records, their tables, the first-start
// step and the defaults used when the settings cannot be read.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"

std::mutex wifi_info_lock;
char wifi_mod_name[KZR_WIFI_MOD_NAME_SIZE];
std::atomic<int32_t> kzr_wifi_sta_count{0};

namespace {

kzr_wifi_info wifi_info;
kzr_wifi_config_data wifi_config;
bool wifi_db_inited;
std::atomic<int32_t> wifi_support{-1};

constexpr const char* kParamCover = "/kzr-resource/resource/wlan/param_cover";

// A field of AP n's record, stored in the column "<prefix><field>" with id 9 + 19 n + pos.
#define WIFI_AP_COL(n, prefix, pos, field, type)                                       \
  kzr_settings_column {                                                                \
    WIFI_INFO_COL_AP_FIRST + WIFI_INFO_COLS_PER_AP*(n) + (pos), prefix #field, (type), \
        offsetof(kzr_wifi_info, ap) + (n) * sizeof(kzr_wifi_ap_info) +                 \
            offsetof(kzr_wifi_ap_info, field),                                         \
        static_cast<uint32_t>(sizeof(kzr_wifi_ap_info::field))                         \
  }
// A field of AP n's record in a column whose name and id the table gives whole.
#define WIFI_AP_NAMED(n, id, name, field, type)                        \
  kzr_settings_column {                                                \
    (id), (name), (type),                                              \
        offsetof(kzr_wifi_info, ap) + (n) * sizeof(kzr_wifi_ap_info) + \
            offsetof(kzr_wifi_ap_info, field),                         \
        static_cast<uint32_t>(sizeof(kzr_wifi_ap_info::field))         \
  }
#define WIFI_AP_COLS_HEAD(n, p)                            \
  WIFI_AP_COL(n, p, 0, APStatus, KZR_DB_TYPE_UINT32),      \
      WIFI_AP_COL(n, p, 1, BandMode, KZR_DB_TYPE_INT32),   \
      WIFI_AP_COL(n, p, 2, PhyMode, KZR_DB_TYPE_INT32),    \
      WIFI_AP_COL(n, p, 3, HiddenSSID, KZR_DB_TYPE_INT32), \
      WIFI_AP_COL(n, p, 4, Channel, KZR_DB_TYPE_INT32)
#define WIFI_AP_COLS_TAIL(n, p, bw_id, bw_name)                   \
  WIFI_AP_COL(n, p, 5, APIsolation, KZR_DB_TYPE_INT32),           \
      WIFI_AP_COL(n, p, 6, MaxStaNum, KZR_DB_TYPE_INT32),         \
      WIFI_AP_COL(n, p, 7, PowerLevel, KZR_DB_TYPE_UINT32),       \
      WIFI_AP_COL(n, p, 8, SSID, KZR_DB_TYPE_STRING),             \
      WIFI_AP_COL(n, p, 9, CountryCode, KZR_DB_TYPE_STRING),      \
      WIFI_AP_COL(n, p, 10, SecurityMode, KZR_DB_TYPE_UINT32),    \
      WIFI_AP_COL(n, p, 11, WEPMode, KZR_DB_TYPE_UINT32),         \
      WIFI_AP_COL(n, p, 12, WEPKey, KZR_DB_TYPE_STRING),          \
      WIFI_AP_COL(n, p, 13, WPAMode, KZR_DB_TYPE_UINT32),         \
      WIFI_AP_COL(n, p, 14, WPAKey, KZR_DB_TYPE_STRING),          \
      WIFI_AP_COL(n, p, 15, MACFilterStatus, KZR_DB_TYPE_UINT32), \
      WIFI_AP_COL(n, p, 16, MAXMacFilterNum, KZR_DB_TYPE_INT32),  \
      WIFI_AP_COL(n, p, 17, CurrentDenyNum, KZR_DB_TYPE_INT32),   \
      WIFI_AP_COL(n, p, 18, CurrentAcceptNum, KZR_DB_TYPE_INT32), \
      WIFI_AP_NAMED(n, bw_id, bw_name, Bandwidth, KZR_DB_TYPE_INT32)

#define WIFI_INFO_COL(id, field, type) KZR_SETTING(id, #field, type, kzr_wifi_info, field)

const kzr_settings_column kInfoColumns[] = {
    WIFI_INFO_COL(0, Switch, KZR_DB_TYPE_BOOL),
    WIFI_INFO_COL(1, RealStatus, KZR_DB_TYPE_INT32),
    WIFI_INFO_COL(2, APMode, KZR_DB_TYPE_UINT32),
    WIFI_INFO_COL(3, AutoOffEnable, KZR_DB_TYPE_BOOL),
    WIFI_INFO_COL(4, AutoOffTime, KZR_DB_TYPE_INT32),
    WIFI_INFO_COL(5, ConnectionOffEnable, KZR_DB_TYPE_BOOL),
    WIFI_INFO_COL(6, ConnectionOffTime, KZR_DB_TYPE_INT32),
    WIFI_INFO_COL(7, MacAddress, KZR_DB_TYPE_STRING),
    WIFI_INFO_COL(8, LedOffWithNoClient, KZR_DB_TYPE_INT32),
    WIFI_AP_COLS_HEAD(0, "2G"),
    WIFI_AP_NAMED(0, 90, "2GChannelList", ChannelList, KZR_DB_TYPE_STRING),
    WIFI_AP_COLS_TAIL(0, "2G", 87, "2GBandwidth"),
    WIFI_AP_COLS_HEAD(1, "5G"),
    WIFI_AP_NAMED(1, 91, "5GChannelList", ChannelList, KZR_DB_TYPE_STRING),
    WIFI_AP_COLS_TAIL(1, "5G", 86, "5GBandwidth"),
    WIFI_AP_COLS_HEAD(2, "Guest2G"),
    WIFI_AP_COLS_TAIL(2, "Guest2G", 89, "Bandwidth2gGuest"),
    WIFI_AP_COLS_HEAD(3, "Guest5G"),
    WIFI_AP_COLS_TAIL(3, "Guest5G", 88, "Bandwidth5gGuest"),
    WIFI_AP_NAMED(0, 92, "2GBackupAPStatus", BackupAPStatus, KZR_DB_TYPE_UINT32),
    WIFI_AP_NAMED(1, 93, "5GBackupAPStatus", BackupAPStatus, KZR_DB_TYPE_UINT32),
    WIFI_AP_NAMED(2, 94, "Guest2GBackupAPStatus", BackupAPStatus, KZR_DB_TYPE_UINT32),
    WIFI_AP_NAMED(3, 95, "Guest5GBackupAPStatus", BackupAPStatus, KZR_DB_TYPE_UINT32),
};
static_assert(std::size(kInfoColumns) == 95);

#define WIFI_CONFIG_COL(id, field, type) KZR_SETTING(id, #field, type, kzr_wifi_config_data, field)

const kzr_settings_column kConfigColumns[] = {
    WIFI_CONFIG_COL(0, SwitchSetting, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(1, ModelName, KZR_DB_TYPE_STRING),
    WIFI_CONFIG_COL(2, SSID, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(3, SecurityMode, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(4, WEPSecurity, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(5, WPASecurity, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(6, PasswordType, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(7, Password, KZR_DB_TYPE_STRING),
    WIFI_CONFIG_COL(8, Band, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(9, GuestAP, KZR_DB_TYPE_BOOL),
    WIFI_CONFIG_COL(10, Bandwidth, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(11, PhyMode, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(27, ChannelLimitLow, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(28, ChannelLimitHigh, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(12, DefaultChannel, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(13, GuardInterval, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(14, SSIDHide, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(15, Isolation, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(16, MaxClient, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(17, AutoOff, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(18, AutoOffTime, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(19, ConnOff, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(20, PowerLevel, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(21, GreenField, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(22, WPS, KZR_DB_TYPE_BOOL),
    WIFI_CONFIG_COL(23, MacFilterType, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(24, MaxMacFilterNum, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(25, DefaultCountry, KZR_DB_TYPE_STRING),
    WIFI_CONFIG_COL(26, WifiOffload, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(29, MainAPStatus, KZR_DB_TYPE_UINT32),
    WIFI_CONFIG_COL(30, LedOffFeature, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(31, CountryCodeList, KZR_DB_TYPE_STRING),
    WIFI_CONFIG_COL(32, DefaultAPStatus, KZR_DB_TYPE_INT32),
    WIFI_CONFIG_COL(33, DefaultWPAKey, KZR_DB_TYPE_STRING),
    WIFI_CONFIG_COL(34, StaEventMsgKey, KZR_DB_TYPE_INT32),
};

// The marker of the first start on this database, created empty.
[[nodiscard]] bool make_marker() {
  std::string path = kzr_root_path(kParamCover);
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) mkdir(path.substr(0, slash).c_str(), 0755);
  FILE* f = fopen(path.c_str(), "w+e");
  if (!f) return false;
  fclose(f);
  return true;
}

// The record as the setters leave it: each AP's status off, on or marked for WPS, and every value
// in the range the AP check holds it to.
[[nodiscard]] bool stored_info_ok(const kzr_wifi_info& info) {
  if (!kzr_wifi_ap_mode_ok(info.APMode)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "stored AP mode %u refused\n", info.APMode);
    return false;
  }
  for (int32_t i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    const kzr_wifi_ap_info& ap = info.ap[i];
    if (ap.APStatus > E_KZR_WIFI_STATUS_WPS || ap.BackupAPStatus > E_KZR_WIFI_STATUS_WPS ||
        !kzr_wifi_channel_ok(i, ap.Channel) || kzr_wifi_util_check_ap_values(ap) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "stored AP %d refused: status %u, channel %d\n", i,
                  ap.APStatus, ap.Channel);
      return false;
    }
  }
  return true;
}

}  // namespace

const kzr_settings_table kzr_wifi_info_table = {"wifi_info", kInfoColumns};
const kzr_settings_rule kzr_wifi_info_rule =
    KZR_SETTINGS_RULE(kzr_wifi_info_table, kzr_wifi_info, stored_info_ok);
const kzr_settings_table kzr_wifi_config_table = {"wifi_config", kConfigColumns};

kzr_wifi_info* kzr_wifi_config_get_wifi_info() { return &wifi_info; }

kzr_wifi_config_data* kzr_wifi_config_get_wifi_config_data() { return &wifi_config; }

int kzr_wifi_config_save_wifi_info(int32_t id) {
  kzr_wifi_info stored;
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    stored = wifi_info;
  }
  for (auto& ap : stored.ap) {
    ap.APStatus = kzr_wifi_ap_lasting_status(ap.APStatus);
    ap.BackupAPStatus = kzr_wifi_ap_lasting_status(ap.BackupAPStatus);
  }
  return kzr_settings_save(&kzr_wifi_info_table, &stored, id);
}

int kzr_wifi_config_save_wifi_config(int32_t id) {
  return kzr_settings_save(&kzr_wifi_config_table, &wifi_config, id);
}

void kzr_wifi_config_keep(kzr_wifi_saved_state* before) {
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  before->info = wifi_info;
  before->config = wifi_config;
}

void kzr_wifi_config_put_back(const kzr_wifi_saved_state& before) {
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  wifi_info = before.info;
  wifi_config = before.config;
}

int kzr_wifi_config_store(const kzr_wifi_saved_state& before, int32_t id, bool config) {
  if ((!config || kzr_wifi_config_save_wifi_config(-1) == 0) &&
      kzr_wifi_config_save_wifi_info(id) == 0)
    return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Wi-Fi settings not stored, the previous ones are back\n");
  kzr_wifi_config_put_back(before);
  // A column the first store already wrote goes back as well.
  if (config && kzr_wifi_config_save_wifi_config(-1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wifi_config may keep a column of the failed store\n");
  return -1;
}

int kzr_wifi_config_restore(const kzr_wifi_saved_state& before, bool config) {
  kzr_wifi_config_put_back(before);
  if (config && kzr_wifi_config_save_wifi_config(-1) != 0) return -1;
  return kzr_wifi_config_save_wifi_info(-1);
}

int kzr_wifi_config_database_init() {
  if (wifi_db_inited) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_config_database_init already inited\n");
    return 0;
  }
  if (kzr_settings_load(&kzr_wifi_config_table, &wifi_config, -1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_get_wifi_config_data failed\n");
  if (kzr_settings_load(&kzr_wifi_info_table, &wifi_info, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_get_wifi_info failed\n");
    return -1;
  }
  // A database stored while an exchange ran would otherwise hold WPS refused for good.
  for (auto& ap : wifi_info.ap) {
    ap.APStatus = kzr_wifi_ap_lasting_status(ap.APStatus);
    ap.BackupAPStatus = kzr_wifi_ap_lasting_status(ap.BackupAPStatus);
  }
  // A country code is kept in the form hostapd takes; one that is no code stays, and is refused
  // by the check and the writers rather than guessed at.
  for (auto& ap : wifi_info.ap) {
    char code[3];
    if (kzr_wifi_country_code(std::string_view(ap.CountryCode, strnlen(ap.CountryCode, 3)), code))
      memcpy(ap.CountryCode, code, sizeof code);
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "a stored country code is no code\n");
  }
  struct stat st;
  if (stat(kzr_root_path(kParamCover).c_str(), &st) == 0) {
    wifi_db_inited = true;
    return 0;
  }
  // First start on this database: the 2.4 GHz APs take the variant's bandwidth.
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    wifi_info.ap[KZR_WIFI_AP_MAIN_2G].Bandwidth = wifi_config.Bandwidth;
  }
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    wifi_info.ap[KZR_WIFI_AP_GUEST_2G].Bandwidth = wifi_config.Bandwidth;
  }
  // Taken from wifi_config again at every start: a save that fails only repeats this.
  if (kzr_wifi_config_save_wifi_info(-1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP bandwidths not stored\n");
  if (!make_marker()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_database_init create %s file failed\n",
                kParamCover);
    return -1;
  }
  wifi_db_inited = true;
  return 0;
}

int kzr_wifi_config_database_default() {
  wifi_info.Switch = 1;
  kzr_wifi_ap_info& ap = wifi_info.ap[KZR_WIFI_AP_MAIN_2G];
  ap.APStatus = E_KZR_WIFI_STATUS_ON;
  ap.BandMode = 0;
  ap.PhyMode = 0;
  ap.Channel = 0;
  ap.MaxStaNum = 15;
  strcpy(ap.SSID, "K7M2");
  strcpy(ap.CountryCode, "US");
  return 0;
}

int kzr_wifi_config_default_keys() {
  if (!kzr_wifi_util_wpa_key_ok(wifi_config.DefaultWPAKey)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the variant's default WPA key is unusable\n");
    return -1;
  }
  // The APs whose keys a factory reset writes.
  int count = wifi_config.GuestAP ? KZR_WIFI_AP_COUNT : KZR_WIFI_AP_GUEST_2G;
  bool changed = false;
  const bool wpa_default = wifi_config.SecurityMode >= 2 && wifi_config.SecurityMode <= 4;
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    kzr_wifi_ap_info& ap = wifi_info.ap[i];
    const bool wpa = ap.SecurityMode >= 2 && ap.SecurityMode <= 4;
    // A WEP key stored before the check refused it has no WPA key to fall back on: the AP takes
    // the security a factory reset gives it.
    const bool bad_wep =
        i < count && ap.SecurityMode == 1 && !kzr_wifi_util_wep_key_ok(ap.WEPKey) && wpa_default;
    const bool bad_wpa = i < count && wpa && !kzr_wifi_util_wpa_key_ok(ap.WPAKey);
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    if (bad_wep) {
      KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "AP %d has no usable WEP key: it takes the default security\n",
                  i);
      ap.SecurityMode = static_cast<uint32_t>(wifi_config.SecurityMode);
      ap.WPAMode = static_cast<uint32_t>(wifi_config.WPASecurity);
    } else if (bad_wpa) {
      KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "AP %d has no usable WPA key: it takes the default one\n", i);
    }
    if (bad_wep || bad_wpa) {
      if (kzr_str_copy(ap.WPAKey, sizeof ap.WPAKey, wifi_config.DefaultWPAKey) != 0) return -1;
      changed = true;
    }
    // A key of a mode the AP does not use is stored only when usable, as the setter keeps it.
    if (ap.SecurityMode != 1 && !kzr_wifi_util_wep_key_stored_ok(ap.WEPKey)) {
      KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "AP %d: its unused WEP key is dropped\n", i);
      ap.WEPKey[0] = '\0';
      changed = true;
    }
    if (!(ap.SecurityMode >= 2 && ap.SecurityMode <= 4) &&
        !kzr_wifi_util_wpa_key_stored_ok(ap.WPAKey)) {
      KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "AP %d: its unused WPA key is dropped\n", i);
      ap.WPAKey[0] = '\0';
      changed = true;
    }
  }
  // In force either way; one not stored is given again at the next start.
  if (changed && kzr_wifi_config_save_wifi_info(-1) != 0) return -1;
  return 0;
}

void kzr_wifi_config_backup_ap_status() {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_config_backup_ap_status\n");
  // With every AP off the switch or power save took Wi-Fi off, or the user's own settings did,
  // and those keep their statuses themselves: the ones kept are what comes back.
  if (std::none_of(std::begin(wifi_info.ap), std::end(wifi_info.ap), kzr_wifi_ap_is_on)) return;
  for (auto& ap : wifi_info.ap) ap.BackupAPStatus = kzr_wifi_ap_lasting_status(ap.APStatus);
}

void kzr_wifi_config_restore_ap_status() {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_config_restore_ap_status\n");
  for (auto& ap : wifi_info.ap) ap.APStatus = ap.BackupAPStatus;
}

// Read once and kept: start-up asks twice, before the early init and before the init. A read that
// fails is tried again at the next call; meanwhile -1 counts as "Wi-Fi present".
int32_t kzr_wifi_config_get_wifi_support() {
  if (wifi_support.load() == -1) {
    int32_t value = -1;
    if (kzr_db_get_value("wifi_config", "WifiSupport", &value, KZR_DB_TYPE_INT, sizeof value) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wifi_config WifiSupport unreadable\n");
    wifi_support.store(value);
  }
  return wifi_support.load();
}

int kzr_wifi_config_is_guest_ap_support() { return wifi_config.GuestAP ? 1 : 0; }

void kzr_wifi_config_test_reset() {
  for (kzr_timer_t* t :
       {&check_wlan_timer, &restart_wifi_timer, &wifi_rtl_conn_timer, &wps_overtime_timer})
    kzr_timer_stop(t);
  kzr_wifi_restart_forget();
  (void)kzr_wifi_sta_event_listen_test_stop();  // false: no listener ran
  for (auto& ap : wifi_info.ap) {
    kzr_wifi_free_mac_list(ap.DenyList);
    kzr_wifi_free_mac_list(ap.AcceptList);
  }
  wifi_info = {};
  wifi_config = {};
  wifi_db_inited = false;
  wifi_support.store(-1);
  memset(wifi_mod_name, 0, sizeof wifi_mod_name);
  kzr_wifi_sta_count.store(0);
}
