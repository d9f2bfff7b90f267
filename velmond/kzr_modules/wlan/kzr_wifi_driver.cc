// The Wi-Fi driver: which chip the image carries, loading and removing its module with the wake
// lock, and taking the AP interfaces down.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_modules/wlan/kzr_wifi_chip_ops.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

constexpr const char* kConfigXml = "/kzr-resource/resource/kzrcfg/config.xml";
constexpr const char* kQcaModule = "/lib/modules/3.18.20/extra/wlan.ko";
constexpr const char* kDriverDir = "/lib/modules/3.18.20/kernel/drivers/net/wireless";
constexpr const char* kWakeLock = "/sys/power/wake_lock";
constexpr const char* kWakeUnlock = "/sys/power/wake_unlock";
constexpr const char* kWakeLockName = "wifi_wakelock";
constexpr int kLoadRetries = 2;

[[nodiscard]] bool exists(const char* device_path) {
  struct stat st;
  return stat(kzr_root_path(device_path).c_str(), &st) == 0;
}

// The text of the first <Wifi_ship> element, at most 15 characters.
std::string wifi_ship() {
  std::ifstream in(kzr_root_path(kConfigXml));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string xml = ss.str();
  size_t start = xml.find("<Wifi_ship>");
  if (start == std::string::npos) return "";
  start += strlen("<Wifi_ship>");
  size_t end = xml.find('<', start);
  std::string word = xml.substr(start, end == std::string::npos ? end : end - start);
  std::istringstream words(word);
  words >> word;
  return word.substr(0, KZR_WIFI_MOD_NAME_SIZE - 1);
}

std::vector<std::string> sorted_entries(const std::string& dir, bool dirs) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (stat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) == dirs) out.push_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The first module file of the wireless driver directories, without its extensions; a name that
// could change a command is not taken.
std::string driver_module_name(bool* listed) {
  std::string base = kzr_root_path(kDriverDir);
  *listed = false;
  for (const std::string& sub : sorted_entries(base, true)) {
    *listed = true;
    for (const std::string& file : sorted_entries(base + "/" + sub, false)) {
      std::string name = file.substr(0, file.find('.'));
      if (name.empty() || name.size() >= KZR_WIFI_MOD_NAME_SIZE) continue;
      if (name.find_first_not_of(
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
          std::string::npos)
        continue;
      return name;
    }
  }
  return "";
}

// The number of lines a command prints that hold "wlan".
[[nodiscard]] int wlan_lines(const char* cmd) {
  FILE* p = kzr_oem_popen(cmd);
  if (!p) return -1;
  long n = 0;
  if (fscanf(p, "%ld", &n) != 1) n = 0;
  // The count read is the answer; the pipeline's status is only wc's.
  (void)kzr_oem_pclose(p);
  return static_cast<int>(n);
}

[[nodiscard]] int modprobe() {
  std::string cmd = "modprobe " + kzr_shell_quote(wifi_mod_name);
  return kzr_oem_system_call(cmd.c_str());
}

}  // namespace

int kzr_wifi_rtl_get_mod_name() {
  std::string ship = wifi_ship();
  if (ship.compare(0, 7, "qca9377") == 0 && exists(kQcaModule)) {
    return kzr_str_copy(wifi_mod_name, sizeof wifi_mod_name, "wlan") == 0 ? 1 : 0;
  }
  bool listed = false;
  std::string name = driver_module_name(&listed);
  if (!listed) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "run cmd 'ls %s/*/' failed\n", kDriverDir);
    return 0;
  }
  // A name cut short would name another module.
  if (!name.empty() && kzr_str_copy(wifi_mod_name, sizeof wifi_mod_name, name) != 0) {
    wifi_mod_name[0] = '\0';
    return 0;
  }
  return 1;
}

int kzr_wifi_is_running() {
  int n = wlan_lines("ifconfig |grep  wlan|wc -l");
  if (n < 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "run cmd 'ifconfig |grep  wlan|wc -l' failed\n");
  return n > 0 ? 1 : 0;
}

