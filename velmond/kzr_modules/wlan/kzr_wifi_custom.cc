// After a factory reset: the factory MAC address, the default SSIDs and keys and the values that
// follow from the variant, written straight into the wifi_info table before any module starts.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_qmi/kzr_qmi_dms.h"
#include "kzr_root.h"

namespace {

constexpr const char* kCustomInfo = "/cache/backup_conf/custom_info";
constexpr size_t kSsidMax = KZR_WIFI_SSID_SIZE - 1;

// The four AP column prefixes; the guest ones are written only for a variant with guest APs.
constexpr const char* kMainPrefixes[] = {"2G", "5G"};
constexpr const char* kGuestPrefixes[] = {"Guest2G", "Guest5G"};

// The columns one set-up writes; a refused write is remembered so that the set-up fails whole.
struct info_writes {
  bool failed = false;

  void text(const std::string& column, const std::string& value) {
    if (kzr_settings_put_value("wifi_info", column.c_str(), value.c_str(), KZR_DB_TYPE_STRING) != 0)
      failed = true;
  }

  void number(const char* column, int32_t value, kzr_db_value_type type = KZR_DB_TYPE_INT32) {
    uint8_t b = value ? 1 : 0;
    const void* v = type == KZR_DB_TYPE_BOOL ? static_cast<const void*>(&b) : &value;
    if (kzr_settings_put_value("wifi_info", column, v, type) != 0) failed = true;
  }

  // One field of every AP of the variant: "<prefix><field>".
  void aps(bool guest, const char* field, const std::string* value, int32_t n) {
    auto put = [&](const char* prefix) {
      std::string column = std::string(prefix) + field;
      if (value)
        text(column, *value);
      else
        number(column.c_str(), n);
    };
    for (const char* p : kMainPrefixes) put(p);
    if (guest) {
      for (const char* p : kGuestPrefixes) put(p);
    }
  }
};

// The last n characters of s, or all of it when shorter.
std::string last(const std::string& s, size_t n) {
  return s.size() > n ? s.substr(s.size() - n) : s;
}
std::string first(const std::string& s, size_t n) { return s.substr(0, n); }

// The board variant's SSID prefix (SSID type 6); "Q_" when the GPIO lines cannot be read.
std::string variant_prefix() {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_get_variant_value\n");
  uint32_t variant = 0;
  if (kzr_get_variant_value(&variant) != 0) return "Q_";
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_get_variant_value:%u\n", variant);
  static const char* const kPrefixes[16] = {"Q_",  "QK",  "QK_", "QK",  "PX_", "QK", "RW_", "QK",
                                            "QF_", "LZ_", "PY_", "GU_", "QJ_", "QK", "QK",  "QK"};
  return kPrefixes[variant & 15];
}

struct ssid_rule {
  size_t max_base;  // the suffix is added when the base is at most this long
  std::string (*suffix)(const std::string& mac, const std::string& imei);
};

// Suffixes by SSID type 0 to 8. MAC digits are the upper-case digit form; IMEI digits never read
// past the IMEI.
const ssid_rule kSsidRules[9] = {
    {0, nullptr},
    {27, [](const std::string& m, const std::string&) { return last(m, 4); }},
    {26, [](const std::string&, const std::string& i) { return last(i, 5); }},
    {27, [](const std::string& m, const std::string&) { return first(m, 4); }},
    {27, [](const std::string&, const std::string& i) { return last(i, 4); }},
    {27, [](const std::string&, const std::string& i) { return first(i, 4); }},
    {25, [](const std::string& m, const std::string&) { return variant_prefix() + last(m, 4); }},
    {0, nullptr},
    {29, [](const std::string&, const std::string& i) { return last(i, 2); }},
};

std::string default_ssid(uint32_t type, const std::string& mac, const std::string& imei,
                         const kzr_wifi_config_data* c) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "model_name:%s\n", c->ModelName);
  char stored[KZR_WIFI_SSID_SIZE] = {};
  // Unreadable, it is as none stored: the variant's own base.
  if (kzr_db_get_value("wifi_info", "2GSSID", stored, KZR_DB_TYPE_STRING, sizeof stored) != 0)
    stored[0] = '\0';
  // A stored SSID of 32 characters loses its last one, so the underscore still fits.
  std::string base = stored[0] ? first(stored, kSsidMax - 1) + "_" : "mdm9x07_";
  const ssid_rule& r = kSsidRules[type];
  if (r.suffix && base.size() <= r.max_base) base += r.suffix(mac, imei);
  return first(base, kSsidMax);
}

// The guest 5 GHz name: "_5G" and then "_GUEST_5G" after the SSID, each only while it fits.
std::string guest_5g_ssid(const std::string& ssid) {
  std::string s = ssid;
  for (const char* tail : {"_5G", "_GUEST_5G"}) {
    if (s.size() + strlen(tail) > kSsidMax) break;
    s += tail;
  }
  return s;
}

