// Web acts: reading and writing the MAC filter of the AP in use and of the 2.4 GHz guest AP, its
// lists as address texts or as objects that name each device.
#include <json-c/json.h>

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

constexpr int kNumberedKeys = 10;  // "adress0" to "adress9"

// The keys of one AP's part of a request. The object variants carry each list as
// {"DeviceName", "MacAddress"} objects; the others as address texts, with a declared count.
struct filter_keys {
  int32_t policy, allow, deny, numbered;
  bool objects;
};
constexpr filter_keys kMain = {WIFI_PARAM_FILTER_POLICY, WIFI_PARAM_ALLOW_LIST,
                               WIFI_PARAM_DENY_LIST, WIFI_PARAM_ADDRESS_0, false};
constexpr filter_keys kMainObjects = {WIFI_PARAM_FILTER_POLICY, WIFI_PARAM_ALLOW_OBJ_LIST,
                                      WIFI_PARAM_DENY_OBJ_LIST, WIFI_PARAM_ADDRESS_0, true};
constexpr filter_keys kGuest = {WIFI_PARAM_FILTER_POLICY_GUEST, WIFI_PARAM_ALLOW_LIST_GUEST,
                                WIFI_PARAM_DENY_LIST_GUEST, WIFI_PARAM_ADDRESS_GUEST_0, false};

// An array of the list's address texts, up to its count.
json_object* address_array(const kzr_wifi_mac_node* n, int32_t count) {
  json_object* a = json_object_new_array();
  for (int32_t i = 0; a && n && i < count; n = n->next, i++)
    json_object_array_add(a, json_object_new_string(n->mac));
  return a;
}

// One {name, MAC} object per node, up to the list's count; the nodes outlive the answer's making.
void answer_objects(cmd_data* req, int32_t param_id, const kzr_wifi_mac_node* n, int32_t count) {
  std::vector<std::array<kzr_param_struct_member, 2>> members;
  for (int32_t i = 0; n && i < count; n = n->next, i++)
    members.push_back({{{WIFI_PARAM_DEVICE_NAME, const_cast<char*>(n->name)},
                        {WIFI_PARAM_CLIENT_MAC, const_cast<char*>(n->mac)}}});
  std::vector<kzr_param_struct> rows;
  for (auto& m : members) rows.push_back({static_cast<int32_t>(m.size()), m.data()});
  kzr_param_array list = {static_cast<int32_t>(rows.size()), E_PARAM_STRUCT, rows.data()};
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, param_id, &list);
}

void answer_filter(cmd_data* req, const kzr_wifi_ap_info& ap, const filter_keys& k) {
  int32_t type = kzr_wifi_config_get_wifi_config_data()->MacFilterType;
  int32_t policy = static_cast<int32_t>(ap.MACFilterStatus);
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, k.policy, &policy);
  bool allow = type == 1 || type == 3, deny = type == 2 || type == 3;
  if (k.objects) {
    if (allow) answer_objects(req, k.allow, ap.AcceptList, ap.CurrentAcceptNum);
    if (deny) answer_objects(req, k.deny, ap.DenyList, ap.CurrentDenyNum);
    return;
  }
  if (allow)
    kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, k.allow,
                                     address_array(ap.AcceptList, ap.CurrentAcceptNum));
  if (deny)
    kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, k.deny,
                                     address_array(ap.DenyList, ap.CurrentDenyNum));
}

// The filter of the AP in use and the guest AP's; acts 2 and 15 differ in the main lists' form.
[[nodiscard]] int get_filter(cmd_data* req, const filter_keys& main) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  if (info->APMode > E_KZR_WIFI_MODE_5G_GUEST) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "mac_filter_info pointer null!\n");
    req->error_code = KZR_ERR_WIFI_GET_MAC_FILTER;
    return -1;
  }
  bool five = info->APMode == E_KZR_WIFI_MODE_5G || info->APMode == E_KZR_WIFI_MODE_5G_GUEST;
  answer_filter(req, info->ap[five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G], main);
  if (kzr_wifi_config_get_wifi_config_data()->GuestAP)
    answer_filter(req, info->ap[KZR_WIFI_AP_GUEST_2G], kGuest);
  req->error_code = 0;
  return 0;
}

