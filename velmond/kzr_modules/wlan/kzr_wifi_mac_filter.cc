// The MAC filter of each AP: its allow and deny lists, read from the list files at start, checked
// and replaced from the web, and handed to the chip.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

// Far above what the largest list takes.
constexpr int kListFileMax = 64 * 1024;

struct mac_list {
  kzr_wifi_mac_node* head = nullptr;
  kzr_wifi_mac_node* tail = nullptr;
  int32_t count = 0;
};

// Reads one list file: 1, 0 when it cannot be opened (the AP's list is then left as it is), -1
// out of memory.
[[nodiscard]] int read_list(const char* path, bool deny, mac_list* out) {
  FILE* f = fopen(kzr_root_path(path).c_str(), "re");
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open device name file\n");
    return 0;
  }
  char line[128];
  while (fgets(line, sizeof line, f)) {
    char mac[64] = "", name[64] = "";
    if (sscanf(line, "%63s %63s", mac, name) < 1) continue;
    // Only what fits an entry: an address, and a name of at most 32 characters.
    if (!kzr_wifi_util_check_mac_address(mac) || strlen(name) >= KZR_WIFI_DEV_NAME_SIZE) continue;
    if (name[0])
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_config_mac_filter_init found %s device name:%s\n",
                  deny ? "deny" : "allow", name);
    auto* node = new (std::nothrow) kzr_wifi_mac_node{};
    if (!node) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_mac_filter_init KZR_MALLOC failed\n");
      kzr_wifi_free_mac_list(out->head);
      fclose(f);
      *out = {};
      return -1;
    }
    if (kzr_str_copy(node->mac, sizeof node->mac, mac) != 0 ||
        kzr_str_copy(node->name, sizeof node->name, name) != 0) {
      delete node;
      continue;
    }
    if (deny) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_config_mac_filter_init mac:%s\n", mac);
    (out->tail ? out->tail->next : out->head) = node;
    out->tail = node;
    out->count++;
  }
  fclose(f);
  return 1;
}

// The band's main AP (ap_id 0 or 1), or -1 for a mode without one.
[[nodiscard]] int32_t band_of(uint32_t mode) {
  return mode == E_KZR_WIFI_MODE_2G   ? KZR_WIFI_AP_MAIN_2G
         : mode == E_KZR_WIFI_MODE_5G ? KZR_WIFI_AP_MAIN_5G
                                      : -1;
}

// Hands the AP's filter to the chip; rec is the AP record to apply.
[[nodiscard]] int apply_filter(int32_t ap_id, const kzr_wifi_ap_info& rec) {
  const kzr_wifi_chip* chip = kzr_wifi_chip_now();
  if (chip->iwpriv) return kzr_wifi_acl_setting(ap_id, rec);
  if (!strstr(wifi_mod_name, "8189") && !strstr(wifi_mod_name, "wlan")) return 0;
  int32_t band = band_of(kzr_wifi_config_get_wifi_info()->APMode);
  if (band < 0) return 0;
  return kzr_wifi_hostapd_restart_band(static_cast<uint32_t>(band));
}

void give_names(kzr_wifi_mac_node* head, int32_t count) {
  kzr_wifi_mac_node* n = head;
  for (int32_t i = 0; i < count && n; i++, n = n->next) {
    if (n->name[0]) continue;
    if (kzr_wifi_config_device_name_of_text(n->mac, n->name) != 1)
      snprintf(n->name, sizeof n->name, "device%d", i);
  }
}

void set_status(kzr_wifi_ap_info* ap, uint32_t status) {
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  ap->MACFilterStatus = status;
}

kzr_wifi_mac_filter_info filter_of(const kzr_wifi_ap_info& ap) {
  kzr_wifi_mac_filter_info f = {};
  f.MACFilterStatus = ap.MACFilterStatus;
  f.MAXMacFilterNum = ap.MAXMacFilterNum;
  f.CurrentDenyNum = ap.CurrentDenyNum;
  f.DenyList = ap.DenyList;
  f.CurrentAcceptNum = ap.CurrentAcceptNum;
  f.AcceptList = ap.AcceptList;
  return f;
}

void store_filter(kzr_wifi_ap_info* ap, const kzr_wifi_mac_filter_info& f) {
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  ap->MACFilterStatus = f.MACFilterStatus;
  ap->MAXMacFilterNum = f.MAXMacFilterNum;
  ap->CurrentDenyNum = f.CurrentDenyNum;
  ap->DenyList = f.DenyList;
  ap->CurrentAcceptNum = f.CurrentAcceptNum;
  ap->AcceptList = f.AcceptList;
}

}  // namespace

void kzr_wifi_mac_filter_keep_files(int32_t ap_id, kzr_wifi_filter_before* was) {
  for (int deny = 0; deny < 2; deny++) {
    was->file[deny].clear();
    was->had_file[deny] = kzr_system_read_text(kzr_wifi_mac_list_file(ap_id, deny == 0),
                                               &was->file[deny], kListFileMax) == 0;
  }
}

