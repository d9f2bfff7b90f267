// Factory reset and the boot-time step that finishes it (or a restore after an update).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_qmi/kzr_qmi_nas.h"
#include "kzr_timer.h"
#include "sys_test_root.h"

namespace {

namespace fs = std::filesystem;

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

constexpr const char* kResetFiles[] = {
    "/usr/bin/auto_pin",
    "/usr/bin/auto_pin_flag",
    "/kzr-resource/resource/profile/create",
    "/usr/oem/language_set",
    "/usr/oem/sim_language",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap0",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap0",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap0_5g",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap0_5g",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap1",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap1",
    "/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g",
    "/kzr-resource/resource/wlan/mac_filter_allow_ap1_5g",
    "/kzr-resource/resource/router/status_cover",
    "/kzr-resource/resource/router/port_fwding.conf",
    "/kzr-resource/resource/router/ip_filter.conf",
    "/kzr-resource/resource/router/port_filter.conf",
    "/kzr-resource/resource/your_file.txt",
    "/kzr-resource/resource/router/resolve.conf",
};
// The network choice the next start applies until the modem took it.
constexpr const char* kNwPending = "/kzr-resource/resource/nw_restore_pending";
constexpr const char* kUpdateFlag = "/cache/backup_conf/update_flag";
constexpr const char* kUsbConfig = "/kzr-resource/resource/usb_config.ini";

using SysReset = SysRoot;

TEST_F(SysReset, FactoryResetWipesSettingsAndSelectsNetworksAutomatically) {
  ASSERT_EQ(kzr_timer_init(), 0);
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_oem_nw_early_init(), 0);
  ASSERT_EQ(kzr_oem_qmi_nas_init(), 0);
  ASSERT_EQ(kzr_oem_nw_init(), 0);
  Sim(R"({"cmd":"set","state":{"nas":{"net_sel_pref":1}}})");
  for (const char* p : kResetFiles) Put(p, "user data\n");
  Put("/kzr-resource/resource/uipwstate", "1");
  Put("/kzr-resource/resource/router/url_filter.conf", "address=/blocked.example/0.0.0.0\n");
  Put("/etc/hosts", "kept\n");
  SetText("system_config", "dev_name", "user's name");

  EXPECT_EQ(kzr_sys_reset_process(), 0);
  // No module's record in memory goes over the settings removed.
  EXPECT_TRUE(kzr_settings_sealed());
  for (const char* p : kResetFiles) EXPECT_FALSE(Exists(p)) << p;
  // The next use of the settings finds the shipped defaults.
  EXPECT_EQ(Text("system_config", "dev_name"), "");
  EXPECT_FALSE(Exists("/kzr-resource/resource/uipwstate"));
  EXPECT_EQ(Slurp("/kzr-resource/resource/router/url_filter.conf"),
            "#address=/example.com/127.0.0.1\n");
  EXPECT_EQ(Slurp("/etc/hosts"), "kept\n");
  EXPECT_TRUE(Exists(KZR_SYS_FORCE_MODE_FILE));
  EXPECT_TRUE(Eventually([] { return State({"nas", "net_sel_pref"}) == "0"; }));
  kzr_qmi_nas_handle = nullptr;
}

// The modem may refuse the reset's request for automatic selection, or the reboot come before the
// network thread sends it: the defaults' choice is left pending for the start to apply.
TEST_F(SysReset, ResetLeavesTheDefaultNetworkChoicePending) {
  EXPECT_EQ(kzr_sys_reset_process(), 0);
  EXPECT_TRUE(Exists(kNwPending));
}

// A disk with no room for the URL filter's default list: the reset is refused before any setting
// is gone (/dev/full refuses every write for lack of space).
TEST_F(SysReset, ResetThatCannotWriteTheUrlFilterChangesNothing) {
  for (const char* p : kResetFiles) Put(p, "user data\n");
  Put("/kzr-resource/resource/uipwstate", "1");
  SetText("system_config", "dev_name", "user's name");
  fs::create_symlink("/dev/full", kzr_root_path("/kzr-resource/resource/router/url_filter.conf"));

  EXPECT_EQ(kzr_sys_reset_process(), -1);
  // Nothing awaits a reboot: the device stays in use.
  EXPECT_FALSE(kzr_settings_sealed());
  for (const char* p : kResetFiles) EXPECT_EQ(Slurp(p), "user data\n") << p;
  EXPECT_EQ(Text("system_config", "dev_name"), "user's name");
  EXPECT_TRUE(Exists("/kzr-resource/resource/uipwstate"));
  EXPECT_FALSE(Exists(KZR_SYS_FORCE_MODE_FILE));
  EXPECT_FALSE(Exists(kNwPending));
}

