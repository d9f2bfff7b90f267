/*
 * Checks the list of connected clients and the small MAC and hex helpers. The fixture lays out
 * ARP, lease and station files under a test root and picks the driver through wifi_mod_name; List
 * then fetches the USB and Wi-Fi records in one call and joins them, USB first. Comparing whole
 * records makes a wrong id, name, address or time show up. The last fixture test sets devices in
 * the simulated modem instead and asks for the USB client directly. The module's configuration and
 * driver name are globals, so SetUp sets them again before each fixture test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "wifi_test_root.h"

namespace {

// One station of the Realtek driver's sta_info file.
std::string RtlStation(const char* digits, int expiry, int seconds) {
  // The digits go in without colons, and the module adds them: 001122334401 is expected back as
  // 00:11:22:33:44:01.
  return std::string("1: stat_info...\n    state: 0x1\n    hwaddr: ") + digits +
         "\n    expired_time: " + std::to_string(expiry) +
         "\n    link_second: " + std::to_string(seconds) + "\n";
}

struct Client {
  int32_t id;
  std::string name, mac, ip;
  uint32_t seconds, type, mode;
  bool operator==(const Client&) const = default;
};

// GoogleTest prints through this when a comparison fails, so a mismatch shows the fields rather
// than raw bytes.
std::ostream& operator<<(std::ostream& o, const Client& c) {
  return o << "{" << c.id << " " << c.name << " " << c.mac << " " << c.ip << " " << c.seconds
           << " t" << c.type << " m" << c.mode << "}";
}

class WifiClients : public WifiModemRoot {
 protected:
  void SetUp() override {
    WifiModemRoot::SetUp();
    std::filesystem::create_directories(kzr_root_path("/var/lib/misc"));
    std::filesystem::create_directories(kzr_root_path("/proc/net"));
    // List sizes its array from this value, so a test that needs another limit must set it before
    // calling List.
    kzr_wifi_config_get_wifi_config_data()->MaxClient = 10;
    strcpy(wifi_mod_name, "rtl8192cd");
    // Only the heading line, so no address resolves through ARP until a test writes its own
    // entries.
    Write("/proc/net/arp", "IP address HW type Flags HW address Mask Device\n");
    Write("/var/lib/misc/dnsmasq.leases", "");
  }
  void TearDown() override {
    WifiModemRoot::TearDown();
    kzr_qcmap_client_handle = nullptr;
  }
  static void StaInfo(const char* ifc, const std::string& stations) {
    std::filesystem::create_directories(kzr_root_path(std::string("/proc/") + ifc));
    Write(std::string("/proc/") + ifc + "/sta_info",
          "-- STA info table -- (active: 1)\n" + stations);
  }
  // The combined list as the web operation asks for it.
  std::vector<Client> List(int32_t* usb_count = nullptr) {
    // The counts start at -1, so a call that forgets to write them differs from one that reports
    // zero clients.
    kzr_wifi_client_info usb = {};
    int32_t n_usb = -1, n_wifi = -1;
    std::vector<kzr_wifi_client_info> wifi(kzr_wifi_config_get_wifi_config_data()->MaxClient);
    EXPECT_EQ(kzr_wifi_config_get_connected_clients_info(&usb, &n_usb, wifi.data(), &n_wifi), 0);
    std::vector<Client> out;
    if (n_usb == 1) out.push_back(Of(usb));
    for (int i = 0; i < n_wifi; i++) out.push_back(Of(wifi[i]));
    if (usb_count) *usb_count = n_usb;
    return out;
  }
  static Client Of(const kzr_wifi_client_info& r) {
    return {r.id,         r.DeviceName, r.MacAddress, r.IPAddress, r.AssociationTime,
            r.DeviceType, r.ConnectMode};
  }
};

TEST_F(WifiClients, NoClientsAtAll) {
  int32_t usb = -1;
  EXPECT_TRUE(List(&usb).empty());
  EXPECT_EQ(usb, 0);
  EXPECT_EQ(kzr_wifi_get_connected_clients_info(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(WifiClients, UsbFirstThenTheMainApsStations) {
  // The USB host is known by the address in this file; its name and IP are then found in the lease
  // and ARP files like those of a station.
  Write("/var/usb_client_macaddr", "02:00:00:00:00:0a 0\n");
  Write("/proc/net/arp",
        "IP address HW type Flags HW address Mask Device\n"
        "192.168.1.20 0x1 0x2 02:00:00:00:00:0a * bridge0\n"
        "192.168.1.30 0x1 0x2 00:11:22:33:44:03 * bridge0\n");
  // The second lease holds an address cut by one digit. A lookup that accepted a prefix would give
  // its name or its .99 address to the stations that follow.
  Write("/var/lib/misc/dnsmasq.leases",
        "1 02:00:00:00:00:0a 192.168.1.20 usbhost *\n"
        "1 00:11:22:33:44:0 192.168.1.99 prefix-only *\n"
        "1 00:11:22:33:44:01 192.168.1.10 phone 01:aa\n"
        "1 00:11:22:33:44:02 192.168.1.100 * *\n"
        "1 00:11:22:33:44:05 192.168.1.101 * *\n");
  // The client at this address is expected with type 0 and the others with type 1. The address
  // .100 begins with the same text, so only a comparison of the whole address tells the two apart.
  Write("/kzr-resource/resource/wlan/login_ip", "192.168.1.10\n");
  // Six stations, one of them expired, leave five records. The USB host takes id 1, so they run
  // from 2 to 6 without a gap.
  StaInfo("wlan0", RtlStation("001122334401", 300, 11) + RtlStation("001122334402", 300, 12) +
                       RtlStation("001122334404", 0, 13) +  // expired: no record, no id
                       RtlStation("001122334403", 300, 14) + RtlStation("001122334405", 300, 15) +
                       RtlStation("001122334406", 300, 16));
  auto list = List();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].id, 1);
  EXPECT_EQ(list[0].name, "usbhost");
  EXPECT_EQ(list[0].ip, "192.168.1.20");
  EXPECT_EQ(list[0].mode, 0u);
  EXPECT_EQ(list[0].type, 1u);
  // A lease whose name is * gives WIFIdevice and a counter. Station 03 has no lease, so its name
  // stays empty and the counter does not move: station 02 gets 0 and station 05 gets 1.
  const Client want[] = {
      {2, "phone", "00:11:22:33:44:01", "192.168.1.10", 11, 0, 1},
      {3, "WIFIdevice0", "00:11:22:33:44:02", "192.168.1.100", 12, 1, 1},  // .100 is not .10
      {4, "", "00:11:22:33:44:03", "192.168.1.30", 14, 1, 1},              // ARP only
      {5, "WIFIdevice1", "00:11:22:33:44:05", "192.168.1.101", 15, 1, 1},
      {6, "", "00:11:22:33:44:06", "0.0.0.0", 16, 1, 1},  // no lease, no ARP entry
  };
  for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(list[i + 1], want[i]) << i;
}

TEST_F(WifiClients, GuestStationsFollowTheMainOnesWithTheirOwnNameCounter) {
  // With guests on, the main stations are read from wlan0-va0 and the guest ones from wlan0-va1,
  // while the test above fills wlan0.
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  Write("/var/lib/misc/dnsmasq.leases",
        "1 00:11:22:33:44:01 192.168.1.11 * *\n1 00:11:22:33:44:02 192.168.1.12 * *\n"
        "1 00:11:22:33:44:03 192.168.2.13 * *\n1 00:11:22:33:44:04 192.168.2.14 " +
            std::string(40, 'h') + " *\n");
  // An expiry of 1 still counts as connected; the test above shows that 0 does not.
  StaInfo("wlan0-va0", RtlStation("001122334401", 1, 1) + RtlStation("001122334402", 1, 2));
  StaInfo("wlan0-va1", RtlStation("001122334403", 1, 3) + RtlStation("001122334404", 1, 4));
  auto list = List();
  ASSERT_EQ(list.size(), 4u);
  // Ids run on across both APs, unlike the name counter, which starts again at 0 for the guests.
  for (int i = 0; i < 4; i++) EXPECT_EQ(list[i].id, i + 1);
  EXPECT_EQ(list[0].name, "WIFIdevice0");
  EXPECT_EQ(list[1].name, "WIFIdevice1");
  EXPECT_EQ(list[2].name, "WIFIdevice0");
  EXPECT_EQ(list[3].name, std::string(32, 'h'));  // host names are cut to 32
}

TEST_F(WifiClients, NoRecordPastMaxClient) {
  kzr_wifi_config_get_wifi_config_data()->MaxClient = 2;
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  // Three main stations and one guest compete for two places: the first two main ones fill them,
  // and the guest file adds nothing.
  StaInfo("wlan0-va0", RtlStation("001122334401", 1, 1) + RtlStation("001122334402", 1, 2) +
                           RtlStation("001122334403", 1, 3));
  StaInfo("wlan0-va1", RtlStation("001122334404", 1, 4));
  auto list = List();  // the array holds exactly two records
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].mac, "00:11:22:33:44:02");
}

TEST_F(WifiClients, HostapdChipsListEachStationOnce) {
  // For this driver name the stations come from hostapd_cli, each with its connected seconds, and
  // not from a sta_info file.
  strcpy(wifi_mod_name, "8189es");
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  Write("/var/standin/stations", "00:11:22:33:44:01 30\n00:11:22:33:44:02 40\n");
  Write("/var/lib/misc/dnsmasq.leases", "1 00:11:22:33:44:02 192.168.1.12 tab *\n");
  auto list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Client{1, "", "00:11:22:33:44:01", "0.0.0.0", 30, 1, 1}));
  EXPECT_EQ(list[1], (Client{2, "tab", "00:11:22:33:44:02", "192.168.1.12", 40, 1, 1}));
  // One command serves the list even with guests on; asking once per AP would list each station
  // twice.
  EXPECT_EQ(CmdLines(), std::vector<std::string>{"hostapd_cli all_sta"});

  // An unknown driver name is no error: List still expects a result of 0, only with no records.
  strcpy(wifi_mod_name, "other");
  EXPECT_TRUE(List().empty());
}

TEST_F(WifiClients, UsbClientFromTheMobileApService) {
  ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
  int32_t err = -1;
  ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
  kzr_wifi_client_info usb = {};
  int32_t count = -1;
  // Without a device list the call fails, yet it still sets the count to 0, so a caller never
  // reads the old -1.
  EXPECT_EQ(kzr_wifi_get_usb_connected_devices_info(&usb, &count), -1);  // no list
  EXPECT_EQ(count, 0);
  // Only the type 3 entry is expected back; the type 1 entry stands first to show that entries are
  // chosen by type and not by position.
  auto devices = [](const std::string& usb_name) {
    Sim(R"({"cmd":"set","state":{"qcmap":{"devices":[)"
        R"({"mac":"02:00:00:00:00:01","name":"wifi1","ip":"192.168.1.5","type":1},)"
        R"({"mac":"02:00:00:00:00:0b","name":")" +
        usb_name + R"(","ip":"192.168.1.6","type":3}]}}})");
  };
  // The last character of the host name is dropped: laptop1 gives laptop, while *1 leaves * and x
  // leaves nothing, and both of these fall back to USBdevice. The row with a saved name comes
  // last, so the others run before any name is saved.
  struct {
    const char* host;
    bool named;
    const char* want;
  } cases[] = {
      {"laptop1", false, "laptop"},
      {"*1", false, "USBdevice"},
      {"x", false, "USBdevice"},
      {"laptop1", true, "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    devices(c.host);
    if (c.named) {
      kzr_wifi_config_get_wifi_info()->ap[0].APStatus = 1;
      // The name is saved under 0B while the modem reports 0b, so the match has to ignore case.
      kzr_wifi_connected_device d = {"mine", "02:00:00:00:00:0B"};
      ASSERT_EQ(kzr_wifi_config_edit_connected_device(d), 0);
    }
    usb = {};
    ASSERT_EQ(kzr_wifi_get_usb_connected_devices_info(&usb, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Of(usb), (Client{1, c.want, "02:00:00:00:00:0b", "192.168.1.6", 0, 1, 0}));
  }
}

TEST(WifiText, MacAndHexHelpers) {
  // The text shows whether a refused call wrote anything. Ten digits give 10 back and leave it
  // alone; twelve give 0 and the colon form.
  char out[KZR_WIFI_MAC_TEXT_SIZE] = "untouched";
  EXPECT_EQ(kzr_wifi_util_mac_add_colon("0011223344", out), 10u);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(kzr_wifi_util_mac_add_colon("0011223344aa", out), 0u);
  EXPECT_STREQ(out, "00:11:22:33:44:aa");
  const uint8_t mac[6] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
  // One byte more than the field needs, filled with x, so that a write past the end is seen.
  char text[KZR_WIFI_MAC_TEXT_SIZE + 1];
  memset(text, 'x', sizeof text);
  kzr_wifi_util_mac_to_text(mac, text);
  EXPECT_STREQ(text, "de:ad:be:ef:00:01");
  EXPECT_EQ(text[KZR_WIFI_MAC_TEXT_SIZE], 'x');  // nothing past the field

  uint8_t bytes[4] = {};
  // The last argument counts digits, not bytes: 6 digits fill three bytes and leave the fourth at
  // 0.
  kzr_wifi_util_hex_to_bytes("0a1B2c", bytes, 6);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x0a, 0x1b, 0x2c, 0}));
  memset(bytes, 0, sizeof bytes);
  // Conversion stops at the first pair that is not hex, so the valid 2c after ZZ is not written
  // either.
  kzr_wifi_util_hex_to_bytes("0aZZ2c", bytes, 6);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x0a, 0, 0, 0}));
  // A length of 0 writes nothing, so the 0x0a of the call before is still there.
  kzr_wifi_util_hex_to_bytes("ff", bytes, 0);
  EXPECT_EQ(bytes[0], 0x0a);
  EXPECT_EQ(kzr_wifi_util_is_hex_digit('G'), 0);
  EXPECT_EQ(kzr_wifi_util_is_hex_digit('f'), 1);
}

}  // namespace
