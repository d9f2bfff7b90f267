// Web acts: the radio state, power-save settings and AP list over JSON-RPC (act 0), and the
// connected devices in both formats (act 1).
#include <json-c/json.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_modules/wlan/kzr_wifi_web_ap.h"

namespace {

// The APs the list shows, by Band (rows 0 to 3) and GuestAP; a Band above 3 shows none.
std::vector<int32_t> listed_aps(const kzr_wifi_config_data* c, uint32_t ap_mode) {
  // The order of the pushes is the order of the rows in the answer: main APs come before guest
  // APs.
  std::vector<int32_t> aps;
  switch (c->Band) {
    case 0:
      // Band 0 lists a single main AP, chosen by the mode; the other bands ignore ap_mode.
      aps.push_back(ap_mode == E_KZR_WIFI_MODE_2G ? KZR_WIFI_AP_MAIN_2G : KZR_WIFI_AP_MAIN_5G);
      if (c->GuestAP) aps.push_back(KZR_WIFI_AP_GUEST_2G);
      break;
    case 1:
      aps.push_back(KZR_WIFI_AP_MAIN_5G);
      if (c->GuestAP) aps.push_back(KZR_WIFI_AP_GUEST_5G);
      break;
    case 2:
    case 3:
      // With GuestAP set this gives four rows: main 2.4 GHz, main 5 GHz, guest 2.4 GHz, guest 5
      // GHz. Without it, only the first two.
      aps = {KZR_WIFI_AP_MAIN_2G, KZR_WIFI_AP_MAIN_5G};
      if (c->GuestAP) aps.insert(aps.end(), {KZR_WIFI_AP_GUEST_2G, KZR_WIFI_AP_GUEST_5G});
      break;
    default:
      break;
  }
  return aps;
}

// The channel the radio uses: only the "8192" chip tells it.
[[nodiscard]] int32_t current_channel() {
  int32_t channel = 0;
  // The name test comes first, so the chip is not asked on other modules; they answer 0.
  if (strstr(wifi_mod_name, "8192") && kzr_wifi_info_get_current_channel(&channel) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_info_get_current_channel failed\n");
    // Whatever a failed call may have left in channel is dropped, so a failure also answers 0.
    channel = 0;
  }
  return channel;
}

// One AP object of the answer; its values live until the answer has been built.
struct ap_entry {
  // A copy, so the status can be adjusted for the answer without touching the stored record. Text
  // members point into it.
  kzr_wifi_ap_info ap;
  // The table has 14 fields; the 4 extra slots take the AP id, the station count, the current
  // channel and the bandwidth, 18 in all. Nothing checks the bound when adding, so another member
  // outside the table needs another slot here and in members.
  int32_t nums[std::size(kzr_wifi_json_ap_members) + 4];
  kzr_param_struct_member members[std::size(kzr_wifi_json_ap_members) + 4];
  int32_t count;

  // Keeps the value in the entry's own nums, so callers may pass a temporary. The member then
  // points into this entry, which must not be moved or copied afterwards.
  void add_num(int32_t id, int32_t v) {
    nums[count] = v;
    members[count] = {static_cast<uint16_t>(id), &nums[count]};
    count++;
  }
  // Stores only the pointer: the text must outlive the building of the answer.
  void add_text(int32_t id, const char* text) {
    members[count++] = {static_cast<uint16_t>(id), const_cast<char*>(text)};
  }
};

void get_ap_info_list(cmd_data* req, const kzr_wifi_info* info, const kzr_wifi_config_data* c) {
  std::vector<int32_t> aps = listed_aps(c, info->APMode);
  int32_t channel = aps.empty() ? 0 : current_channel();
  // Sized once and never grown, because the members of each entry point into the entry itself and
  // a reallocation would leave them dangling.
  std::vector<ap_entry> entries(aps.size());
  std::vector<kzr_param_struct> rows;
  for (size_t i = 0; i < aps.size(); i++) {
    ap_entry& e = entries[i];
    e.ap = info->ap[aps[i]];
    // A guest AP is listed as its own interface runs. A main AP is listed as the user set it,
    // WlanState saying whether it runs (a settings change that keeps the status tries it again),
    // with the mark of a WPS exchange only while the AP runs it.
    const bool main = aps[i] == KZR_WIFI_AP_MAIN_2G || aps[i] == KZR_WIFI_AP_MAIN_5G;
    if (!kzr_wifi_ap_runs(aps[i]))
      e.ap.APStatus = main ? kzr_wifi_ap_lasting_status(e.ap.APStatus) : E_KZR_WIFI_STATUS_OFF;
    e.count = 0;
    e.add_num(WIFI_PARAM_AP_ID, aps[i]);
    for (const kzr_wifi_ap_member& m : kzr_wifi_json_ap_members) {
      if (!kzr_web_mask_has(req, m.id)) continue;
      // Resolved against the entry's copy, so the status adjusted above is the one answered. A
      // null text marks a numeric field.
      kzr_wifi_ap_field_ref r = kzr_wifi_ap_field_of(&e.ap, m.field);
      if (r.text)
        e.add_text(m.id, r.text);
      else
        e.add_num(m.id, *r.num);
    }
    if (kzr_web_mask_has(req, WIFI_PARAM_CURR_NUM)) {
      // Stays 0 for an AP whose listed status is not on, without asking the driver.
      int count = 0;
      if (e.ap.APStatus == E_KZR_WIFI_STATUS_ON)
        kzr_wifi_get_wlanx_sta_num(static_cast<uint8_t>(aps[i]), &count);
      e.add_num(WIFI_PARAM_CURR_NUM, count);
    }
    // Like the AP id, this is added whatever the mask says, and every row gets the same value,
    // read once before the loop.
    e.add_num(WIFI_PARAM_CUR_CHANNEL, channel);
    if (kzr_web_mask_has(req, WIFI_PARAM_BANDWIDTH))
      e.add_num(WIFI_PARAM_BANDWIDTH, e.ap.Bandwidth);
    rows.push_back({e.count, e.members});
  }
  // rows.data() is taken only after the last push, since growing rows may move its storage.
  kzr_param_array list = {static_cast<int32_t>(rows.size()), E_PARAM_STRUCT, rows.data()};
  kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_AP_LIST, &list);
}

}  // namespace

