// Web acts: reading and writing the MAC filter of the AP in use and of the 2.4 GHz guest AP.
#include <json-c/json.h>

#include <cstring>
#include <new>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

constexpr int kNumberedKeys = 10;  // "adress0" to "adress9"

// The keys of one AP's part of a request.
struct filter_keys {
  int32_t policy, allow, deny, numbered;
};
constexpr filter_keys kMain = {WIFI_PARAM_FILTER_POLICY, WIFI_PARAM_ALLOW_LIST,
                               WIFI_PARAM_DENY_LIST, WIFI_PARAM_ADDRESS_0};
constexpr filter_keys kGuest = {WIFI_PARAM_FILTER_POLICY_GUEST, WIFI_PARAM_ALLOW_LIST_GUEST,
                                WIFI_PARAM_DENY_LIST_GUEST, WIFI_PARAM_ADDRESS_GUEST_0};

// An array of the list's address texts, up to its count.
json_object* address_array(const kzr_wifi_mac_node* n, int32_t count) {
  json_object* a = json_object_new_array();
  for (int32_t i = 0; a && n && i < count; n = n->next, i++)
    json_object_array_add(a, json_object_new_string(n->mac));
  return a;
}

void answer_filter(cmd_data* req, const kzr_wifi_ap_info& ap, const filter_keys& k) {
  int32_t type = kzr_wifi_config_get_wifi_config_data()->MacFilterType;
  int32_t policy = static_cast<int32_t>(ap.MACFilterStatus);
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, k.policy, &policy);
  if (type == 1 || type == 3)
    kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, k.allow,
                                     address_array(ap.AcceptList, ap.CurrentAcceptNum));
  if (type == 2 || type == 3)
    kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, k.deny,
                                     address_array(ap.DenyList, ap.CurrentDenyNum));
}

// Appends one address node; false when out of memory or past the AP's maximum.
bool append(kzr_wifi_mac_node** head, int32_t* count, int32_t max, const char* mac) {
  if (*count >= max) return false;
  auto* node = new (std::nothrow) kzr_wifi_mac_node{};
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
                "kzr_oem_wifi_set_macfilter_info mac addr info null pointer!\n");
    return false;
  }
  kzr_str_copy(node->mac, sizeof node->mac, mac);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_wifi_set_macfilter_info mac addr:%s,len:%zu!\n",
              node->mac, strlen(node->mac));
  while (*head) head = &(*head)->next;
  *head = node;
  ++*count;
  return true;
}

// The filter one AP's part of the request asks for; -1 for a bad policy, a text that is no MAC
// address, or more addresses than the AP takes (the nodes built are freed).
int build_filter(cmd_data* req, const filter_keys& k, int32_t policy, int32_t max,
                 kzr_wifi_mac_filter_info* f) {
  *f = {};
  if (policy < 0 || policy > 2) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_mac_filter wrong filter type!\n");
    return -1;
  }
  f->MACFilterStatus = static_cast<uint32_t>(policy);
  if (policy == 0) return 0;
  kzr_wifi_mac_node** head = policy == 1 ? &f->AcceptList : &f->DenyList;
  int32_t* count = policy == 1 ? &f->CurrentAcceptNum : &f->CurrentDenyNum;
  bool ok = true;
  // The list member, element by element until one is missing or empty; the index stays below
  // the AP's maximum (one more is read to refuse a list that is too long).
  for (int i = 0; ok && i <= max && i < 256; i++) {
    char* mac = nullptr;
    json_object* other = nullptr;
    if (kzr_oem_get_param_from_req_object(req, MODULE_WIFI, policy == 1 ? k.allow : k.deny, &mac,
                                          &other, static_cast<uint8_t>(i)) != 0 ||
        !mac || !*mac)
      break;
    ok = kzr_wifi_util_check_mac_address(mac) && append(head, count, max, mac);
  }
  for (int i = 0; ok && *count == 0 && i < kNumberedKeys; i++) {
    if (!kzr_web_req_has(req, MODULE_WIFI, k.numbered + i)) continue;
    const char* mac = kzr_web_req_text(req, MODULE_WIFI, k.numbered + i);
    if (!mac || !*mac) continue;
    ok = kzr_wifi_util_check_mac_address(mac) && append(head, count, max, mac);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_wifi_set_macfilter_info mac_accept_num is  %d\n",
              *count);
  if (ok) return 0;
  kzr_wifi_free_mac_list(*head);
  *head = nullptr;
  return -1;
}

// Stores one AP's filter; the list is the store's once it takes it.
int store_filter(cmd_data* req, const filter_keys& k, int32_t policy, int32_t ap_id) {
  const kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[ap_id];
  kzr_wifi_mac_filter_info f;
  if (build_filter(req, k, policy, ap.MAXMacFilterNum, &f) != 0) return -1;
  if (kzr_wifi_config_set_mac_filter(ap_id, f) == 0) return 0;
  kzr_wifi_free_mac_list(f.AcceptList);
  kzr_wifi_free_mac_list(f.DenyList);
  return -1;
}

}  // namespace

int kzr_oem_wifi_get_mac_filter(cmd_data* req, void*) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  if (info->APMode > E_KZR_WIFI_MODE_5G_GUEST) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "mac_filter_info pointer null!\n");
    req->error_code = KZR_ERR_WIFI_GET_MAC_FILTER;
    return -1;
  }
  bool five = info->APMode == E_KZR_WIFI_MODE_5G || info->APMode == E_KZR_WIFI_MODE_5G_GUEST;
  answer_filter(req, info->ap[five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G], kMain);
  if (kzr_wifi_config_get_wifi_config_data()->GuestAP)
    answer_filter(req, info->ap[KZR_WIFI_AP_GUEST_2G], kGuest);
  req->error_code = 0;
  return 0;
}

int kzr_oem_wifi_set_mac_filter(cmd_data* req, void*) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  bool five = info->APMode == E_KZR_WIFI_MODE_5G || info->APMode == E_KZR_WIFI_MODE_5G_GUEST;
  int32_t ap_id = five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G;
  int32_t policy = 0, declared = 0;
  req->error_code = KZR_ERR_WIFI_SET_MAC_FILTER;
  if (kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_FILTER_POLICY, &policy) != 0) return -1;
  if (kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_MAC_ADDRESS_NUM) &&
      kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_MAC_ADDRESS_NUM, &declared) != 0)
    return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_wifi_set_macfilter_info mac_filter_num is  %d\n",
              declared);
  if (declared > info->ap[ap_id].MAXMacFilterNum) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
                "kzr_oem_wifi_set_macfilter_info mac_filter_num exceed! max is  %d\n",
                info->ap[ap_id].MAXMacFilterNum);
    return -1;
  }
  if (store_filter(req, kMain, policy, ap_id) != 0) return -1;
  // The main filter is stored: the table follows it even when the guest part fails.
  kzr_wifi_config_save_wifi_info(-1);
  if (kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_FILTER_POLICY_GUEST)) {
    int32_t guest = 0;
    if (kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_FILTER_POLICY_GUEST, &guest) != 0 ||
        store_filter(req, kGuest, guest, KZR_WIFI_AP_GUEST_2G) != 0)
      return -1;
    kzr_wifi_config_save_wifi_info(-1);
  }
  int32_t zero = 0;
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_SET_RES, &zero);
  req->error_code = 0;
  return 0;
}