// The start after a reset whose removal failed part-way takes away what the reset left; the
// marker an update set beside its flag removes nothing.
TEST_F(SysReset, StartFinishesAResetTheLastRunBegan) {
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "an update's marker" : "a reset's marker");
    for (const char* p : kResetFiles) Put(p, "user data\n");
    Put(KZR_SYS_FORCE_MODE_FILE, "");
    if (update) Put(kUpdateFlag, "");
    EXPECT_EQ(kzr_sys_reset_recover(), 0);
    for (const char* p : kResetFiles) EXPECT_EQ(Exists(p), update) << p;
    EXPECT_TRUE(Exists(KZR_SYS_FORCE_MODE_FILE));
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The boot-time step records what it finished before it removes the marker: a marker that stays
// has no start after it wipe the settings, apply the first-boot Wi-Fi defaults or restore and
// reboot again; it is logged once a start, and goes as soon as it can. A new reset is done again.
TEST_F(SysReset, AMarkerThatCannotBeRemovedHasItsWorkDoneOnce) {
  fs::create_directories(kzr_root_path("/cache/backup_conf"));
  ASSERT_EQ(kzr_db_open(), 0);
  SetText("system_config", "dev_name", "saved");
  ASSERT_EQ(kzr_sys_backup_process(KZR_SYS_UPDATE_BACKUP_FILE), 0);
  // An rm that cannot remove the force-mode marker (a disk that refuses it); every other path goes.
  const auto rm_refuses_the_marker = [] {
    Put("/bin/rm", "#!/bin/sh\ncase \"$*\" in *force_mode*) exit 1;; esac\nexec /bin/rm \"$@\"\n");
    fs::permissions(kzr_root_path("/bin/rm"), fs::perms::owner_all);
  };
  // A start as the daemon's runs it: the reset's removals first, then the boot-time step.
  const auto start_up = [] {
    return Logged([] {
      EXPECT_EQ(kzr_sys_reset_recover(), 0);
      EXPECT_EQ(kzr_custom_info_implement(), 0);
    });
  };
  const auto rebooted = [] {
    const auto lines = CmdLines();
    return std::find(lines.begin(), lines.end(), "reboot") != lines.end();
  };
  rm_refuses_the_marker();
  constexpr const char* kStuck = "stays from a step an earlier start finished";
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "after an update" : "after a reset");
    Put(KZR_SYS_FORCE_MODE_FILE, "");
    if (update) Put(kUpdateFlag, "");
    SetText("system_config", "dev_name", "changed");
    Put("/kzr-resource/resource/router/ip_filter.conf", "before\n");
    ClearCmdlog();
    std::string log = start_up();
    EXPECT_EQ(Text("system_config", "dev_name"), update ? "saved" : "");
    // Absent from the backup as from the factory state.
    EXPECT_FALSE(Exists("/kzr-resource/resource/router/ip_filter.conf"));
    EXPECT_EQ(rebooted(), update);
    EXPECT_TRUE(Exists(KZR_SYS_FORCE_MODE_FILE));
    EXPECT_FALSE(Exists(kUpdateFlag));
    EXPECT_EQ(Count(log, kStuck), 0u);

    // What the user sets after it stays, start after start.
    SetText("system_config", "dev_name", "Mine1");
    SetText("wifi_info", "2GSSID", "Mine1");
    Put("/kzr-resource/resource/router/ip_filter.conf", "mine\n");
    for (int start = 2; start <= 3; start++) {
      SCOPED_TRACE(start);
      ClearCmdlog();
      log = start_up();
      EXPECT_EQ(Text("system_config", "dev_name"), "Mine1");
      EXPECT_EQ(Text("wifi_info", "2GSSID"), "Mine1");
      EXPECT_EQ(Slurp("/kzr-resource/resource/router/ip_filter.conf"), "mine\n");
      EXPECT_EQ(Count(log, kStuck), 1u) << log;
      EXPECT_FALSE(rebooted());
    }
    // Once the marker can go, it goes with the record, and the settings still stay.
    fs::remove(kzr_root_path("/bin/rm"));
    EXPECT_EQ(Count(start_up(), kStuck), 0u);
    EXPECT_FALSE(Exists(KZR_SYS_FORCE_MODE_FILE));
    EXPECT_FALSE(Exists(KZR_SYS_BOOT_DONE_FILE));
    EXPECT_EQ(Text("wifi_info", "2GSSID"), "Mine1");
    rm_refuses_the_marker();
  }
  // A reset made while a stuck marker's record is there wipes at the next start.
  Put(KZR_SYS_FORCE_MODE_FILE, "");
  Put(KZR_SYS_BOOT_DONE_FILE, "");
  ASSERT_EQ(kzr_sys_reset_process(), 0);
  EXPECT_FALSE(Exists(KZR_SYS_BOOT_DONE_FILE));
  SetText("wifi_info", "2GSSID", "Mine1");
  (void)start_up();
  EXPECT_NE(Text("wifi_info", "2GSSID"), "Mine1");
}