void write_ssids(info_writes& w, const std::string& ssid, bool guest) {
  w.text("2GSSID", ssid);
  w.text("5GSSID", ssid);
  if (!guest) return;
  w.text("Guest2GSSID", ssid.size() <= 25 ? ssid + "-guest" : ssid);
  w.text("Guest5GSSID", guest_5g_ssid(ssid));
}

// A WEP key from MAC digits 7 to 11, each folded with digit 12 into a class of characters.
std::string derived_key(const std::string& mac, char base, int size) {
  char mask = static_cast<char>(tolower(static_cast<unsigned char>(mac[11])));
  std::string key;
  for (size_t i = 6; i < 11; i++) {
    int c = tolower(static_cast<unsigned char>(mac[i])) ^ mask;
    key += static_cast<char>(base + c % size);
  }
  return key;
}

struct key_rule {
  bool needs_mac;
  // The WEP key, or "" for none.
  std::string (*wep)(const std::string& mac, const std::string& imei);
};

key_rule key_rule_of(int32_t type) {
  switch (type) {
    case 2:
      return {true,
              [](const std::string& m, const std::string&) { return derived_key(m, '0', 10); }};
    case 3:
      return {false, [](const std::string&, const std::string& i) {
                return i.size() > 7 ? last(i, 5) : std::string();
              }};
    case 4:
      return {true, [](const std::string& m, const std::string&) { return last(m, 5); }};
    case 6:
      return {true,
              [](const std::string& m, const std::string&) { return derived_key(m, 'a', 26); }};
    case 7:
      return {true,
              [](const std::string& m, const std::string&) { return derived_key(m, 'A', 26); }};
    case 8:
    case 9:
    case 10:
      return {true, nullptr};
    default:
      return {false, nullptr};
  }
}

void write_keys(info_writes& w, const kzr_wifi_config_data* c, const std::string& mac,
                const std::string& imei) {
  bool guest = c->GuestAP != 0;
  key_rule r = key_rule_of(c->PasswordType);
  if (r.needs_mac && mac.empty()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: wlan_get_mac_address failed\n");
    return;
  }
  std::string wpa = c->DefaultWPAKey;
  w.aps(guest, "WPAKey", &wpa, 0);
  std::string wep = r.wep ? r.wep(mac, imei) : "";
  if (!wep.empty()) w.aps(guest, "WEPKey", &wep, 0);
}

// The 12 upper-case digits of a MAC text, or "" for a text that is not a MAC address.
std::string mac_digits(const char* colon_form) {
  if (!colon_form[0] || !kzr_wifi_util_check_mac_address(colon_form)) return "";
  unsigned b[6];
  if (sscanf(colon_form, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return "";
  char out[13];
  snprintf(out, sizeof out, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return out;
}

// The factory MAC address: the custom-information file's, written to the table when valid, else
// the one stored.
std::string factory_mac(info_writes& w) {
  std::string cmd =
      "grep 'mac_addr' " + kzr_shell_quote(kzr_root_path(kCustomInfo)) + " | cut -d '=' -f 2";
  char line[KZR_WIFI_MAC_TEXT_SIZE + 1] = {};
  if (kzr_custominfo_parser_func(cmd.c_str(), line, KZR_WIFI_MAC_TEXT_SIZE) == 0) {
    line[strcspn(line, "\r\n")] = '\0';
    if (kzr_wifi_util_check_mac_address(line)) {
      std::string digits = mac_digits(line);
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get mac addr successful, mac_addr_ori = %s mac_addr =%s\n",
                  line, digits.c_str());
      w.text("MacAddress", line);
      return digits;
    }
  }
  char stored[KZR_WIFI_MAC_TEXT_SIZE] = {};
  // Unreadable, it is as none stored.
  if (kzr_db_get_value("wifi_info", "MacAddress", stored, KZR_DB_TYPE_STRING, sizeof stored) != 0)
    stored[0] = '\0';
  std::string digits = mac_digits(stored);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "from factory_info db get mac_addr_ori =%s mac_addr =%s\n", stored,
              digits.c_str());
  return digits;
}

}  // namespace

