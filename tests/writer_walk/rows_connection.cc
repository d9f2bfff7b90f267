// Connection settings, data usage, profiles and the data call.
#include "kzr_modules/connection/kzr_connection_api.h"
#include "walk_rows.h"

namespace walk {
namespace {
// The call's state: each group changes it once, as its last row, since a restart brings the call
// up or not by the last request.
constexpr const char* kState = "GetConnectionState";
constexpr const char* kFormState = "getWanInfo";
constexpr const char* kList = "GetProfileList";
constexpr const char* kFormList = "getProfileList";
// The history's clear time has a form getter only.
constexpr const char* kHistory = "getUseHistory";
}  // namespace

const Area kConnection = {
    "Connection",
    {
        // The call is up, as the shipped connect mode brings it at start.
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
             {{J, "SetUsageRecordClear", R"({"clear_time":"2026-12-12 10:00:00"})"},
              kHistory,
              "clear_time",
              "2026-12-12 10:00:00",
              kStoreOnly,
              "",
              F},
             {{J, "DisConnect", "{}"}, kState, "result.ConnectionStatus", "0", kModem, "qcmap"},
         },
         {},
         kCounted},
        // The same settings by the form requests, to other values.
        {"FormSettings",
         {
             {{F, "setDataPlan", "&startDate=12&monthlyData=8000000000&threshold=80&dataUnit=1"},
              "getDataPlan",
              "threshold",
              "80",
              kStoreOnly},
             {{F, "SetUsageSettings",
               "&startDate=15&monthlyData=5000000000&dataUnit=2&TimeLimitFlag=1&"
               "TimeLimitTimes=120&AutoDisconnFlag=1"},
              "GetUsageSettings",
              "TimeLimitTimes",
              "120",
              kStoreOnly},
             {{F, "SetFDTimer", "&FDTimer=120"}, "GetFDTimer", "FDTimer", "120", kStoreOnly},
             {{F, "setUseHistoryClear", "&clear_time=2026-12-13 08:00:00"},
              kHistory,
              "clear_time",
              "2026-12-13 08:00:00",
              kStoreOnly},
             {{F, "setWanDisconnect", ""}, kFormState, "wan_state", "0", kModem, "qcmap"},
         },
         {},
         kCounted},
        // A user profile made the default (the current one too, as the call is down), then
        // deleted: a later profile must not inherit the choice. Profiles are named in the
        // read-backs, since a start numbers them again.
        {"Profiles",
         {
             {{J, "DeleteProfile", R"({"ProfileID":1})"},
              kList,
              "result.ProfileList.ProfileName=Mine.ProfileName",
              "<missing>",
              kModem,
              "wds"},
             {{J, "AddNewProfile", R"({"ProfileName":"Two","APN":"two.apn"})"},
              kList,
              "result.ProfileList.ProfileName=Two.Default",
              "0",
              kStoreOnly},
             {{F, "AddNewProfile", "&profile_name=Three&profile_apn=three.apn"},
              kFormList,
              "data.profile_name=Three.profile_name",
              "Three",
              kStoreOnly},
             {{J, "Connect", "{}"}, kState, "result.ConnectionStatus", "2", kModem, "qcmap"},
         },
         {
             {J, "DisConnect", "{}"},
             {F, "AddNewProfile", "&profile_name=Mine&profile_apn=my.apn"},
             {J, "SetDefaultProfile", R"({"ProfileID":2})"},
         },
         kRestartAfterPrep},
        // Profiles the start found, so that a full device, which refuses the adds, still has
        // them to edit.
        {"ProfileEdit",
         {
             {{J, "EditProfile", R"({"ProfileID":1,"ProfileName":"Two","APN":"two2.apn"})"},
              kList,
              "result.ProfileList.ProfileName=Two.APN",
              "two2.apn",
              kStoreOnly},
             {{F, "EditProfile", "&profile_id=2&profile_name=Three&profile_apn=three2.apn"},
              kFormList,
              "data.profile_name=Three.profile_apn",
              "three2.apn",
              kStoreOnly},
             {{J, "SetDefaultProfile", R"({"ProfileID":2})"},
              kList,
              "result.ProfileList.ProfileName=Three.Default",
              "1",
              kModem,
              "wds"},
         },
         {
             {J, "DisConnect", "{}"},
             {F, "AddNewProfile", "&profile_name=Two&profile_apn=two.apn"},
             {F, "AddNewProfile", "&profile_name=Three&profile_apn=three.apn"},
         },
         kRestartAfterPrep},
        {"ProfileForm",
         {
             {{F, "setProfileDefault", "&profile_id=1"},
              kFormList,
              "data.profile_name=Spare.profile_defualt",
              "1",
              kModem,
              "wds"},
             // With the default the row before made current: the dynamic profile (id 2) lives in
             // memory only while no default is saved, so a restart (which a row whose I/Os fail
             // has after each try that changed something) no longer lists it.
             {{F, "setWanConnect", "&profile_id=1"}, kFormState, "wan_state", "2", kModem, "qcmap"},
         },
         {
             {J, "DisConnect", "{}"},
             {F, "AddNewProfile", "&profile_name=Spare&profile_apn=spare.apn"},
         },
         kRestartAfterPrep},
        // The call is up.
        {"Cancel",
         {
             // Neither the default nor the current profile: the modem is not asked.
             {{F, "setProfileDelete", "&profile_id=1"},
              kFormList,
              "data.profile_name=Spare.profile_name",
              "<missing>",
              kStoreOnly,
              "",
              0,
              "",
              nullptr,
              nullptr,
              nullptr,
              "the profile is neither the default nor current: its file is removed and nothing "
              "written, which no full disk refuses"},
             {{F, "setWanConnectCancel", ""}, kFormState, "wan_state", "0", kModem, "qcmap"},
         },
         {
             {F, "AddNewProfile", "&profile_name=Spare&profile_apn=spare.apn"},
         },
         kRestartAfterPrep},
    },
    {
        {J, "SetProfilePre",
         "answers success for every valid choice, whether or not the default it names is stored "
         "or made current"},
    },
    {
        {F, "setWanConnectMode"},
    },
    {&kConnecting},
    {"the call's status",
     E_WWAN_STATUS_COUNT,
     {{E_WWAN_DISCONNECTED, {}, "the connects' rows start from it"},
      {E_WWAN_CONNECTING, {"Connecting"}},
      {E_WWAN_CONNECTED, {}, "every other group starts with the call up"},
      {E_WWAN_DISCONNECTING,
       {},
       "not walked yet: the modem simulator holds a call's bring-up, never its end, so no request "
       "can meet it"}}},
};

}  // namespace walk
