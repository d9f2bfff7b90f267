// The AP record fields that the settings acts read and write, by name, and the working copy in
// which a request's changes are checked before any of them is stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kzr_modules/wlan/kzr_wifi.h"

enum kzr_wifi_ap_field : uint8_t {
  AP_F_STATUS,
  AP_F_PHY_MODE,
  AP_F_SSID,
  AP_F_HIDDEN_SSID,
  AP_F_CHANNEL,
  AP_F_CHANNEL_LIST,
  AP_F_SECURITY_MODE,
  AP_F_WEP_MODE,
  AP_F_WEP_KEY,
  AP_F_WPA_MODE,
  AP_F_WPA_KEY,
  AP_F_COUNTRY_CODE,
  AP_F_AP_ISOLATION,
  AP_F_MAX_STA,
  AP_F_CURR_STA,
  AP_F_BANDWIDTH,
  AP_F_POWER_LEVEL,
  AP_F_COUNT,
};

// Members of a JSON AP object that are fields of the record, in answer order; "curr_num",
// "CurChannel" and "Bandwidth" follow them.
struct kzr_wifi_ap_member {
  int32_t id;
  kzr_wifi_ap_field field;
};
inline constexpr kzr_wifi_ap_member kzr_wifi_json_ap_members[] = {
    {WIFI_PARAM_AP_STATUS, AP_F_STATUS},
    {WIFI_PARAM_PHY_MODE, AP_F_PHY_MODE},
    {WIFI_PARAM_SSID, AP_F_SSID},
    {WIFI_PARAM_HIDDEN_SSID, AP_F_HIDDEN_SSID},
    {WIFI_PARAM_CHANNEL, AP_F_CHANNEL},
    {WIFI_PARAM_CHANNEL_LIST, AP_F_CHANNEL_LIST},
    {WIFI_PARAM_SECURITY_MODE, AP_F_SECURITY_MODE},
    {WIFI_PARAM_WEP_MODE, AP_F_WEP_MODE},
    {WIFI_PARAM_WEP_KEY, AP_F_WEP_KEY},
    {WIFI_PARAM_WPA_MODE, AP_F_WPA_MODE},
    {WIFI_PARAM_WPA_KEY, AP_F_WPA_KEY},
    {WIFI_PARAM_COUNTRY_CODE, AP_F_COUNTRY_CODE},
    {WIFI_PARAM_AP_ISOLATION, AP_F_AP_ISOLATION},
    {WIFI_PARAM_MAX_STA, AP_F_MAX_STA},
};

// Where a field lives in a record: a 32-bit number, or a text buffer of `size` bytes.
struct kzr_wifi_ap_field_ref {
  int32_t* num;
  char* text;
  size_t size;
};
kzr_wifi_ap_field_ref kzr_wifi_ap_field_of(kzr_wifi_ap_info* ap, kzr_wifi_ap_field f);
[[nodiscard]] int32_t kzr_wifi_ap_field_num(const kzr_wifi_ap_info& ap, kzr_wifi_ap_field f);
const char* kzr_wifi_ap_field_text(const kzr_wifi_ap_info& ap, kzr_wifi_ap_field f);

// The four AP records and the mode as a request changes them; only the fields it set are stored.
struct kzr_wifi_ap_edit {
  kzr_wifi_ap_info ap[KZR_WIFI_AP_COUNT];
  uint32_t set[KZR_WIFI_AP_COUNT];  // bit per kzr_wifi_ap_field
  uint32_t APMode;
  bool mode_set;
};
// A copy of the stored records, nothing set yet.
void kzr_wifi_ap_edit_begin(kzr_wifi_ap_edit* e);
// False (nothing changed) for a change of an AP status to other than off or on: a client never
// sets the mark of a WPS exchange, which would hold WPS, the switch and the filter refused.
[[nodiscard]] bool kzr_wifi_ap_edit_num(kzr_wifi_ap_edit* e, int32_t ap_id, kzr_wifi_ap_field f,
                                        int32_t v);
// False (nothing changed) when the text does not fit its field or holds a control character:
// SSIDs and keys reach hostapd's file and iwpriv command lines.
[[nodiscard]] bool kzr_wifi_ap_edit_text(kzr_wifi_ap_edit* e, int32_t ap_id, kzr_wifi_ap_field f,
                                         const char* text);
// The two main APs share their network name and passphrase: copies them from one to the other.
void kzr_wifi_ap_edit_mirror(kzr_wifi_ap_edit* e, int32_t from_ap);
// The main AP that shares them with main AP ap_id.
[[nodiscard]] inline int32_t kzr_wifi_ap_other_main(int32_t ap_id) {
  return ap_id == KZR_WIFI_AP_MAIN_2G ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G;
}
// The AP check on one working record; false (logged) when it fails.
[[nodiscard]] bool kzr_wifi_ap_edit_check(const kzr_wifi_ap_edit* e, int32_t ap_id);
// Stores the fields set (and the mode) into wifi_info, the AP records under the record's lock;
// false (nothing stored) when the chip's writer would refuse what the next restart applies.
[[nodiscard]] bool kzr_wifi_ap_edit_commit(const kzr_wifi_ap_edit* e);

// The status of the AP that the mode runs as its main AP ("WlanState"); off while its start
// failed.
uint32_t kzr_wifi_web_main_ap_status(const kzr_wifi_info* info);
// Seconds as whole minutes; -1 (none) stays -1.
[[nodiscard]] int32_t kzr_wifi_web_minutes(int32_t seconds);
