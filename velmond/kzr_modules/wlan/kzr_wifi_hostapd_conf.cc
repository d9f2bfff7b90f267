// The hostapd configuration file of one AP, in the nl80211 form (Qualcomm) or the rtl871xdrv form
// (Realtek "8189").
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

struct conf_text {
  std::string text;
  [[gnu::format(printf, 2, 3)]] void line(const char* fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    text += buf;
  }
};

// hostapd reads a value to the end of its line: a line break in one would add a setting. The
// network name, keys and country code are checked with the rules every writer shares; the code
// goes out in the form hostapd takes.
[[nodiscard]] bool values_clean(const kzr_wifi_ap_info& ap, char (&country)[3]) {
  if (!kzr_wifi_channel_list_ok(
          std::string_view(ap.ChannelList, strnlen(ap.ChannelList, sizeof ap.ChannelList)))) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "chanlist refused: not channel numbers\n");
    return false;
  }
  if (!kzr_wifi_country_code(std::string_view(ap.CountryCode, strnlen(ap.CountryCode, 3)),
                             country)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "country_code refused: not two letters\n");
    return false;
  }
  return kzr_wifi_radio_ok(ap) && kzr_wifi_util_check_ssid_key(ap) == 0;
}

// The WEP key lines: 10 or 26 hex digits as they are, 5 or 13 characters as a quoted text.
void wep_lines(conf_text* c, const char* key) {
  size_t n = strlen(key);
  c->line("wep_default_key=0\n");
  c->line(n == 10 || n == 26 ? "wep_key0=%s\n" : "wep_key0=\"%s\"\n", key);
}

void band_lines(conf_text* c, int32_t ap_id, const kzr_wifi_ap_info& ap) {
  bool five = ap_id == KZR_WIFI_AP_MAIN_5G;
  c->line("hw_mode=%s\n", five ? "a" : "g");
  if (ap.Channel == 0) {
    c->line("channel=0\n");
    bool own = ap.ChannelList[0] && strcmp(ap.ChannelList, "0") != 0;
    c->line("chanlist=%s\n", own    ? ap.ChannelList
                             : five ? "36 40 44 48"
                                    : "1 2 3 4 5 6 7 8 9 10 11");
  } else {
    // A stored channel the web check would refuse takes the band's usual one.
    c->line("channel=%d\n", kzr_wifi_channel_ok(ap_id, ap.Channel) ? ap.Channel : five ? 36 : 6);
  }
  if (five) {
    c->line("ieee80211ac=1\n");
    c->line("vht_oper_chwidth=1\n");
  }
}

void filter_lines(conf_text* c, int32_t ap_id, uint32_t status) {
  c->line("macaddr_acl=%d\n", status == 1 ? 1 : 0);
  if (status == 1)
    c->line("accept_mac_file=%s\n", kzr_wifi_mac_list_file(ap_id, false));
  else
    c->line("#accept_mac_file=/etc/hostapd.accept\n");
  if (status == 2)
    c->line("deny_mac_file=%s\n", kzr_wifi_mac_list_file(ap_id, true));
  else
    c->line("#deny_mac_file=/etc/hostapd.deny\n");
}

void security_lines(conf_text* c, const kzr_wifi_ap_info& ap, bool nl80211) {
  if (ap.SecurityMode == 1) return wep_lines(c, ap.WEPKey);
  if (ap.SecurityMode < 2 || ap.SecurityMode > 4) {
    c->line("auth_algs=1\n");
    return;
  }
  c->line(nl80211 ? "auth_algs=1\n" : "#auth_algs=3\n");
  c->line("wpa=%u\n", ap.SecurityMode - 1);
  // hostapd takes a passphrase of 8 to 63 characters; 64 hex digits are the key itself.
  c->line(strlen(ap.WPAKey) < 64 ? "wpa_passphrase=%s\n" : "wpa_psk=%s\n", ap.WPAKey);
  c->line("wpa_key_mgmt=WPA-PSK\n");
  const char* pairwise = !nl80211 || ap.WPAMode == 1 ? "CCMP"
                         : ap.WPAMode == 0           ? "TKIP"
                                                     : "CCMP TKIP";
  c->line("wpa_pairwise=%s\n", pairwise);
  if (!nl80211) c->line("#wpa_group_rekey=86400\n");
}

