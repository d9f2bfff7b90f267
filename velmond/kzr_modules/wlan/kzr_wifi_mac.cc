// The Wi-Fi MAC address: the stored addresses, the interfaces that carry them after a driver load,
// and the "8192" chip's power calibration.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_host.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

// On chips with efuse_mac, kzr_wifi_rtl_set_mac takes exactly this text as nothing to set: it
// returns 0 before any command runs, so it is not written to the efuse.
constexpr const char* kPlaceholderMac = "08:97:58:00:00:00";
constexpr int kWordMax = 15;

struct calibration {
  const char* mib;
  const char* value;
};
const calibration kCalibration[] = {
    {"pwrlevelCCK_A", "2828282828282828282828282828"},
    {"pwrlevelCCK_B", "2828282828282828282828282828"},
    {"pwrlevelHT40_1S_A", "2828282828282828282828282828"},
    {"pwrlevelHT40_1S_B", "2828282828282828282828282828"},
    {"pwrdiffHT40_2S", "0000000000000000000000000000"},
    {"pwrdiffHT20", "0202020202020202020202020202"},
    {"pwrdiffOFDM", "0202020202020202020202020202"},
};

// Callers read any nonzero result as failure. The text goes to a shell, so a value that comes from
// outside must pass kzr_shell_quote first.
[[nodiscard]] int run(const std::string& cmd) { return kzr_oem_system_call(cmd.c_str()); }

[[nodiscard]] int bridge(const char* ifc) { return run(std::string("brctl addif bridge0 ") + ifc); }

// False means the file could not be opened, and *out is then untouched; an empty file gives true
// and "".
[[nodiscard]] bool slurp(const char* device_path, std::string* out) {
  std::ifstream in(kzr_root_path(device_path));
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// The first word after `key` in a text, up to `end`, at most 15 characters; "" when missing.
std::string word_after(const std::string& text, const char* key, char end) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  std::string rest = text.substr(at + strlen(key));
  // The newline is a second stop, so a key whose closing character is missing cannot pull in the
  // next line. For "<Variant_Code> AB1 </Variant_Code>" the cut leaves " AB1 ", and the stream
  // read below drops the spaces to give "AB1".
  rest = rest.substr(0, rest.find_first_of(std::string(1, end) + "\n"));
  std::istringstream words(rest);
  std::string word;
  words >> word;
  return word.substr(0, kWordMax);
}

}  // namespace

int kzr_wifi_config_get_mac_address(int32_t ap_id, char* mac) {
  if (!mac) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "you give me a NULL mac addr to store\n");
    return -1;
  }
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  bool second = ap_id == KZR_WIFI_AP_GUEST_2G || ap_id == KZR_WIFI_AP_GUEST_5G;
  // The copy has a fixed length, so mac must have room for KZR_WIFI_MAC_TEXT_SIZE bytes. Any id
  // but the two guest ones gets the main address.
  memcpy(mac, second ? info->Wlan1MacAddress : info->MacAddress, KZR_WIFI_MAC_TEXT_SIZE);
  return 0;
}

int kzr_wifi_config_set_mac_address(int32_t ap_id, const char* mac) {
  if (!kzr_wifi_util_check_mac_address(mac)) return -1;
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  std::string quoted = kzr_shell_quote(mac);
  // The cast turns a negative id into a huge number, so -1 goes to the Wlan1 branch, not to the
  // main address.
  if (static_cast<uint32_t>(ap_id) <= KZR_WIFI_AP_MAIN_5G) {
    {
      // The lock covers the copy alone and is released before the slow tool and settings calls.
      std::lock_guard<std::mutex> guard(wifi_info_lock);
      if (kzr_str_copy(info->MacAddress, sizeof info->MacAddress, mac) != 0) return -1;
    }
    // The settings row is written only after the tool has succeeded.
    if (run("sh " + kzr_shell_quote(kzr_root_path("/kzr-resource/bin/custominfo_set")) +
            " mac_addr " + quoted) != 0 ||
        kzr_settings_put_value("wifi_info", "MacAddress", mac, KZR_DB_TYPE_STRING) != 0)
      return -1;
  } else {
    {
      std::lock_guard<std::mutex> guard(wifi_info_lock);
      if (kzr_str_copy(info->Wlan1MacAddress, sizeof info->Wlan1MacAddress, mac) != 0) return -1;
    }
    // The tool runs in the shell's own process.
    if (run(". custominfo_set mac_wlan1_addr " + quoted) != 0) return -1;
  }
  kzr_host_sync();
  return 0;
}

