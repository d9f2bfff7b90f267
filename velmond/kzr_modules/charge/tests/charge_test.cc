// The charge module in-process: the "charge" stand-in over the root's power-supply files, the
// configuration files, the battery summary and the module's broadcasts.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/charge/kzr_charge.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/system/tests/sys_test_root.h"
#include "kzr_timer.h"
#include "test_module.h"

namespace {

// Drives the charge module through files and timer steps in a test root and checks what comes out:
// broadcasts, the battery summary, the pushed configuration and the log. The Charge fixture starts
// the module with a recording subscriber, whose entries the tests drain after letting both modules
// settle. ChargePower writes the shared record and configuration directly and calls the summary
// without starting the module. ChargeConfig rewrites the XML files, runs the configuration step
// and reads back the file it leaves.
constexpr const char* kCfgDir = "/kzr-resource/resource/charge-cfg/";
constexpr const char* kSupply = "/sys/class/power_supply/";

struct Broadcast {
  int32_t id;
  kzr_charge_info info;
};
std::mutex seen_lock;
std::vector<Broadcast> seen;

int record(ind_data* ind, test_module_ctx*) {
  Broadcast b = {ind->ind_id, {}};
  EXPECT_EQ(ind->len, sizeof b.info);
  memcpy(&b.info, ind->data, sizeof b.info);
  std::lock_guard<std::mutex> lock(seen_lock);
  seen.push_back(b);
  return 0;
}
constexpr kzr_module_ind kRows[] = {KZR_IND(MODULE_CHG, KZR_CHG_INFO_IND, record),
                                    KZR_IND(MODULE_CHG, KZR_CHG_USB_CHANGED_IND, record),
                                    KZR_IND(MODULE_CHG, KZR_CHG_AC_CHANGED_IND, record)};

class Charge : public SysRoot {
 protected:
  void SetUp() override {
    setenv("KZR_TIME_SCALE", "0.001", 1);  // the refresh comes only through the test hook
    SysRoot::SetUp();
    seen.clear();
  }
  static void Supply(const std::string& file, const std::string& value) {
    Put(std::string(kSupply) + file, value + "\n");
  }
  // The charge module with a subscriber of its three broadcasts.
  static void StartModule() {
    ASSERT_EQ(kzr_timer_init(), 0);
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_charge_thread_early_init(), 0);
    // The subscriber is in place before kzr_charge_thread_init, since the module broadcasts its
    // first values at start-up and a later registration could miss them.
    test_module_register(MODULE_UI, {.inds = kRows});
    for (const auto& r : kRows) {
      const kzr_ind_cb_row row = {r.module_id, r.ind_id, nullptr};
      ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_UI), 0);
    }
    ASSERT_EQ(kzr_charge_thread_init(), 0);
    Settle();
  }
  static void Settle() {
    // The order matters: once the charge module has worked off its items, its broadcasts are on
    // their way to the subscriber, whose barrier then covers them. The other way round one could
    // still be outstanding.
    ASSERT_TRUE(test_module_barrier(MODULE_CHG));
    ASSERT_TRUE(test_module_barrier(MODULE_UI));
  }
  // Takes the entries and empties the list, so each call yields only what arrived since the one
  // before.
  static std::vector<Broadcast> Seen() {
    std::lock_guard<std::mutex> lock(seen_lock);
    std::vector<Broadcast> out = seen;
    seen.clear();
    return out;
  }
  static std::vector<int32_t> Ids(const std::vector<Broadcast>& b) {
    std::vector<int32_t> ids;
    for (const auto& x : b) ids.push_back(x.id);
    return ids;
  }
};

