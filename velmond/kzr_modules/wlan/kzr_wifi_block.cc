// Blocked devices: the deny list of the band's main AP, one entry at a time, and the command that
// disassociates a station.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

// The band's main AP while it is on and no WPS runs; none otherwise (logged).
kzr_wifi_ap_info* band_ap(int32_t* band) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // Modes 0 and 1 equal the indexes of the two main APs, so the mode serves as the AP index below.
  // Modes 2 and 3 would select guest records and therefore end here, with band left unset.
  if (info->APMode != E_KZR_WIFI_MODE_2G && info->APMode != E_KZR_WIFI_MODE_5G) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ap mode %u has no main AP to block on\n", info->APMode);
    return nullptr;
  }
  *band = static_cast<int32_t>(info->APMode);
  kzr_wifi_ap_info* ap = &info->ap[*band];
  // Only status 1 passes: an AP in a WPS exchange has status 2 and is turned away although it is
  // on.
  if (ap->APStatus != E_KZR_WIFI_STATUS_ON || !kzr_wifi_ap_runs(*band)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the wps is running or the wifi is off\n");
    return nullptr;
  }
  return ap;
}

// Hands the band's deny list to the chip; on band 1 of the Realtek chip the station is also
// disassociated (mac may be none).
[[nodiscard]] int apply_block(int32_t band, const char* mac) {
  const kzr_wifi_chip* chip = kzr_wifi_chip_now();
  if (chip->iwpriv) {
    // A blocked station that stays connected is not blocked: each step's failure is the act's.
    if (band == KZR_WIFI_AP_MAIN_5G &&
        (kzr_wifi_update_config(KZR_WIFI_AP_MAIN_5G,
                                kzr_wifi_config_get_wifi_info()->ap[KZR_WIFI_AP_MAIN_5G]) != 0 ||
         (mac && kzr_wifi_util_disconnect_device(KZR_WIFI_AP_MAIN_5G, mac) != 0)))
      return -1;
    // Band 0 comes straight here; band 1 only after its whole record was applied and, when mac is
    // given, the station was disassociated.
    return kzr_wifi_mac_filter_update(band);
  }
  // A module name with neither piece counts as success, with no command run.
  if (!strstr(wifi_mod_name, "8189") && !strstr(wifi_mod_name, "wlan")) return 0;
  if (kzr_wifi_hostapd_restart_band(static_cast<uint32_t>(band)) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_update_config return failed\n");
    return -1;
  }
  return 0;
}

// A chain of new nodes holding list; false (nothing made) when memory runs out.
[[nodiscard]] bool chain_of(std::span<const kzr_wifi_mac_node> list, kzr_wifi_mac_node** head) {
  *head = nullptr;
  // link is the slot the next node goes into: first the head, then the next field of the node just
  // made. The order of list is kept, and since new nodes start zeroed, the chain is terminated
  // after each step and can be freed half built.
  kzr_wifi_mac_node** link = head;
  for (const kzr_wifi_mac_node& n : list) {
    *link = new (std::nothrow) kzr_wifi_mac_node{};
    if (!*link) {
      kzr_wifi_free_mac_list(*head);
      *head = nullptr;
      return false;
    }
    memcpy((*link)->name, n.name, sizeof n.name);
    memcpy((*link)->mac, n.mac, sizeof n.mac);
    link = &(*link)->next;
  }
  return true;
}

}  // namespace

