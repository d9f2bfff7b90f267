// The system: reset, backups, reboot, language, logs, diagnostics.
#include "kzr_test_host_actions.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr const char* kBackup = "/kzr-resource/resource/webrc/www/cfgbak/configure.bin";
constexpr const char* kBackupHead = "VELORAN BACKUP FILE HEAD";
constexpr const char* kHostActions = "/var/host_actions";
// A file the backup carries.
constexpr const char* kMember = "/kzr-resource/resource/your_file.txt";
// A reset writes the URL filter's default list over the empty one the group prepares, so that a
// full disk has no room for it.
constexpr const char* kUrlFilter = "/kzr-resource/resource/router/url_filter.conf";
constexpr const char* kUrlFilterDefault = "#address=/example.com/127.0.0.1";
// A reset returns the modem to automatic network selection: the group starts from another mode.
const std::vector<Request> kResetPrep = {{kFile, kUrlFilter, ""},
                                         {J, "SetNetworkSettings", R"({"NetworkMode":3})"}};
// Every request to the misc module is answered with an error and changes nothing: its thread ends
// at start, as its IMEI comes from the maker's modem service, whose client nothing starts.
// Why a full device refuses none of a row's writes.
constexpr const char* kMachineAction =
    "a machine action: recorded under /var, and nothing the device keeps is written";
constexpr const char* kCaptureStop =
    "a stop removes the capture's flag file and stops its programs: nothing is written";
constexpr const char* kMiscIdle =
    "answered an error always, changing nothing: the misc module's thread ends at start";
}  // namespace

const Area kSystem = {
    "System",
    {
        {"Settings",
         {
             {{J, "SetDeviceBackup", "{}"}, kBackup, "", kBackupHead, kStoreOnly},
             {{J, "SetLanguage", R"({"Language":"fr"})"},
              "GetCurrentLanguage",
              "result.Language",
              "fr",
              kStoreOnly},
             {{F, "setLanguage", "&language=de"},
              "getCurrentLanguage",
              "language",
              "de",
              kStoreOnly},
             FullBlind({{J, "SetDeviceReboot", "{}"}, kHostActions, "", kReboot, kStoreOnly},
                       kMachineAction),
             FullBlind({{F, "SetDevicePowerOff", ""}, kHostActions, "", kPowerOff, kStoreOnly},
                       kMachineAction),
         },
         {{kSql, "", "UPDATE system_config SET LanguageList='en,fr,de';"}}},
        // A log capture, stopped and started again: a start refused in a failing condition
        // leaves no capture to stop, so each group stops the one its preparation started. From a
        // running capture, the stop ends it and the start must keep it. The start takes any exit
        // status but a program that cannot be run as started.
        {"Capture",
         {
             FullBlind({{F, "stopCatchLog", ""}, "getQXDMStatus", "qxdm_status", "0", kCommands},
                       kCaptureStop),
             {{J, "startCatchLog", "{}"},
              "getQXDMStatus",
              "result.qxdm_status",
              "1",
              kMissingPrograms},
         },
         {{J, "startCatchLog", "{}"}}},
        {"FormCapture",
         {
             FullBlind(
                 {{J, "stopCatchLog", "{}"}, "getQXDMStatus", "result.qxdm_status", "0", kCommands},
                 kCaptureStop),
             {{F, "startCatchLog", ""}, "getQXDMStatus", "qxdm_status", "1", kMissingPrograms},
         },
         {{F, "startCatchLog", ""}}},
        // The backup file and the record of machine actions take one change of each text per
        // daemon.
        {"Machine",
         {
             {{F, "setBackupSettings", ""}, kBackup, "", kBackupHead, kStoreOnly},
             FullBlind({{F, "setReboot", ""}, kHostActions, "", kReboot, kStoreOnly},
                       kMachineAction),
             FullBlind({{J, "SetDevicePowerOff", "{}"}, kHostActions, "", kPowerOff, kStoreOnly},
                       kMachineAction),
         }},
        // The restore of the last backup brings a member back, then reboots. A clean try makes
        // about 900 I/Os and a try takes five to eight seconds with its restarts, the longer on a
        // machine busy with other runs: its k-loop runs as ten cases, each well within its limit.
        {"Restore",
         {
             IoSliced({{J, "SetAppRestoreBackup", "{}"}, kMember, "", "restored", kStoreOnly}, 10),
         },
         {{kFile, kMember, "restored\n"},
          {J, "SetDeviceBackup", "{}"},
          {kFile, kMember, "before\n"}},
         kRebootFinishes},
        {"FormRestore",
         {
             IoSliced({{F, "SetAppRestoreBackup", ""}, kMember, "", "restored", kStoreOnly}, 10),
         },
         {{kFile, kMember, "restored\n"},
          {J, "SetDeviceBackup", "{}"},
          {kFile, kMember, "before\n"}},
         kRebootFinishes},
        // A reset rewrites most settings and reboots: each one goes last, on a daemon of its own.
        {"Reset",
         {
             {{J, "SetAppBackup", "{}"}, kBackup, "", kBackupHead, kStoreOnly},
             {{J, "SetDeviceReset", "{}"}, kUrlFilter, "", kUrlFilterDefault, kStoreOnly},
         },
         kResetPrep,
         kFinishedAtStart},
        {"FormReset",
         {
             {{F, "SetAppBackup", ""}, kBackup, "", kBackupHead, kStoreOnly},
             {{F, "setReset", ""}, kUrlFilter, "", kUrlFilterDefault, kStoreOnly},
         },
         kResetPrep,
         kFinishedAtStart},
    },
    {
        {J, "uploadBackupSettings",
         "the restore: all or nothing is covered by the restore's own tests"},
        {F, "uploadBackupSettings",
         "the restore: all or nothing is covered by the restore's own tests"},
        {J, "saveLogConfig",
         "the log location is kept in memory only: nothing is stored or run, and at start a "
         "running capture's flag file, not this, gives the location"},
        {F, "saveLogConfig",
         "the log location is kept in memory only: nothing is stored or run, and at start a "
         "running capture's flag file, not this, gives the location"},
        {J, "importLogCfgFile", "changes nothing: the file name is only logged"},
        {F, "importLogCfgFile", "changes nothing: the file name is only logged"},
        {J, "setLogLevel", kMiscIdle},
        {F, "setLogLevel", kMiscIdle},
        {J, "setPopupFlag", kMiscIdle},
        {F, "setPopupFlag", kMiscIdle},
        {J, "BuildTNReqFile", kMiscIdle},
        {J, "BuildJsonReqFile", kMiscIdle},
        {F, "setNewPageFlagSemaphore",
         "the flag is kept in memory only and is 0 after every start: nothing is stored or run"},
    },
    {},
    {&kCaptureRunning, &kDownloadRunning},
};

}  // namespace walk
