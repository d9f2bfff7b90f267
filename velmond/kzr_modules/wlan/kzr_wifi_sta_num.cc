// Station counting: by the Realtek driver's station table or hostapd's station list, the USB
// client added for the connected-devices figure, and the 2-second poll of the "8192" chip.
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_timer.h"

namespace {

constexpr int kStaInfoMax = 64 * 1024;
constexpr const char* kUsbClient = "/var/usb_client_macaddr";

std::atomic<int32_t> s_conn_sta_num{0};
// Whether each interface's station table is missing, as last written.
kzr_log_conditions s_sta_tables;

// The count of the driver's heading line "-- STA info table -- (active: N)": its seventh word.
[[nodiscard]] int rtl_count(const char* ifc) {
  const std::string path = "/proc/" + std::string(ifc) + "/sta_info";
  // Polled every 2 s and read by status requests, for each interface: a driver without the table
  // is noted once per interface, until the table comes.
  const uint64_t table = kzr_log_key(ifc);
  if (!kzr_system_path_exists(path.c_str())) {
    KZR_OEM_LOG_CHANGED_FOR(&s_sta_tables, table, KZR_OEM_LOG_ERROR, "no station table %s\n",
                            path.c_str());
    return 0;
  }
  kzr_log_condition_ended(&s_sta_tables, table);
  std::string text;
  if (kzr_system_read_text(path.c_str(), &text, kStaInfoMax) != 0) return 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(active: ") == std::string::npos) continue;
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i < 7 && words >> word; i++) {
    }
    int n = 0;
    return sscanf(word.c_str(), "%d)", &n) == 1 ? n : 0;
  }
  return 0;
}

// hostapd lists every station of every interface, one address line each. Read through a pipe of
// the caller's own: the poll and the module's thread may count at the same moment.
[[nodiscard]] int hostapd_count() {
  FILE* p = kzr_oem_popen("hostapd_cli all_sta | grep 'dot11RSNAStatsSTAAddress' | wc -l");
  if (!p) return 0;
  int n = 0;
  if (fscanf(p, "%d", &n) != 1) n = 0;
  // The count read is the answer; the pipeline's status is only wc's.
  (void)kzr_oem_pclose(p);
  return n;
}

[[nodiscard]] int conn_info_cb(void*) {
  KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "entry\n");
  int n = kzr_wifi_get_sta_num(0, nullptr);
  if (n < 0) n = 0;
  if (n == s_conn_sta_num.load()) return 0;
  s_conn_sta_num.store(n);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "s_conn_sta_num:%d\n", n);
  kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, n);
  return 0;
}

}  // namespace

kzr_timer_t wifi_rtl_conn_timer;

int kzr_wifi_get_wlanx_num(const char* ifc, int* count) {
  if (!ifc || !count) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_get_wlanx_num intf or count NULL\n");
    return -1;
  }
  const kzr_wifi_chip* chip = kzr_wifi_chip_now();
  int n;
  if (chip->iwpriv) {
    n = rtl_count(ifc);
  } else if (chip->match[0]) {
    n = hostapd_count();
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "not support the mod_name:%s\n", wifi_mod_name);
    return -1;
  }
  KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "con_sta_info ind,sta_num=%d\n", n);
  *count = n;
  return 0;
}

int kzr_wifi_get_sta_num(int, int* count) {
  KZR_OEM_LOG_CHANGED(KZR_OEM_LOG_LOW, "entry\n");
  const kzr_wifi_chip* chip = kzr_wifi_chip_now();
  const char* ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_MAIN_2G);
  if (!ifc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_get_sta_num ifc NULL\n");
    return -1;
  }
  int n = 0;
  if (chip->iwpriv) {
    if (kzr_wifi_get_wlanx_num(ifc, &n) != 0) n = 0;
    if (kzr_wifi_config_get_wifi_config_data()->GuestAP) {
      const char* guest = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_GUEST_2G);
      if (!guest) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_get_sta_num ifc NULL\n");
        return -1;
      }
      int g = 0;
      if (kzr_wifi_get_wlanx_num(guest, &g) == 0) n += g;
    }
  } else if (chip->match[0]) {
    // hostapd's list already holds the stations of every interface.
    if (kzr_wifi_get_wlanx_num(ifc, &n) != 0) n = 0;
  }
  if (count) *count = n;
  return n;
}

int kzr_wifi_get_wlanx_sta_num(uint8_t ap_id, int* count) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "entry\n");
  const char* ifc = kzr_wifi_rtl_get_ifc(ap_id);
  if (!ifc) return -1;
  int n = 0;
  if (kzr_wifi_get_wlanx_num(ifc, &n) != 0) n = 0;
  if (count) *count = n;
  return n;
}

int kzr_wifi_config_get_wlanx_sta_num(uint8_t ap_id, int* count) {
  return kzr_wifi_get_wlanx_sta_num(ap_id, count);
}

int kzr_wifi_get_total_stanum() { return kzr_wifi_get_sta_num(0, nullptr); }

int kzr_wifi_config_get_total_stanum() { return kzr_wifi_get_total_stanum(); }

uint8_t kzr_wifi_ind_get_stanum() { return static_cast<uint8_t>(kzr_wifi_get_sta_num(0, nullptr)); }

int kzr_wifi_get_connected_devices_num() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "entry\n");
  int n = kzr_wifi_get_sta_num(0, nullptr);
  if (n < 0) n = 0;
  kzr_wifi_client_info usb = {};
  int32_t usb_num = 0;
  if (kzr_wifi_get_usb_connected_devices_info(&usb, &usb_num) == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "kzr_wifi_get_usb_connected_devices_info successful from QMI usb_num:%d\n",
                usb_num);
    n += usb_num;
  } else {
    std::string text;
    char mac[64] = "";
    char ip[16];
    if (kzr_system_read_text(kUsbClient, &text, 4096) == 0 &&
        sscanf(text.c_str(), "%63s", mac) == 1 && kzr_wifi_util_check_mac_address(mac) &&
        kzr_wifi_find_arp_ip(mac, ip) == 0)
      n++;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "con_sta_info ind,sta_num=%d\n", n);
  return n;
}

void kzr_wifi_rtl_conn_info() {
  wifi_rtl_conn_timer = {2, 0, 2, 0, conn_info_cb, nullptr};
  int rc = kzr_timer_start(&wifi_rtl_conn_timer);
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start wifi_rtl_conn_timer timer(%dS, %dnS), rc=%d\n",
                2, 0, rc);
}
