// The Realtek "8192" chip's AP settings: every value is one "iwpriv <ifc> set_mib" command.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

// The root interface carries the main AP only when no guest AP is configured. With one, the main
// AP moves to va0 and the guest takes va1, while radio-wide values still go to the root.
constexpr const char* kRoot = "wlan0";
constexpr const char* kMainVa = "wlan0-va0";
constexpr const char* kGuestVa = "wlan0-va1";

// Values that carry a key: their commands are logged without the value.
constexpr std::string_view kSecretMibs[] = {"passphrase", "wepkey1", "wepkey2", "wepkey3",
                                            "wepkey4"};

// Two letters and the terminating NUL fill the code exactly, which lets the lookup use strcmp.
struct regdomain_row {
  char code[3];
  uint8_t domain;
};

const regdomain_row kzr_wifi_regdomain_table[] = {
    {"AL", 3}, {"DZ", 3},  {"AR", 3}, {"AM", 3},  {"AU", 3}, {"AT", 3},  {"AZ", 3}, {"BH", 3},
    {"BY", 3}, {"BE", 3},  {"BZ", 3}, {"BO", 3},  {"BR", 3}, {"BN", 3},  {"BG", 3}, {"CA", 1},
    {"CL", 3}, {"CN", 13}, {"CO", 1}, {"CR", 3},  {"HR", 3}, {"CY", 3},  {"CZ", 3}, {"DK", 3},
    {"DO", 1}, {"EC", 3},  {"EG", 3}, {"SV", 3},  {"EE", 3}, {"FI", 3},  {"FR", 3}, {"GE", 3},
    {"DE", 3}, {"GR", 3},  {"GT", 1}, {"HN", 3},  {"HK", 3}, {"HU", 3},  {"IS", 3}, {"IN", 3},
    {"ID", 3}, {"IR", 3},  {"IE", 3}, {"IL", 7},  {"IT", 3}, {"JP", 6},  {"JO", 3}, {"KZ", 3},
    {"KR", 3}, {"KP", 3},  {"KW", 3}, {"LV", 3},  {"LB", 3}, {"LI", 3},  {"LT", 3}, {"LU", 3},
    {"MO", 3}, {"MK", 3},  {"MY", 3}, {"MX", 1},  {"MC", 3}, {"MA", 3},  {"NL", 3}, {"NZ", 3},
    {"NO", 3}, {"OM", 3},  {"PK", 3}, {"PA", 1},  {"PE", 3}, {"PH", 3},  {"PL", 3}, {"PT", 3},
    {"PR", 1}, {"QA", 3},  {"RA", 3}, {"RU", 12}, {"SA", 3}, {"SG", 3},  {"SK", 3}, {"SI", 3},
    {"ZA", 3}, {"ES", 3},  {"SE", 3}, {"CH", 3},  {"SY", 3}, {"TW", 11}, {"TH", 3}, {"TT", 3},
    {"TN", 3}, {"TR", 3},  {"UA", 3}, {"AE", 3},  {"GB", 3}, {"US", 1},  {"UY", 3}, {"UZ", 1},
    {"VE", 3}, {"VN", 3},  {"YE", 3}, {"ZW", 3},
};
// Adding or removing a country breaks the build until this count is changed with it.
static_assert(std::size(kzr_wifi_regdomain_table) == 100);
constexpr uint8_t kDefaultRegdomain = 13;

// The name must match in full. A new setting that carries a key has to be added to kSecretMibs, or
// its value is logged in plain text.
[[nodiscard]] bool is_secret(std::string_view mib) {
  for (auto s : kSecretMibs) {
    if (s == mib) return true;
  }
  return false;
}

// A text value goes to the shell as one quoted word; text with control characters is refused.
[[nodiscard]] int set_mib_text(const char* ifc, const char* mib, const char* value) {
  if (!ifc || !mib || !value) return -1;
  if (!kzr_str_is_clean(value)) {
    // The value may be a key: only its name is logged.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "refused %s on %s: control character\n", mib, ifc);
    return -1;
  }
  bool secret = is_secret(mib);
  std::string head = std::string("iwpriv ") + ifc + " set_mib " + mib + "=";
  std::string cmd = head + kzr_shell_quote(value);
  // The real command runs while the log gets the masked one. The temporary masked string lives
  // until the call has returned, so its c_str() stays valid throughout.
  return kzr_oem_system_call_shown(cmd.c_str(), secret ? (head + "***").c_str() : cmd.c_str()) == 0
             ? 0
             : -1;
}