// Compares the address wlan0 reports with the wanted one and sets it only when they differ. A
// match only joins wlan0 to the bridge.
int kzr_wifi_rtl_check_mac_addr(const char* mac) {
  if (!mac) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_rtl_set_mac_addr mac is NULL\n");
    return -1;
  }
  FILE* p = kzr_oem_popen("ifconfig -a wlan0 | grep HWaddr");
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ifconfig wlan0 | grep HWaddr failed\n");
    return -1;
  }
  char line[128] = "";
  // With no output the line stays empty, so a stored address counts as not set and is written
  // again. The comparison below is by exact text: a difference in letter case also leads to a new
  // write.
  if (!fgets(line, sizeof line, p)) line[0] = '\0';
  // The line read is the answer; the pipeline's status is only grep's.
  (void)kzr_oem_pclose(p);
  // No address stored: the chip keeps its own.
  if (!mac[0] || strstr(line, mac)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_wifi_rtl_check_mac_addr mac %s is set skip\n", mac);
    return bridge("wlan0");
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "kzr_wifi_rtl_check_mac_addr not set mac new(%s) old(%s) to wlan0 or set failed\n",
              mac, line);
  // With a guest AP the address is spread over three interfaces: for one ending in :10, wlan0-va0
  // gets :10, wlan0-va1 gets :11 and wlan0 gets :12.
  if (kzr_wifi_config_get_wifi_config_data()->GuestAP) {
    // Every step is tried; one that fails fails the whole.
    int failed = kzr_wifi_rtl_set_mib_int("wlan0", "func_off", 1) != 0;
    failed |= kzr_wifi_rtl_set_mib_int("wlan0", "vap_enable", 1) != 0;
    failed |= kzr_wifi_rtl_set_vap_mac("wlan0", mac, 2) != 0;
    failed |= kzr_wifi_rtl_set_mac("wlan0-va0", mac) != 0;
    failed |= kzr_wifi_rtl_set_vap_mac("wlan0-va1", mac, 1) != 0;
    for (const char* ifc : {"wlan0", "wlan0-va0", "wlan0-va1"}) failed |= bridge(ifc);
    return failed ? -1 : 0;
  }
  if (kzr_wifi_rtl_set_mac("wlan0", mac) != 0) return -1;
  if (kzr_wifi_chip_now()->bridge_root) return bridge("wlan0");
  return 0;
}

int kzr_wifi_rtl_set_mac(const char* ifc, const char* mac) {
  if (!ifc || !mac) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_rtl_load_mod mac addr shouldn't NULL \n");
    return -1;
  }
  // The address reaches a command: only a real address does.
  if (!kzr_wifi_util_check_mac_address(mac)) return -1;
  std::string quoted = kzr_shell_quote(mac);
  if (!kzr_wifi_chip_now()->efuse_mac) {
    return run(std::string("ifconfig ") + ifc + " hw ether " + quoted);
  }
  // This test must stay ahead of the efuse command below, which would otherwise store the
  // placeholder in the chip.
  if (strcmp(mac, kPlaceholderMac) == 0) return 0;
  if (run(std::string("ifconfig ") + ifc + " hw ether " + quoted + " up") != 0) return -1;
  kzr_time_sleep_ms(1000);
  char digits[KZR_WIFI_MAC_TEXT_SIZE];
  if (kzr_wifi_util_remove_mac_colon(mac, digits, sizeof digits) != 0) return -1;
  // rc is held over the second wait, so the pause follows a failed write too.
  const int rc = run(std::string("iwpriv ") + ifc + " efuse_set " +
                     kzr_shell_quote(std::string("mac,") + digits));
  kzr_time_sleep_ms(1000);
  return rc;
}

// Sets the address that lies offset above mac, written in lower case. The offset must be positive;
// the carry below adds one at most, which is enough up to 256.
int kzr_wifi_rtl_set_vap_mac(const char* ifc, const char* mac, int offset) {
  if (!ifc || !mac || offset <= 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_rtl_set_vap_mac error \n");
    return -1;
  }
  unsigned b[6];
  if (!kzr_wifi_util_check_mac_address(mac) ||
      sscanf(mac, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return -1;
  // The carry is decided before the last byte wraps. 08:97:58:00:ff:ff plus 1 gives 256, so b[4]
  // goes from 255 to 0, b[3] from 0 to 1, and the result is 08:97:58:01:00:00. A carry out of b[3]
  // is dropped, which keeps the first three bytes as they were.
  if (b[5] + static_cast<unsigned>(offset) > 255) {
    if (b[4] == 255) {
      b[4] = 0;
      b[3] = (b[3] + 1) & 0xff;
    } else {
      b[4]++;
    }
  }
  b[5] = (b[5] + static_cast<unsigned>(offset)) & 0xff;
  char text[KZR_WIFI_MAC_TEXT_SIZE];
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return kzr_wifi_rtl_set_mac(ifc, text);
}

// Returns 1 when the driver took every calibration value, -1 when it refused at least one, and 0
// when nothing was sent: the ini file could not be opened or the chip does not use iwpriv.
int kzr_wifi_rtl_set_efuse_data() {
  std::string ini, xml;
  if (!slurp("/kzr-resource/resource/led-cfg/led_proj_cust.ini", &ini)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "grep -rn proj_name led_proj_cust.ini failed\n");
    return 0;
  }
  // Unlike the ini file, a missing config.xml does not end the call: the variant is then "" and
  // appears only in the log.
  if (!slurp("/kzr-resource/resource/kzrcfg/config.xml", &xml))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cat config.xml | grep Variant_Code failed\n");
  std::string project = word_after(ini, "proj_name=", '\n');
  std::string variant = word_after(xml, "<Variant_Code>", '<');
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "prj_name :%s mod_name:%s variant:%s\n", project.c_str(),
              wifi_mod_name, variant.c_str());
  if (!kzr_wifi_chip_now()->iwpriv) return 0;
  // A refused value turns the result to -1 but does not stop the loop, so the remaining values are
  // still sent.
  int rc = 1;
  for (const auto& c : kCalibration)
    if (kzr_wifi_rtl_set_mib_quoted("wlan0", c.mib, c.value) != 0) rc = -1;
  return rc;
}
