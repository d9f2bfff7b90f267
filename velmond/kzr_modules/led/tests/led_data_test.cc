// The LED configuration loader on real files in a test root: the shipped sample, the event map's
// record grammar (LF and CR LF), the id map and its "generic" fallback, the file size limit.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/led/kzr_led_object.h"
#include "kzr_test_dirs.h"
#include "test_root.h"

namespace {

namespace fs = std::filesystem;

// Builds LED configuration files in a test root, runs the loader on them and reads the result at
// two ends: the objects registered for an event and the brightness files of the named LEDs. The
// files form a chain: led_proj_cust.ini gives the project and customer names, and these select the
// directory that holds the id map and the event map. A test that supplies a map therefore supplies
// the names file too, and the single loader steps are called where one has to be checked alone.
constexpr const char* kCfg = "/kzr-resource/resource/led-cfg";

class LedData : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    fs::create_directories(kzr_root_path(kCfg));
    fs::create_directories(root_ + "/sys/power");
  }
  // Makes the directory alone. The brightness file appears with the first write, so an empty
  // Brightness() means that the LED was not driven.
  static void Led(const std::string& name) {
    fs::create_directories(kzr_root_path("/sys/class/leds/" + name));
  }
  static std::string Brightness(const std::string& name) {
    return Slurp("/sys/class/leds/" + name + "/brightness");
  }
  // Reading stops at the first null or after KZR_LED_EVENT_OBJECTS entries, as a full list need
  // not end in a null. A null list gives an empty vector.
  static std::vector<kzr_led_object*> Objects(int32_t event) {
    std::vector<kzr_led_object*> out;
    kzr_led_object* const* list = kzr_led_event_objects(event);
    for (int i = 0; list && i < KZR_LED_EVENT_OBJECTS && list[i]; i++) out.push_back(list[i]);
    return out;
  }
  static size_t AllObjects() {
    size_t n = 0;
    for (int32_t e = 0; e < E_KZR_LED_EVENT_MAX; e++) n += Objects(e).size();
    return n;
  }
  void EventMapRecords(const std::string& eol);
};