// Appends one address node; false when out of memory or past the AP's maximum.
[[nodiscard]] bool append(kzr_wifi_mac_node** head, int32_t* count, int32_t max, const char* name,
                          const char* mac) {
  if (*count >= max) return false;
  auto* node = new (std::nothrow) kzr_wifi_mac_node{};
  if (!node) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
                "kzr_oem_wifi_set_macfilter_info mac addr info null pointer!\n");
    return false;
  }
  if (kzr_str_copy(node->name, sizeof node->name, name) != 0 ||
      kzr_str_copy(node->mac, sizeof node->mac, mac) != 0) {
    delete node;
    return false;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_wifi_set_macfilter_info mac addr:%s,len:%zu!\n",
              node->mac, strlen(node->mac));
  while (*head) head = &(*head)->next;
  *head = node;
  ++*count;
  return true;
}

// Element i of a list of {"DeviceName", "MacAddress"} objects: 1 read, 0 the list ends here (no
// element, or one without an address), -1 an element or member that cannot be read. The name is
// cut to its field; one that is then not a single clean word is refused, as the list files hold
// it.
[[nodiscard]] int object_element(cmd_data* req, int32_t param_id, int i,
                                 char (&name)[KZR_WIFI_DEV_NAME_SIZE], const char** mac) {
  json_object* el = nullptr;
  int rc = kzr_web_elem_object(req, MODULE_WIFI, param_id, i, &el);
  if (rc != 0) return rc == KZR_WEB_ABSENT ? 0 : -1;
  rc = kzr_web_item_str(req, el, MODULE_WIFI, WIFI_PARAM_CLIENT_MAC, mac);
  if (rc != 0) return rc == KZR_WEB_ABSENT ? 0 : -1;
  const char* device = "";
  if (kzr_web_item_str(req, el, MODULE_WIFI, WIFI_PARAM_DEVICE_NAME, &device) == KZR_WEB_BAD)
    return -1;
  // Cut to the field, as the list files hold it, then checked whole.
  kzr_str_copy_cut(name, sizeof name, device);
  if (!kzr_wifi_util_check_device_name(name)) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_wifi_set_macfilter_objects name:%s  mac:%s\n", name, *mac);
  return 1;
}

// Element i of a list of address texts: 1 read, 0 the list ends here (no element, or an empty
// text), -1 an element that is no text.
[[nodiscard]] int text_element(cmd_data* req, int32_t param_id, int i, const char** mac) {
  int rc = kzr_web_elem_str(req, MODULE_WIFI, param_id, i, mac);
  if (rc != 0) return rc == KZR_WEB_ABSENT ? 0 : -1;
  return **mac ? 1 : 0;
}

// The filter one AP's part of the request asks for; -1 for a bad policy, a text that is no MAC
// address, a bad element, an empty allow list or more addresses than the AP takes (the nodes
// built are freed).
[[nodiscard]] int build_filter(cmd_data* req, const filter_keys& k, int32_t policy, int32_t max,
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
  int32_t list = policy == 1 ? k.allow : k.deny;
  bool ok = true;
  // The list member, element by element until it ends; the index stays below the AP's maximum
  // (one more is read to refuse a list that is too long).
  for (int i = 0; ok && i <= max && i < 256; i++) {
    char name[KZR_WIFI_DEV_NAME_SIZE] = "";
    const char* mac = nullptr;
    int got =
        k.objects ? object_element(req, list, i, name, &mac) : text_element(req, list, i, &mac);
    if (got == 0) break;
    ok = got > 0 && kzr_wifi_util_check_mac_address(mac) && append(head, count, max, name, mac);
  }
  // The numbered keys stand in for a list the request does not carry: every one is read, and one
  // that cannot be read or holds no address refuses the request.
  const bool listed = *count > 0;
  for (int i = 0; ok && !listed && i < kNumberedKeys; i++) {
    const char* mac = nullptr;
    int rc = kzr_web_req_str(req, MODULE_WIFI, k.numbered + i, &mac);
    if (rc == KZR_WEB_ABSENT || (rc == 0 && !*mac)) continue;
    ok = rc == 0 && kzr_wifi_util_check_mac_address(mac) && append(head, count, max, "", mac);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_wifi_set_macfilter_info mac_accept_num is  %d\n",
              *count);
  // The store takes no allow list without an address; refused here, before anything is stored.
  if (ok && policy == 1 && *count == 0) ok = false;
  if (ok) return 0;
  kzr_wifi_free_mac_list(*head);
  *head = nullptr;
  return -1;
}

