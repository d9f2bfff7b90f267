// The chip families and the MAC filter's list files.
#include <cstring>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_modules/wlan/kzr_wifi_chip_ops.h"

namespace {

// "8192" is looked for first; a name of no family still gets the hostapd apply of the last row.
const kzr_wifi_chip kChips[] = {
    {"8192", true, false, false, true, false, kzr_wifi_rtl_disable_ifcs, kzr_wifi_rtl_restart},
    {"8189", false, false, true, true, false, kzr_wifi_hostapd_disable, kzr_wifi_hostapd_restart},
    {"wlan", false, true, false, false, true, kzr_wifi_hostapd_disable, kzr_wifi_hostapd_restart},
    {"", false, false, false, false, false, kzr_wifi_no_disable, kzr_wifi_no_restart},
};

// The two MAC list paths of one AP.
struct list_files {
  const char* deny;
  const char* allow;
};
// Indexed directly by AP id, so the rows must stay in the order of the ids; id 2, for example,
// takes the two ap1 files.
const list_files kListFiles[KZR_WIFI_AP_COUNT] = {
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap0",
     "/kzr-resource/resource/wlan/mac_filter_allow_ap0"},
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap0_5g",
     "/kzr-resource/resource/wlan/mac_filter_allow_ap0_5g"},
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap1",
     "/kzr-resource/resource/wlan/mac_filter_allow_ap1"},
    {"/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g",
     "/kzr-resource/resource/wlan/mac_filter_allow_ap1_5g"},
};

}  // namespace

// Returns the first row whose text occurs in the module name, so row order decides when a name
// holds several of them. The empty text of the last row occurs in every name, which makes that row
// the fallback. The pointer is to a static table and is not freed.
const kzr_wifi_chip* kzr_wifi_chip_now() {
  for (const auto& chip : kChips) {
    if (strstr(wifi_mod_name, chip.match)) return &chip;
  }
  return &kChips[std::size(kChips) - 1];
}

// Gives nullptr for an id outside the table, so a caller has to test the result; id 1 with deny
// set gives mac_filter_deny_ap0_5g.
const char* kzr_wifi_mac_list_file(int32_t ap_id, bool deny) {
  if (ap_id < 0 || ap_id >= KZR_WIFI_AP_COUNT) return nullptr;
  return deny ? kListFiles[ap_id].deny : kListFiles[ap_id].allow;
}
