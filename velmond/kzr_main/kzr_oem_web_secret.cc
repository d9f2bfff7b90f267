// The web parameters that carry secrets. Lists and structures are covered by their members' own
// rows, whose keys the traces judge at every depth.
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_modules/usim/kzr_usim_api.h"

namespace {

constexpr kzr_web_param_ref kSecretParams[] = {
    // SMS: contact and message lists, texts and numbers.
    {MODULE_SMS, 0},
    {MODULE_SMS, 1},
    {MODULE_SMS, 2},
    {MODULE_SMS, 18},
    {MODULE_SMS, 31},
    {MODULE_SMS, 34},
    {MODULE_SMS, 36},
    {MODULE_SMS, 39},
    {MODULE_SMS, 53},
    {MODULE_USIM, USIM_PARAM_PIN},
    {MODULE_USIM, USIM_PARAM_NEW_PIN},
    {MODULE_USIM, USIM_PARAM_CURRENT_PIN},
    {MODULE_USIM, USIM_PARAM_PUK},
    {MODULE_USIM, USIM_PARAM_USSD_CONTENT},
    {MODULE_USIM, USIM_PARAM_MSISDN},
    // APN user name and password.
    {MODULE_PROFILE, 5},
    {MODULE_PROFILE, 6},
    // Wi-Fi keys of every band and SSID, and the WPS PIN.
    {MODULE_WIFI, 13},
    {MODULE_WIFI, 15},
    {MODULE_WIFI, 83},
    {MODULE_WIFI, 106},
    {MODULE_WIFI, 108},
    {MODULE_WIFI, 118},
    {MODULE_WIFI, 120},
    {MODULE_WIFI, 129},
    {MODULE_WIFI, 131},
};

}  // namespace

std::span<const kzr_web_param_ref> kzr_oem_web_secret_params() { return kSecretParams; }