TEST_F(Charge, StartUpReplayAndTheOneRefresh) {
  StartModule();  // the root: a full battery on AC, USB off
  std::vector<Broadcast> start = Seen();
  // Start-up replays USB, AC and battery in that order. USB is missing because its two values are
  // 0 like the fresh record, so refresh finds no change.
  ASSERT_EQ(Ids(start), (std::vector<int32_t>{KZR_CHG_AC_CHANGED_IND, KZR_CHG_INFO_IND}));
  for (const auto& b : start) {
    EXPECT_EQ(b.info.ac_online, 1);
    EXPECT_EQ(b.info.ac_current, 2000000);
    EXPECT_EQ(b.info.poweroff_uv, 0);  // the configuration is read after the replay
  }
  EXPECT_EQ(start[1].info.present, 1);
  EXPECT_EQ(start[1].info.status, 4);
  EXPECT_EQ(start[1].info.capacity, 100);
  EXPECT_EQ(start[1].info.voltage_now, 4200000);
  EXPECT_EQ(start[1].info.temp, 25);
  EXPECT_EQ(start[1].info.health, 1);

  // A hardware event that changes nothing sends nothing.
  const ind_data usb = {MODULE_CHG, KZR_CHG_EVENT_USB, nullptr, 0};
  ASSERT_EQ(kzr_oem_ind_notify(&usb, MODULE_CHG), 0);
  Settle();
  EXPECT_TRUE(Seen().empty());

  // Sixty seconds is the expiry set at start-up. The refresh forces the USB and then the AC
  // indication though nothing changed, and leaves the battery out.
  ASSERT_EQ(kzr_timer_test_advance(60, 0), 0);
  Settle();
  EXPECT_EQ(Ids(Seen()), (std::vector<int32_t>{KZR_CHG_USB_CHANGED_IND, KZR_CHG_AC_CHANGED_IND}));
  // A second minute brings nothing, as the timer fires once and its handler does not start it
  // again.
  ASSERT_EQ(kzr_timer_test_advance(60, 0), 0);
  Settle();
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(Slurp("/var/charge_config").find("poweroff=3100\n") != std::string::npos, true);

  std::string log = Logged([] { EXPECT_EQ(kzr_charge_indication_event_handler(4), -1); });
  EXPECT_NE(log.find("no such event(4)!"), std::string::npos);
}

TEST_F(Charge, AWrittenSupplyFileReachesTheSystemModule) {
  // The system module holds the modem in low power: it could not bring it online at start.
  Sim(R"({"cmd":"set","state":{"dms":{"operating_mode":1}}})");
  Sim(R"({"cmd":"fail","service":"dms","msg_id":46})");
  KZR_IND_LIST(key_list, MODULE_KEY, 4);
  ASSERT_EQ(kzr_oem_register_ind(&key_list), 0);
  StartModule();
  ASSERT_EQ(kzr_sys_early_init(), 0);
  ASSERT_EQ(kzr_sys_init(), 0);
  ASSERT_TRUE(test_module_barrier(MODULE_SYS));
  // Makes sure the mode is 1 beforehand, so that the 0 awaited below is a real change and not the
  // starting state.
  ASSERT_EQ(State("dms", "operating_mode"), "1");
  // Drops the start-up broadcasts, so the last entry read later belongs to the written file.
  Seen();
  // Only the file is written; the test posts no indication itself, so the change has to arrive as
  // an event from the hardware module.
  Supply("usb/online", "1");
  EXPECT_TRUE(eventually([] { return State("dms", "operating_mode") == "0"; }));
  std::vector<Broadcast> b = Seen();
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back().id, KZR_CHG_USB_CHANGED_IND);
  EXPECT_EQ(b.back().info.usb_online, 1);
}

// One input row with its expected summary; want is filled in the order state, bars, capacity,
// standby minutes, active minutes.
struct power_case {
  const char* what;
  int32_t status, capacity, current_ua, standby, active;
  kzr_charge_power_info want;
};

