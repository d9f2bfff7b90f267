// The module's start-up on its thread: the chip's driver name picks the source of station counts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "wifi_hub.h"

namespace {

// The release directory here is repeated in the literal extra paths in Chip, so a change to one
// has to be made in the others too.
constexpr const char* kDrivers = "/lib/modules/3.18.20/kernel/drivers/net/wireless";

class WifiThread : public WifiHub {
 protected:
  void SetUp() override {
    WifiHub::SetUp();
    // With the switch off the start-up loads and polls nothing of its own.
    ASSERT_EQ(kzr_wifi_config_database_init(), 0);
    kzr_wifi_config_get_wifi_info()->Switch = 0;
    kzr_wifi_config_get_wifi_config_data()->GuestAP = 0;
    ASSERT_EQ(kzr_wifi_config_save_wifi_info(-1), 0);
  }
  // The driver directory (and the chip the configuration names) the name is read from.
  static void Chip(const char* ship, const std::vector<std::string>& drivers, bool qca_module) {
    Write("/kzr-resource/resource/kzrcfg/config.xml",
          std::string("<config>\n  <Wifi_ship>") + ship + "</Wifi_ship>\n</config>\n");
    // All cases run in one root, so both trees go first; otherwise a module left by the case
    // before could still decide the name.
    std::filesystem::remove_all(kzr_root_path(kDrivers));
    std::filesystem::remove_all(kzr_root_path("/lib/modules/3.18.20/extra"));
    for (const auto& f : drivers) {
      std::string path = kzr_root_path(std::string(kDrivers) + "/" + f);
      // An entry carries its own subdirectory, as in rtl8189es/8189es.ko, so the parent of the
      // full path is made before the empty file is written.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      Write(std::string(kDrivers) + "/" + f, "");
    }
    if (qca_module) {
      std::filesystem::create_directories(kzr_root_path("/lib/modules/3.18.20/extra"));
      Write("/lib/modules/3.18.20/extra/wlan.ko", "");
    }
  }
};

// The qca9377 case also leaves an 8192 module in place, so it shows the configured chip with its
// wlan.ko winning over that driver. A missing name polls as the 8192 does, while a name of neither
// kind starts nothing.
TEST_F(WifiThread, ChipNameChoosesThePollOrTheListener) {
  struct {
    const char* what;
    const char* ship;
    std::vector<std::string> drivers;
    bool qca_module;
    bool poll, listener;
  } cases[] = {
      {"8192 chip", "", {"rtl8192cd/rtl8192cd.ko"}, false, true, false},
      {"8189 chip", "", {"rtl8189es/8189es.ko"}, false, false, true},
      {"qca9377: wlan", "qca9377", {"rtl8192cd/rtl8192cd.ko"}, true, false, true},
      {"no name to be had", "", {}, false, true, false},
      {"a chip of neither kind", "", {"mt7601u/mt7601u.ko"}, false, false, false},
  };
  const kzr_oem_module* wifi = kzr_wifi_module_record();
  ASSERT_NE(wifi->before_loop, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chip(c.ship, c.drivers, c.qca_module);
    // Clears the name found for the case before, so that each start-up has to find its own.
    memset(wifi_mod_name, 0, sizeof wifi_mod_name);
    EXPECT_EQ(wifi->before_loop(nullptr), 0);
    EXPECT_EQ(kzr_timer_is_already_start(&wifi_rtl_conn_timer), c.poll ? 1 : 0);
    EXPECT_EQ(kzr_wifi_sta_event_listen_test_stop(), c.listener);
    // Without this the poll begun for the 8192 chip would still count as started in the 8189 case,
    // which expects none.
    kzr_timer_stop(&wifi_rtl_conn_timer);
  }
}

}  // namespace
