// Small Wi-Fi helpers several operations share: the process test, station and address helpers.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

// Runs the command and reads its first whitespace-delimited word into out (out_size bytes). 1 when
// a word was read, 0 when none, -1 when the command did not start.
[[nodiscard]] int read_first_word(const std::string& cmd, char* out, size_t out_size) {
  FILE* p = kzr_oem_popen(cmd.c_str());
  if (!p) return -1;
  char fmt[16];
  snprintf(fmt, sizeof fmt, "%%%zus", out_size - 1);
  int n = fscanf(p, fmt, out);
  // The word read is the answer; the pipeline's status is only its last command's.
  (void)kzr_oem_pclose(p);
  return n == 1 ? 1 : 0;
}

}  // namespace

// ps is read alone rather than through grep and wc: the status of a pipeline is only its last
// command's, and a ps that did not run would read as none running. A pipe of the caller's own, so
// that tests on several threads at once never share a file.
int kzr_wifi_util_check_app_running(const char* name) {
  if (!name || !*name) return 0;
  FILE* p = kzr_oem_popen("ps -ef");
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: ps cannot run\n", name);
    return -1;
  }
  long count = 0;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    if (strstr(line, name) && !strstr(line, "grep")) count++;
  }
  if (kzr_oem_pclose(p) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: ps failed, whether it runs is not known\n", name);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s %s\n", name, count ? "true" : "false");
  return count != 0 ? 1 : 0;
}

int kzr_wifi_hostapd_stop() {
  // One that may still run is killed too: a hostapd left beside the next start keeps the old AP
  // up, and that start refuses to run a second one. Where ps cannot tell, nothing is killed: the
  // caller refuses its change and the AP runs on as it is shown.
  int runs = kzr_wifi_util_check_app_running("hostapd");
  for (int i = 0; i < 3 && runs == 1; i++) {
    // The loop's own check says whether it still runs.
    (void)kzr_oem_system_call("killall -9 hostapd");
    kzr_time_sleep_ms(1000);
    runs = kzr_wifi_util_check_app_running("hostapd");
  }
  if (runs == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "hostapd does not stop, or ps cannot tell\n");
  return -1;
}

int kzr_wifi_util_get_ap_id(int, int) {
  if (!kzr_wifi_config_get_wifi_info()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_set_mac_filter NULL pointer\n");
    return -1;
  }
  return 0;
}

int kzr_wifi_util_get_connected_time_from_hostapd(int selector, int* seconds, const char* mac) {
  if (!seconds || !mac) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "wlan_get_connected_time_from_hostapd mac=%s\n", mac);
  const char* ifc = selector == 1 ? "wlan0" : selector == 2 ? "wlan1" : nullptr;
  *seconds = 0;
  if (!ifc) return 1;
  std::string cmd = std::string("hostapd_cli -i ") + ifc + " sta " + kzr_shell_quote(mac) +
                    " |grep connected_time= |cut -b 16-";
  FILE* p = kzr_oem_popen(cmd.c_str());
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "call KZR_POPEN failed\n");
    return 0;
  }
  char line[128];
  char word[20] = "";
  while (fgets(line, sizeof line, p)) {
    if (sscanf(line, "%19s", word) != 1) word[0] = '\0';
  }
  // The time read is the answer; the pipeline's status is only cut's.
  (void)kzr_oem_pclose(p);
  *seconds = static_cast<int>(strtol(word, nullptr, 10));
  return 1;
}

void kzr_wifi_util_ip_to_text(uint32_t ip, char* out) {
  if (!out) return;
  snprintf(out, 16, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
}

int kzr_wifi_util_set_max_assoc(int ap_id, int count) {
  const char* ifc =
      ap_id == KZR_WIFI_AP_GUEST_2G || ap_id == KZR_WIFI_AP_GUEST_5G ? "wlan1" : "wlan0";
  std::string cmd = std::string("iwpriv ") + ifc + " setMaxAssoc " + std::to_string(count);
  return kzr_oem_system_call(cmd.c_str()) == 0 ? 0 : -1;
}

int kzr_wifi_util_get_ip_by_mac(char* buf, const void* other) {
  if (!buf || !other || !kzr_str_is_clean(buf)) return -1;
  std::string cmd = "grep -F -e " + kzr_shell_quote(buf) + " " +
                    kzr_shell_quote(kzr_root_path("/proc/net/arp")) + " |cut -d' ' -f1";
  char ip[16];
  if (read_first_word(cmd, ip, sizeof ip) != 1) return -1;
  return kzr_str_copy(buf, sizeof ip, ip);
}

int kzr_wifi_util_remove_mac_colon(const char* mac, char* out, size_t out_size) {
  if (!mac || !out || out_size == 0) return -1;
  size_t n = 0;
  for (const char* c = mac; *c; c++) {
    if (*c == ':') continue;
    if (n + 1 >= out_size) {
      out[n] = '\0';
      return -1;
    }
    out[n++] = *c;
  }
  out[n] = '\0';
  return 0;
}

int kzr_wifi_util_is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ? 1 : 0;
}

bool kzr_wifi_util_is_hex_text(const char* text) {
  for (; *text; text++) {
    if (!kzr_wifi_util_is_hex_digit(*text)) return false;
  }
  return true;
}

// Nothing may follow the sixth group: these texts reach shell commands and list files.
int kzr_wifi_util_check_mac_address(const char* mac) {
  if (!mac) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_wifi_util_check_mac_address: you give me a NULL mac addr\n");
    return 0;
  }
  size_t len = strlen(mac);
  if (len < 11 || len > 17) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                         "kzr_wifi_util_check_mac_address: mac address length error it's %zu\n",
                         len);
    return 0;
  }
  const char* p = mac;
  for (int group = 0; group < 6; group++) {
    int digits = 0;
    while (digits < 3 && kzr_wifi_util_is_hex_digit(p[digits])) digits++;
    bool sep_ok = group < 5 ? p[digits] == ':' : p[digits] == '\0';
    if (digits < 1 || digits > 2 || !sep_ok) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "check_mac_address: mac addr type error\n");
      return 0;
    }
    p += digits + 1;
  }
  return 1;
}

void kzr_wifi_util_mac_to_text(const uint8_t mac[6], char* text) {
  if (!mac || !text) return;
  snprintf(text, KZR_WIFI_MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
           mac[3], mac[4], mac[5]);
}

size_t kzr_wifi_util_mac_add_colon(const char* digits, char* out) {
  if (!digits || !out) return 0;
  size_t len = strlen(digits);
  if (len < 12) return len;
  snprintf(out, KZR_WIFI_MAC_TEXT_SIZE, "%.2s:%.2s:%.2s:%.2s:%.2s:%.2s", digits, digits + 2,
           digits + 4, digits + 6, digits + 8, digits + 10);
  return 0;
}

void kzr_wifi_util_hex_to_bytes(const char* hex, uint8_t* bytes, int len) {
  if (!hex || !bytes) return;
  for (int i = 0; i < len; i += 2) {
    if (!kzr_wifi_util_is_hex_digit(hex[i])) return;
    char lo = i + 1 < len ? hex[i + 1] : '\0';
    if (!kzr_wifi_util_is_hex_digit(lo)) return;
    char pair[3] = {hex[i], lo, '\0'};
    bytes[i / 2] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
  }
}
