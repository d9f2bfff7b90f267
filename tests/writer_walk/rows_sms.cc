// SMS.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kSms = {
    "Sms",
    {
        // The settings methods run one act per setting; each row changes one setting and gives
        // the others their current values (the shipped defaults and the simulator's service
        // centre).
        {"Settings",
         {
             // Only the validity period changes: the other acts store and apply what is there.
             {{F, "setSMSSetting",
               "&sms_center_num=33609001390&store_flag=1&sms_is_report=0&sms_validity_period=1"},
              "getSMSStoreState",
              "sms_validity_period",
              "1",
              kStoreOnly},
             {{J, "SetSMSSettings",
               R"({"SMSCenter":"+33609001390","StoreFlag":0,"SMSReportFlag":0})"},
              "GetSMSSettings",
              "result.StoreFlag",
              "0",
              kModem,
              "wms"},
             {{J, "setSMSAutoRedirectSetting",
               R"({"redirect_flag":1,"redirect_number":"+33611112222"})"},
              "getSMSAutoRedirectSetting",
              "result.redirect_flag",
              "1",
              kStoreOnly},
             {{F, "setSMSAutoRedirectSetting", "&redirect_flag=1&redirect_number=33633334444"},
              "getSMSAutoRedirectSetting",
              "redirect_number",
              "33633334444",
              kStoreOnly},
         }},
    },
    {
        {F, "setSMSRedirectInit", "changes nothing: the act answers success and keeps no state"},
    },
    {
        {J, "ImportSmsToDevice"},
        {J, "DeleteSMS"},
        {J, "SendSMS"},
        {J, "SaveSMS"},
        {F, "setSMSRead"},
        {F, "sendSMS"},
        {F, "saveSMS"},
        {F, "deleteSMS"},
        {F, "deleteSMSReport"},
    },
};

}  // namespace walk