// The WEP key as the driver takes it: 5 and 13 characters become hex digits; others stay.
[[nodiscard]] int wep_key_text(const char* key, char* out, size_t out_size) {
  size_t n = strlen(key);
  // The hex form doubles the length: "abcde" becomes "6162636465", and 13 characters become 26
  // digits, which with the NUL need 27 bytes.
  if (n == 5 || n == 13) return kzr_wifi_rtl_str_to_hex(key, out, out_size) > 0 ? 0 : -1;
  return kzr_str_copy(out, out_size, key);
}

// One value of a batch: every value is tried, and a batch with a value the driver did not take
// fails as a whole.
void set_mib(int* rc, const char* ifc, const char* name, int32_t value) {
  // The result is only ever set to -1, never back to 0, so a later success cannot hide an earlier
  // failure.
  if (kzr_wifi_rtl_set_mib_int(ifc, name, value) != 0) *rc = -1;
}

}  // namespace

// The answer depends on the guest setting as well as the AP, so it should be asked for at each
// use. Both bands share the same names, and an unknown AP gives null, which callers must check.
const char* kzr_wifi_rtl_get_ifc(int32_t ap_id) {
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  switch (ap_id) {
    case KZR_WIFI_AP_MAIN_2G:
    case KZR_WIFI_AP_MAIN_5G:
      return c->GuestAP ? kMainVa : kRoot;
    case KZR_WIFI_AP_GUEST_2G:
    case KZR_WIFI_AP_GUEST_5G:
      return kGuestVa;
    default:
      return nullptr;
  }
}

int kzr_wifi_rtl_set_mib_int(const char* ifc, const char* mib, int32_t value) {
  if (!ifc || !mib) return -1;
  std::string cmd = std::string("iwpriv ") + ifc + " set_mib " + mib + "=" + std::to_string(value);
  return kzr_oem_system_call(cmd.c_str()) == 0 ? 0 : -1;
}

int kzr_wifi_rtl_set_mib_str(const char* ifc, const char* mib, const char* value) {
  return set_mib_text(ifc, mib, value);
}

int kzr_wifi_rtl_set_mib_quoted(const char* ifc, const char* mib, const char* value) {
  return set_mib_text(ifc, mib, value);
}

// Only the first two letters count, so "USA" finds US; "us" finds it too, as hostapd's form.
uint8_t kzr_wifi_rtl_get_regdomain(const char* country) {
  char code[3];
  // At most two bytes are read, so the country text needs no terminator after its second letter.
  if (!country || !kzr_wifi_country_code(std::string_view(country, strnlen(country, 2)), code))
    return kDefaultRegdomain;
  for (const auto& row : kzr_wifi_regdomain_table) {
    if (strcmp(row.code, code) == 0) return row.domain ? row.domain : kDefaultRegdomain;
  }
  return kDefaultRegdomain;
}

// Returns the number of characters converted, not of digits written. Empty text returns 0 and
// leaves the buffer untouched, which is why callers test for a result above 0.
int kzr_wifi_rtl_str_to_hex(const char* text, char* out, size_t out_size) {
  if (!text || !out || out_size == 0) return 0;
  int n = 0;
  // Each step needs room for the digits so far, two more and a NUL. With 27 bytes the 13th
  // character still fits (12 * 2 + 3 = 27), and a 14th would need 29, so the loop stops and the
  // rest is left out.
  for (const char* c = text; *c && static_cast<size_t>(n) * 2 + 3 <= out_size; c++, n++)
    snprintf(out + n * 2, 3, "%02x", static_cast<unsigned char>(*c));
  return n;
}