TEST_F(LedData, ShippedSampleLoadsAndNamesEveryLed) {
  fs::copy(kzr_test_source_dir() + "/resources/root" + kCfg, kzr_root_path(kCfg),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The order is that of the bits: wlan_blue stands at index 1, so it is the LED left dark when
  // 0x2 is taken out of the update below. The 22 names fill bits 0 to 21, together 0x3fffff.
  const char* names[] = {"power_green", "wlan_blue", "signal_1",   "signal_2",     "signal_3",
                         "net_2g",      "net_3g",    "net_4g",     "sms_blue",     "battery_1",
                         "battery_2",   "battery_3", "charge_red", "charge_green", "wps_blue",
                         "roam_amber",  "battery_4", "sim_red",    "revchg_green", "signal_4",
                         "signal_5",    "lan_green"};
  for (const char* n : names) Led(n);

  EXPECT_EQ(kzr_led_data_init(), 0);
  EXPECT_STREQ(kzr_led_data_get_project_name(), "K7M2");
  EXPECT_STREQ(kzr_led_data_get_customer_name(), "std");
  EXPECT_EQ(AllObjects(), 22u);
  // The 22 names reached the "led" module: each bit drives its own LED.
  ASSERT_EQ(kzr_led_buffer_update(0x3fffff & ~0x2u, 0x3fffff), 0);
  for (const char* n : names)
    EXPECT_EQ(Brightness(n), std::string(n) == "wlan_blue" ? "0\n" : "255\n") << n;

  // The sample's records drive the objects the engine needs.
  kzr_led_object* wifi = Objects(E_KZR_LED_EVENT_WIFI_ON).at(0);
  EXPECT_EQ(wifi->flashing_ms[0], 200u);
  EXPECT_EQ(wifi->flashing_ms[1], 1800u);
  EXPECT_EQ(wifi->notifywakeup, 1);
  EXPECT_EQ(Objects(E_KZR_LED_EVENT_SMS_UNREAD).at(0)->ledunreadsms, 1);
  EXPECT_EQ(Objects(E_KZR_LED_EVENT_BATTERY_DEAD).at(0)->ledPowerOff, 1);
  kzr_led_object* power_key = Objects(E_KZR_LED_EVENT_KEY_LONG).at(0);
  EXPECT_EQ(power_key->forceflush, 1);
  EXPECT_EQ(power_key->keyCode, 1);
  EXPECT_EQ(power_key->maxIndex, 3);
  EXPECT_EQ(kzr_led_get_battery_low_threshold(), 15);
  EXPECT_EQ(kzr_led_object_battery_capacity_to_index(100, true), 4);
}

// Each record has an event number of its own, so its object is found alone under that event and
// check sees no other.
struct Record {
  const char* what;
  int32_t event;
  const char* lines;
  std::function<void(const kzr_led_object&)> check;
};

void LedData::EventMapRecords(const std::string& eol) {
  const Record records[] = {
      {"period and duty", 1, "periodMs=1000\ndutyRatio=30",
       [](const kzr_led_object& o) {
         // The duty is a percentage of the period: 1000 * 30 / 100 = 300 ms on, and the remaining
         // 700 ms off.
         EXPECT_EQ(o.flashing_ms[0], 300u);
         EXPECT_EQ(o.flashing_ms[1], 700u);
       }},
      {"period alone", 2, "periodMs=1000",
       [](const kzr_led_object& o) {
         EXPECT_EQ(o.flashing_ms[0], 500u);
         EXPECT_EQ(o.flashing_ms[1], 500u);
       }},
      {"duty above 100", 3, "periodMs=1000\ndutyRatio=150",
       [](const kzr_led_object& o) {
         // 150 counts as 100. Taken as it stands it would give 1500 ms on and -500 ms off.
         EXPECT_EQ(o.flashing_ms[0], 1000u);
         EXPECT_EQ(o.flashing_ms[1], 0u);
       }},
      {"no period", 4, "dutyRatio=30",
       [](const kzr_led_object& o) {
         EXPECT_EQ(o.flashing_ms[0], 0u);
         EXPECT_EQ(o.flashing_ms[1], 0u);
         EXPECT_EQ(o.keyCode, -1);
         EXPECT_EQ(o.maxIndex, 0);
       }},
      {"three values", 5, "ledValue=0x1,0x2,0x3\nledNextValue=0xa,0xb",
       [](const kzr_led_object& o) {
         // maxIndex is the last index, not the count, and follows ledValue: three values give 2,
         // although ledNextValue has two.
         EXPECT_EQ(o.maxIndex, 2);
         EXPECT_EQ(o.value[2], 0x3u);
         EXPECT_EQ(o.nextValue[1], 0xbu);
       }},
      {"33 values keep 32", 6,
       "ledValue=0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0xa,0xb,0xc,0xd,0xe,0xf,0x10,0x11,0x12,"
       "0x13,0x14,0x15,0x16,0x17,0x18,0x19,0x1a,0x1b,0x1c,0x1d,0x1e,0x1f,0x20,0x21",
       [](const kzr_led_object& o) {
         EXPECT_EQ(o.maxIndex, 31);
         EXPECT_EQ(o.value[31], 0x20u);
       }},
      {"blank after a comma", 9, "ledValue=0x5, 0x6",
       [](const kzr_led_object& o) {
         // The value ends at the blank, which leaves "0x5,": the comma opens a second element, and
         // that is empty and reads as 0.
         EXPECT_EQ(o.maxIndex, 1);
         EXPECT_EQ(o.value[1], 0u);
       }},
      {"mask of two elements", 10, "ledMask=0x3,0x4",
       [](const kzr_led_object& o) { EXPECT_EQ(o.mask, 0x3u); }},
      {"mask without prefix", 11, "ledMask=3",
       [](const kzr_led_object& o) { EXPECT_EQ(o.mask, 0u); }},
      {"element that is not hexadecimal", 12, "ledValue=0x1,zz,0x3",
       [](const kzr_led_object& o) {
         // A bad element reads as 0 but keeps its place, so 0x3 stays at index 2.
         EXPECT_EQ(o.maxIndex, 2);
         EXPECT_EQ(o.value[1], 0u);
         EXPECT_EQ(o.value[2], 0x3u);
       }},
      {"digits on both sides of the prefix", 13, "ledValue=1_0x2",
       [](const kzr_led_object& o) { EXPECT_EQ(o.value[0], 0x12u); }},
      {"key code and switches", 14, "keyCode=5\nledAutoStandby=257\nforceflush=1\nunreadsms=1",
       [](const kzr_led_object& o) {
         EXPECT_EQ(o.keyCode, 5);
         EXPECT_EQ(o.ledAutoStandby, 1);
         EXPECT_EQ(o.forceflush, 1);
         EXPECT_EQ(o.ledunreadsms, 1);
         EXPECT_EQ(o.ledPowerOff, 0);
       }},
      {"a value ends at a blank", 16, "ledMask=0x7 and a remark",
       [](const kzr_led_object& o) { EXPECT_EQ(o.mask, 0x7u); }},
      {"a second ledEvent is ignored", 17, "ledEvent=18\nnotifyWakeup=1",
       [](const kzr_led_object& o) { EXPECT_EQ(o.notifywakeup, 1); }},
  };
  std::string map = "[LED]\n";
  // The [LED] after a record closes it and opens the next one; a record is stored when it is
  // closed.
  for (const auto& r : records)
    map += "ledEvent=" + std::to_string(r.event) + "\nledArea=1\n" + r.lines + "\n[LED]\n";
  map += "ledEvent=x\nledArea=0\nledValue=0x40\n[LED]\n";  // reads as event 0
  map += "ledArea=1\nledValue=0x9\n[LED]\n";               // no event: dropped
  map += "ledEvent=19\nledValue=0x9\n[LED]\n";             // no area: fails
  map += "\nnot a key line\n\n";
  for (int i = 0; i < KZR_LED_EVENT_OBJECTS + 1; i++) map += "ledEvent=20\nledArea=2\n[LED]\n";
  map += "ledEvent=21\nledArea=3\nledValue=0x77\n[LED]";  // the last line has no line end
  std::string text;
  for (char c : map) text += c == '\n' ? eol : std::string(1, c);
  fs::create_directories(kzr_root_path(std::string(kCfg) + "/p/c"));
  Write(std::string(kCfg) + "/led_proj_cust.ini", "proj_name=p" + eol + "cust_name=c" + eol);
  Write(std::string(kCfg) + "/p/c/led_event_map.ini", text);
  // A file of 4096 bytes is not read. This check tells a map grown too long by new records apart
  // from a parser failure.
  ASSERT_LT(text.size(), 4096u);

  EXPECT_EQ(kzr_led_data_init(), 0);  // the missing id map fails its own step only
  for (const auto& r : records) {
    SCOPED_TRACE(r.what);
    auto objs = Objects(r.event);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0]->areaId, 1);
    r.check(*objs[0]);
  }
  // "x" reads as 0, so this record lands on the initial event, while the one without a ledEvent
  // line is dropped.
  ASSERT_EQ(Objects(E_KZR_LED_EVENT_INIT).size(), 1u);
  EXPECT_EQ(Objects(E_KZR_LED_EVENT_INIT)[0]->value[0], 0x40u);
  EXPECT_TRUE(Objects(E_KZR_LED_EVENT_BATTERY_FULL).empty());
  EXPECT_TRUE(Objects(E_KZR_LED_EVENT_REVCHG_START).empty());
  EXPECT_EQ(Objects(E_KZR_LED_EVENT_REVCHG_STOP).size(), 16u);  // the 17th freed
  ASSERT_EQ(Objects(E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT).size(), 1u);
  EXPECT_EQ(Objects(E_KZR_LED_EVENT_CHARGER_ADAPTER_PLUGIN_PLUGOUT)[0]->value[0], 0x77u);
  // 14 table records, one for event 0, 16 for event 20 and the last one make 32. A dropped or
  // failed record that left an object under some other event would raise the sum.
  EXPECT_EQ(AllObjects(), std::size(records) + 1 + 16 + 1);
}

