// Wi-Fi: access points, MAC filter, devices, WPS, power saving. The switch-on group starts with
// Wi-Fi off. A group starts at most one WPS exchange (a second would find the first still
// running), which writes the WPS daemon's file.
#include "kzr_modules/wlan/kzr_wifi_api.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr const char* kWscd = "/var/wscd.conf";
// Why a full device refuses none of a row's writes.
constexpr const char* kWpsWritesVar =
    "WPS keeps nothing: it writes only the WPS daemon's file under /var, which stays writable";
constexpr const char* kOffRefusesFirst =
    "after the refused switch-on Wi-Fi is off, and the request is refused before it writes";
}  // namespace

const Area kWifi = {
    "Wifi",
    {
        {"Settings",
         {
             {{J, "SetWlanSettings",
               R"({"APList":[{"WlanAPID":0,"Ssid":"Walk1","CountryCode":"US","SecurityMode":3,)"
               R"("WpaType":1,"WpaKey":"passphrase1"}]})"},
              "GetWlanSettings",
              "result.APList.0.Ssid",
              "Walk1",
              kCommands},
             {{J, "SetMacFilterSettings",
               R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:55"]})"},
              "GetMacFilterSettings",
              "result.filter_policy",
              "2",
              kCommands},
             {{F, "SetPowerSavingMode", "&WiFiMode=1"},
              "GetPowerSavingMode",
              "WiFiMode",
              "1",
              kCommands},
             FullBlind({{J, "SetWPSPbc", "{}"}, kWscd, "", "pin_code", kCommands}, kWpsWritesVar),
         },
         // A variant with the automatic switch-off when no station is connected.
         {{kDefault, "wifi_config.AutoOff", "1"}}},
        {"Devices",
         {
             // The first entry goes: the next one moves up, whatever is appended after it.
             {{J, "SetDeviceUnlock", R"({"MacAddress":"00:11:22:33:44:0A"})"},
              "GetBlockDeviceList",
              "result.BlockList.0.MacAddress",
              "00:11:22:33:44:0B",
              kCommands},
             // Read through the list the daemon keeps: the deny file is written whatever the
             // database took.
             {{J, "SetConnectedDeviceBlock",
               R"({"DeviceName":"d","MacAddress":"00:11:22:33:44:0D"})"},
              "GetBlockDeviceList",
              "result.BlockList.MacAddress=00:11:22:33:44:0D.MacAddress",
              "00:11:22:33:44:0D",
              kCommands},
             {{F, "SetConnectedDeviceBlock", "&host_name=e&dev_mac=00:11:22:33:44:0E"},
              "GetBlockDeviceList",
              "BlockList.mac_addr=00:11:22:33:44:0E.mac_addr",
              "00:11:22:33:44:0E",
              kCommands},
             {{J, "SetDeviceName", R"({"DeviceName":"walkdev","MacAddress":"00:11:22:33:44:0F"})"},
              "/kzr-resource/resource/wlan/device_name",
              "",
              "walkdev",
              kStoreOnly},
             FullBlind({{F, "setWpsPbc", ""}, kWscd, "", "pin_code", kCommands}, kWpsWritesVar),
         },
         {
             {J, "SetConnectedDeviceBlock",
              R"({"DeviceName":"a","MacAddress":"00:11:22:33:44:0A"})"},
             {J, "SetConnectedDeviceBlock",
              R"({"DeviceName":"b","MacAddress":"00:11:22:33:44:0B"})"},
         }},
        // Read through the deny list, which the variant's filter type has the getter show: the
        // start reads it from the list file, the policy from the database.
        {"Filter",
         {
             {{F, "setMACFilterInfo", "&filter_policy=2&adress0=00:11:22:33:44:66"},
              "getMACFilterInfo",
              "MacBlackList.0",
              "00:11:22:33:44:66",
              kCommands},
             FullBlind(
                 {{J, "SetWPSPin", R"({"WpsPin":"12345670"})"}, kWscd, "", "pin_code", kCommands},
                 kWpsWritesVar),
         },
         {{kDefault, "wifi_config.MacFilterType", "3"}}},
        // Alone: a switch-off ends a running WPS exchange, which no put-back can start again.
        {"SwitchOff", {{{F, "SetWlanOff", ""}, "getWlanInfo", "wifi_state", "0", kCommands}}},
        // The JSON switch answers error code 0 whatever it did: its outcome (0 done, 1 failed,
        // 2 WPS running) is the answer's result member.
        {"JsonSwitchOff",
         {{{J, "SetWlanOff", R"({"WlanState":0})"},
           "getWlanInfo",
           "wifi_state",
           "0",
           kCommands,
           "",
           F,
           "",
           nullptr,
           "result.result"}}},
        {"JsonSwitchOn",
         {{{J, "SetWlanOn", R"({"WlanState":1})"},
           "getWlanInfo",
           "wifi_state",
           "1",
           kCommands,
           "",
           F,
           "",
           nullptr,
           "result.result"}},
         {{F, "SetWlanOff", ""}}},
        {"SwitchOn",
         {
             {{F, "SetWlanOn", ""}, "getWlanInfo", "wifi_state", "1", kCommands},
             {{F, "SetDeviceUnlock", "&dev_mac=00:11:22:33:44:0A"},
              "GetBlockDeviceList",
              "BlockList.0.mac_addr",
              "00:11:22:33:44:0B",
              kCommands,
              "",
              0,
              "",
              nullptr,
              nullptr,
              "after the refused switch-on Wi-Fi is off, and the unlock is refused before any "
              "command; the JSON unlock of the Devices group meets the failing commands",
              kOffRefusesFirst},
             {{F, "setWlanInfo", "&ssid=Walk2"}, "getWlanInfo", "ssid", "Walk2", kCommands},
             {{F, "setWpsPin", "&wps_pin=12345670"},
              kWscd,
              "",
              "pin_code",
              kCommands,
              "",
              0,
              "",
              nullptr,
              nullptr,
              "after the refused switch-on Wi-Fi is off, and WPS is refused before any command; "
              "the JSON WPS rows meet the failing commands",
              kOffRefusesFirst},
         },
         {
             {J, "SetConnectedDeviceBlock",
              R"({"DeviceName":"a","MacAddress":"00:11:22:33:44:0A"})"},
             {J, "SetConnectedDeviceBlock",
              R"({"DeviceName":"b","MacAddress":"00:11:22:33:44:0B"})"},
             {F, "SetWlanOff", ""},
         }},
    },
    {
        {F, "setWifiSwitch", "its step is the settings read with no parameters: changes nothing"},
        {F, "setWifiPerformance",
         "its step carries only wifi_pref, which the settings writer does not take: always "
         "refused, changes nothing"},
        {F, "setPowerSaveTime",
         "its step carries only sleep_time, which the settings writer does not take: always "
         "refused, changes nothing"},
    },
    {},
    {&kWifiOff, &kApOff, &kPowerSaving, &kWps},
    {"the main AP's status",
     E_KZR_WIFI_STATUS_COUNT,
     {{E_KZR_WIFI_STATUS_OFF, {"WifiOff", "ApOff", "PowerSaving"}},
      {E_KZR_WIFI_STATUS_ON, {}, "every group but the switch-on ones starts with the AP on"},
      {E_KZR_WIFI_STATUS_WPS, {"Wps"}}}},
};

}  // namespace walk
