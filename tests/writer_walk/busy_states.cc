// The states the device is busy in while a writer's request arrives: how the walk enters each on
// the running daemon and holds it, how it leaves it, and which rows it touches.
#include "walk_rows.h"

namespace walk {
namespace {
constexpr Reading kWlanState = {"GetWlanSettings", "result.WlanState"};
// The WPS starts' rows read the WPS daemon's file, which entering the state writes.
constexpr const char* kWpsRows =
    "its row reads the WPS daemon's file, which entering the state writes; a start while one "
    "runs is refused before it writes (the Wi-Fi module's test)";
// Leaving the connecting state brings the call up, which the connects' rows read.
constexpr const char* kConnectRows =
    "its row reads the call brought up, as leaving the state brings it; a connect while the call "
    "comes up keeps the user's wish (the connection test)";
constexpr Reading kCall = {"GetConnectionState", "result.ConnectionStatus"};

constexpr Reading kSim = {"GetSimStatus", "result.SIMState"};
// 1 while the message store is not loaded; reading it loads the store when it can.
constexpr Reading kSmsStore = {"getSmsInitState", "result.state"};

// The update master's scenario file (under the root's stand-in state, which no snapshot holds).
constexpr const char* kScenario = "/var/standin/update_scenario";
constexpr Reading kNewVersion = {"GetDeviceNewVersion", "result.State"};
// 1 while a download runs, 2 once the package is complete, else 0.
constexpr Reading kUpgrade = {"GetDeviceUpgradeState", "result.Status"};

// A reset or a restore answered, every writer waits for the reboot, the download's cancel too.
constexpr const char* kRebootNext =
    "once it is answered every writer is refused until the reboot, which ends the download: the "
    "cancel that leaves the state is refused too (the system test)";

constexpr Reading Reads(Reading r, const char* value) {
  r.value = value;
  return r;
}
}  // namespace

const std::vector<Busy> kBusyStates = {
    // A push-button exchange nothing completes: it lasts until its time-out, 140 device seconds,
    // which the scale makes 14 real ones, longer than a row and short enough to wait out.
    {"Wps",
     {{{J, "SetWPSPbc", "{}"}, Reads(kWlanState, "2")}},
     Reads(kWlanState, "2"),
     {},
     {},
     // The groups that start with Wi-Fi on: WPS does not start while it is off.
     {"Wifi/Settings", "Wifi/Devices", "Wifi/Filter", "Wifi/SwitchOff", "Wifi/JsonSwitchOff"},
     {{J, "SetWPSPbc", kWpsRows}, {F, "setWpsPbc", kWpsRows}, {J, "SetWPSPin", kWpsRows}},
     "KZR_TIME_SCALE=10"},
    // The call brought up again while the modem holds both families' bring-ups connecting; the
    // network then brings them up, and the call stays up after the row.
    {"Connecting",
     {{{J, "DisConnect", "{}"}, Reads(kCall, "0")},
      {{kModemCtl, "",
        R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":true},"v6":{"hold":true}}}})"}},
      {{J, "Connect", "{}"}, Reads(kCall, "1")}},
     Reads(kCall, "1"),
     {{{kModemCtl, "", R"({"cmd":"wwan","family":4,"status":"up"})"}},
      {{kModemCtl, "", R"({"cmd":"wwan","family":6,"status":"up"})"}}},
     {{kModemCtl, "",
       R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":false},"v6":{"hold":false}}}})"}},
     // The router's too: it takes its rules out and puts them back as the call comes and goes.
     {"Connection", "Router"},
     {{J, "Connect", kConnectRows}, {F, "setWanConnect", kConnectRows}}},
    // The card comes again while the modem keeps the message list's answer past the request's
    // time-out: the store stays unloaded, as while its load is under way, until a list is
    // answered.
    {"SmsLoading",
     {{{kModemCtl, "",
        R"({"cmd":"fail","service":"wms","msg_id":49,"transport":true,"count":1000})"}},
      {{kModemCtl, "", R"({"cmd":"set","state":{"uim":{"card":"absent"}}})"}, Reads(kSim, "0")},
      {{kModemCtl, "", R"({"cmd":"set","state":{"uim":{"card":"present"}}})"}, Reads(kSim, "7")}},
     Reads(kSmsStore, "1"),
     {},
     // The next reading loads the store.
     {{kModemCtl, "", R"({"cmd":"unfail"})"}},
     {"Sms"},
     {}},
    // A download whose package the update master holds back: a check, then the download, which
    // runs until the master lets the package go. Left by a cancel, so that the next row's
    // download runs again.
    {"Download",
     {{{kFile, kScenario, R"({"/files/update.zip":"hold"})"}},
      {{J, "SetCheckNewVersion", "{}"}, Reads(kNewVersion, "1")},
      {{J, "SetFOTAStartDownload", "{}"}, Reads(kUpgrade, "1")}},
     Reads(kUpgrade, "1"),
     {{{J, "SetDeviceUpdateStop", "{}"}, Reads(kUpgrade, "0")}},
     {{kFile, kScenario, "{}"}},
     // The system's writers too: a backup, a restore, a reset or a reboot while a download runs.
     {"Fota", "System/Settings", "System/Machine", "System/Restore", "System/FormRestore",
      "System/Reset", "System/FormReset"},
     {{J, "SetDeviceReset", kRebootNext},
      {F, "setReset", kRebootNext},
      {J, "SetAppRestoreBackup", kRebootNext},
      {F, "SetAppRestoreBackup", kRebootNext}},
     "KZR_TIME_SCALE=100",
     true,
     "velmond_fota"},
};

}  // namespace walk
