// The router: LAN, firewall, filters, forwarding.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kRouter = {
    "Router",
    {
        {"Lan",
         {
             {{J, "SetLanSettings",
               R"({"DNSMode":1,"DNSAddress1":"192.0.2.1","DNSAddress2":"198.51.100.1",)"
               R"("DHCPLeaseTime":"6h"})"},
              "GetLanSettings",
              "result.DNSAddress1",
              "192.0.2.1",
              kModem,
              "qcmap"},
         }},
        {"Rules",
         {
             {{J, "SetUrlFilterSettings", R"({"filter_policy":1,"UrlAllowList":["a.example"]})"},
              "getUrlFilterSettings",
              "result.filter_policy",
              "1",
              kStoreOnly},
             {{J, "setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})"},
              "getDMZInfo",
              "result.dmz_status",
              "1",
              kCommands},
             {{J, "SetUpnpSettings", R"({"upnp_switch":1})"},
              "GetUpnpSettings",
              "result.upnp_switch",
              "1",
              kCommands},
             {{J, "SetWanAccess", R"({"disableWanAcess":1})"},
              "GetWanAccess",
              "result.disableWanAcess",
              "1",
              kCommands},
         }},
    },
    {},
    {
        {J, "setFirewallSwitch"}, {J, "addIPFilter"},       {J, "editIPFilter"},
        {J, "deleteIPFilter"},    {J, "setCLATSetting"},    {J, "addPortFwding"},
        {J, "deletePortFwding"},  {J, "editPortFwding"},    {J, "SendPingURL"},
        {F, "setDMZInfo"},        {F, "setFirewallSwitch"}, {F, "addIPFilter"},
        {F, "deleteIPFilter"},    {F, "editIPFilter"},      {F, "setRouterInfo"},
        {F, "setPortFwding"},     {F, "addPortFwding"},     {F, "deletePortFwding"},
        {F, "editPortFwding"},    {F, "SetUpnpSettings"},   {F, "setCLATSetting"},
    },
};

}  // namespace walk
