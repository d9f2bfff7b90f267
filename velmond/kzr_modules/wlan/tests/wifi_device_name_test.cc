/*
 * Checks the table of names given to connected devices together with the file that stores it. Edit
 * builds a device record from two strings and submits it, Name looks a name up by six raw address
 * bytes, and FileLines reads the stored lines, so memory and file can be compared after an edit.
 * The fixture starts with an empty table and the first AP on, because edits are refused while the
 * main AP is off. The last test goes the other way: it writes the file first and then loads it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_test_root.h"

namespace {

constexpr const char* kFile = "/kzr-resource/resource/wlan/device_name";

class WifiDeviceNames : public WifiRoot {
 protected:
  void SetUp() override {
    WifiRoot::SetUp();
    kzr_wifi_config_get_wifi_info()->ap[0].APStatus = E_KZR_WIFI_STATUS_ON;
    // No file yet: the open fails and the table is left empty.
    ASSERT_EQ(kzr_wifi_config_device_name_init(), -1);
  }
  static int Edit(const std::string& name, const std::string& mac) {
    kzr_wifi_connected_device d = {};
    // Copying one byte less than the field keeps the final zero from the initialiser, so an
    // over-long string is cut but still terminated.
    strncpy(d.name, name.c_str(), sizeof d.name - 1);
    strncpy(d.mac, mac.c_str(), sizeof d.mac - 1);
    return kzr_wifi_config_edit_connected_device(d);
  }
  static std::string Name(std::vector<uint8_t> mac) {
    // The preset text would show up as the result if the call returned 1 without writing a name.
    char name[KZR_WIFI_DEV_NAME_SIZE] = "unset";
    int rc = kzr_wifi_config_get_device_name(0, mac.data(), name);
    return rc == 1 ? name : rc == 0 ? "<none>" : "<error>";
  }
  static std::vector<std::string> FileLines() {
    std::vector<std::string> lines;
    std::istringstream in(Slurp(kFile));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static std::string Mac(int i) {
    // Holds 17 characters and the terminator. The number is printed as two hex digits, so Mac(32)
    // ends in ":20"; values above 255 would not fit.
    char m[18];
    snprintf(m, sizeof m, "02:00:00:00:00:%02x", i);
    return m;
  }
};

TEST_F(WifiDeviceNames, ThirtyTwoEntriesTheOldestDroppedFirst) {
  for (int i = 0; i < 31; i++) ASSERT_EQ(Edit("dev" + std::to_string(i), Mac(i)), 0);
  ASSERT_EQ(Edit("dev31", Mac(31)), 0);
  auto lines = FileLines();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.front(), "dev0 02:00:00:00:00:00");
  // The 33rd distinct address pushes out dev0, and dev1 moves to the front.
  ASSERT_EQ(Edit("dev32", Mac(32)), 0);
  lines = FileLines();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.front(), "dev1 02:00:00:00:00:01");
  EXPECT_EQ(lines.back(), "dev32 02:00:00:00:00:20");
  EXPECT_EQ(Name({2, 0, 0, 0, 0, 0}), "<none>");

  // A rename keeps its place.
  ASSERT_EQ(Edit("renamed", Mac(5)), 0);
  lines = FileLines();
  // With dev0 gone, dev1 has index 0, so the address ending in 05 has index 4.
  EXPECT_EQ(lines[4], "renamed 02:00:00:00:00:05");
  EXPECT_EQ(lines.size(), 32u);
}

TEST_F(WifiDeviceNames, CaseOfTheAddressDoesNotMatter) {
  ASSERT_EQ(Edit("phone", "AA:BB:CC:DD:1A:2B"), 0);
  // The same address in other letter case replaces the entry instead of adding one, and the file
  // takes the newer spelling.
  ASSERT_EQ(Edit("tablet", "aa:bb:cc:dd:1a:2b"), 0);
  EXPECT_EQ(FileLines(), std::vector<std::string>{"tablet aa:bb:cc:dd:1a:2b"});
  EXPECT_EQ(Name({0xaa, 0xbb, 0xcc, 0xdd, 0x1a, 0x2b}), "tablet");
  // An empty name stays in the table but not in the file.
  ASSERT_EQ(Edit("", "aa:bb:cc:dd:1a:2b"), 0);
  EXPECT_EQ(Name({0xaa, 0xbb, 0xcc, 0xdd, 0x1a, 0x2b}), "");
  EXPECT_EQ(Slurp(kFile), "");
}

TEST_F(WifiDeviceNames, RefusedWhileTheMainApIsOffOrInWpsAndForBadInput) {
  ASSERT_EQ(Edit("laptop", Mac(1)), 0);
  std::string before = Slurp(kFile);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  struct {
    const char* what;
    // The mode selects which AP counts as the main one: ap[0] for mode 0, ap[1] for modes 1 and 3.
    // In the rows about AP state the other AP is on, so the refusal can come from the selected one
    // only.
    uint32_t mode, status0, status1;
    const char* name;
    std::string mac;
  } cases[] = {
      {"WPS on the 2.4 GHz main AP", 0, E_KZR_WIFI_STATUS_WPS, 1, "x", Mac(2)},
      {"2.4 GHz main AP off", 0, 0, 1, "x", Mac(2)},
      {"5 GHz mode, its main AP off", 1, 1, 0, "x", Mac(2)},
      {"5 GHz guest mode, its main AP off", 3, 1, 0, "x", Mac(2)},
      {"a blank in the name", 0, 1, 1, "my phone", Mac(2)},
      {"a line break in the name", 0, 1, 1, "a\nb", Mac(2)},
      {"not a MAC address", 0, 1, 1, "x", "02:00:00:00:00"},
      {"shell text after the MAC", 0, 1, 1, "x", "0:0:0:0:0:1;id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    info->APMode = c.mode;
    info->ap[0].APStatus = c.status0;
    info->ap[1].APStatus = c.status1;
    EXPECT_EQ(Edit(c.name, c.mac), -1);
    EXPECT_EQ(Slurp(kFile), before);
    EXPECT_EQ(Name({2, 0, 0, 0, 0, 2}), "<none>");
  }
  // The 5 GHz mode is not refused as such: with ap[1] on, the same kind of edit goes through.
  info->APMode = 1;
  info->ap[1].APStatus = 1;
  EXPECT_EQ(Edit("ok5g", Mac(2)), 0);
}

TEST_F(WifiDeviceNames, LoadSkipsCommentsAndBadLinesAndStopsAt32) {
  std::string text = "# names\nphone AA:BB:CC:DD:EE:FF\nbadmac 11:22\n" + std::string(40, 'n') +
                     " 02:00:00:00:00:99\n";
  // The phone entry takes one of the 32 places and d0 to d30 take the other 31. The comment line,
  // the bad address and the 40-character name use up no place.
  for (int i = 0; i < 40; i++) text += "d" + std::to_string(i) + " " + Mac(i) + "\n";
  Write(kFile, text);
  EXPECT_EQ(kzr_wifi_config_device_name_init(), 0);
  EXPECT_EQ(Name({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}), "phone");
  EXPECT_EQ(Name({2, 0, 0, 0, 0, 30}), "d30");
  EXPECT_EQ(Name({2, 0, 0, 0, 0, 31}), "<none>");  // the 33rd entry line
  EXPECT_EQ(Name({2, 0, 0, 0, 0, 0x99}), "<none>");
  EXPECT_EQ(kzr_wifi_config_get_device_name(0, nullptr, nullptr), -1);

  // A line with a single word ends the load with -1, unlike a bad address, which is skipped.
  // Entries read before it stay, and those after it are not read.
  Write(kFile, "one 02:00:00:00:00:01\nonlyoneword\nthree 02:00:00:00:00:03\n");
  EXPECT_EQ(kzr_wifi_config_device_name_init(), -1);
  EXPECT_EQ(Name({2, 0, 0, 0, 0, 1}), "one");
  EXPECT_EQ(Name({2, 0, 0, 0, 0, 3}), "<none>");
}

}  // namespace
