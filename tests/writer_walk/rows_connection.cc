// Connection settings, data usage, profiles and the data call.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kConnection = {
    "Connection",
    {
        {"Settings",
         {
             {{J, "SetConnectionSettings", R"({"ConnectMode":0})"},
              "GetConnectionSettings",
              "result.ConnectMode",
              "0",
              kStoreOnly},
             {{J, "SetRoamConnPromptSettings", R"({"RoamConnPrompt":1})"},
              "GetRoamConnPromptSettings",
              "result.RoamConnPrompt",
              "1",
              kStoreOnly},
             {{J, "SetUsageSettings",
               R"({"BillingDay":15,"MonthlyPlan":5000000000,"Unit":2,"TimeLimitFlag":1,)"
               R"("TimeLimitTimes":90,"AutoDisconnFlag":1})"},
              "GetUsageSettings",
              "result.TimeLimitFlag",
              "1",
              kStoreOnly},
             {{J, "SetFDTimer", R"({"FDTimer":60})"},
              "GetFDTimer",
              "result.FDTimer",
              "60",
              kStoreOnly},
         }},
    },
    {},
    {
        {J, "Connect"},          {J, "DisConnect"},          {J, "EditProfile"},
        {J, "AddNewProfile"},    {J, "SetDefaultProfile"},   {J, "DeleteProfile"},
        {J, "SetProfilePre"},    {J, "SetUsageRecordClear"}, {F, "setWanConnect"},
        {F, "setWanDisconnect"}, {F, "setWanConnectMode"},   {F, "setWanConnectCancel"},
        {F, "EditProfile"},      {F, "AddNewProfile"},       {F, "setProfileDefault"},
        {F, "setProfileDelete"}, {F, "setUseHistoryClear"},  {F, "setDataPlan"},
        {F, "SetUsageSettings"}, {F, "SetFDTimer"},
    },
};

}  // namespace walk