// Values of the AP itself go to its own interface. Power, region, channel limits and channel
// belong to the radio, so they go to the root and only when the main 2.4 GHz AP is set. A failed
// value does not stop the rest, but the result is then -1.
int kzr_wifi_base_setting(int32_t ap_id, kzr_wifi_ap_info ap) {
  const char* ifc = kzr_wifi_rtl_get_ifc(ap_id);
  if (!ifc) return -1;
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  bool main_2g = ap_id == KZR_WIFI_AP_MAIN_2G;
  int rc = kzr_wifi_rtl_set_mib_quoted(ifc, "ssid", ap.SSID);
  set_mib(&rc, ifc, "countrycode", 1);
  set_mib(&rc, ifc, "adaptivity_enable", 2);
  if (main_2g) {
    set_mib(&rc, kRoot, "powerpercent", ap.PowerLevel == 2 ? 30 : 100);
    set_mib(&rc, kRoot, "regdomain", kzr_wifi_rtl_get_regdomain(ap.CountryCode));
    // India's limits are only set where the variant gives one.
    bool india = strncmp(ap.CountryCode, "IN", 2) == 0;
    // For other countries a limit of 0 is sent as well, while for India a 0 leaves the driver's
    // present limit alone.
    if (!india || c->ChannelLimitLow != 0) set_mib(&rc, kRoot, "ch_low", c->ChannelLimitLow);
    if (!india || c->ChannelLimitHigh != 0) set_mib(&rc, kRoot, "ch_hi", c->ChannelLimitHigh);
  }
  set_mib(&rc, ifc, "hiddenAP", ap.HiddenSSID);
  set_mib(&rc, ifc, "block_relay", ap.APIsolation);
  set_mib(&rc, ifc, "stanum", ap.MaxStaNum);
  // Modes 1 and 2 give band 1 and 3, and modes 0 and 3 both give band 11. Another mode leaves band
  // and channel as they are, but the settings after the switch are still sent.
  switch (ap.PhyMode) {
    case 1:
    case 2:
      set_mib(&rc, ifc, "band", ap.PhyMode == 1 ? 1 : 3);
      if (main_2g) set_mib(&rc, kRoot, "channel", ap.Channel);
      break;
    case 0:
    case 3:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "#############kzr_wifi_base_setting wlan_info.bandwidth = %d\n", ap.Bandwidth);
      // Bandwidth 0 turns on both coexist and use40M for whichever AP is being set. Bandwidths 1
      // and 2 are applied below for the main 2.4 GHz AP only, with coexist off and use40M 0 or 1.
      if (ap.Bandwidth == 0) {
        set_mib(&rc, ifc, "coexist", 1);
        set_mib(&rc, ifc, "use40M", 1);
      }
      set_mib(&rc, ifc, "band", 11);
      if (main_2g) {
        set_mib(&rc, kRoot, "channel", ap.Channel);
        if (ap.Bandwidth == 1 || ap.Bandwidth == 2) {
          set_mib(&rc, ifc, "coexist", 0);
          set_mib(&rc, ifc, "use40M", ap.Bandwidth == 2 ? 1 : 0);
        }
      }
      break;
    default:
      break;
  }
  for (const char* name : {"ampdu", "amsdu", "shortGI20M", "shortGI40M"})
    set_mib(&rc, ifc, name, 1);
  return rc;
}

