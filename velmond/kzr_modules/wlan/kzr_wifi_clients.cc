// The connected devices the web shows: the USB client, then the stations of the main and guest
// APs, each with its address from the DHCP leases or the ARP table.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "kzr_root.h"

namespace {

// Builds the device lists by reading small system files and the output of shell commands into
// records the caller owns. The combined call fills the USB record first, then hands its count to
// the Wi-Fi pass so that ids run on from it. The Wi-Fi pass reads one interface at a time, and
// each station found is looked up by MAC in the leases and then in the ARP table. A separate path
// asks the QCMAP service for the USB device instead. The counts tell which records are valid.
constexpr const char* kUsbClient = "/var/usb_client_macaddr";
constexpr const char* kLeases = "/var/lib/misc/dnsmasq.leases";
constexpr const char* kArp = "/proc/net/arp";
constexpr const char* kLoginIp = "/kzr-resource/resource/wlan/login_ip";
// One less than the buffer, which leaves room for the terminating null.
constexpr int kHostNameMax = KZR_WIFI_DEV_NAME_SIZE - 1;

struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Gives an empty pointer when the file cannot be opened, so each caller tests it. The "e" flag
// closes the descriptor on exec, so a program started meanwhile does not inherit it.
file_ptr open_device_file(const char* path) {
  return file_ptr(fopen(kzr_root_path(path).c_str(), "re"));
}

// A stream from kzr_oem_popen is ended by kzr_oem_pclose, not by fclose, hence a deleter of its
// own.
struct pipe_closer {
  // The reader has what it read; the shell's status adds nothing to it.
  void operator()(FILE* p) const { (void)kzr_oem_pclose(p); }
};

[[nodiscard]] bool has(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// Fills the name and address of one station from the leases, else the ARP table.
void fill_station(kzr_wifi_client_info* r, int* unnamed) {
  char host[KZR_WIFI_DEV_NAME_SIZE] = {};
  if (kzr_wifi_find_lease(r->MacAddress, r->IPAddress, host) == 0) {
    // dnsmasq writes "*" for a client that gave no host name; such stations become WIFIdevice0,
    // WIFIdevice1 and so on, in the order found.
    if (strcmp(host, "*") == 0)
      snprintf(r->DeviceName, sizeof r->DeviceName, "WIFIdevice%d", (*unnamed)++);
    else
      kzr_str_copy_cut(r->DeviceName, sizeof r->DeviceName, host);  // cut to fit already
  } else if (kzr_wifi_find_arp_ip(r->MacAddress, r->IPAddress) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_wifi_get_connected_clients_info get wifi client ip failed\n");
    kzr_str_copy_cut(r->IPAddress, sizeof r->IPAddress, "0.0.0.0");  // fits
  }
  // Has to come after the address is settled, because the type is worked out from it.
  r->DeviceType = kzr_wifi_util_get_device_connect_type(r->IPAddress);
  KZR_OEM_LOG(
      KZR_OEM_LOG_LOW,
      "kzr_wifi_get_connected_clients_info wifi, ip_addr:%s mac:%s dev_name:%s con_time:%u\n",
      r->IPAddress, r->MacAddress, r->DeviceName, r->AssociationTime);
}

// One station of the Realtek driver's sta_info: "hwaddr", "expired_time" and "link_second" lines.
// false when it has expired (no record).
[[nodiscard]] bool read_rtl_station(FILE* p, const char* first_line, char* mac, uint32_t* seconds) {
  // The caller has read the "hwaddr" line; the two reads below take the next two lines that grep
  // let through. On each line the first word is a label and is skipped.
  char line[256], digits[32] = {};
  unsigned expiry = 0;
  if (sscanf(first_line, "%*s %31s", digits) != 1) return false;
  if (!fgets(line, sizeof line, p) || sscanf(line, "%*s %u", &expiry) != 1) return false;
  // Read before the expiry is tested, so that an expired station's lines are all used up and the
  // caller goes on at the next station.
  if (!fgets(line, sizeof line, p)) return false;
  if (expiry == 0) return false;
  // An unreadable time counts as 0 and does not drop the station.
  if (sscanf(line, "%*s %u", seconds) != 1) *seconds = 0;
  return kzr_wifi_util_mac_add_colon(digits, mac) == 0;
}

}  // namespace

int kzr_wifi_config_get_connected_clients_info(kzr_wifi_client_info* usb, int32_t* usb_count,
                                               kzr_wifi_client_info* wifi, int32_t* wifi_count) {
  return kzr_wifi_get_connected_clients_info(usb, usb_count, wifi, wifi_count);
}

// A USB device that cannot be read only leaves its count at 0; the return value is that of the
// Wi-Fi pass.
int kzr_wifi_get_connected_clients_info(kzr_wifi_client_info* usb, int32_t* usb_count,
                                        kzr_wifi_client_info* wifi, int32_t* wifi_count) {
  if (!usb || !usb_count || !wifi || !wifi_count) return -1;
  *usb_count = 0;
  *wifi_count = 0;
  if (file_ptr f = open_device_file(kUsbClient)) {
    char mac[64];
    unsigned long since = 0;
    // The address may already be copied when a later test fails, so the record counts only once
    // the ARP table has given an IP too.
    if (fscanf(f.get(), "%63s %lu", mac, &since) == 2 && kzr_wifi_util_check_mac_address(mac) &&
        kzr_str_copy(usb->MacAddress, sizeof usb->MacAddress, mac) == 0 &&
        kzr_wifi_find_arp_ip(mac, usb->IPAddress) == 0) {
      *usb_count = 1;
      usb->id = 1;
      usb->ConnectMode = 0;
      usb->DeviceType = kzr_wifi_util_get_device_connect_type(usb->IPAddress);
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The file's number is compared with the monotonic clock in seconds: 500 now and 380 in the
      // file give 120. Testing first keeps the unsigned subtraction from wrapping.
      if (static_cast<unsigned long>(now.tv_sec) > since)
        usb->AssociationTime = static_cast<uint32_t>(now.tv_sec - since);
      // Only a place for the lease's address to go; the record keeps the one from the ARP table.
      // 16 bytes hold the longest IPv4 text and its null.
      char ip[16];
      // Without a lease the device has no name.
      if (kzr_wifi_find_lease(mac, ip, usb->DeviceName) != 0) usb->DeviceName[0] = '\0';
      KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                  "kzr_wifi_get_connected_clients_info usb, ip_addr:%s mac:%s dev_name:%s "
                  "con_time:%u\n",
                  usb->IPAddress, usb->MacAddress, usb->DeviceName, usb->AssociationTime);
    }
  }
  // With a USB device listed the first station gets id 2, without one id 1.
  return kzr_wifi_get_wifi_clients_info(wifi, wifi_count, *usb_count);
}