int kzr_wifi_mac_list_write(const char* path, std::string_view text) {
  std::string now;
  // A file that holds the text already is not written again: on a full partition that write
  // would fail, and a filter put back after a failed change must still apply.
  if (kzr_system_read_text(path, &now, kListFileMax) == 0 && now == text) return 0;
  return kzr_system_replace_file(path, text.data(), text.size());
}

void kzr_wifi_mac_filter_restore_files(int32_t ap_id, const kzr_wifi_filter_before& was) {
  for (int deny = 0; deny < 2; deny++) {
    const char* path = kzr_wifi_mac_list_file(ap_id, deny == 0);
    int rc = was.had_file[deny] ? kzr_wifi_mac_list_write(path, was.file[deny])
                                : kzr_system_remove_file(path);
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot put back %s\n", path);
  }
}

void kzr_wifi_free_mac_list(kzr_wifi_mac_node* head) {
  while (head) {
    kzr_wifi_mac_node* next = head->next;
    delete head;
    head = next;
  }
}

int kzr_wifi_hostapd_restart_band(uint32_t band) {
  // A restart still pending starts hostapd on the stored records: one started now would make that
  // start meet it running and fail, and Wi-Fi would be reported off. The lists go where the
  // pending start reads them.
  if (band >= KZR_WIFI_AP_COUNT) return -1;
  if (kzr_wifi_restart_pending())
    return kzr_wifi_acl_store(static_cast<int32_t>(band),
                              kzr_wifi_config_get_wifi_info()->ap[band]);
  // A hostapd that will not stop keeps the AP up as it was. Any other is down from here.
  if (kzr_wifi_hostapd_stop() != 0) return -1;
  // The start below brings the interface up whether or not it went down.
  (void)kzr_oem_system_call("ifconfig wlan0 down");
  const int rc = kzr_wifi_update_config(band, kzr_wifi_config_get_wifi_info()->ap[band]);
  // Wi-Fi is reported as this start leaves it, whether or not hostapd ran before (it may have
  // gone on its own): on once hostapd runs, off until a later start brings it up.
  kzr_wifi_note_start(rc == 0);
  return rc;
}

int kzr_wifi_config_mac_filter_init() {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  for (int32_t id = 0; id < KZR_WIFI_AP_COUNT; id++) {
    kzr_wifi_ap_info& ap = info->ap[id];
    for (bool deny : {true, false}) {
      mac_list list;
      int rc = read_list(kzr_wifi_mac_list_file(id, deny), deny, &list);
      if (rc < 0) return -1;
      if (rc == 0) continue;
      kzr_wifi_free_mac_list(deny ? ap.DenyList : ap.AcceptList);
      (deny ? ap.DenyList : ap.AcceptList) = list.head;
      (deny ? ap.CurrentDenyNum : ap.CurrentAcceptNum) = list.count;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_config_mac_filter_init deny:%d,allow:%d\n",
                ap.CurrentDenyNum, ap.CurrentAcceptNum);
  }
  return 0;
}

int kzr_wifi_config_check_mac_filter_info(const kzr_wifi_mac_filter_info* f) {
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_check_mac_filter_info NULL pointer\n");
    return -1;
  }
  if (f->MACFilterStatus > 2) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: mac_filter is error value, it's %d\n",
                static_cast<int32_t>(f->MACFilterStatus));
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_config_check_mac_filter_info status:%u\n",
              f->MACFilterStatus);
  if (f->MACFilterStatus == 0) return 0;
  bool allow = f->MACFilterStatus == 1;
  int32_t count = allow ? f->CurrentAcceptNum : f->CurrentDenyNum;
  const kzr_wifi_mac_node* n = allow ? f->AcceptList : f->DenyList;
  if (count > f->MAXMacFilterNum) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: mac_num is error value, it's %d\n", count);
    return -1;
  }
  if (allow) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_config_check_mac_filter_info num:%d\n", count);
  for (int32_t i = 0; i < count && n; i++, n = n->next) {
    if (!kzr_wifi_util_check_mac_address(n->mac)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "error: mac_address[%d] is error value\n", i);
      return -1;
    }
  }
  return 0;
}

