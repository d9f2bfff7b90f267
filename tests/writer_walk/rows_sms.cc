// SMS.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kSms = {
    "Sms",
    {},
    {},
    {
        {J, "ImportSmsToDevice"},
        {J, "DeleteSMS"},
        {J, "SendSMS"},
        {J, "SaveSMS"},
        {J, "SetSMSSettings"},
        {J, "setSMSAutoRedirectSetting"},
        {F, "setSMSRead"},
        {F, "sendSMS"},
        {F, "saveSMS"},
        {F, "deleteSMS"},
        {F, "setSMSSetting"},
        {F, "deleteSMSReport"},
        {F, "setSMSRedirectInit"},
        {F, "setSMSAutoRedirectSetting"},
    },
};

}  // namespace walk
