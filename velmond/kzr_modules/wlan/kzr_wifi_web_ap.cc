// AP record fields by name, and the all-or-nothing store of a settings request's changes.
#include "kzr_modules/wlan/kzr_wifi_web_ap.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"

namespace {

// The AP fields whose text a request was refused for, as last written.
kzr_log_conditions refused_texts;

struct field_row {
  size_t offset;
  size_t size;  // 0: a 32-bit number
};

#define AP_NUM(m) \
  { offsetof(kzr_wifi_ap_info, m), 0 }
#define AP_TEXT(m) \
  { offsetof(kzr_wifi_ap_info, m), sizeof(kzr_wifi_ap_info::m) }
constexpr field_row kFields[AP_F_COUNT] = {
    AP_NUM(APStatus),    AP_NUM(PhyMode),      AP_TEXT(SSID),        AP_NUM(HiddenSSID),
    AP_NUM(Channel),     AP_TEXT(ChannelList), AP_NUM(SecurityMode), AP_NUM(WEPMode),
    AP_TEXT(WEPKey),     AP_NUM(WPAMode),      AP_TEXT(WPAKey),      AP_TEXT(CountryCode),
    AP_NUM(APIsolation), AP_NUM(MaxStaNum),    AP_NUM(CurrStaNum),   AP_NUM(Bandwidth),
    AP_NUM(PowerLevel),
};
#undef AP_NUM
#undef AP_TEXT
static_assert(sizeof(kzr_wifi_ap_info::APStatus) == 4 && sizeof(kzr_wifi_ap_info::PowerLevel) == 4);

[[nodiscard]] bool valid_ap(int32_t ap_id) { return ap_id >= 0 && ap_id < KZR_WIFI_AP_COUNT; }

void copy_field(kzr_wifi_ap_info* to, const kzr_wifi_ap_info& from, kzr_wifi_ap_field f) {
  const field_row& r = kFields[f];
  memcpy(reinterpret_cast<char*>(to) + r.offset, reinterpret_cast<const char*>(&from) + r.offset,
         r.size ? r.size : sizeof(int32_t));
}

// The mode and the fields the edit set, into a record.
void apply_edit(kzr_wifi_info* to, const kzr_wifi_ap_edit* e) {
  if (e->mode_set) to->APMode = e->APMode;
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    for (int f = 0; f < AP_F_COUNT; f++) {
      if (e->set[i] & (1u << f))
        copy_field(&to->ap[i], e->ap[i], static_cast<kzr_wifi_ap_field>(f));
    }
  }
}

}  // namespace

kzr_wifi_ap_field_ref kzr_wifi_ap_field_of(kzr_wifi_ap_info* ap, kzr_wifi_ap_field f) {
  char* at = reinterpret_cast<char*>(ap) + kFields[f].offset;
  if (kFields[f].size) return {nullptr, at, kFields[f].size};
  return {reinterpret_cast<int32_t*>(at), nullptr, 0};
}

int32_t kzr_wifi_ap_field_num(const kzr_wifi_ap_info& ap, kzr_wifi_ap_field f) {
  int32_t v = 0;
  if (!kFields[f].size)
    memcpy(&v, reinterpret_cast<const char*>(&ap) + kFields[f].offset, sizeof v);
  return v;
}

const char* kzr_wifi_ap_field_text(const kzr_wifi_ap_info& ap, kzr_wifi_ap_field f) {
  return kFields[f].size ? reinterpret_cast<const char*>(&ap) + kFields[f].offset : "";
}

void kzr_wifi_ap_edit_begin(kzr_wifi_ap_edit* e) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    memcpy(e->ap, info->ap, sizeof e->ap);
  }
  memset(e->set, 0, sizeof e->set);
  e->APMode = info->APMode;
  e->mode_set = false;
}

bool kzr_wifi_ap_edit_num(kzr_wifi_ap_edit* e, int32_t ap_id, kzr_wifi_ap_field f, int32_t v) {
  if (!valid_ap(ap_id) || kFields[f].size) return false;
  // A status read back and sent again unchanged (a WPS exchange in progress) is no change.
  int32_t now = *kzr_wifi_ap_field_of(&e->ap[ap_id], f).num;
  if (f == AP_F_STATUS && v != now && v != E_KZR_WIFI_STATUS_OFF && v != E_KZR_WIFI_STATUS_ON) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d status %d refused\n", ap_id, v);
    return false;
  }
  *kzr_wifi_ap_field_of(&e->ap[ap_id], f).num = v;
  e->set[ap_id] |= 1u << f;
  return true;
}