TEST(ChargePower, SummaryOfTheBattery) {
  // The rated capacity is 3000 in every row. At 50 percent, 500999 uA takes the small table: 500 -
  // 25 = 475 and 1500 * 60 / 475 = 189. One step on, 501000 takes the large one: 501 - 35 = 466,
  // hence 193. With both configured currents 0, the defaults 75 and 235 divide 81000 into 1080 and
  // 344.
  const power_case cases[] = {
      {"capacity 0", 2, 0, 0, 50, 200, {2, 1, 1, 0, 0}},
      {"25 percent", 2, 25, 0, 50, 200, {2, 1, 25, 810, 202}},
      {"26 percent", 2, 26, 0, 50, 200, {2, 2, 26, 842, 210}},
      {"75 percent", 3, 75, 0, 50, 200, {1, 3, 75, 2430, 607}},
      {"76 percent", 4, 76, 0, 50, 200, {1, 4, 76, 2462, 615}},
      {"discharging at half", 2, 50, 0, 50, 200, {2, 2, 50, 1620, 405}},
      {"charging full", 1, 100, 600000, 50, 200, {1, 4, 100, 0, 0}},
      {"charging at 99", 1, 99, 600000, 50, 200, {0, 4, 99, 3, 3}},
      {"charging, table B", 1, 47, 987654, 50, 200, {0, 2, 47, 99, 99}},
      {"charging, last of table A", 1, 50, 500999, 50, 200, {0, 2, 50, 189, 189}},
      {"charging, first of table B", 1, 50, 501000, 50, 200, {0, 2, 50, 193, 193}},
      {"no charge current", 1, 5, 0, 50, 200, {0, 1, 5, 0, 0}},
      {"capacity above 100 while charging", 1, 150, 600000, 50, 200, {1, 6, 150, -169, -169}},
      {"standby current 0", 2, 50, 0, 0, 0, {2, 2, 50, 1080, 344}},
      {"unknown status", 7, 50, 0, 50, 200, {3, 2, 50, 1620, 405}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both pointers lead to the module's live data, so every case sets afresh all that the summary
    // reads.
    kzr_charge_info* info = kzr_charge_info_get();
    kzr_charge_cfg_params* cfg = kzr_charge_cfg_get();
    *info = {};
    info->present = 1;
    info->status = c.status;
    info->capacity = c.capacity;
    info->current_now = c.current_ua;
    cfg->rated_capacity = 3000;
    cfg->standby_current = c.standby;
    cfg->active_user_current = c.active;
    kzr_charge_power_info p;
    ASSERT_EQ(kzr_charge_data_get_power_info(&p), 0);
    EXPECT_EQ(p.state, c.want.state);
    EXPECT_EQ(p.bars, c.want.bars);
    EXPECT_EQ(p.capacity, c.want.capacity);
    EXPECT_EQ(p.standby_minutes, c.want.standby_minutes);
    EXPECT_EQ(p.active_minutes, c.want.active_minutes);
    if (c.standby == 0) {
      EXPECT_EQ(cfg->standby_current, 75);  // the replacement stays
      EXPECT_EQ(cfg->active_user_current, 235);
    }
  }
  kzr_charge_info_get()->present = 0;
  // The state starts as 9, which the function does not produce, so a write to the output on
  // failure would show.
  kzr_charge_power_info untouched = {9, 9, 9, 9, 9};
  EXPECT_EQ(kzr_charge_data_get_power_info(&untouched), -1);
  EXPECT_EQ(untouched.state, 9);
}

// The configuration files: a battery file made from the shipped one with changes, read, and what
// the stand-in was given.
class ChargeConfig : public SysRoot {
 protected:
  void SetUp() override {
    SysRoot::SetUp();
    shipped_ = Slurp(std::string(kCfgDir) + "battery_3000mah.xml");
  }
  // Writes the pointer file and the battery file and removes the last push, so that whatever is
  // found afterwards comes from the next kzr_charge_data_init. The text goes to
  // battery_3000mah.xml whatever the pointer names.
  void Battery(const std::string& text, const std::string& pointer = "battery_3000mah.xml") {
    Put(std::string(kCfgDir) + "config.xml",
        "<cfg><battery_xml>" + pointer + "</battery_xml></cfg>\n");
    Put(std::string(kCfgDir) + "battery_3000mah.xml", text);
    std::filesystem::remove(kzr_root_path("/var/charge_config"));
  }
  // The text with one piece replaced.
  static std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced. A piece not found fails the test but returns the text
    // unchanged, so the case still runs.
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  }
  // The shipped battery file with one piece of text replaced.
  std::string Shipped(const std::string& from, const std::string& to) const {
    return Replace(shipped_, from, to);
  }
  static std::string Pushed() { return Slurp("/var/charge_config"); }
  static bool PushedHas(const std::string& line) {
    // The newline pins the end of the line but not its start: capacity=3000 would also be found in
    // rated_capacity=3000.
    return Pushed().find(line + "\n") != std::string::npos;
  }
  std::string shipped_;
};

