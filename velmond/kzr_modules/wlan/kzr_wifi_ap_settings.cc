// The AP mode, one AP's security block and SSID, each applied at once; and the check of one AP
// record that every setter from outside runs first.
#include <cstring>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

// Which APs a mode switches on; the others go off.
struct mode_row {
  uint32_t status[KZR_WIFI_AP_COUNT];
};
const mode_row kModes[] = {
    {{1, 0, 0, 0}},
    {{0, 1, 0, 0}},
    {{1, 0, 1, 0}},
    {{0, 1, 0, 1}},
};

[[nodiscard]] bool in_range(int32_t ap_id) { return ap_id >= 0 && ap_id < KZR_WIFI_AP_COUNT; }

// The length of a text field; its size when the field holds no terminator.
template <size_t N>
size_t field_len(const char (&field)[N]) {
  return strnlen(field, N);
}

// A key or SSID of lo to hi characters, terminated in its field, without control characters.
template <size_t N>
[[nodiscard]] bool text_ok(const char (&field)[N], size_t lo, size_t hi) {
  size_t n = field_len(field);
  return n < N && n >= lo && n <= hi && kzr_str_is_clean(std::string_view(field, n));
}

// Every number of one AP record and its channel list in the range the writers take.
[[nodiscard]] int check_ap_numbers(const kzr_wifi_ap_info& ap) {
  if (static_cast<uint32_t>(ap.HiddenSSID) > 1) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "error: hidden_ssid is error value, it's %d\n",
                         ap.HiddenSSID);
    return -1;
  }
  char code[3];
  if (!kzr_wifi_country_code(std::string_view(ap.CountryCode, field_len(ap.CountryCode)), code)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "error: the country code is wrong\n");
    return -1;
  }
  if (!kzr_wifi_radio_ok(ap)) return -1;
  // hostapd takes 0 to 2007 stations and refuses its whole file otherwise.
  if (ap.MaxStaNum < 0 || ap.MaxStaNum > KZR_WIFI_MAX_STA_LIMIT) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "error: max_numsta is error value, it's %d\n",
                         ap.MaxStaNum);
    return -1;
  }
  if (ap.SecurityMode > 4) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "error: security_mode is error value, it's %d\n",
                         static_cast<int32_t>(ap.SecurityMode));
    return -1;
  }
  if (ap.SecurityMode == 1 && ap.WEPMode > 1) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "error: wep_sec is error value, it's %d\n",
                         static_cast<int32_t>(ap.WEPMode));
    return -1;
  }
  if (ap.SecurityMode >= 2 && ap.WPAMode > 2) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "error: wpa_sec is error value, it's %d\n",
                         static_cast<int32_t>(ap.WPAMode));
    return -1;
  }
  if (!kzr_wifi_channel_list_ok(std::string_view(ap.ChannelList, field_len(ap.ChannelList)))) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                         "error: the channel list is not numbers between blanks\n");
    return -1;
  }
  return 0;
}

}  // namespace

int32_t kzr_wifi_config_get_mode() {
  return static_cast<int32_t>(kzr_wifi_config_get_wifi_info()->APMode);
}

int kzr_wifi_config_set_mode(uint32_t mode) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "ap_mode=%u\n", mode);
  if (mode == info->APMode) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_config_set_mode no change\n");
    return 0;
  }
  const uint32_t was = info->APMode;
  info->APMode = mode;
  if (mode >= std::size(kModes)) return 0;
  uint32_t statuses[KZR_WIFI_AP_COUNT];
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    statuses[i] = info->ap[i].APStatus;
    info->ap[i].APStatus = kModes[mode].status[i];
  }
  for (uint32_t i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    if (!kModes[mode].status[i] || kzr_wifi_update_config(i, info->ap[i]) == 0) continue;
    // Not in force: the mode reported stays the one of before.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "mode %u: AP %u was not applied\n", mode, i);
    info->APMode = was;
    for (int j = 0; j < KZR_WIFI_AP_COUNT; j++) info->ap[j].APStatus = statuses[j];
    return -1;
  }
  return 0;
}

