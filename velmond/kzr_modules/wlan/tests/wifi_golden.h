// The hostapd configuration files the back end must write, as golden files in tests/golden/:
// the unit test compares against them and the namespace test feeds them to the real hostapd.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_test_dirs.h"

// One expected file and how to get it: the module name selects the hostapd driver, ap_id is the AP
// passed to the writer, and setup changes the baseline from kzr_wifi_golden_ap.
struct kzr_wifi_golden_case {
  const char* file;
  const char* mod_name;
  int32_t ap_id;
  // Null means that the baseline is used unchanged, so callers must check before calling.
  void (*setup)(kzr_wifi_ap_info* ap);
};

// Points into the source tree, so rewriting the golden files changes the checked-in copies.
inline std::string kzr_wifi_golden_dir() {
  return kzr_test_source_dir() + "/velmond/kzr_modules/wlan/tests/golden";
}

// WPA2 with AES on channel 6, no filter.
inline kzr_wifi_ap_info kzr_wifi_golden_ap() {
  // Zeroing leaves the filter off, the channel list empty and the list pointers null. Each call
  // returns a new struct, so one case's changes cannot reach the next.
  kzr_wifi_ap_info ap = {};
  ap.APStatus = E_KZR_WIFI_STATUS_ON;
  ap.Channel = 6;
  ap.MaxStaNum = 10;
  strcpy(ap.SSID, "Home");
  strcpy(ap.CountryCode, "US");
  // The cases use 0 for open, 1 for WEP, 2 for WPA, 3 for WPA2 and 4 for mixed mode. WPAMode is 0
  // for TKIP and 1 for AES.
  ap.SecurityMode = 3;
  ap.WPAMode = 1;
  strcpy(ap.WPAKey, "passphrase1");
  return ap;
}

inline const std::vector<kzr_wifi_golden_case>& kzr_wifi_golden_cases() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The lambdas capture nothing, which lets them convert to plain function pointers.
  static const std::vector<kzr_wifi_golden_case> cases = {
      {"nl80211-ap0-channel0-list0.conf", "wlan", 0,
       [](kzr_wifi_ap_info* ap) {
         // A list of "0" and the empty list of the next case name the same file: both must give
         // identical output.
         ap->Channel = 0;
         strcpy(ap->ChannelList, "0");
       }},
      {"nl80211-ap0-channel0-list0.conf", "wlan", 0, [](kzr_wifi_ap_info* ap) { ap->Channel = 0; }},
      {"nl80211-ap0-channel0-list.conf", "wlan", 0,
       [](kzr_wifi_ap_info* ap) {
         ap->Channel = 0;
         strcpy(ap->ChannelList, "1 6 11");
       }},
      {"nl80211-ap1-channel40.conf", "wlan", 1, [](kzr_wifi_ap_info* ap) { ap->Channel = 40; }},
      {"nl80211-ap1-channel157.conf", "wlan", 1, [](kzr_wifi_ap_info* ap) { ap->Channel = 157; }},
      {"nl80211-ap1-channel0.conf", "wlan", 1, [](kzr_wifi_ap_info* ap) { ap->Channel = 0; }},
      {"nl80211-ap0-channel11.conf", "wlan", 0, [](kzr_wifi_ap_info* ap) { ap->Channel = 11; }},
      {"nl80211-ap0-channel14.conf", "wlan", 0, [](kzr_wifi_ap_info* ap) { ap->Channel = 14; }},
      {"nl80211-ap1-deny.conf", "wlan", 1, [](kzr_wifi_ap_info* ap) { ap->MACFilterStatus = 2; }},
      {"nl80211-ap2-allow.conf", "wlan", 2, [](kzr_wifi_ap_info* ap) { ap->MACFilterStatus = 1; }},
      {"nl80211-ap3-deny.conf", "wlan", 3,
       [](kzr_wifi_ap_info* ap) {
         ap->MACFilterStatus = 2;
         ap->Channel = 0;
       }},
      {"nl80211-wpa-tkip.conf", "wlan", 0,
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 2;
         ap->WPAMode = 0;
       }},
      {"nl80211-wpa2-ccmp.conf", "wlan", 0, nullptr},
      {"nl80211-mixed.conf", "wlan", 0,
       [](kzr_wifi_ap_info* ap) {
         // Mixed mode and the hidden SSID are covered by one file, so a difference there can come
         // from either.
         ap->SecurityMode = 4;
         ap->WPAMode = 2;
         ap->HiddenSSID = 1;
       }},
      {"nl80211-open.conf", "wlan", 0, [](kzr_wifi_ap_info* ap) { ap->SecurityMode = 0; }},
      {"nl80211-wep-text.conf", "wlan", 0,
       [](kzr_wifi_ap_info* ap) {
         // Five characters are a WEP key given as text.
         ap->SecurityMode = 1;
         strcpy(ap->WEPKey, "abcde");
       }},
      {"nl80211-wep-hex.conf", "wlan", 0,
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 1;
         // 26 hex digits are a WEP key of 13 bytes, the long form.
         strcpy(ap->WEPKey, "0123456789abcdef0123456789");
       }},
      {"rtl871xdrv-wpa2.conf", "8189es", 0,
       [](kzr_wifi_ap_info* ap) {
         // Sets several fields in one case, so this file covers channel, station limit, TKIP and
         // the deny filter for this driver.
         ap->Channel = 3;
         ap->MaxStaNum = 20;
         ap->WPAMode = 0;
         ap->MACFilterStatus = 2;
       }},
      {"rtl871xdrv-open.conf", "8189es", 0, [](kzr_wifi_ap_info* ap) { ap->SecurityMode = 0; }},
      {"rtl871xdrv-wep.conf", "8189es", 0,
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 1;
         // 13 characters, the longer of the two text lengths for WEP.
         strcpy(ap->WEPKey, "abcdefghijklm");
       }},
  };
  return cases;
}