TEST_F(SysReset, BootStepFinishesWhatTheLastRunLeft) {
  fs::create_directories(kzr_root_path("/cache/backup_conf"));
  ASSERT_EQ(kzr_db_open(), 0);
  SetText("system_config", "dev_name", "saved");
  ASSERT_EQ(kzr_sys_backup_process(KZR_SYS_UPDATE_BACKUP_FILE), 0);

  {
    SCOPED_TRACE("update flag alone: nothing");
    SetText("system_config", "dev_name", "changed");
    Put(kUpdateFlag, "");
    ClearCmdlog();
    EXPECT_EQ(kzr_custom_info_implement(), 0);
    EXPECT_EQ(Text("system_config", "dev_name"), "changed");
    EXPECT_TRUE(Exists(kUpdateFlag));
    EXPECT_TRUE(CmdLines().empty());
    fs::remove(kzr_root_path(kUpdateFlag));
  }
  {
    SCOPED_TRACE("after a factory reset: Wi-Fi defaults, USB function 5 off");
    SetText("wifi_info", "2GSSID", "user ssid");
    Put(KZR_SYS_FORCE_MODE_FILE, "");
    Put(KZR_SYS_FACTORY_DATA_FILE, "old modem data");
    Put(kUsbConfig, "func1=rndis\nfunc5=diag\nfunc5=adb\n");
    fs::remove_all(kzr_root_path("/usb_conf"));
    EXPECT_EQ(kzr_custom_info_implement(), 0);
    EXPECT_NE(Text("wifi_info", "2GSSID"), "user ssid");
    EXPECT_NE(Text("wifi_info", "2GSSID"), "");
    EXPECT_FALSE(Exists(KZR_SYS_FACTORY_DATA_FILE));  // the modem has none to save
    EXPECT_FALSE(Exists(KZR_SYS_FORCE_MODE_FILE));
    EXPECT_FALSE(Exists(kUsbConfig));
    EXPECT_EQ(Slurp("/usb_conf/usb_config.ini"), "func1=rndis\nfunc5=0\nfunc5=0\n");
  }
  {
    SCOPED_TRACE("USB configuration already in place: the resource copy stays");
    Put(kUsbConfig, "func5=diag\n");
    EXPECT_EQ(kzr_custom_info_implement(), 0);
    EXPECT_EQ(Slurp(kUsbConfig), "func5=diag\n");
    EXPECT_EQ(Slurp("/usb_conf/usb_config.ini"), "func1=rndis\nfunc5=0\nfunc5=0\n");
  }
  // Last: the restored settings stay sealed until the reboot the step asks for.
  {
    SCOPED_TRACE("after an update: the update backup, then a reboot");
    SetText("system_config", "dev_name", "changed");
    Put(kUpdateFlag, "");
    Put(KZR_SYS_FORCE_MODE_FILE, "");
    ClearCmdlog();
    EXPECT_EQ(kzr_custom_info_implement(), 0);
    EXPECT_EQ(Text("system_config", "dev_name"), "saved");
    EXPECT_FALSE(Exists(kUpdateFlag));
    EXPECT_FALSE(Exists(KZR_SYS_FORCE_MODE_FILE));
    EXPECT_EQ(CmdLines(), std::vector<std::string>{"reboot"});
  }
}

}  // namespace