int kzr_oem_wifi_get_wifi_info(cmd_data* req, kzr_wifi_info*) {
  // The other message format has its own handler, which gives the whole answer; everything below
  // serves JSON-RPC only.
  if (kzr_oem_get_web_msg_type(req) == E_TN_MSG_REQ) return kzr_oem_wifi_get_wifi_info_tn(req);
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_WLAN_STATE, kzr_wifi_web_main_ap_status(info));
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_AP_MODE, info->APMode);
  kzr_web_answer_text(req, MODULE_WIFI, WIFI_PARAM_DEVICE_MAC, info->MacAddress);
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_SMART_MODE, info->LedOffWithNoClient);
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_WIFI_MODE, info->AutoOffEnable ? 1 : 0);
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_WIFI_OFF_TIME,
                     kzr_wifi_web_minutes(info->AutoOffTime));
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_CONN_AUTO_OFF, info->ConnectionOffEnable ? 1 : 0);
  // Answered as stored, while AutoOffTime above is converted from seconds to minutes.
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_CONN_OFF_TIME, info->ConnectionOffTime);
  // The mask is tested before the call, so the stations are not counted for a request that does
  // not want the number.
  if (kzr_web_mask_has(req, WIFI_PARAM_CURR_NUM))
    kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_CURR_NUM, kzr_wifi_get_total_stanum());
  if (kzr_web_mask_has(req, WIFI_PARAM_TOTAL_CONN_NUM))
    kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_TOTAL_CONN_NUM,
                       kzr_wifi_get_connected_devices_num());
  kzr_web_answer_int(req, MODULE_WIFI, WIFI_PARAM_BAND, c->Band);
  if (kzr_web_mask_has(req, WIFI_PARAM_AP_LIST)) get_ap_info_list(req, info, c);
  req->error_code = 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_wifi_get_ap_info exit:\n");
  return 0;
}

int kzr_oem_wifi_get_wifi_client_info(cmd_data* req, kzr_wifi_info*) {
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  // A MaxClient of zero or less still gives one record; cast directly, a negative value would
  // become a huge array size.
  size_t room = c->MaxClient > 0 ? static_cast<size_t>(c->MaxClient) : 1;
  // The trailing parentheses zero the records, so fields that are not filled in read as 0 or empty
  // text.
  std::unique_ptr<kzr_wifi_client_info[]> wifi(new (std::nothrow) kzr_wifi_client_info[room]());
  if (!wifi) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to KZR_MALLOC for sta info list!\n");
    return -1;
  }
  kzr_wifi_client_info usb = {};
  int32_t usb_count = 0, wifi_count = 0;
  // If the clients cannot be gathered, the answer goes out without a device list and the act still
  // returns 0.
  if (kzr_wifi_get_connected_clients_info(&usb, &usb_count, wifi.get(), &wifi_count) == 0) {
    // One object per device, with the members the mask asks for; values live in the records.
    struct entry {
      kzr_wifi_client_info* d;
      kzr_param_struct_member members[7];
    };
    std::vector<entry> entries;
    // The USB device, at most one, comes before the Wi-Fi clients.
    if (usb_count > 0) entries.push_back({&usb, {}});
    // Bounded by room as well as by the reported count: with room for 10 and a count of 12, ten
    // are listed.
    for (int32_t i = 0; i < wifi_count && i < static_cast<int32_t>(room); i++)
      entries.push_back({&wifi[i], {}});
    std::vector<kzr_param_struct> rows;
    // A second loop, because rows keep pointers to e.members and entries must have stopped growing
    // by then.
    for (entry& e : entries) {
      const kzr_param_struct_member all[] = {
          {WIFI_PARAM_CLIENT_ID, &e.d->id},
          {WIFI_PARAM_DEVICE_NAME, e.d->DeviceName},
          {WIFI_PARAM_CLIENT_MAC, e.d->MacAddress},
          {WIFI_PARAM_CLIENT_IP, e.d->IPAddress},
          {WIFI_PARAM_ASSOCIATION_TIME, &e.d->AssociationTime},
          {WIFI_PARAM_DEVICE_TYPE, &e.d->DeviceType},
          {WIFI_PARAM_CONNECT_MODE, &e.d->ConnectMode},
      };
      int32_t n = 0;
      for (const auto& m : all) {
        // Wanted members are packed from index 0: a mask with only name and MAC gives n = 2. The
        // array holds 7, one for each element of all.
        if (kzr_web_mask_has(req, m.param_id)) e.members[n++] = m;
      }
      rows.push_back({n, e.members});
    }
    kzr_param_array list = {static_cast<int32_t>(rows.size()), E_PARAM_STRUCT, rows.data()};
    // Must run inside this block, while entries, rows and the client records they point to still
    // exist.
    kzr_oem_add_param_to_resp_object(req, MODULE_WIFI, WIFI_PARAM_CONNECTED_LIST, &list);
  }
  req->error_code = 0;
  return 0;
}
