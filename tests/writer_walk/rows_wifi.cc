// Wi-Fi: access points, MAC filter, devices, WPS, power saving.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kWifi = {
    "Wifi",
    {},
    {},
    {
        {J, "SetMacFilterSettings"},
        {J, "SetWlanSettings"},
        {J, "SetConnectedDeviceBlock"},
        {J, "SetDeviceUnlock"},
        {J, "SetDeviceName"},
        {J, "SetWPSPbc"},
        {J, "SetWPSPin"},
        {J, "SetWlanOff"},
        {J, "SetWlanOn"},
        {F, "setWlanInfo"},
        {F, "setMACFilterInfo"},
        {F, "SetConnectedDeviceBlock"},
        {F, "SetDeviceUnlock"},
        {F, "setWpsPbc"},
        {F, "setWpsPin"},
        {F, "SetWlanOff"},
        {F, "SetWlanOn"},
        {F, "setWifiSwitch"},
        {F, "setWifiPerformance"},
        {F, "setPowerSaveTime"},
        {F, "SetPowerSavingMode"},
    },
};

}  // namespace walk