int kzr_wifi_config_add_block_device(kzr_wifi_mac_node dev) {
  // Both texts are terminated before the log, the address check and strcasecmp read them as
  // strings.
  dev.name[sizeof dev.name - 1] = '\0';
  dev.mac[sizeof dev.mac - 1] = '\0';
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_config_add_block_device,name:%s,mac:%s\n", dev.name,
              dev.mac);
  // The address reaches the chip's commands and the deny file.
  if (!kzr_wifi_util_check_mac_address(dev.mac)) return -1;
  int32_t band;
  kzr_wifi_ap_info* ap = band_ap(&band);
  if (!ap) return -1;
  // The walk does not stop at a match, so tail ends on the last node, or stays null for an empty
  // list, and a listed address only gets its new name.
  bool listed = false;
  kzr_wifi_mac_node* tail = nullptr;
  for (kzr_wifi_mac_node* n = ap->DenyList; n; n = n->next) {
    tail = n;
    // The same address in either case is the same device.
    if (strcasecmp(n->mac, dev.mac) != 0) continue;
    listed = true;
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    memcpy(n->name, dev.name, sizeof n->name);
  }
  // The entry exists before the mode changes, so running out of memory changes nothing.
  kzr_wifi_mac_node* node = nullptr;
  if (!listed) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_config_add_block_device,max does not exist\n");
    node = new (std::nothrow) kzr_wifi_mac_node{};
    if (!node) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                  "kzr_oem_wifi_set_macfilter_info mac addr info null pointer!\n");
      return -1;
    }
    memcpy(node->name, dev.name, sizeof node->name);
    memcpy(node->mac, dev.mac, sizeof node->mac);
  }
  // An allow list that was in force is unhooked under the lock and freed after it, so nobody
  // holding the lock meets a freed node. With status 0 or 2 the allow list stays in the record.
  kzr_wifi_mac_node* set_aside = nullptr;
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    if (ap->MACFilterStatus == 1) {
      set_aside = ap->AcceptList;
      ap->AcceptList = nullptr;
      ap->CurrentAcceptNum = 0;
    }
    // Set for an address already listed too, so that blocking it again puts a dormant deny list in
    // force.
    ap->MACFilterStatus = 2;
    if (node) {
      (tail ? tail->next : ap->DenyList) = node;
      ap->CurrentDenyNum++;
    }
  }
  kzr_wifi_free_mac_list(set_aside);
  // When this fails the record keeps the new entry and mode; a state taken earlier by
  // kzr_wifi_config_keep_block can undo them.
  return apply_block(band, dev.mac);
}

int kzr_wifi_config_delete_block_device(kzr_wifi_mac_node dev) {
  dev.mac[sizeof dev.mac - 1] = '\0';
  int32_t band;
  kzr_wifi_ap_info* ap = band_ap(&band);
  if (!ap) return -1;
  if (!ap->DenyList) {
    KZR_OEM_LOG(
        KZR_OEM_LOG_LOW,
        "kzr_wifi_config_delete_block_device black list is NULL, return success directly\n");
    return 0;
  }
  // link addresses the pointer that leads to the node, so the head needs no case of its own:
  // removing B from A, B, C writes C into A's next.
  for (kzr_wifi_mac_node** link = &ap->DenyList; *link; link = &(*link)->next) {
    kzr_wifi_mac_node* n = *link;
    if (strcasecmp(n->mac, dev.mac) != 0) continue;
    {
      std::lock_guard<std::mutex> guard(wifi_info_lock);
      *link = n->next;
      ap->CurrentDenyNum--;
    }
    delete n;
    break;
  }
  // Runs even when no entry matched, and leaves MACFilterStatus alone. No address is passed, since
  // an unblocked station need not be disassociated.
  return apply_block(band, nullptr);
}

int kzr_wifi_util_disconnect_device(int32_t ap_id, const char* mac) {
  if (!mac) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_util_disconnect_device NULL pointer\n");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_util_disconnect_device :%s\n", mac);
  unsigned b[6];
  // The command is built from the six parsed numbers, not from the text: A4:5e:00:01:02:03 becomes
  // 0xa4 0x5e 0x00 0x01 0x02 0x03.
  if (!kzr_wifi_util_check_mac_address(mac) ||
      sscanf(mac, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "check_mac_address: mac addr type error\n");
    return -1;
  }
  bool guest = ap_id == KZR_WIFI_AP_GUEST_2G || ap_id == KZR_WIFI_AP_GUEST_5G;
  int rc = 0;
  char cmd[200];
  for (int ifc = 0; ifc <= (guest ? 1 : 0); ifc++) {
    snprintf(cmd, sizeof cmd,
             "iwpriv wlan%d disassoc_sta 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", ifc, b[0],
             b[1], b[2], b[3], b[4], b[5]);
    rc = kzr_oem_system_call(cmd);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wlan_disconnect_device command=%s\n", cmd);
  return rc;
}

