// The firmware update.
#include "kzr_modules/fota/kzr_fota.h"
#include "walk_rows.h"

namespace walk {
namespace {
// Both request kinds of the check carry this one text: the J entry with a JSON call and the F
// entry with the form call. An entry that holds a reason names no getter and no expected value,
// unlike the settings rows.
constexpr const char* kCheck =
    "answers success on purpose: the check runs on the update worker and needs an update server; "
    "fota_walk_tests makes it from every state of the module and reads the state it leaves; its "
    "outcome is the worker's state, not kept over a restart";
// Success here says only that the worker was asked, so the answer alone can't tell a finished
// transfer from one that never found a version.
constexpr const char* kDownload =
    "answers success on purpose: the transfer runs on the update worker and needs an update "
    "server offering a version; fota_walk_tests makes it from every state of the module and reads "
    "the state it leaves; its state is not kept over a restart";
// Unlike the check and the download, this act can answer an error, so its answer depends on the
// state it is called in.
constexpr const char* kCancel =
    "answers by the worker's state, not a store: it stops the worker's transfer, which needs an "
    "update server, and drops the mark that resumes one when the device starts again (an error "
    "when no transfer is asked or running); fota_walk_tests makes it from every state of the "
    "module and reads the state and answer it leaves; the cancel is not kept over a restart";
// From the idle status that every row starts from, no transfer is complete, so the act is refused
// there.
constexpr const char* kInstall =
    "refused until a transfer is complete, so it needs an update server; the install itself "
    "restarts the device into recovery (fota_walk_tests asks for it in every state of the "
    "module, and the manual-install case of fota_tests)";
// A status the rows do not start from.
constexpr const char* kFromTheUpdateWalk =
    "the update module's own acts are walked from it by the update walk (fota_walk_tests); the "
    "settings rows and the system's writers not yet";
}  // namespace

// The two settings rows write different members, so the second can't pass on what the first
// stored: J sets auto_check_cycle to 3, F sets check_condtion to 1. J answers are read under
// "result.", form answers by the bare member name. In the status table an entry gives either a
// reason or, for E_FOTA_STATUS_DOWNLOAD alone, a name.
const Area kFota = {
    "Fota",
    {
        {"Settings",
         {
             {{J, "setUpdateSettings", R"({"auto_check_cycle":3,"auto_check_flag":0})"},
              "getUpdateSettings",
              "result.auto_check_cycle",
              "3",
              kStoreOnly},
             {{F, "setUpdateSettings", "&check_condtion=1"},
              "getUpdateSettings",
              "check_condtion",
              "1",
              kStoreOnly},
         },
         {},
         0,
         "velmond_fota"},
    },
    {
        {J, "SetCheckNewVersion", kCheck},
        {F, "setFOTAStartCheckVersion", kCheck},
        {J, "SetFOTAStartDownload", kDownload},
        {F, "setFOTAStartDownload", kDownload},
        {J, "SetDeviceUpdateStop", kCancel},
        {F, "setFOTACancelDownload", kCancel},
        {J, "SetDeviceStartUpdate", kInstall},
        {F, "setFOTAStartUpdate", kInstall},
    },
    {},
    {&kDownloadRunning},
    {"the update's status",
     E_FOTA_STATUS_COUNT,
     {{E_FOTA_STATUS_IDLE, {}, "every row starts from it"},
      {E_FOTA_STATUS_CHECK, {}, kFromTheUpdateWalk},
      {E_FOTA_STATUS_NEW_VERSION, {}, kFromTheUpdateWalk},
      {E_FOTA_STATUS_DOWNLOAD, {"Download"}},
      {E_FOTA_STATUS_CANCEL, {}, kFromTheUpdateWalk},
      {E_FOTA_STATUS_DOWNLOADED, {}, kFromTheUpdateWalk}}},
};

}  // namespace walk