// Stores one AP's filter and its table: the lists are the store's once it takes them, freed
// otherwise. A filter the chip did not take, or whose table cannot be written, is put back, so
// what is in force is what was answered and what a restart reads.
[[nodiscard]] int store_filter(int32_t ap_id, const kzr_wifi_mac_filter_info& f) {
  kzr_wifi_filter_before was = {};
  if (kzr_wifi_config_set_mac_filter(ap_id, f, &was) != 0) {
    const kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[ap_id];
    const bool taken = (f.AcceptList && f.AcceptList == ap.AcceptList) ||
                       (f.DenyList && f.DenyList == ap.DenyList);
    if (!taken) {
      kzr_wifi_free_mac_list(f.AcceptList);
      kzr_wifi_free_mac_list(f.DenyList);
    }
    kzr_wifi_config_settle_mac_filter(ap_id, was, taken);
    return -1;
  }
  bool stored = kzr_wifi_config_save_wifi_info(-1) == 0;
  kzr_wifi_config_settle_mac_filter(ap_id, was, !stored);
  return stored ? 0 : -1;
}

// Acts 7 and 16: the main AP's filter, then the guest AP's when the request has its policy. Both
// parts are built and checked before either is stored, so a bad guest part changes nothing.
[[nodiscard]] int set_filter(cmd_data* req, const filter_keys& main) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  bool five = info->APMode == E_KZR_WIFI_MODE_5G || info->APMode == E_KZR_WIFI_MODE_5G_GUEST;
  int32_t ap_id = five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G;
  int32_t policy = 0, declared = 0;
  req->error_code = KZR_ERR_WIFI_SET_MAC_FILTER;
  if (kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_FILTER_POLICY, &policy) != 0) return -1;
  const bool counted =
      !main.objects && kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_MAC_ADDRESS_NUM);
  if (!main.objects) {
    if (counted && kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_MAC_ADDRESS_NUM, &declared) != 0)
      return -1;
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_oem_wifi_set_macfilter_info mac_filter_num is  %d\n",
                declared);
    if (declared > info->ap[ap_id].MAXMacFilterNum) {
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
                  "kzr_oem_wifi_set_macfilter_info mac_filter_num exceed! max is  %d\n",
                  info->ap[ap_id].MAXMacFilterNum);
      return -1;
    }
  }
  bool has_guest = kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_FILTER_POLICY_GUEST);
  int32_t guest_policy = 0;
  kzr_wifi_mac_filter_info f, guest = {};
  if (has_guest &&
      kzr_web_req_int(req, MODULE_WIFI, WIFI_PARAM_FILTER_POLICY_GUEST, &guest_policy) != 0)
    return -1;
  if (build_filter(req, main, policy, info->ap[ap_id].MAXMacFilterNum, &f) != 0) return -1;
  // A declared number that is not the number of addresses read says that the request lost or
  // gained an address on its way: nothing of it is taken. Off takes no list, whatever is counted.
  const bool miscounted =
      counted && policy != 0 && declared != f.CurrentAcceptNum + f.CurrentDenyNum;
  if (miscounted)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_wifi_set_macfilter_info %d addresses declared\n",
                declared);
  if (miscounted ||
      (has_guest && build_filter(req, kGuest, guest_policy,
                                 info->ap[KZR_WIFI_AP_GUEST_2G].MAXMacFilterNum, &guest) != 0)) {
    kzr_wifi_free_mac_list(f.AcceptList);
    kzr_wifi_free_mac_list(f.DenyList);
    return -1;
  }
  // The main filter is stored first: it stays even when the guest AP does not take its own.
  if (store_filter(ap_id, f) != 0) {
    kzr_wifi_free_mac_list(guest.AcceptList);
    kzr_wifi_free_mac_list(guest.DenyList);
    return -1;
  }
  if (has_guest && store_filter(KZR_WIFI_AP_GUEST_2G, guest) != 0) return -1;
  int32_t zero = 0;
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_SET_RES, &zero);
  req->error_code = 0;
  return 0;
}

}  // namespace

int kzr_oem_wifi_get_mac_filter(cmd_data* req, kzr_wifi_info*) { return get_filter(req, kMain); }

int kzr_oem_wifi_get_mac_filter_object(cmd_data* req, kzr_wifi_info*) {
  return get_filter(req, kMainObjects);
}

int kzr_oem_wifi_set_mac_filter(cmd_data* req, kzr_wifi_info*) { return set_filter(req, kMain); }

int kzr_oem_wifi_set_mac_filter_object(cmd_data* req, kzr_wifi_info*) {
  return set_filter(req, kMainObjects);
}
