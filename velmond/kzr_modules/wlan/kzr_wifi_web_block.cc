// Web acts: the block list (the deny list of the AP in use), blocking, unblocking and naming a
// connected device.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

// The device the request names; false when a text does not fit or is no MAC address.
[[nodiscard]] bool read_device(cmd_data* req, kzr_wifi_mac_node* dev) {
  *dev = {};
  const char* name = kzr_web_req_has(req, MODULE_WIFI, WIFI_PARAM_DEVICE_NAME)
                         ? kzr_web_req_text(req, MODULE_WIFI, WIFI_PARAM_DEVICE_NAME)
                         : "";
  const char* mac = kzr_web_req_text(req, MODULE_WIFI, WIFI_PARAM_DEVICE_MAC);
  if (!name || !mac || !kzr_wifi_util_check_device_name(name) ||
      !kzr_wifi_util_check_mac_address(mac))
    return false;
  return kzr_str_copy(dev->name, sizeof dev->name, name) == 0 &&
         kzr_str_copy(dev->mac, sizeof dev->mac, mac) == 0;
}

struct device_act {
  int (*op)(kzr_wifi_mac_node dev);
  const char* failed;
  int32_t error;
  bool stores;  // the act changes the block list, which must then be stored
};

// What a refused block or unblock changed goes back: the lists and the policy in memory, handed
// to the chip once, and the list files as they were. A restart then reads what stays in force, and
// a put-back never rewrites the file entry by entry (a full partition could stop it half way).
void put_back(const kzr_wifi_block_state& was, const kzr_wifi_filter_before& files, int32_t ap_id) {
  kzr_wifi_block_state now;
  kzr_wifi_config_keep_block(&now);
  if (!kzr_wifi_block_state_same(now, was) && kzr_wifi_config_put_back_block(was) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the block list before could not be handed back\n");
  kzr_wifi_mac_filter_restore_files(ap_id, files);
}

[[nodiscard]] int run_device_act(cmd_data* req, const device_act& act) {
  kzr_wifi_mac_node dev;
  req->error_code = act.error;
  if (!read_device(req, &dev)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%s\n", act.failed);
    return -1;
  }
  if (!act.stores) {
    if (act.op(dev) == 0) {
      req->error_code = 0;
      return 0;
    }
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%s\n", act.failed);
    return -1;
  }
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const int32_t ap_id =
      info->APMode == E_KZR_WIFI_MODE_5G ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G;
  kzr_wifi_block_state was;
  kzr_wifi_config_keep_block(&was);
  kzr_wifi_filter_before files;
  kzr_wifi_mac_filter_keep_files(ap_id, &files);
  if (act.op(dev) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%s\n", act.failed);
    put_back(was, files, ap_id);
    return -1;
  }
  if (kzr_wifi_config_save_wifi_info(-1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: not stored, taken back\n", act.failed);
    put_back(was, files, ap_id);
    return -1;
  }
  req->error_code = 0;
  return 0;
}

[[nodiscard]] int edit_name(kzr_wifi_mac_node dev) {
  kzr_wifi_connected_device d = {};
  memcpy(d.name, dev.name, sizeof d.name);
  memcpy(d.mac, dev.mac, sizeof d.mac);
  return kzr_wifi_config_edit_connected_device(d);
}

}  // namespace

int kzr_oem_wifi_get_block_device_list(cmd_data* req, kzr_wifi_info*) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const kzr_wifi_ap_info& ap =
      info->ap[info->APMode == E_KZR_WIFI_MODE_5G ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G];
  // One entry per deny-list node; every value lives until the answer has been built from it.
  struct entry {
    int32_t id;
    char name[KZR_WIFI_DEV_NAME_SIZE];
    char mac[KZR_WIFI_MAC_TEXT_SIZE];
    kzr_param_struct_member members[7];
  };
  static char kEmpty[] = "";
  static int32_t kZero = 0, kOne = 1;
  std::vector<entry> entries;
  if (ap.MACFilterStatus == 2) {
    for (const kzr_wifi_mac_node* n = ap.DenyList;
         n && static_cast<int32_t>(entries.size()) < ap.CurrentDenyNum; n = n->next) {
      entries.push_back({static_cast<int32_t>(entries.size()) + 1, {}, {}, {}});
      memcpy(entries.back().name, n->name, sizeof n->name);
      memcpy(entries.back().mac, n->mac, sizeof n->mac);
    }
  }
  std::vector<kzr_param_struct> rows;
  for (entry& e : entries) {
    e.members[0] = {WIFI_PARAM_CLIENT_ID, &e.id};
    e.members[1] = {WIFI_PARAM_DEVICE_NAME, e.name};
    e.members[2] = {WIFI_PARAM_CLIENT_MAC, e.mac};
    e.members[3] = {WIFI_PARAM_CLIENT_IP, kEmpty};
    e.members[4] = {WIFI_PARAM_ASSOCIATION_TIME, &kZero};
    e.members[5] = {WIFI_PARAM_DEVICE_TYPE, &kOne};
    e.members[6] = {WIFI_PARAM_CONNECT_MODE, &kZero};
    rows.push_back({static_cast<int32_t>(std::size(e.members)), e.members});
  }
  kzr_param_array list = {static_cast<int32_t>(rows.size()), E_PARAM_STRUCT, rows.data()};
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_BLOCK_LIST, &list);
  req->error_code = 0;
  return 0;
}

int kzr_oem_wifi_set_device_block(cmd_data* req, kzr_wifi_info*) {
  return run_device_act(req, {kzr_wifi_config_add_block_device, "set_connected_device_block fail!",
                              KZR_ERR_WIFI_DEVICE_BLOCK, true});
}

int kzr_oem_wifi_set_device_unblock(cmd_data* req, kzr_wifi_info*) {
  return run_device_act(req, {kzr_wifi_config_delete_block_device, "set_device_unblock fail!",
                              KZR_ERR_WIFI_DEVICE_UNBLOCK, true});
}

int kzr_oem_wifi_set_connected_device_name(cmd_data* req, kzr_wifi_info*) {
  return run_device_act(
      req, {edit_name, "set_connected device_name fail!", KZR_ERR_WIFI_DEVICE_NAME, false});
}