int kzr_wifi_config_custominfo_implement() {
  kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  if (!c || kzr_settings_load(&kzr_wifi_config_table, c, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_get_wifi_config_data failed\n");
    return -1;
  }
  info_writes w;
  std::string mac = factory_mac(w);
  char imei_buf[KZR_DMS_IMEI_BUF_LEN + 1] = {};
  char imeisv[KZR_DMS_IMEI_BUF_LEN + 1] = {};
  get_dev_imei_info(imei_buf, imeisv);
  std::string imei = imei_buf;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "imei_len = %zu, imei = %s\n", imei.size(), imei.c_str());
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "wifi_config_data->ssid_type = %d\n", c->SSID);
  uint32_t type = static_cast<uint32_t>(c->SSID);
  if (type > 8) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "ssid type invalid:%d\n", c->SSID);
    return 0;
  }
  bool guest = c->GuestAP != 0;
  write_ssids(w, default_ssid(type, mac, imei, c), guest);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "sec_type:%d\n", c->SecurityMode);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wifi_config_data->password_type:%d\n", c->PasswordType);
  w.aps(guest, "SecurityMode", nullptr, c->SecurityMode);
  w.aps(guest, "WPAMode", nullptr, c->WPASecurity);
  if (c->SecurityMode >= 2 && c->SecurityMode <= 4) write_keys(w, c, mac, imei);
  if (kzr_wifi_config_update_wifi_info_table() != 0 || w.failed) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "custom Wi-Fi values could not all be stored\n");
    return -1;
  }
  return 0;
}

int kzr_wifi_config_update_wifi_info_table() {
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_config_update_wifi_info_table\n");
  info_writes w;
  std::string country = c->DefaultCountry;
  w.aps(true, "CountryCode", &country, 0);
  w.number("2GMaxStaNum", c->MaxClient);
  w.number("5GMaxStaNum", c->MaxClient);
  w.number("AutoOffEnable", c->AutoOff > 0 && c->AutoOff != 4, KZR_DB_TYPE_BOOL);
  w.number("AutoOffTime", c->AutoOffTime);
  w.number("ConnectionOffEnable", c->ConnOff > 0, KZR_DB_TYPE_BOOL);
  w.number("ConnectionOffTime", c->ConnOff);
  w.number("LedOffWithNoClient", c->LedOffFeature == 1 ? 0 : 1);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wifi_config_data->phymode =%d \n", c->PhyMode);
  w.number("2GPhyMode", c->PhyMode);
  if (!c->GuestAP) return w.failed ? -1 : 0;
  struct status_row {
    int32_t main, guest;
    uint32_t mode;
  };
  static constexpr status_row kStatuses[] = {
      {1, 0, E_KZR_WIFI_MODE_2G}, {0, 1, E_KZR_WIFI_MODE_2G}, {1, 1, E_KZR_WIFI_MODE_2G_GUEST}};
  if (c->DefaultAPStatus < 0 || c->DefaultAPStatus >= static_cast<int32_t>(std::size(kStatuses)))
    return w.failed ? -1 : 0;
  const status_row& r = kStatuses[c->DefaultAPStatus];
  w.number("2GAPStatus", r.main, KZR_DB_TYPE_UINT32);
  w.number("Guest2GAPStatus", r.guest, KZR_DB_TYPE_UINT32);
  w.number("APMode", static_cast<int32_t>(r.mode), KZR_DB_TYPE_UINT32);
  return w.failed ? -1 : 0;
}

int kzr_custominfo_parser_func(const char* cmd, char* dest, size_t count) {
  FILE* p = cmd ? kzr_oem_popen(cmd) : nullptr;
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "custominfo_parser_func:  failed\n");
    return -1;
  }
  char line[32] = {};
  bool got = fgets(line, sizeof line, p) != nullptr;
  // Only the first line counts; the command's status adds nothing to it.
  (void)kzr_oem_pclose(p);
  if (!got) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "custominfo_parser_func:  KZR_FGETS failed\n");
    return -1;
  }
  if (dest && count) memcpy(dest, line, count < sizeof line ? count : sizeof line);
  return 0;
}

int kzr_get_variant_value(uint32_t* out) {
  if (!out) return -1;
  *out = 0;
  for (int bit = 0; bit < 4; bit++) {
    int gpio = 30 - bit;
    // An export that exists already fails and does no harm; the read below decides.
    (void)kzr_system_write_file("/sys/class/gpio/export", std::to_string(gpio).c_str());
    int32_t value = 0;
    std::string path = "/sys/class/gpio/gpio" + std::to_string(gpio) + "/value";
    if (kzr_wifi_read_sys_value(path.c_str(), &value) != 0) return -1;
    *out |= static_cast<uint32_t>(value & 1) << bit;
  }
  return 0;
}

int kzr_wifi_read_sys_file(const char* path, char* buf) {
  if (!path || !buf) return -1;
  int fd = open(kzr_root_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  ssize_t n = read(fd, buf, 63);
  close(fd);
  if (n < 0) return -1;
  buf[n] = '\0';
  return 0;
}

int kzr_wifi_read_sys_value(const char* path, int32_t* out) {
  if (!out) return -22;
  char buf[64] = {};
  int rc = kzr_wifi_read_sys_file(path, buf);
  if (rc != 0) return rc;
  *out = atoi(buf);
  return 0;
}