// The array needs room for MaxClient records, and *count should come in as 0: it is set only when
// the main pass succeeds, and the guest pass adds to it. A pass that fails is logged and the
// result is still 0; -1 means a null argument or a missing interface name.
int kzr_wifi_get_wifi_clients_info(kzr_wifi_client_info* wifi, int32_t* count, int32_t id_base) {
  if (!wifi || !count) return -1;
  const kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  // A negative limit becomes 0, which lists no station.
  int32_t room = c->MaxClient > 0 ? c->MaxClient : 0;
  const char* main_ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_MAIN_2G);
  const char* guest_ifc = kzr_wifi_rtl_get_ifc(KZR_WIFI_AP_GUEST_2G);
  if (!main_ifc || !guest_ifc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_get_wifi_clients_info kzr_wifi_rtl_get_ifc error\n");
    return -1;
  }
  int32_t n = 0;
  if (kzr_wifi_get_wlanx_client(main_ifc, wifi, &n, room, id_base) == 0) {
    *count = n;
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_wifi_get_wifi_clients_info kzr_wifi_get_wlanx_client error\n");
    n = 0;
  }
  // hostapd lists every station of the chip at once: a guest pass would list them twice.
  if (!c->GuestAP || !strstr(wifi_mod_name, "8192")) return 0;
  // The guest pass gets the rest of the array and counts from 0 in it: after 3 main stations with
  // a limit of 10 it starts at wifi + 3, with room for 7 and ids raised by 3.
  int32_t m = 0;
  if (kzr_wifi_get_wlanx_client(guest_ifc, wifi + n, &m, room - n, id_base + n) == 0)
    *count += m;
  else
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_wifi_get_wifi_clients_info kzr_wifi_get_wlanx_client error\n");
  return 0;
}

