// The states of the modules that a writer's request can meet, each named once: how the walk enters
// it on the running daemon, how it shows, and, for a state the device is busy in, how it is left.
// Each area lists the states its requests meet; every row of the area runs from each of them.
#include "walk_rows.h"

namespace walk {
namespace {
constexpr Reading kWlanState = {"GetWlanSettings", "result.WlanState"};
constexpr Reading kWifiState = {"getWlanInfo", "wifi_state", nullptr, F};
// The WPS starts' rows read the WPS daemon's file, which entering the state writes.
constexpr const char* kWpsRows =
    "its row reads the WPS daemon's file, which entering the state writes; a start while one "
    "runs is refused before it writes (the Wi-Fi module's test)";
// WPS needs the AP on: a start from a state where it is off is refused.
constexpr const char* kWpsNeedsTheAp =
    "WPS needs the AP on: refused while it is off (the Wi-Fi module's test)";
// A block, an unblock or a device's name is refused while the AP is off, and changes nothing;
// unlike the filter's lists, they are not yet stored for the AP's start.
constexpr const char* kBlockNeedsTheAp =
    "a block, an unblock or a device's name needs the AP on: refused while it is off, changing "
    "nothing (not yet stored for its start as the filter's lists are)";
// What an AP that is off refuses.
const std::vector<ByDesign> kNeedTheAp = {{J, "SetWPSPbc", kWpsNeedsTheAp},
                                          {F, "setWpsPbc", kWpsNeedsTheAp},
                                          {J, "SetWPSPin", kWpsNeedsTheAp},
                                          {F, "setWpsPin", kWpsNeedsTheAp},
                                          {J, "SetDeviceUnlock", kBlockNeedsTheAp},
                                          {F, "SetDeviceUnlock", kBlockNeedsTheAp},
                                          {J, "SetConnectedDeviceBlock", kBlockNeedsTheAp},
                                          {F, "SetConnectedDeviceBlock", kBlockNeedsTheAp},
                                          {J, "SetDeviceName", kBlockNeedsTheAp}};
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

// Not yet: with a capture running (the capture groups' preparation) the held download ends by
// itself before the row's request.
constexpr const char* kCaptureEndsTheDownload =
    "not yet: with the capture groups' capture running the held download ends by itself before "
    "the request, which no row can then meet";

constexpr Reading Reads(Reading r, const char* value) {
  r.value = value;
  return r;
}
}  // namespace

// Wi-Fi switched off by the user: a filter set then is in force when it comes on, so a start
// reads it.
const State kWifiOff = {
    .name = "WifiOff",
    .enter = {{{F, "SetWlanOff", ""}}},
    .on = Reads(kWifiState, "0"),
    .left_out = kNeedTheAp,
    .blind = "with the AP off nothing is run: the filter is stored for its start",
    .full_disk = "a filter set while the AP is off is written to the list file its start reads",
    .chips = kEveryChip,
};

// The main AP off by its status, the user's switch on.
const State kApOff = {
    .name = "ApOff",
    .enter = {{{J, "SetWlanSettings", R"({"APList":[{"WlanAPID":0,"ApStatus":0}]})"},
               Reads(kWlanState, "0")}},
    .on = Reads(kWifiState, "0"),
    .left_out = kNeedTheAp,
    .blind = "with the AP off nothing is run for it: a change is stored for its start",
    .chips = kHostapdChip,
};

// Power saving on, on the variant that offers it (with no station it switches Wi-Fi off by
// itself), and its end brings back what the user had on.
const State kPowerSaving = {
    .name = "PowerSaving",
    .enter = {{{F, "SetPowerSavingMode", "&WiFiMode=1"}}},
    .variant = {{kDefault, "wifi_config.AutoOff", "1"}},
    .on = {"GetPowerSavingMode", "WiFiMode", "1", F},
    .chips = kHostapdChip,
};

// The switch-on groups' rows start with Wi-Fi off, where WPS does not start.
constexpr const char* kStartsOff =
    "its group starts with Wi-Fi off, where WPS does not start; a switch-on during WPS ends it "
    "(the Wi-Fi module's test)";

// A push-button exchange nothing completes: it lasts until its time-out, 140 device seconds, which
// the scale makes 14 real ones, longer than a row and short enough to wait out. A hostapd chip
// runs the exchange through hostapd rather than the WPS daemon.
const State kWps = {
    .name = "Wps",
    .enter = {{{J, "SetWPSPbc", "{}"}, Reads(kWlanState, "2")}},
    .on = Reads(kWlanState, "2"),
    .held = true,
    .left_out = {{J, "SetWPSPbc", kWpsRows},
                 {F, "setWpsPbc", kWpsRows},
                 {J, "SetWPSPin", kWpsRows},
                 {F, "setWpsPin", kWpsRows},
                 {J, "SetWlanOn", kStartsOff},
                 {F, "SetWlanOn", kStartsOff},
                 {F, "SetDeviceUnlock", kStartsOff},
                 {F, "setWlanInfo", kStartsOff}},
    .chips = kHostapdChip,
    .time_scale = "KZR_TIME_SCALE=10",
};

// The capture running when a request comes: a start then keeps it, a failed one included.
const State kCaptureRunning = {
    .name = "CaptureRunning",
    .enter = {{{J, "startCatchLog", "{}"}}},
    .on = {"getQXDMStatus", "result.qxdm_status", "1"},
    .full_blind =
        "a start while a capture runs writes nothing: the flag file already names its folder",
    .full_disk = "a stop from a running capture removes the flag file a start reads",
};

// The call brought up again while the modem holds both families' bring-ups connecting; the network
// then brings them up, and the call stays up after the row. The router's rows meet it too: it takes
// its rules out and puts them back as the call comes and goes.
const State kConnecting = {
    .name = "Connecting",
    .enter = {{{J, "DisConnect", "{}"}, Reads(kCall, "0")},
              {{kModemCtl, "",
                R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":true},"v6":{"hold":true}}}})"}},
              {{J, "Connect", "{}"}, Reads(kCall, "1")}},
    .on = Reads(kCall, "1"),
    .held = true,
    .leave = {{{kModemCtl, "", R"({"cmd":"wwan","family":4,"status":"up"})"}},
              {{kModemCtl, "", R"({"cmd":"wwan","family":6,"status":"up"})"}}},
    .clear = {{kModemCtl, "",
               R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":false},"v6":{"hold":false}}}})"}},
    .left_out = {{J, "Connect", kConnectRows}, {F, "setWanConnect", kConnectRows}},
};

// The card comes again while the modem keeps the message list's answer past the request's
// time-out: the store stays unloaded, as while its load is under way, until a list is answered.
const State kSmsLoading = {
    .name = "SmsLoading",
    .enter = {{{kModemCtl, "",
                R"({"cmd":"fail","service":"wms","msg_id":49,"transport":true,"count":1000})"}},
              {{kModemCtl, "", R"({"cmd":"set","state":{"uim":{"card":"absent"}}})"},
               Reads(kSim, "0")},
              {{kModemCtl, "", R"({"cmd":"set","state":{"uim":{"card":"present"}}})"},
               Reads(kSim, "7")}},
    .on = Reads(kSmsStore, "1"),
    .held = true,
    // The next reading loads the store.
    .clear = {{kModemCtl, "", R"({"cmd":"unfail"})"}},
};

// A download whose package the update master holds back: a check, then the download, which runs
// until the master lets the package go. Left by a cancel, so that the next row's download runs
// again. The system's writers meet it too: a backup, a restore, a reset or a reboot while a
// download runs.
const State kDownloadRunning = {
    .name = "Download",
    .enter = {{{kFile, kScenario, R"({"/files/update.zip":"hold"})"}},
              {{J, "SetCheckNewVersion", "{}"}, Reads(kNewVersion, "1")},
              {{J, "SetFOTAStartDownload", "{}"}, Reads(kUpgrade, "1")}},
    .on = Reads(kUpgrade, "1"),
    .held = true,
    .leave = {{{J, "SetDeviceUpdateStop", "{}"}, Reads(kUpgrade, "0")}},
    .clear = {{kFile, kScenario, "{}"}},
    .left_out = {{J, "SetDeviceReset", kRebootNext},
                 {F, "setReset", kRebootNext},
                 {J, "SetAppRestoreBackup", kRebootNext},
                 {F, "SetAppRestoreBackup", kRebootNext},
                 {J, "startCatchLog", kCaptureEndsTheDownload},
                 {F, "startCatchLog", kCaptureEndsTheDownload},
                 {J, "stopCatchLog", kCaptureEndsTheDownload},
                 {F, "stopCatchLog", kCaptureEndsTheDownload}},
    .update_server = true,
    .program = "velmond_fota",
};

}  // namespace walk
