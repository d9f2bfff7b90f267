// The firmware update.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kFota = {
    "Fota",
    {},
    {},
    {
        {J, "SetFOTAStartDownload"},
        {J, "SetDeviceUpdateStop"},
        {J, "SetDeviceStartUpdate"},
        {J, "SetCheckNewVersion"},
        {J, "setUpdateSettings"},
        {F, "setFOTAStartDownload"},
        {F, "setFOTACancelDownload"},
        {F, "setFOTAStartUpdate"},
        {F, "setFOTAStartCheckVersion"},
        {F, "setUpdateSettings"},
    },
};

}  // namespace walk