bool kzr_wifi_ap_edit_text(kzr_wifi_ap_edit* e, int32_t ap_id, kzr_wifi_ap_field f,
                           const char* text) {
  if (!valid_ap(ap_id) || !kFields[f].size || !text) return false;
  size_t n = strlen(text);
  if (n >= kFields[f].size || !kzr_str_is_clean(std::string_view(text, n))) {
    KZR_OEM_LOG_CHANGED_FOR(&refused_texts, kzr_log_key(ap_id, f), KZR_OEM_LOG_ERROR,
                            "AP %d field %d: %zu characters, too long or not text\n", ap_id, f, n);
    return false;
  }
  // A country code is kept as it is written; anything else is refused here, with the record.
  char code[3];
  if (f == AP_F_COUNTRY_CODE && !kzr_wifi_country_code(text, code)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d: the country code is wrong\n", ap_id);
    return false;
  }
  kzr_wifi_ap_field_ref r = kzr_wifi_ap_field_of(&e->ap[ap_id], f);
  if (kzr_str_copy(r.text, r.size, f == AP_F_COUNTRY_CODE ? code : text) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d: a value is too long\n", ap_id);
    return false;
  }
  e->set[ap_id] |= 1u << f;
  return true;
}

void kzr_wifi_ap_edit_mirror(kzr_wifi_ap_edit* e, int32_t from_ap) {
  int32_t to = kzr_wifi_ap_other_main(from_ap);
  for (kzr_wifi_ap_field f : {AP_F_SSID, AP_F_WPA_KEY}) {
    copy_field(&e->ap[to], e->ap[from_ap], f);
    e->set[to] |= 1u << f;
  }
}

bool kzr_wifi_ap_edit_check(const kzr_wifi_ap_edit* e, int32_t ap_id) {
  // The channel's range depends on the AP, which the record does not name.
  if (valid_ap(ap_id) && kzr_wifi_util_check_ap_info(e->ap[ap_id]) == 0 &&
      kzr_wifi_channel_ok(ap_id, e->ap[ap_id].Channel))
    return true;
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "kzr_wifi_util_check_ap_info failed!!!\n");
  return false;
}

bool kzr_wifi_ap_edit_commit(const kzr_wifi_ap_edit* edit) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_info now;
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    now = *info;
  }
  kzr_wifi_info next = now;
  apply_edit(&next, edit);
  // The user's switch alone turns Wi-Fi on: while it is off, a change that would bring an AP up
  // is refused, so that what is answered is what runs after a restart.
  for (int i = 0; i < KZR_WIFI_AP_COUNT && !next.Switch; i++) {
    if (kzr_wifi_ap_is_on(next.ap[i]) && !kzr_wifi_ap_is_on(now.ap[i])) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d refused on: Wi-Fi is switched off\n", i);
      return false;
    }
  }
  // Refused here, the running AP is left alone; after the restart's first stage it would be down.
  if (kzr_wifi_check_restart(&next) != 0) return false;
  // An AP the writer refused at its last apply comes back on once this change mends its settings,
  // as the user's switch says; its status stays as the request set it, if it set one.
  kzr_wifi_ap_edit e = *edit;
  for (int i = 0; i < KZR_WIFI_AP_COUNT && next.Switch; i++) {
    if (!now.ap[i].Refused || (e.set[i] & (1u << AP_F_STATUS))) continue;
    kzr_wifi_info tried = next;
    tried.ap[i].APStatus = E_KZR_WIFI_STATUS_ON;
    if (kzr_wifi_check_restart(&tried) != 0) continue;
    next = tried;
    e.ap[i].APStatus = E_KZR_WIFI_STATUS_ON;
    e.set[i] |= 1u << AP_F_STATUS;
  }
  // A status set is what the AP comes back with after the switch or power save. While power save
  // holds Wi-Fi off it is that alone: its end brings the AP up, not this change.
  const bool held = kzr_wifi_power_save_holds_off(now);
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  apply_edit(info, &e);
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    if (!(e.set[i] & (1u << AP_F_STATUS))) continue;
    kzr_wifi_ap_info& ap = info->ap[i];
    ap.BackupAPStatus = kzr_wifi_ap_lasting_status(ap.APStatus);
    if (held) ap.APStatus = E_KZR_WIFI_STATUS_OFF;
  }
  return true;
}

uint32_t kzr_wifi_web_main_ap_status(const kzr_wifi_info* info) {
  bool two_g = info->APMode == E_KZR_WIFI_MODE_2G || info->APMode == E_KZR_WIFI_MODE_2G_GUEST;
  return kzr_wifi_ap_status_shown(two_g ? KZR_WIFI_AP_MAIN_2G : KZR_WIFI_AP_MAIN_5G);
}

int32_t kzr_wifi_web_minutes(int32_t seconds) { return seconds == -1 ? -1 : seconds / 60; }