TEST_F(ChargeConfig, ShippedFilesArePushedWhole) {
  ASSERT_EQ(kzr_charge_data_init(), 0);
  // Compares the whole text, so names, order and table rows are all fixed: the single values
  // first, then five capacity rows, then four NTC rows.
  EXPECT_EQ(Pushed(),
            "debug_mode=0\ntest_mode=0\ndisable_charging=0\ncapacity_changed_margin=10\n"
            "precharge=3000\npoweron=3300\npoweroff=3100\nlow_voltage=3600\nhigh_voltage=4450\n"
            "resume_charge=4200\ncharge_done=4350\npoweroff_low_temp=-20\n"
            "disable_charge_low_temp=-5\ndisable_charge_high_temp=60\npoweroff_high_temp=75\n"
            "temp_changed_margin=2\nvref=1800\nvref_calib=1800\nrated_capacity=3000\n"
            "max_vbat=4350\nmax_ibat=2000\ncharging_monitor_period=15000\n"
            "discharging_monitor_period=20000\nstandby_current=50\nactive_user_current=200\n"
            "capacity 0 3100 3400 0 20\ncapacity 25 3400 3650 0 20\ncapacity 50 3650 3800 0 20\n"
            "capacity 75 3800 4000 0 20\ncapacity 100 4000 4350 0 20\n"
            "ntc -20 1450\nntc 0 1100\nntc 25 700\nntc 60 300\n");
}