// *index is both the next free slot and the count, and is compared with room. A missing table or a
// pipe that does not open gives 0 with nothing added; a module name of no known family gives -1.
int kzr_wifi_get_wlanx_client(const char* ifc, kzr_wifi_client_info* records, int32_t* index,
                              int32_t room, int32_t id_base) {
  if (!ifc || !records || !index) return -1;
  bool rtl = strstr(wifi_mod_name, "8192") != nullptr;
  std::string cmd;
  if (rtl) {
    // A driver without the table lists no station; the count's poll notes it.
    const std::string table = "/proc/" + std::string(ifc) + "/sta_info";
    if (!kzr_system_path_exists(table.c_str())) return 0;
    // The pattern lets through just the lines read_rtl_station takes in turn, so the two must
    // change together.
    cmd = "grep -E 'hwaddr|expired_time|link_second' " + kzr_shell_quote(kzr_root_path(table));
  } else if (strstr(wifi_mod_name, "8189") || strstr(wifi_mod_name, "wlan")) {
    cmd = "hostapd_cli all_sta | grep -E 'dot11RSNAStatsSTAAddress|connected_time'";
  } else {
    return -1;
  }
  std::unique_ptr<FILE, pipe_closer> p(kzr_oem_popen(cmd.c_str()));
  if (!p) return 0;
  int unnamed = 0;
  uint32_t seconds = 0;
  char line[256];
  // Room is tested first, so a full array ends the loop before another line is read.
  while (*index < room && fgets(line, sizeof line, p.get())) {
    // The slot is taken only by the increment at the end; a station skipped by continue leaves it
    // to the next one.
    kzr_wifi_client_info* r = &records[*index];
    if (rtl) {
      if (!has(line, "hwaddr")) continue;
      if (!read_rtl_station(p.get(), line, r->MacAddress, &seconds)) continue;
    } else {
      const char* key = strstr(line, "dot11RSNAStatsSTAAddress=");
      if (!key) continue;
      char mac[KZR_WIFI_MAC_TEXT_SIZE] = {};
      if (sscanf(key + strlen("dot11RSNAStatsSTAAddress="), "%18s", mac) != 1 ||
          kzr_str_copy(r->MacAddress, sizeof r->MacAddress, mac) != 0)
        continue;
      unsigned secs;
      if (fgets(line, sizeof line, p.get()) && has(line, "connected_time=") &&
          sscanf(strstr(line, "connected_time=") + strlen("connected_time="), "%u", &secs) == 1)
        seconds = secs;
    }
    r->ConnectMode = 1;
    // The index starts at 0 and ids at 1: index 2 with a base of 1 gives id 4.
    r->id = *index + id_base + 1;
    r->AssociationTime = seconds;
    fill_station(r, &unnamed);
    ++*index;
  }
  return 0;
}

