// The network and the SIM: search, registration, PIN, USSD.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kNetwork = {
    "Network",
    {},
    {},
    {
        {J, "SearchNetwork"},      {J, "SearchNetworkResult"}, {J, "RegisterNetwork"},
        {J, "SetNetworkSettings"}, {J, "UnlockPin"},           {J, "UnlockPuk"},
        {J, "ChangePinCode"},      {J, "ChangePinState"},      {J, "SendUSSD"},
        {J, "SetUSSDEnd"},         {F, "setNetworkInfo"},      {F, "setNetworkSelect"},
        {F, "setNetworkRegister"}, {F, "unlockPIN"},           {F, "switchPIN"},
        {F, "unlockPUK"},          {F, "changePIN"},           {F, "setPINAutoValidate"},
        {F, "SendUSSD"},           {F, "SetUSSDEnd"},
    },
};

}  // namespace walk