int kzr_wifi_config_get_security(int32_t ap_id, kzr_wifi_security_info* out) {
  if (!out || !in_range(ap_id)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_get_security NULL pointer\n");
    return -1;
  }
  const kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[ap_id];
  out->SecurityMode = ap.SecurityMode;
  out->WEPMode = ap.WEPMode;
  memcpy(out->WEPKey, ap.WEPKey, sizeof out->WEPKey);
  out->WPAMode = ap.WPAMode;
  memcpy(out->WPAKey, ap.WPAKey, sizeof out->WPAKey);
  return 0;
}

int kzr_wifi_config_set_security(int32_t ap_id, const kzr_wifi_security_info* in) {
  if (!in || !in_range(ap_id)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_get_security NULL pointer\n");
    return -1;
  }
  kzr_wifi_ap_info* ap = &kzr_wifi_config_get_wifi_info()->ap[ap_id];
  kzr_wifi_ap_info candidate = *ap;
  candidate.SecurityMode = in->SecurityMode;
  candidate.WEPMode = in->WEPMode;
  candidate.WPAMode = in->WPAMode;
  // A key without its end is refused, never cut.
  if (kzr_str_copy(candidate.WEPKey, sizeof candidate.WEPKey, in->WEPKey) != 0 ||
      kzr_str_copy(candidate.WPAKey, sizeof candidate.WPAKey, in->WPAKey) != 0 ||
      kzr_wifi_util_check_ap_info(candidate) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_wifi_util_check_ap_info failed!!!\n");
    return -1;
  }
  if (kzr_wifi_update_config(static_cast<uint32_t>(ap_id), candidate) != 0) return -1;
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  ap->SecurityMode = candidate.SecurityMode;
  ap->WEPMode = candidate.WEPMode;
  memcpy(ap->WEPKey, candidate.WEPKey, sizeof ap->WEPKey);
  ap->WPAMode = candidate.WPAMode;
  memcpy(ap->WPAKey, candidate.WPAKey, sizeof ap->WPAKey);
  return 0;
}

int kzr_wifi_config_get_ssid(int32_t ap_id, char* out) {
  if (!out || !in_range(ap_id)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_get_ssid NULL pointer\n");
    return -1;
  }
  memcpy(out, kzr_wifi_config_get_wifi_info()->ap[ap_id].SSID, KZR_WIFI_SSID_SIZE);
  return 0;
}

int kzr_wifi_config_set_ssid(int32_t ap_id, const char* in) {
  if (!in || !in_range(ap_id)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_set_ssid NULL pointer\n");
    return -1;
  }
  kzr_wifi_ap_info* ap = &kzr_wifi_config_get_wifi_info()->ap[ap_id];
  // Applied first: a name the chip did not take is not the one reported.
  kzr_wifi_ap_info candidate = *ap;
  memcpy(candidate.SSID, in, KZR_WIFI_SSID_SIZE);
  candidate.SSID[KZR_WIFI_SSID_SIZE - 1] = '\0';
  if (kzr_wifi_update_config(static_cast<uint32_t>(ap_id), candidate) != 0) return -1;
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  memcpy(ap->SSID, candidate.SSID, KZR_WIFI_SSID_SIZE);
  return 0;
}

bool kzr_wifi_country_code(std::string_view text, char (&code)[3]) {
  // hostapd refuses its whole file for anything but two upper-case ASCII letters; the locale
  // must not widen what counts as a letter.
  auto upper = [](char c) -> char {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c : '\0';
  };
  if (text.size() != 2 || !upper(text[0]) || !upper(text[1])) return false;
  code[0] = upper(text[0]);
  code[1] = upper(text[1]);
  code[2] = '\0';
  return true;
}

int kzr_wifi_util_check_ap_info(kzr_wifi_ap_info ap) {
  if (check_ap_numbers(ap) != 0) return -1;
  return kzr_wifi_util_check_ssid_key(ap);
}

