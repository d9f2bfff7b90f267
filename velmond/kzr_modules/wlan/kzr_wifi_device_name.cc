// Names the user gave connected devices: up to 32, oldest first, kept in a file of "name mac"
// lines.
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"

namespace {

constexpr const char* kDeviceNameFile = "/kzr-resource/resource/wlan/device_name";

struct kzr_wifi_device_name_entry {
  uint8_t mac[6];
  char name[KZR_WIFI_DEV_NAME_SIZE];
};

kzr_wifi_device_name_entry kzr_wifi_device_name_table[KZR_WIFI_DEVICE_NAME_MAX];
int32_t kzr_wifi_device_name_count;

[[nodiscard]] bool parse_mac(const char* text, uint8_t mac[6]) {
  if (!kzr_wifi_util_check_mac_address(text)) return false;
  unsigned b[6];
  if (sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return false;
  for (int i = 0; i < 6; i++) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

[[nodiscard]] int find(const uint8_t mac[6]) {
  for (int i = 0; i < kzr_wifi_device_name_count; i++) {
    if (memcmp(kzr_wifi_device_name_table[i].mac, mac, 6) == 0) return i;
  }
  return -1;
}

// The whole file is replaced at once, so a power cut leaves the old names or the new ones.
[[nodiscard]] int write_file() {
  std::string text;
  for (int i = 0; i < kzr_wifi_device_name_count; i++) {
    const auto& e = kzr_wifi_device_name_table[i];
    if (!e.name[0]) continue;
    char mac[KZR_WIFI_MAC_TEXT_SIZE];
    kzr_wifi_util_mac_to_text(e.mac, mac);
    text += std::string(e.name) + " " + mac + "\n";
  }
  if (kzr_system_replace_file(kDeviceNameFile, text.data(), text.size()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open device name file\n");
    return -1;
  }
  return 0;
}

}  // namespace

// A name is one word of the list and name files: no blanks, no control characters, at most 32
// characters, and no "#" first (the name file's reader passes such a line over as a comment).
bool kzr_wifi_util_check_device_name(const char* name) {
  size_t n = strnlen(name, KZR_WIFI_DEV_NAME_SIZE);
  if (n >= KZR_WIFI_DEV_NAME_SIZE || !kzr_str_is_clean(std::string_view(name, n))) return false;
  return name[0] != '#' && strchr(name, ' ') == nullptr;
}

int kzr_wifi_config_device_name_init() {
  kzr_wifi_device_name_count = 0;
  FILE* f = fopen(kzr_root_path(kDeviceNameFile).c_str(), "re");
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open device name file\n");
    return -1;
  }
  int rc = 0;
  char line[256];
  while (kzr_wifi_device_name_count < KZR_WIFI_DEVICE_NAME_MAX && fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    char name[64], mac[64];
    if (sscanf(line, "%63s %63s", name, mac) != 2) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error read device name\n");
      rc = -1;
      break;
    }
    auto& e = kzr_wifi_device_name_table[kzr_wifi_device_name_count];
    // A line that does not fit an entry is passed over; the others still load.
    if (!kzr_wifi_util_check_device_name(name) || !parse_mac(mac, e.mac) ||
        kzr_str_copy(e.name, sizeof e.name, name) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "device name line skipped\n");
      continue;
    }
    kzr_wifi_device_name_count++;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "wlan_device_name_read number:%d,name:%s,mac:%s\n",
                kzr_wifi_device_name_count, name, mac);
  }
  fclose(f);
  return rc;
}

int kzr_wifi_config_get_device_name(int, const uint8_t mac[6], char* name) {
  if (!mac || !name) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_wifi_config_get_device_name NULL pointer\n");
    return -1;
  }
  int i = find(mac);
  if (i < 0) return 0;
  memcpy(name, kzr_wifi_device_name_table[i].name, KZR_WIFI_DEV_NAME_SIZE);
  return 1;
}

int kzr_wifi_config_edit_connected_device(kzr_wifi_connected_device dev) {
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // The main AP of the band the mode runs on.
  bool five = info->APMode == E_KZR_WIFI_MODE_5G || info->APMode == E_KZR_WIFI_MODE_5G_GUEST;
  if (info->ap[five ? KZR_WIFI_AP_MAIN_5G : KZR_WIFI_AP_MAIN_2G].APStatus != E_KZR_WIFI_STATUS_ON) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the wps is running or the wifi is off\n");
    return -1;
  }
  dev.name[KZR_WIFI_DEV_NAME_SIZE - 1] = '\0';
  dev.mac[KZR_WIFI_MAC_TEXT_SIZE - 1] = '\0';
  uint8_t mac[6];
  if (!kzr_wifi_util_check_device_name(dev.name) || !parse_mac(dev.mac, mac)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "device name or MAC address refused\n");
    return -1;
  }
  int i = find(mac);
  if (i < 0) {
    if (kzr_wifi_device_name_count == KZR_WIFI_DEVICE_NAME_MAX) {
      memmove(&kzr_wifi_device_name_table[0], &kzr_wifi_device_name_table[1],
              sizeof kzr_wifi_device_name_table[0] * (KZR_WIFI_DEVICE_NAME_MAX - 1));
      kzr_wifi_device_name_count--;
    }
    i = kzr_wifi_device_name_count++;
    memcpy(kzr_wifi_device_name_table[i].mac, mac, 6);
  }
  // Ended above within the same size.
  memcpy(kzr_wifi_device_name_table[i].name, dev.name, KZR_WIFI_DEV_NAME_SIZE);
  return write_file();
}

int kzr_wifi_config_device_name_of_text(const char* mac, char* name) {
  if (!mac || !name) return 0;
  int found = 0;
  for (int i = 0; i < kzr_wifi_device_name_count; i++) {
    char text[KZR_WIFI_MAC_TEXT_SIZE];
    kzr_wifi_util_mac_to_text(kzr_wifi_device_name_table[i].mac, text);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "mac addr:%s, sta addr:%s\n", mac, text);
    if (strcmp(text, mac) != 0) continue;
    memcpy(name, kzr_wifi_device_name_table[i].name, KZR_WIFI_DEV_NAME_SIZE);
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "mac name:%s\n", name);
    found = 1;
  }
  return found;
}