TEST_F(LedData, EventMapRecordsWithLineFeeds) { EventMapRecords("\n"); }

// A CR left on a line would spoil the names as well: a customer name of c plus CR leads to a
// directory that does not exist.
TEST_F(LedData, EventMapRecordsWithCarriageReturnLineFeeds) { EventMapRecords("\r\n"); }

TEST_F(LedData, IdMapFallsBackToGenericAndRefusesBadRecords) {
  Led("red");
  Led("blue");
  Led("far");
  Write(std::string(kCfg) + "/led_proj_cust.ini", "proj_name=p\ncust_name=c\n");
  fs::create_directories(kzr_root_path(std::string(kCfg) + "/p/generic"));
  // The [LED] after [END] does not close the record of blue, so that name is not stored.
  Write(std::string(kCfg) + "/p/generic/led_id_map.ini",
        "[LED]\nid=0\nname=red\n[LED]\nid=22\nname=far\n[LED]\nid=-2\nname=far\n[LED]\n"
        "id=1\nname=blue\n[END]\n[LED]\n");
  ASSERT_EQ(kzr_led_data_init_proj_cust_name(), 0);
  EXPECT_EQ(std::string(kzr_led_data_get_cfg_file(0)),
            std::string(kCfg) + "/p/generic/led_id_map.ini");
  EXPECT_EQ(kzr_led_data_parse_id_map_file(), 0);
  // All 32 bits are set, so a name stored under a refused id would have its chance to light up
  // too.
  ASSERT_EQ(kzr_led_buffer_update(0xffffffff, 0xffffffff), 0);
  EXPECT_EQ(Brightness("red"), "255\n");
  EXPECT_EQ(Brightness("blue"), "");  // its record was never closed
  EXPECT_EQ(Brightness("far"), "");   // ids outside 0 to 21 refused
}