// Status, counts and both lists are copied under one lock, so they belong to the same moment. In a
// guest mode out is only reset.
void kzr_wifi_config_keep_block(kzr_wifi_block_state* out) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  *out = {};
  if (info->APMode != E_KZR_WIFI_MODE_2G && info->APMode != E_KZR_WIFI_MODE_5G) return;
  const kzr_wifi_ap_info& ap = info->ap[info->APMode];
  std::lock_guard<std::mutex> guard(wifi_info_lock);
  out->known = true;
  out->status = ap.MACFilterStatus;
  out->deny_count = ap.CurrentDenyNum;
  out->allow_count = ap.CurrentAcceptNum;
  for (const kzr_wifi_mac_node* n = ap.DenyList; n; n = n->next) out->deny.push_back(*n);
  for (const kzr_wifi_mac_node* n = ap.AcceptList; n; n = n->next) out->allow.push_back(*n);
  // The copied next pointers still lead to live nodes, which a later delete may free, so they are
  // cleared.
  for (auto* list : {&out->deny, &out->allow})
    for (kzr_wifi_mac_node& n : *list) n.next = nullptr;
}

// Order and letter case count here, unlike in the list searches: A, B differs from B, A.
bool kzr_wifi_block_state_same(const kzr_wifi_block_state& a, const kzr_wifi_block_state& b) {
  const auto same = [](const std::vector<kzr_wifi_mac_node>& x,
                       const std::vector<kzr_wifi_mac_node>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); i++)
      if (strcmp(x[i].mac, y[i].mac) != 0 || strcmp(x[i].name, y[i].name) != 0) return false;
    return true;
  };
  return a.known == b.known && a.status == b.status && a.deny_count == b.deny_count &&
         a.allow_count == b.allow_count && same(a.deny, b.deny) && same(a.allow, b.allow);
}

int kzr_wifi_config_put_back_block(const kzr_wifi_block_state& was) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  if (!was.known || (info->APMode != E_KZR_WIFI_MODE_2G && info->APMode != E_KZR_WIFI_MODE_5G))
    return -1;
  const int32_t band = static_cast<int32_t>(info->APMode);
  kzr_wifi_ap_info* ap = &info->ap[band];
  kzr_wifi_mac_node *deny_head, *allow_head;
  // Both chains are complete before the record is touched, so running out of memory leaves it as
  // it was.
  if (!chain_of(was.deny, &deny_head)) return -1;
  if (!chain_of(was.allow, &allow_head)) {
    kzr_wifi_free_mac_list(deny_head);
    return -1;
  }
  {
    std::lock_guard<std::mutex> guard(wifi_info_lock);
    // After the swaps the two local heads hold the replaced chains, which are freed once the lock
    // is released.
    std::swap(ap->DenyList, deny_head);
    std::swap(ap->AcceptList, allow_head);
    ap->CurrentDenyNum = was.deny_count;
    ap->CurrentAcceptNum = was.allow_count;
    ap->MACFilterStatus = was.status;
  }
  // The lists the refused request left, now replaced.
  kzr_wifi_free_mac_list(deny_head);
  kzr_wifi_free_mac_list(allow_head);
  // With the AP not plainly on, restoring the record is enough and nothing is sent to the chip.
  if (ap->APStatus != E_KZR_WIFI_STATUS_ON) return 0;
  if (apply_block(band, nullptr) == 0) return 0;
  // The record is restored at this point, but the chip did not take it, so the caller still gets
  // -1.
  kzr_wifi_filter_not_held(band);
  return -1;
}
