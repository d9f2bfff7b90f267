// An AP's MAC filter handed to the chip: the Realtek access-control table or MIB values, and the
// AP's filter file in the form the chip's reader takes.
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"

namespace {

enum acl_form {
  ACL_TABLE,  // clear_acl_table and add_acl_table commands
  ACL_MIB,    // aclnum and acladdr values
  ACL_FILE,   // the file alone, one address a line, as hostapd reads it
  ACL_NAMED,  // the file alone as the first two forms write it, each address with its name
};

// The list in force and its file; none for a filter that is off.
struct acl_list {
  bool deny;
  const kzr_wifi_mac_node* head;
  int32_t count;
};

[[nodiscard]] bool list_in_force(const kzr_wifi_ap_info& ap, acl_list* out) {
  if (ap.MACFilterStatus == 2)
    *out = {true, ap.DenyList, ap.CurrentDenyNum};
  else if (ap.MACFilterStatus == 1)
    *out = {false, ap.AcceptList, ap.CurrentAcceptNum};
  else
    return false;
  return true;
}

// 0, or -1 when the driver's list could not be cleared.
[[nodiscard]] int reset(acl_form form, const char* ifc) {
  if (form == ACL_TABLE) {
    std::string cmd = std::string("iwpriv ") + ifc + " clear_acl_table";
    return kzr_oem_system_call(cmd.c_str()) == 0 ? 0 : -1;
  }
  return form == ACL_MIB ? kzr_wifi_rtl_set_mib_int(ifc, "aclnum", 0) : 0;
}

// 0, or -1 when the driver did not take the address.
[[nodiscard]] int add_station(acl_form form, const char* ifc, const char* address) {
  if (form == ACL_TABLE) {
    std::string cmd = std::string("iwpriv ") + ifc + " add_acl_table " + kzr_shell_quote(address);
    return kzr_oem_system_call(cmd.c_str()) == 0 ? 0 : -1;
  }
  return form == ACL_MIB ? kzr_wifi_rtl_set_mib_quoted(ifc, "acladdr", address) : 0;
}

[[nodiscard]] int acl(acl_form form, int32_t ap_id, const kzr_wifi_ap_info& ap) {
  const char* ifc = kzr_wifi_rtl_get_ifc(ap_id);
  if (!ifc) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "conf.mac_filter_status %u\n", ap.MACFilterStatus);
  acl_list list{};  // read only when a filter is on; set so the compiler sees it too
  bool on = list_in_force(ap, &list);
  const bool driver = form == ACL_TABLE || form == ACL_MIB;
  if (driver && (kzr_wifi_rtl_set_mib_int(ifc, "aclmode",
                                          on ? static_cast<int32_t>(ap.MACFilterStatus) : 0) != 0 ||
                 reset(form, ifc) != 0))
    return -1;
  if (!on) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_acl_setting %s, %d\n", list.deny ? "deny" : "allow",
              list.count);
  std::string text;
  const kzr_wifi_mac_node* node = list.head;
  // A count beyond the chain's end makes steps that do nothing.
  for (int32_t step = 0; step < list.count && node; step++, node = node->next) {
    // Only what the filter file's reader takes back: an address, and a name of one word.
    std::string line =
        std::string(node->mac) +
        (form != ACL_FILE && node->name[0] ? std::string(" ") + node->name : std::string());
    if (!kzr_wifi_mac_list_line_valid(line)) line = node->mac;
    if (!kzr_wifi_mac_list_line_valid(line)) continue;
    text += line + "\n";
    char address[KZR_WIFI_MAC_TEXT_SIZE];
    if (kzr_wifi_util_remove_mac_colon(node->mac, address, sizeof address) != 0) return -1;
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "kzr_wifi_acl_setting %s  ,%s\n", list.deny ? "deny" : "allow",
                address);
    if (add_station(form, ifc, address) != 0) return -1;
  }
  const char* file = kzr_wifi_mac_list_file(ap_id, list.deny);
  if (kzr_wifi_mac_list_write(file, text) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot write %s\n", file);
    return -1;
  }
  return 0;
}

}  // namespace

bool kzr_wifi_mac_list_line_valid(std::string_view line) {
  size_t blank = line.find(' ');
  std::string mac(line.substr(0, blank));
  if (!kzr_wifi_util_check_mac_address(mac.c_str())) return false;
  if (blank == std::string_view::npos) return true;
  std::string name(line.substr(blank + 1));
  return !name.empty() && kzr_wifi_util_check_device_name(name.c_str());
}

int kzr_wifi_acl_setting(int32_t ap_id, kzr_wifi_ap_info ap) { return acl(ACL_TABLE, ap_id, ap); }

int kzr_wifi_acl_setting2(int32_t ap_id, kzr_wifi_ap_info ap) { return acl(ACL_MIB, ap_id, ap); }

int kzr_wifi_acl_setting3(int32_t ap_id, kzr_wifi_ap_info ap) { return acl(ACL_FILE, ap_id, ap); }

int kzr_wifi_acl_store(int32_t ap_id, const kzr_wifi_ap_info& ap) {
  return acl(kzr_wifi_chip_now()->iwpriv ? ACL_NAMED : ACL_FILE, ap_id, ap);
}
