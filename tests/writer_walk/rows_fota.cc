// The firmware update.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;

constexpr const char* kCheck =
    "starts a check on the update worker and answers 0 at once; the outcome is the worker's "
    "state, not kept over a restart, and a real check needs an update server (fota_update_tests)";
constexpr const char* kDownload =
    "asks the worker to download the version a check found and answers 0 at once; without an "
    "update server offering one nothing changes (a whole transfer: fota_update_tests)";
constexpr const char* kCancel =
    "marks the worker's transfer cancelled and answers 0 whatever it finds; the mark is not "
    "kept over a restart and nothing is stored or run";
constexpr const char* kInstall =
    "refused until a transfer is complete, so it needs an update server; the install itself ends "
    "in a reboot into recovery (fota_update_tests, and the manual-install case of fota_tests)";
}  // namespace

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
};

}  // namespace walk