// With a guest AP both networks run on virtual interfaces, so the root they share needs its own
// band and width. Guest APs and setups without a guest return 0, as there is nothing to do.
int kzr_wifi_mutiSsid_config_wlan0(int32_t ap_id) {
  if (ap_id != KZR_WIFI_AP_MAIN_2G && ap_id != KZR_WIFI_AP_MAIN_5G) return 0;
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  if (!c->GuestAP) return 0;
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_ap_info& main_ap = info->ap[KZR_WIFI_AP_MAIN_2G];
  kzr_wifi_ap_info& guest_ap = info->ap[KZR_WIFI_AP_GUEST_2G];
  int32_t bw = c->Bandwidth;
  // Storage is written only when a bandwidth really differs, so repeated applies do not save
  // again.
  if (main_ap.Bandwidth != bw || guest_ap.Bandwidth != bw) {
    {
      std::lock_guard<std::mutex> guard(wifi_info_lock);
      main_ap.Bandwidth = bw;
      guest_ap.Bandwidth = bw;
    }
    // Taken from wifi_config at every apply: a save that fails is made again at the next one.
    if (kzr_wifi_config_save_wifi_info(-1) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP bandwidths cannot be stored\n");
  }
  int rc = 0;
  // The root takes the higher mode of the two APs: main 1 with guest 2 gives 2, hence band 3, and
  // main 1 with guest 3 gives band 11.
  int32_t m = guest_ap.PhyMode > main_ap.PhyMode ? guest_ap.PhyMode : main_ap.PhyMode;
  set_mib(&rc, kRoot, "band", m == 1 ? 1 : m == 2 ? 3 : 11);
  // Width follows the same mapping as the base settings: 0 gives use40M 1 and coexist 1, 1 gives 0
  // and 0, and 2 gives 1 and 0.
  set_mib(&rc, kRoot, "use40M", bw == 0 || bw == 2 ? 1 : 0);
  for (const char* ifc : {kRoot, kMainVa, kGuestVa}) set_mib(&rc, ifc, "coexist", bw == 0 ? 1 : 0);
  return rc;
}

int kzr_wifi_rtl_security_setting(int32_t ap_id, kzr_wifi_ap_info ap) {
  const char* ifc = kzr_wifi_rtl_get_ifc(ap_id);
  // SSID and key are checked before the first command, so a refused configuration leaves the
  // driver's security settings unchanged.
  if (!ifc || kzr_wifi_util_check_ssid_key(ap) != 0) return -1;
  switch (ap.SecurityMode) {
    case 1: {
      // 26 hex digits is the longest key the driver takes.
      char key[27] = {};
      // The key is converted before anything is sent, so a key that does not fit cannot leave the
      // AP half configured.
      if (wep_key_text(ap.WEPKey, key, sizeof key) != 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "WEP key of %zu characters refused\n", strlen(ap.WEPKey));
        return -1;
      }
      size_t n = strlen(ap.WEPKey);
      int rc = 0;
      set_mib(&rc, ifc, "authtype", static_cast<int32_t>(ap.WEPMode));
      // The length is that of the key as entered, not of its hex form: 5 or 10 characters select
      // 1, and the other lengths select 5.
      set_mib(&rc, ifc, "encmode", n == 5 || n == 10 ? 1 : 5);
      set_mib(&rc, ifc, "wpa_cipher", 0);
      set_mib(&rc, ifc, "wpa2_cipher", 0);
      set_mib(&rc, ifc, "802_1x", 0);
      set_mib(&rc, ifc, "psk_enable", 3);
      // All four slots get the same key, so the default slot 0 chosen below always holds it.
      for (const char* mib : {"wepkey1", "wepkey2", "wepkey3", "wepkey4"}) {
        if (kzr_wifi_rtl_set_mib_str(ifc, mib, key) != 0) rc = -1;
      }
      set_mib(&rc, ifc, "wepdkeyid", 0);
      return rc;
    }
    case 2:
    case 3:
    case 4: {
      int rc = 0;
      set_mib(&rc, ifc, "authtype", 2);
      set_mib(&rc, ifc, "802_1x", 0);
      // Security modes 2, 3 and 4 become 1, 2 and 3 here.
      set_mib(&rc, ifc, "psk_enable", static_cast<int32_t>(ap.SecurityMode) - 1);
      struct cipher_row {
        int32_t encmode, wpa_cipher;
      };
      static constexpr cipher_row kCiphers[] = {{2, 2}, {4, 8}, {4, 10}};
      // WPAMode is the index into the table, so row order matters. A value of 3 or more keeps the
      // driver's ciphers, yet the passphrase is still written.
      if (ap.WPAMode < std::size(kCiphers)) {
        const cipher_row& r = kCiphers[ap.WPAMode];
        set_mib(&rc, ifc, "encmode", r.encmode);
        set_mib(&rc, ifc, "wpa_cipher", r.wpa_cipher);
        set_mib(&rc, ifc, "wpa2_cipher", r.wpa_cipher);
      }
      if (kzr_wifi_rtl_set_mib_quoted(ifc, "passphrase", ap.WPAKey) != 0) rc = -1;
      return rc;
    }
    // Security mode 0 and unknown modes end here. Keys sent earlier are not overwritten.
    default: {
      int rc = 0;
      set_mib(&rc, ifc, "encmode", 0);
      set_mib(&rc, ifc, "authtype", 0);
      set_mib(&rc, ifc, "802_1x", 0);
      return rc;
    }
  }
}