void nl80211_form(conf_text* c, int32_t ap_id, const char* ifc, const kzr_wifi_ap_info& ap,
                  const char* country) {
  c->line("interface=%s\n", ifc);
  c->line("bridge=bridge0\n");
  c->line("driver=nl80211\n");
  c->line("ctrl_interface=/var/run/hostapd\n");
  c->line("ssid=%s\n", ap.SSID);
  c->line("country_code=%s\n", country);
  band_lines(c, ap_id, ap);
  c->line("ap_isolate=0\n");
  c->line("max_num_sta=%d\n", ap.MaxStaNum);
  filter_lines(c, ap_id, ap.MACFilterStatus);
  c->line("ignore_broadcast_ssid=%d\n", ap.HiddenSSID);
  c->line("ieee80211n=1\n");
  c->line("require_ht=0\n");
  bool short_gi = ap.Channel >= 10 && ap.Channel <= 13;
  c->line(short_gi ? "ht_capab=[SHORT-GI-20]\n" : "ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]\n");
  security_lines(c, ap, true);
  c->line("eap_server=1\n");
  c->line("device_type=6-0050F204-1\n");
  c->line("config_methods=virtual_push_button keypad\n");
  c->line("pbc_in_m1=1\n");
  c->line("dtim_period=1\n");
}

// The "8189" driver takes a fixed channel and station limit and no MAC filter.
void rtl871xdrv_form(conf_text* c, const char* ifc, const kzr_wifi_ap_info& ap) {
  c->line("interface=%s\n", ifc);
  c->line("bridge=bridge0\n");
  c->line("driver=rtl871xdrv\n");
  c->line("ctrl_interface=/var/run/hostapd\n");
  c->line("ssid=%s\n", ap.SSID);
  c->line("hw_mode=g\n");
  c->line("channel=11\n");
  c->line("#beacon_int=100\n");
  c->line("max_num_sta=5\n");
  c->line("#macaddr_acl=0\n");
  c->line("#accept_mac_file=/etc/hostapd.accept\n");
  c->line("#deny_mac_file=/etc/hostapd.deny\n");
  c->line("#ieee80211n=1\n");
  c->line("#ht_capab=[SHORT-GI-20][SHORT-GI-40][HT40+]\n");
  security_lines(c, ap, false);
}

[[nodiscard]] bool number(std::string_view v) {
  return !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string_view::npos;
}

[[nodiscard]] bool chanlist(std::string_view v) {
  return !v.empty() && kzr_wifi_channel_list_ok(v);
}

// A value into a fixed field, whole; false when it does not fit.
template <size_t N>
[[nodiscard]] bool fill(char (&field)[N], std::string_view v) {
  if (v.size() >= N) return false;
  memcpy(field, v.data(), v.size());
  return true;
}

[[nodiscard]] bool ssid(std::string_view v) {
  kzr_wifi_ap_info ap = {};
  return fill(ap.SSID, v) && kzr_wifi_util_check_ssid_key(ap) == 0;
}

// Only the form the builder writes.
[[nodiscard]] bool country(std::string_view v) {
  char code[3];
  return kzr_wifi_country_code(v, code) && v == code;
}

[[nodiscard]] bool passphrase(std::string_view v) {
  char key[KZR_WIFI_KEY_SIZE] = {};
  return v.size() < 64 && fill(key, v) && kzr_wifi_util_wpa_key_ok(key);
}

[[nodiscard]] bool psk(std::string_view v) {
  char key[KZR_WIFI_KEY_SIZE] = {};
  return v.size() == 64 && fill(key, v) && kzr_wifi_util_wpa_key_ok(key);
}

// As wep_lines writes it: hex digits bare, a text key quoted.
[[nodiscard]] bool wep_key(std::string_view v) {
  bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
  if (quoted) v = v.substr(1, v.size() - 2);
  size_t n = v.size();
  char key[KZR_WIFI_KEY_SIZE] = {};
  return (quoted ? n == 5 || n == 13 : n == 10 || n == 26) && fill(key, v) &&
         kzr_wifi_util_wep_key_ok(key);
}

[[nodiscard]] bool interface(std::string_view v) {
  for (int32_t id = 0; id < KZR_WIFI_AP_COUNT; id++) {
    const char* ifc = kzr_wifi_rtl_get_ifc(id);
    if (ifc && v == ifc) return true;
  }
  return false;
}

