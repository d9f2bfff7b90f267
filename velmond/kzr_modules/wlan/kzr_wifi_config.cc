#include <atomic>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_main/kzr_oem_modules.h"

// Read once and kept: start-up asks twice, before the early init and before the init.
int32_t kzr_wifi_config_get_wifi_support() {
  static std::atomic<int32_t> support{-1};
  if (support.load() == -1) {
    int32_t value = -1;
    if (kzr_db_get_value("wifi_config", "WifiSupport", &value, KZR_DB_TYPE_INT, sizeof value) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "wifi_config WifiSupport unreadable\n");
    support.store(value);
  }
  return support.load();
}