// Lists at most one device. When the service fails or reports no fitting device the result is -1
// and the count stays 0.
int kzr_wifi_get_usb_connected_devices_info(kzr_wifi_client_info* usb, int32_t* count) {
  if (!usb || !count) return -1;
  *count = 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_get_usb_connected_devices_info start\n");
  std::vector<qcmap_msgr_connected_device_info_v01> devices(QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01);
  int32_t n = 0, err = 0;
  if (kzr_qcmap_qmi_GetConnectedDevicesInfo(devices.data(), &n, &err) != 1) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                         "kzr_wifi_get_usb_connected_devices_info failed qmi_err_num=%d\n", err);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_get_usb_connected_devices_info num_entries:%d\n", n);
  // The service's count is held to the size of the vector, so the search cannot run past its end.
  n = std::min<int32_t>(n, static_cast<int32_t>(devices.size()));
  const qcmap_msgr_connected_device_info_v01* d = nullptr;
  // Stops at the first entry whose device_type is 3.
  for (int i = 0; i < n && !d; i++) {
    if (devices[i].device_type == 3) d = &devices[i];
  }
  if (!d) return -1;
  usb->ConnectMode = 0;
  usb->id = 1;
  kzr_wifi_util_mac_to_text(d->client_mac_addr, usb->MacAddress);
  kzr_wifi_util_ip_to_text(d->ipv4_addr, usb->IPAddress);
  usb->DeviceType = kzr_wifi_util_get_device_connect_type(usb->IPAddress);
  memset(usb->DeviceName, 0, sizeof usb->DeviceName);
  // A name found by this call comes first; the service's host name is used only when the result is
  // not 1.
  if (kzr_wifi_config_get_device_name(0, d->client_mac_addr, usb->DeviceName) != 1) {
    // The service's host name ends with a character that is not part of the name.
    size_t len = strnlen(d->host_name, sizeof d->host_name);
    // strnlen copes with a name that fills its array without a null. A length of 6 keeps 5
    // characters, and a length of 0 stays 0 instead of wrapping.
    std::string host(d->host_name, len ? len - 1 : 0);
    if (host.empty() || host == "*") host = "USBdevice";
    // A shown name: the service's may be longer than a device name holds.
    kzr_str_copy_cut(usb->DeviceName, sizeof usb->DeviceName, host);
  }
  *count = 1;
  return 0;
}

// Gives 0 only when the address equals the first line of the login_ip file. A missing or empty
// file, a null address or a different one gives 1.
uint32_t kzr_wifi_util_get_device_connect_type(const char* ip) {
  file_ptr f = open_device_file(kLoginIp);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open WLAN_FILE_LOGIN_IP fail!\n");
    return 1;
  }
  char line[20] = {};
  if (!ip || !fgets(line, sizeof line, f.get())) return 1;
  // fgets keeps the line end, which would make the comparison fail.
  line[strcspn(line, "\r\n")] = '\0';
  // The whole address: 192.168.1.10 is not 192.168.1.100.
  return line[0] && strcmp(line, ip) == 0 ? 0 : 1;
}

// Looks for the first lease of this MAC. ip must hold 16 bytes and host KZR_WIFI_DEV_NAME_SIZE; -1
// means no usable lease.
int kzr_wifi_find_lease(const char* mac, char* ip, char* host) {
  if (!mac || !ip || !host) return -1;
  file_ptr f = open_device_file(kLeases);
  if (!f) return -1;
  char expiry[32], lease_mac[64], lease_ip[64], name[256], id[256];
  // A lease is read as five words, and each width is one less than its buffer. The first record
  // that does not give all five ends the search.
  while (fscanf(f.get(), "%31s %63s %63s %255s %255s", expiry, lease_mac, lease_ip, name, id) ==
         5) {
    // Hex digits may come in either case, so the case is ignored.
    if (strcasecmp(lease_mac, mac) != 0) continue;
    // A text longer than an IPv4 address is none.
    if (kzr_str_copy(ip, 16, lease_ip) != 0) continue;
    // Host names are cut to what a device name holds.
    kzr_str_copy_cut(host, KZR_WIFI_DEV_NAME_SIZE, std::string_view(name).substr(0, kHostNameMax));
    return 0;
  }
  return -1;
}

// Looks the MAC up in the kernel's ARP table and writes the address of the first match; ip must
// hold 16 bytes.
int kzr_wifi_find_arp_ip(const char* mac, char* ip) {
  if (!mac || !ip) return -1;
  file_ptr f = open_device_file(kArp);
  if (!f) return -1;
  char heading[128];
  // The table's first line holds column titles, whose words would otherwise be taken as fields and
  // shift the rows after it.
  if (!fgets(heading, sizeof heading, f.get())) return -1;
  char arp_ip[64], type[32], flags[32], hw[64], mask[64], dev[64];
  // All six columns are read to stay in step with the rows, though only the IP and hardware
  // addresses are used.
  while (fscanf(f.get(), "%63s %31s %31s %63s %63s %63s", arp_ip, type, flags, hw, mask, dev) ==
         6) {
    if (strcasecmp(hw, mac) != 0) continue;
    // A text longer than an IPv4 address is none.
    if (kzr_str_copy(ip, 16, arp_ip) != 0) continue;
    return 0;
  }
  return -1;
}
