// The system module's indications in-process: the real module thread, indications published by
// the test, the modem simulator and what the device would have done in var/host_actions.
#include <stdlib.h>

#include <cstring>
#include <string>

#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/charge/kzr_charge.h"
#include "kzr_modules/router/kzr_router.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_test_host_actions.h"
#include "kzr_timer.h"
#include "sys_test_root.h"
#include "test_module.h"

namespace {

KZR_IND_LIST(key_list, MODULE_KEY, KZR_IND_COUNT_KEY);
KZR_IND_LIST(chg_list, MODULE_CHG, KZR_CHG_IND_COUNT);
KZR_IND_LIST(wifi_list, MODULE_WIFI, KZR_WIFI_IND_COUNT);
KZR_IND_LIST(usim_list, MODULE_USIM, KZR_USIM_IND_COUNT);
KZR_IND_LIST(router_list, MODULE_ROUTER, KZR_ROUTER_IND_COUNT);

class SysModule : public SysRoot {
 protected:
  void SetUp() override {
    setenv("KZR_TIME_SCALE", "100", 1);  // the module's second-long waits in milliseconds
    SysRoot::SetUp();
    ASSERT_EQ(kzr_db_open(), 0);
  }
  // Starts the module as start-up does, the publishers of its rows registered first.
  void StartModule() {
    ASSERT_EQ(kzr_timer_init(), 0);
    kzr_thread_info_lock_init();
    for (ind_list_info* l : {&key_list, &chg_list, &wifi_list, &usim_list, &router_list})
      ASSERT_EQ(kzr_oem_register_ind(l), 0);
    ASSERT_EQ(kzr_sys_early_init(), 0);
    ASSERT_EQ(kzr_sys_init(), 0);
    ASSERT_TRUE(test_module_barrier(MODULE_SYS));
  }
  static void Publish(int32_t module, int32_t id, const void* data, uint32_t len) {
    const ind_data ind = {module, id, const_cast<void*>(data), len};
    kzr_oem_ind(&ind);
    ASSERT_TRUE(test_module_barrier(MODULE_SYS));
  }
  static void Key(int32_t key, int32_t press) {
    kzr_key_event ev = {key, press};
    Publish(MODULE_KEY, KZR_KEY_EVENT_IND, &ev, sizeof ev);
  }
  static void Charger(int32_t id, int32_t usb, int32_t ac) {
    kzr_charge_info info = {};
    info.usb_online = usb;
    info.ac_online = ac;
    Publish(MODULE_CHG, id, &info, sizeof info);
  }
  static void Wifi(int32_t id, int32_t status, uint8_t lpm) {
    kzr_wifi_ind_data record = {};
    record.wifi_status = status;
    record.modem_lpm = lpm;
    Publish(MODULE_WIFI, id, &record, sizeof record);
  }
  // A web request for one of the module's acts, served on its thread; the answer's error number.
  static int32_t Ask(int32_t act) { return test_module_ask(MODULE_SYS, act); }
  // Moves the timers' clock, held by the test, and returns once the module has served what the
  // timers that came due queued to it.
  static void Advance(uint32_t sec) {
    ASSERT_EQ(kzr_timer_test_advance(sec, 0), 0);
    ASSERT_TRUE(test_module_barrier(MODULE_SYS));
  }
  static size_t Count(const char* line) {
    const std::string text = Slurp("/var/host_actions");
    size_t n = 0;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      n += text.compare(at, nl - at, line) == 0 ? 1 : 0;
    return n;
  }
  static std::string Mode() { return State("dms", "operating_mode"); }
  static bool Recorded(const char* action) {
    return Slurp("/var/host_actions").find(action) != std::string::npos;
  }
  static kzr_sys_module_data* Ctx() {
    return static_cast<kzr_sys_module_data*>(kzr_sys_module_record()->ctx);
  }
};

TEST_F(SysModule, StartUpBringsTheModemOutOfLowPower) {
  Sim(R"({"cmd":"set","state":{"dms":{"operating_mode":1}}})");
  StartModule();
  EXPECT_EQ(Mode(), "0");
  EXPECT_EQ(Slurp("/sys/power/wake_lock"), "modem_online\n");
  EXPECT_EQ(Ctx()->modem_lpm, 0);
}

TEST_F(SysModule, ModemHeldInLowPowerGoesOnlineAtTheNextTrigger) {
  Sim(R"({"cmd":"set","state":{"dms":{"operating_mode":1}}})");
  Sim(R"({"cmd":"fail","service":"dms","msg_id":46})");
  StartModule();
  ASSERT_EQ(Ctx()->modem_lpm, 1);
  ASSERT_EQ(Mode(), "1");

  struct Step {
    const char* what;
    std::function<void()> publish;
    const char* mode;  // after the step
  } steps[] = {
      {"charger offline", [] { Charger(KZR_CHG_USB_CHANGED_IND, 0, 0); }, "1"},
      {"USB charger online", [] { Charger(KZR_CHG_USB_CHANGED_IND, 1, 0); }, "0"},
      {"Wi-Fi asks for low power", [] { Wifi(8, 1, 1); }, "1"},
      {"Wi-Fi off", [] { Wifi(0, 0, 0); }, "1"},
      {"Wi-Fi status 2", [] { Wifi(0, 2, 0); }, "0"},
      {"Wi-Fi on, modem already online", [] { Wifi(0, 1, 0); }, "0"},
      {"Wi-Fi low power byte 0", [] { Wifi(8, 0, 0); }, "0"},
      {"Wi-Fi asks again", [] { Wifi(8, 0, 1); }, "1"},
      {"AC charger online", [] { Charger(KZR_CHG_AC_CHANGED_IND, 0, 1); }, "0"},
      {"Wi-Fi asks again", [] { Wifi(8, 0, 1); }, "1"},
      {"power key short", [] { Key(E_KZR_KEY_TYPE_POWER, E_KZR_KEY_PRESS_SHORT); }, "0"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.publish();
    EXPECT_EQ(Mode(), s.mode);
  }
  EXPECT_EQ(Slurp("/sys/power/wake_unlock"), "modem_online\n");
  EXPECT_FALSE(Exists("/var/host_actions"));
}

TEST_F(SysModule, KeysPowerOffResetAndReboot) {
  StartModule();
  std::string log = Logged([] {
    Key(E_KZR_KEY_TYPE_POWER, E_KZR_KEY_PRESS_SHORT);
    Key(E_KZR_KEY_TYPE_WPS, E_KZR_KEY_PRESS_SHORT);
    Key(E_KZR_KEY_TYPE_POWER, E_KZR_KEY_PRESS_DOWN);
    Key(E_KZR_KEY_TYPE_MENU, E_KZR_KEY_PRESS_LONG);
  });
  EXPECT_NE(log.find("power short"), std::string::npos);
  EXPECT_NE(log.find("wps short show ssid"), std::string::npos);
  EXPECT_NE(log.find("Invalid parameter press_type = 0x1"), std::string::npos);
  EXPECT_FALSE(Exists("/var/host_actions"));

  Key(E_KZR_KEY_TYPE_POWER, E_KZR_KEY_PRESS_LONG_RELEASE);
  EXPECT_TRUE(eventually([] { return Recorded(kPowerOff); }));
  EXPECT_EQ(Mode(), "1");

  struct Case {
    const char* what;
    int32_t key;
    bool rb_master;
  } cases[] = {
      {"reset key", E_KZR_KEY_TYPE_RESET, false},
      {"both keys", E_KZR_KEY_TYPE_COMPOSITE, false},
      {"WPS key with the virtual SIM running", E_KZR_KEY_TYPE_WPS, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("/var/host_actions", "");
    ClearCmdlog();
    Write("/var/standin/ps", c.rb_master ? "/usr/bin/RBMaster\n" : "");
    Put("/kzr-resource/resource/router/ip_filter.conf", "rule\n");
    Key(c.key, E_KZR_KEY_PRESS_LONG);
    EXPECT_TRUE(eventually([] { return Recorded(kReboot); }));
    EXPECT_FALSE(Exists("/kzr-resource/resource/router/ip_filter.conf"));
    EXPECT_TRUE(Exists("/kzr-resource/resource/force_mode"));
    bool killed = false;
    for (const auto& l : CmdLines()) killed = killed || l == "killall -SIGUSR2 RBMaster";
    EXPECT_EQ(killed, c.rb_master);
  }
}

TEST_F(SysModule, RouterAskForARebootThreeSecondsLater) {
  StartModule();
  Publish(MODULE_ROUTER, 0, nullptr, 0);
  EXPECT_TRUE(eventually([] { return Recorded(kReboot); }));
}

// A reboot asked again while one is armed keeps the armed one's deadline, however it was asked
// for: a client asking every second, also while the settings await the reboot of a reset, does
// not put it off.
TEST_F(SysModule, ARebootAskedAgainEverySecondKeepsTheDeadlineArmedFirst) {
  struct Case {
    const char* what;
    std::function<void()> ask;
  } cases[] = {
      {"web reboot", [] { EXPECT_EQ(Ask(SYS_ACT_REBOOT), 0); }},
      {"router's request", [] { Publish(MODULE_ROUTER, 0, nullptr, 0); }},
      // Last: the settings stay sealed.
      {"factory reset", [] { (void)Ask(SYS_ACT_FACTORY_RESET); }},
  };
  StartModule();
  ASSERT_EQ(kzr_timer_test_hold(1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("/var/host_actions", "");
    c.ask();
    for (uint32_t second = 1; second < KZR_SYS_REBOOT_DELAY_MS / 1000; second++) {
      Advance(1);
      EXPECT_EQ(Ask(SYS_ACT_REBOOT), 0);
    }
    ASSERT_TRUE(test_module_barrier(MODULE_SYS));
    EXPECT_EQ(Count(kReboot), 0u);
    Advance(1);
    EXPECT_EQ(Count(kReboot), 1u);
  }
  EXPECT_TRUE(kzr_settings_sealed());
}

// The machine refusing a reboot or a power-off leaves the modem as it was between the tries: online
// unless the module held it in low power before. It goes to low power at each try, and stays there
// once one succeeds.
TEST_F(SysModule, AMachineActionRefusedLeavesTheModemAsItWasUntilATrySucceeds) {
  struct Case {
    const char* what;
    int32_t ind;
    const char* action;
    const char* refused;
    bool held_low;  // by the Wi-Fi, before the action was asked for
  } cases[] = {
      {"reboot", KZR_SYS_REBOOT_IND, kReboot, kRefusedReboot, false},
      {"power-off", KZR_SYS_POWEROFF_IND, kPowerOff, kRefusedPowerOff, false},
      {"reboot, modem held in low power", KZR_SYS_REBOOT_IND, kReboot, kRefusedReboot, true},
  };
  StartModule();
  ASSERT_EQ(kzr_timer_test_hold(1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("/var/host_actions", "");
    Write("/var/cmdfail", std::string("1 ") + c.action + "\n");
    if (c.held_low) Wifi(KZR_WIFI_MODEM_LPM_IND, 0, 1);
    const char* as_it_was = c.held_low ? "1" : "0";
    ASSERT_EQ(Mode(), as_it_was);
    Publish(MODULE_SYS, c.ind, nullptr, 0);
    for (size_t tries = 1; tries <= 3; tries++) {
      if (tries > 1) Advance(KZR_SYS_GOING_DOWN_RETRY_MS / 1000);
      EXPECT_EQ(Count(c.refused), tries);
      EXPECT_EQ(Mode(), as_it_was);
    }
    Write("/var/cmdfail", "");
    Advance(KZR_SYS_GOING_DOWN_RETRY_MS / 1000);
    EXPECT_EQ(Count(c.refused), 3u);
    EXPECT_EQ(Count(c.action), 1u);
    EXPECT_EQ(Mode(), "1");
    Sim(R"({"cmd":"set","state":{"dms":{"operating_mode":0}}})");  // online for the next case
  }
}

struct language_case {
  const char* what;
  int32_t sim_language;  // the setting
  int32_t set_language;  // the user chose one through the web
  const char* sim;       // what the card names
  const char* shown;     // SysLanguage afterwards
};

class SysLanguage : public SysModule, public testing::WithParamInterface<language_case> {};

TEST_P(SysLanguage, SimLanguageAdoptedOnlyWhenAllowedAndListed) {
  const language_case& c = GetParam();
  SetText("system_config", "LanguageList", "en,fr");
  SetInt("system_config", "SimLanguage", c.sim_language);
  SetInt("user_setting", "SetLanguage", c.set_language);
  StartModule();
  kzr_usim_info_ind_data info = {};
  strcpy(info.language, c.sim);
  Publish(MODULE_USIM, KZR_USIM_INFO_IND, &info, sizeof info);
  EXPECT_STREQ(Ctx()->cfg.SysLanguage, c.shown);
  EXPECT_EQ(Text("system_config", "SysLanguage"), "en");  // memory only
}

INSTANTIATE_TEST_SUITE_P(Cases, SysLanguage,
                         testing::Values(language_case{"adopted", 1, 0, "fr", "fr"},
                                         language_case{"setting off", 0, 0, "fr", "en"},
                                         language_case{"user chose one", 1, 1, "fr", "en"},
                                         language_case{"card names none", 1, 0, "dl", "en"},
                                         language_case{"not listed", 1, 0, "de", "en"}),
                         [](const testing::TestParamInfo<language_case>& i) {
                           std::string n = i.param.what;
                           for (char& ch : n)
                             ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