[[nodiscard]] bool mac_file(std::string_view v) {
  for (int32_t id = 0; id < KZR_WIFI_AP_COUNT; id++)
    for (bool deny : {false, true})
      if (v == kzr_wifi_mac_list_file(id, deny)) return true;
  return false;
}

// Every setting the builder writes: its value is one of the options ("|" between them), or what
// the check takes.
struct conf_key {
  const char* key;
  const char* options;
  bool (*ok)(std::string_view value);
};

constexpr conf_key kConfKeys[] = {
    {"interface", nullptr, interface},
    {"bridge", "bridge0", nullptr},
    {"driver", "nl80211|rtl871xdrv", nullptr},
    {"ctrl_interface", "/var/run/hostapd", nullptr},
    {"ssid", nullptr, ssid},
    {"country_code", nullptr, country},
    {"hw_mode", "a|g", nullptr},
    {"channel", nullptr, number},
    {"chanlist", nullptr, chanlist},
    {"ieee80211ac", nullptr, number},
    {"vht_oper_chwidth", nullptr, number},
    {"ap_isolate", nullptr, number},
    {"max_num_sta", nullptr, number},
    {"macaddr_acl", nullptr, number},
    {"accept_mac_file", nullptr, mac_file},
    {"deny_mac_file", nullptr, mac_file},
    {"ignore_broadcast_ssid", nullptr, number},
    {"ieee80211n", nullptr, number},
    {"require_ht", nullptr, number},
    {"ht_capab", "[SHORT-GI-20]|[HT40+][SHORT-GI-20][SHORT-GI-40]", nullptr},
    {"auth_algs", nullptr, number},
    {"wpa", nullptr, number},
    {"wpa_passphrase", nullptr, passphrase},
    {"wpa_psk", nullptr, psk},
    {"wpa_key_mgmt", "WPA-PSK", nullptr},
    {"wpa_pairwise", "CCMP|TKIP|CCMP TKIP", nullptr},
    {"wep_default_key", nullptr, number},
    {"wep_key0", nullptr, wep_key},
    {"eap_server", nullptr, number},
    {"device_type", "6-0050F204-1", nullptr},
    {"config_methods", "virtual_push_button keypad", nullptr},
    {"pbc_in_m1", nullptr, number},
    {"dtim_period", nullptr, number},
};

[[nodiscard]] bool one_of(std::string_view options, std::string_view v) {
  while (true) {
    size_t bar = options.find('|');
    if (options.substr(0, bar) == v) return true;
    if (bar == std::string_view::npos) return false;
    options.remove_prefix(bar + 1);
  }
}

}  // namespace

bool kzr_wifi_hostapd_line_valid(std::string_view line) {
  if (!kzr_str_is_clean(line)) return false;
  if (line.starts_with('#')) return true;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
  for (const conf_key& k : kConfKeys) {
    if (key != k.key) continue;
    return k.options ? one_of(k.options, value) : k.ok(value);
  }
  return false;
}

int kzr_wifi_hostapd_conf_build(int32_t ap_id, const kzr_wifi_ap_info& ap, std::string* text) {
  const char* ifc = kzr_wifi_rtl_get_ifc(ap_id);
  if (!ifc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ifc is null\n");
    return -1;
  }
  char country[3];
  if (!values_clean(ap, country)) return -1;
  conf_text c;
  if (kzr_wifi_chip_now()->nl80211)
    nl80211_form(&c, ap_id, ifc, ap, country);
  else
    rtl871xdrv_form(&c, ifc, ap);
  *text = std::move(c.text);
  return 0;
}

int kzr_wifi_hostapd_conf_setting(int32_t ap_id, kzr_wifi_ap_info ap) {
  std::string text;
  if (kzr_wifi_hostapd_conf_build(ap_id, ap, &text) != 0) return -1;
  // The lists are written first: hostapd must not start on a file naming a list it cannot read,
  // nor on the list of before while the caller answers the new one.
  if (kzr_wifi_acl_setting3(ap_id, ap) != 0) return -1;
  if (kzr_system_replace_file(KZR_WIFI_HOSTAPD_CONF, text.data(), text.size()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open %s fail\n", KZR_WIFI_HOSTAPD_CONF);
    return -1;
  }
  return 0;
}