int kzr_wifi_util_check_ap_values(const kzr_wifi_ap_info& ap) {
  if (check_ap_numbers(ap) != 0) return -1;
  // Until it is set up an AP may lack its SSID and its key; what it holds is one a writer takes.
  if (!text_ok(ap.SSID, 0, 32) || !kzr_wifi_util_wep_key_stored_ok(ap.WEPKey) ||
      !kzr_wifi_util_wpa_key_stored_ok(ap.WPAKey)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "error: ssid or a key no AP takes: %zu, %zu and %zu characters\n",
                field_len(ap.SSID), field_len(ap.WEPKey), field_len(ap.WPAKey));
    return -1;
  }
  return 0;
}

bool kzr_wifi_ap_mode_ok(int64_t mode) {
  return mode >= 0 && mode <= static_cast<int64_t>(E_KZR_WIFI_MODE_5G_GUEST);
}

bool kzr_wifi_phy_mode_ok(int32_t mode) { return mode >= 0 && mode <= 3; }

bool kzr_wifi_bandwidth_ok(int32_t width) { return width >= 0 && width <= 2; }

bool kzr_wifi_radio_ok(const kzr_wifi_ap_info& ap) {
  if (kzr_wifi_phy_mode_ok(ap.PhyMode) && kzr_wifi_bandwidth_ok(ap.Bandwidth)) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: wmode %d or bandwidth %d is no value a writer applies\n",
              ap.PhyMode, ap.Bandwidth);
  return false;
}

bool kzr_wifi_channel_ok(int32_t ap_id, int32_t channel) {
  if (ap_id != KZR_WIFI_AP_MAIN_5G) return channel >= 0 && channel <= 13;
  return channel == 0 || channel == 36 || channel == 44 || channel == 149 || channel == 157;
}

bool kzr_wifi_channel_list_ok(std::string_view list) {
  return list.size() < sizeof(kzr_wifi_ap_info::ChannelList) &&
         list.find_first_not_of("0123456789 ") == std::string_view::npos;
}

bool kzr_wifi_util_wep_key_ok(const char (&key)[KZR_WIFI_KEY_SIZE]) {
  size_t n = field_len(key);
  if ((n == 10 || n == 26) && text_ok(key, n, n)) return kzr_wifi_util_is_hex_text(key);
  // hostapd takes these as a quoted text, which cannot hold a quote.
  return (n == 5 || n == 13) && text_ok(key, n, n) && !memchr(key, '"', n);
}

bool kzr_wifi_util_wpa_key_ok(const char (&key)[KZR_WIFI_KEY_SIZE]) {
  // 8 to 63 characters are a passphrase; 64 are the key itself, in hexadecimal digits.
  return text_ok(key, 8, 64) && (field_len(key) < 64 || kzr_wifi_util_is_hex_text(key));
}

bool kzr_wifi_util_wep_key_stored_ok(const char (&key)[KZR_WIFI_KEY_SIZE]) {
  return key[0] == '\0' || kzr_wifi_util_wep_key_ok(key);
}

bool kzr_wifi_util_wpa_key_stored_ok(const char (&key)[KZR_WIFI_KEY_SIZE]) {
  return key[0] == '\0' || kzr_wifi_util_wpa_key_ok(key);
}

// Messages name a key's length, never the key.
int kzr_wifi_util_check_ssid_key(const kzr_wifi_ap_info& ap) {
  if (!text_ok(ap.SSID, 1, 32)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: ssid is too long, empty or not text, %zu characters\n",
                field_len(ap.SSID));
    return -1;
  }
  if (ap.SecurityMode == 1 && !kzr_wifi_util_wep_key_ok(ap.WEPKey)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: wep_key refused, %zu characters\n",
                field_len(ap.WEPKey));
    return -1;
  }
  if (ap.SecurityMode >= 2 && ap.SecurityMode <= 4 && !kzr_wifi_util_wpa_key_ok(ap.WPAKey)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: wpa_passphrase too long or short, it's %zu\n",
                field_len(ap.WPAKey));
    return -1;
  }
  // The other mode's key is stored as well and used once the mode changes.
  if (!kzr_wifi_util_wep_key_stored_ok(ap.WEPKey) || !kzr_wifi_util_wpa_key_stored_ok(ap.WPAKey)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "error: key of the unused mode refused, %zu and %zu characters\n",
                field_len(ap.WEPKey), field_len(ap.WPAKey));
    return -1;
  }
  return 0;
}