int kzr_wifi_is_loading() {
  int n = wlan_lines("ifconfig -a wlan0|grep  wlan|wc -l");
  if (n < 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "run cmd 'ifconfig -a wlan0 |grep  wlan|wc -l' failed\n");
  return n > 0 ? 1 : 0;
}

int kzr_wifi_rtl_load_mod(const char* mac) {
  if (!wifi_mod_name[0] && kzr_wifi_rtl_get_mod_name() == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get rtl mode name failed\n");
    return -1;
  }
  const kzr_wifi_chip* chip = kzr_wifi_chip_now();
  if (kzr_wifi_is_loading()) {
    if (!chip->iwpriv) return 0;
    // The address goes first, as on a fresh load; the calibration runs after it either way.
    const int rc = kzr_wifi_rtl_check_mac_addr(mac);
    // Without its calibration values the radio runs on the driver's own.
    if (kzr_wifi_rtl_set_efuse_data() < 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "calibration values not all taken\n");
    return rc;
  }
  // Free the page cache so the module's memory can be found.
  // Only makes room; whether the module loads is checked below.
  (void)kzr_system_write_file("/proc/sys/vm/drop_caches", "3");
  // Whether the module loaded is what the interface shows next.
  (void)modprobe();
  kzr_time_sleep_ms(2000);
  for (int retry = 0; !kzr_wifi_is_loading() && retry < kLoadRetries; retry++) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "insmod wifi driver failed, try again\n");
    (void)modprobe();  // as above
    kzr_time_sleep_ms(5000);
  }
  // An AP without its address or outside the bridge serves no one: the load fails.
  if (chip->iwpriv) return kzr_wifi_rtl_check_mac_addr(mac);
  if (kzr_wifi_is_loading()) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel addif bridge \n");
    kzr_time_sleep_ms(3000);
    return kzr_wifi_rtl_check_mac_addr(mac);
  }
  return 0;
}

int kzr_wifi_driver_init() {
  if (!kzr_wifi_is_loading()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wlan is not exist\n");
    kzr_wifi_note_start(false);
    return -1;
  }
  return kzr_wifi_restart() == 1 ? 0 : -1;
}

int kzr_wifi_enable() {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "morbanel wifi_enable begin\n");
  // Logged where it fails; the device only sleeps sooner without the lock.
  (void)kzr_system_write_logged(kWakeLock, kWakeLockName);
  // The start reports each AP as it leaves it; a driver that did not load leaves every AP down.
  const bool loaded = kzr_wifi_rtl_load_mod(kzr_wifi_config_get_wifi_info()->MacAddress) == 0;
  if (!loaded) kzr_wifi_note_start(false);
  if (loaded && kzr_wifi_driver_init() == 0) return 1;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "loading wifi failed\n");
  (void)kzr_system_write_logged(kWakeUnlock, kWakeLockName);
  return 0;
}

int kzr_wifi_disable() { return kzr_wifi_chip_now()->disable(); }

int kzr_wifi_rtl_disable_ifcs() {
  int failed = 0;
  for (const char* cmd :
       {"ifconfig wlan0-va1 down", "ifconfig wlan0-va0 down", "ifconfig wlan0 down"})
    failed |= kzr_oem_system_call(cmd) != 0;
  return failed ? 0 : 1;
}

int kzr_wifi_hostapd_disable() {
  // A hostapd that did not stop (or may not have) keeps its AP serving: the interface is left up
  // under it and the switch-off fails, so that the AP is shown as it runs.
  if (kzr_wifi_hostapd_stop() != 0) return 0;
  return kzr_oem_system_call("ifconfig wlan0 down") == 0 ? 1 : 0;
}

int kzr_wifi_no_disable() { return 1; }

int kzr_wifi_rtl_remove_mod() {
  if (!wifi_mod_name[0]) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get rtl mode name failed\n");
    return -1;
  }
  std::string cmd = "modprobe -r " + kzr_shell_quote(wifi_mod_name);
  if (kzr_oem_system_call(cmd.c_str()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s failed\n", cmd.c_str());
    return -1;
  }
  return kzr_system_write_logged(kWakeUnlock, kWakeLockName);
}