TEST_F(LedData, FileOf4096BytesIsNotRead) {
  const std::string path = std::string(kCfg) + "/led_proj_cust.ini";
  // The filler is one line of # without a key; for 4096 bytes it is 4096 - 14 - 12 = 4070
  // characters. The customer name comes last, so a file cut short on reading would lose it.
  auto padded = [](size_t size) {
    std::string head = "proj_name=big\n";
    std::string tail = "\ncust_name=c";  // no line end: still read
    return head + std::string(size - head.size() - tail.size(), '#') + tail;
  };
  Write(path, padded(4096));
  EXPECT_EQ(kzr_led_data_init_proj_cust_name(), -1);
  EXPECT_STREQ(kzr_led_data_get_project_name(), "");
  Write(path, padded(4095));
  EXPECT_EQ(kzr_led_data_init_proj_cust_name(), 0);
  EXPECT_STREQ(kzr_led_data_get_project_name(), "big");
  EXPECT_STREQ(kzr_led_data_get_customer_name(), "c");
}

// With no file at all the load fails, unlike a load that lacks just the id map. The engine stays
// usable: an event without objects succeeds and does nothing.
TEST_F(LedData, MissingFilesLoadNothing) {
  EXPECT_EQ(kzr_led_data_init(), -1);
  EXPECT_EQ(AllObjects(), 0u);
  EXPECT_EQ(kzr_led_object_event_process(E_KZR_LED_EVENT_WIFI_ON, nullptr), 0);
}

}  // namespace