int kzr_wifi_config_set_mac_filter(int32_t ap_id, kzr_wifi_mac_filter_info f,
                                   kzr_wifi_filter_before* was) {
  if (ap_id < 0 || ap_id >= KZR_WIFI_AP_COUNT) return -1;
  kzr_wifi_ap_info* ap = &kzr_wifi_config_get_wifi_info()->ap[ap_id];
  if (was) {
    was->filter = filter_of(*ap);
    kzr_wifi_mac_filter_keep_files(ap_id, was);
  }
  if (ap->APStatus == E_KZR_WIFI_STATUS_WPS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ap:%d the wps is running\n", ap_id);
    return -1;
  }
  // An AP that does not run takes its filter when it comes up.
  const bool on = kzr_wifi_ap_runs(ap_id);
  if (was) was->applied = on;
  if (f.MACFilterStatus == 0) {
    // Both lists stay; only the mode changes, and back when the chip did not take it.
    uint32_t before = ap->MACFilterStatus;
    set_status(ap, 0);
    if (!on) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ap:%d is off , do noting\n", ap_id);
      return 0;
    }
    if (apply_filter(ap_id, *ap) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_update_config return failed\n");
      set_status(ap, before);
      return -1;
    }
    return 0;
  }
  f.MAXMacFilterNum = ap->MAXMacFilterNum;
  if (kzr_wifi_config_check_mac_filter_info(&f) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "check mac filter failed\n");
    return -1;
  }
  kzr_wifi_mac_node* replaced;
  if (f.MACFilterStatus == 2) {
    f.CurrentAcceptNum = ap->CurrentAcceptNum;
    f.AcceptList = ap->AcceptList;
    replaced = ap->DenyList;
    give_names(f.DenyList, f.CurrentDenyNum);
  } else {
    if (!f.AcceptList || f.CurrentAcceptNum <= 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "kzr_wifi_config_set_mac_filter mac address white list NULL pointer\n");
      return -1;
    }
    f.CurrentDenyNum = ap->CurrentDenyNum;
    f.DenyList = ap->DenyList;
    replaced = ap->AcceptList;
    give_names(f.AcceptList, f.CurrentAcceptNum);
  }
  store_filter(ap, f);
  int rc = 0;
  if (!on) {
    // Stored where the start reads it, and handed to the chip when the AP comes on.
    if (kzr_wifi_acl_store(ap_id, *ap) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ap:%d is off and its filter cannot be stored\n", ap_id);
      rc = -1;
    }
  } else if (apply_filter(ap_id, *ap) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_update_config return failed\n");
    rc = -1;
  }
  // A caller that handed the AP's own list back keeps it; one that asked for what was replaced
  // owns it.
  if (!was && replaced != f.DenyList && replaced != f.AcceptList) kzr_wifi_free_mac_list(replaced);
  return rc;
}

void kzr_wifi_config_settle_mac_filter(int32_t ap_id, const kzr_wifi_filter_before& was,
                                       bool put_back) {
  if (ap_id < 0 || ap_id >= KZR_WIFI_AP_COUNT) return;
  kzr_wifi_ap_info* ap = &kzr_wifi_config_get_wifi_info()->ap[ap_id];
  kzr_wifi_mac_filter_info now = filter_of(*ap);
  const kzr_wifi_mac_filter_info& kept = put_back ? was.filter : now;
  const kzr_wifi_mac_filter_info& dropped = put_back ? now : was.filter;
  if (put_back) {
    store_filter(ap, was.filter);
    if (was.applied && apply_filter(ap_id, *ap) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_update_config return failed\n");
      kzr_wifi_filter_not_held(ap_id);
    }
    // The apply writes only the file of the list in force; a start reads both.
    kzr_wifi_mac_filter_restore_files(ap_id, was);
  }
  for (kzr_wifi_mac_node* list : {dropped.AcceptList, dropped.DenyList})
    if (list != kept.AcceptList && list != kept.DenyList) kzr_wifi_free_mac_list(list);
}

int kzr_wifi_mac_filter_update(int32_t ap_id) {
  if (ap_id < 0 || ap_id >= KZR_WIFI_AP_COUNT) return -1;
  return kzr_wifi_acl_setting(ap_id & 0xff, kzr_wifi_config_get_wifi_info()->ap[ap_id]);
}

void kzr_wifi_filter_not_held(int32_t ap_id) {
  if (!kzr_wifi_chip_now()->iwpriv) return;
  // The driver keeps a table for each interface: that AP's alone goes down. Reported off either
  // way: an interface that stays up serves a list no one is shown.
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d: the driver holds part of its filter\n", ap_id);
  if (kzr_wifi_rtl_ifc_down(ap_id) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AP %d: its interface stays up\n", ap_id);
  kzr_wifi_note_ap_start(ap_id, false);
}

int kzr_wifi_config_disable_mac_filter(int32_t ap_id) {
  if (ap_id < 0 || ap_id >= KZR_WIFI_AP_COUNT) return -1;
  kzr_wifi_ap_info copy = kzr_wifi_config_get_wifi_info()->ap[ap_id];
  copy.MACFilterStatus = 0;
  if (kzr_wifi_update_config(static_cast<uint32_t>(ap_id & 0xff), copy) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_update_config return failed\n");
    return -1;
  }
  return 0;
}

int kzr_wifi_config_activate_mac_filter() {
  const kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[KZR_WIFI_AP_MAIN_2G];
  if (ap.APStatus != E_KZR_WIFI_STATUS_ON) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the wps is running or the wifi is off\n");
    return -1;
  }
  if (ap.MACFilterStatus != 1 && ap.MACFilterStatus != 2) return 0;
  return kzr_wifi_mac_filter_update(0);
}