TEST_F(ChargeConfig, FileRulesAndBadTables) {
  // Placed before the poweroff element, this one begins with the same letters and is found first,
  // which is why that case expects poweroff=75 and not 3100.
  const std::string hi = "  <poweroff_high_temp>75</poweroff_high_temp>\n";
  // The cases separate two kinds of bad input. A faulty capacity row costs the capacity rows,
  // while the result stays 0 and other values are still pushed; a missing NTC table or cfg element
  // fails the whole step and pushes nothing.
  struct Case {
    const char* what;
    std::string file;
    int rc;
    std::vector<std::string> pushed;  // lines the push holds; none: nothing pushed
    std::vector<std::string> absent;
  } cases[] = {
      {"a missing key takes its default",
       Shipped("  <max_ibat>2000</max_ibat>\n", ""),
       0,
       {"max_ibat=2000"},
       {}},
      {"a key found by prefix before its own element",
       Shipped("  <poweroff>3100</poweroff>\n", hi + "  <poweroff>3100</poweroff>\n"),
       0,
       {"poweroff=75"},
       {}},
      {"five rows, three given",
       Replace(Replace(shipped_,
                       R"(<item vmin="3800" vmax="4000" offset="0" hysteresis="20">75</item>)", ""),
               R"(<item vmin="4000" vmax="4350" offset="0" hysteresis="20">100</item>)", ""),
       0,
       {"capacity 50 3650 3800 0 20", "capacity 0 0 0 0 0"},
       {}},
      {"capacity of 101",
       Shipped(">100</item>", ">101</item>"),
       0,
       {"ntc 25 700"},
       {"capacity 0 3100 3400 0 20"}},
      {"capacity text not a number",
       Shipped(">25</item>", ">a5</item>"),
       0,
       {"vref=1800"},
       {"capacity 25 3400 3650 0 20"}},
      {"row without hysteresis",
       Shipped(" hysteresis=\"20\">50<", ">50<"),
       0,
       {"poweroff=3100"},
       {"capacity 0 3100 3400 0 20"}},
      {"NTC row of minus twenty with vntc 0",
       Shipped("vntc=\"1450\"", "vntc=\"0\""),
       0,
       {"ntc -20 0"},
       {}},
      {"no NTC table",
       Replace(Replace(shipped_, "<ntc_table>", "<other_table>"), "</ntc_table>", "</other_table>"),
       -1,
       {},
       {}},
      {"no cfg element", "<config><poweroff>1</poweroff></config>\n", -1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Battery(c.file);
    EXPECT_EQ(kzr_charge_data_init() == 0 ? 0 : -1, c.rc);
    if (c.pushed.empty()) {
      EXPECT_FALSE(Exists("/var/charge_config"));
    }
    for (const auto& l : c.pushed) EXPECT_TRUE(PushedHas(l)) << l << "\n" << Pushed();
    for (const auto& l : c.absent) EXPECT_FALSE(PushedHas(l)) << l;
  }
  // Seven rows for a table of five: the last two are not read.
  std::string seven = shipped_;
  seven.insert(seven.find("</capacity_table>"),
               "<item vmin=\"1\" vmax=\"1\" offset=\"0\" hysteresis=\"0\">1</item>"
               "<item vmin=\"2\" vmax=\"2\" offset=\"0\" hysteresis=\"0\">2</item>");
  Battery(seven);
  ASSERT_EQ(kzr_charge_data_init(), 0);
  EXPECT_EQ(kzr_charge_cfg_get()->capacity_item_count, 5);
  EXPECT_FALSE(PushedHas("capacity 1 1 1 0 0"));
}

TEST_F(ChargeConfig, BatteryFileNamedByThePointerFile) {
  Battery(Shipped("<poweroff>3100</poweroff>", "<poweroff>3333</poweroff>"));
  // A bare name is put under the folder with a doubled slash, which names the same file.
  std::string log = Logged([] { ASSERT_EQ(kzr_charge_data_init(), 0); });
  EXPECT_NE(log.find("config_file_path=/kzr-resource/resource/charge-cfg//battery_3000mah.xml"),
            std::string::npos);
  EXPECT_TRUE(PushedHas("poweroff=3333"));
  // An absolute name is taken as it is.
  Put("/etc/other_battery.xml", Shipped("<poweroff>3100</poweroff>", "<poweroff>3200</poweroff>"));
  // The file in the folder still says 3333, so 3200 can come only from the absolute path.
  Put(std::string(kCfgDir) + "config.xml",
      "<cfg><battery_xml>/etc/other_battery.xml</battery_xml></cfg>");
  ASSERT_EQ(kzr_charge_data_init(), 0);
  EXPECT_TRUE(PushedHas("poweroff=3200"));

  // No pointer file: nothing read, nothing pushed, every value 0.
  std::filesystem::remove(kzr_root_path(std::string(kCfgDir) + "config.xml"));
  // Removes the push of the step before, or its file would hide that nothing new was written.
  std::filesystem::remove(kzr_root_path("/var/charge_config"));
  EXPECT_NE(kzr_charge_data_init(), 0);
  EXPECT_FALSE(Exists("/var/charge_config"));
  // The step before had loaded 3200 and 3000, so the zeros show that a failed read does not keep
  // earlier values.
  EXPECT_EQ(kzr_charge_cfg_get()->poweroff, 0);
  EXPECT_EQ(kzr_charge_cfg_get()->rated_capacity, 0);
}

}  // namespace
