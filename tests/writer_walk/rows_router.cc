// The router: LAN, firewall, filters, forwarding.
#include "walk_rows.h"

namespace walk {
namespace {
constexpr const char* kIpFilterFile = "/kzr-resource/resource/router/ip_filter.conf";
constexpr const char* kFwdFile = "/kzr-resource/resource/router/port_fwding.conf";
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
             // The whole list replaced: in a group of its own lists' rows, it would undo theirs.
             {{F, "setPortFwding",
               R"(&total_num=1&portfwd_list=[{"private_ip":"192.168.0.45","private_port":"22",)"
               R"("global_port":"2245","fwding_protocol":6,"fwding_status":1}])"},
              kFwdFile,
              "",
              "192.168.0.45",
              kCommands},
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
             {{F, "setDMZInfo", "&dmz_status=1&dmz_ip=192.168.0.51"},
              "getDMZInfo",
              "dmz_ip",
              "192.168.0.51",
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
             {{J, "addIPFilter",
               R"({"lan_ip":"192.168.0.31","wan_port":25,"ip_protocol":6,"ip_status":1})"},
              kIpFilterFile,
              "",
              "192.168.0.31",
              kCommands},
             {{F, "addIPFilter", "&lan_ip=192.168.0.32&wan_port=25&ip_protocol=6&ip_status=1"},
              kIpFilterFile,
              "",
              "192.168.0.32",
              kCommands},
             {{J, "addPortFwding",
               R"({"private_ip":"192.168.0.41","private_port":"80","global_port":"8041",)"
               R"("fwding_protocol":6})"},
              kFwdFile,
              "",
              "192.168.0.41",
              kCommands},
             {{F, "addPortFwding",
               "&private_ip=192.168.0.42&private_port=80&global_port=8042&fwding_protocol=6"},
              kFwdFile,
              "",
              "192.168.0.42",
              kCommands},
             // The switches last: the firewall off closes the IP filter to the rows above.
             {{J, "setFirewallSwitch", R"({"firewall_status":0,"ipflt_status":0})"},
              "getFirewallSwitch",
              "result.firewall_status",
              "0",
              kModem,
              "qcmap"},
             {{F, "setFirewallSwitch", "&port_forward_status=1"},
              "getFirewallSwitch",
              "port_forward_status",
              "1",
              kCommands,
              "",
              0,
              "",
              nullptr,
              nullptr,
              "no forward exists, so forwarding switched on has no rule to put in force"},
         },
         {
             {J, "setFirewallSwitch", R"({"ipflt_status":1})"},
         }},
        // Entries found by index (IP filter) or by their address and ports (forwarding); each
        // row reads a place the later rows leave alone.
        {"Lists",
         {
             {{F, "SetUpnpSettings", "&upnp_switch=1"},
              "GetUpnpSettings",
              "upnp_switch",
              "1",
              kCommands},
             {{J, "deleteIPFilter", R"({"ip_id":0})"},
              "getIPFilterList",
              "result.ipFilter_list.0.lan_ip",
              "192.168.0.12",
              kCommands},
             {{F, "deleteIPFilter", "&ip_id=3"}, "getIPFilterList", "total_num", "3", kCommands},
             {{J, "editIPFilter",
               R"({"list_id":1,"lan_ip":"192.168.0.33","wan_port":25,"ip_protocol":6,)"
               R"("ip_status":1})"},
              kIpFilterFile,
              "",
              "192.168.0.33",
              kCommands},
             {{F, "editIPFilter",
               "&list_id=2&lan_ip=192.168.0.34&wan_port=25&ip_protocol=6&ip_status=1"},
              kIpFilterFile,
              "",
              "192.168.0.34",
              kCommands},
             {{J, "deletePortFwding",
               R"({"private_ip":"192.168.0.21","private_port":"80","global_port":"8021",)"
               R"("fwding_protocol":6})"},
              "getPortFwding",
              "result.portfwd_list.0.private_ip",
              "192.168.0.22",
              kCommands},
             {{F, "deletePortFwding",
               "&private_ip=192.168.0.25&private_port=80&global_port=8025&fwding_protocol=6"},
              "getPortFwding",
              "total_num",
              "3",
              kCommands},
             {{J, "editPortFwding",
               R"({"old_private_ip":"192.168.0.23","old_private_port":"80",)"
               R"("old_global_port":"8023","new_private_ip":"192.168.0.43",)"
               R"("new_private_port":"80","new_global_port":"8043"})"},
              kFwdFile,
              "",
              "192.168.0.43",
              kCommands},
             {{F, "editPortFwding",
               "&old_private_ip=192.168.0.24&old_private_port=80&old_global_port=8024"
               "&new_private_ip=192.168.0.44&new_private_port=80&new_global_port=8044"},
              kFwdFile,
              "",
              "192.168.0.44",
              kCommands},
         },
         {
             {J, "setFirewallSwitch", R"({"ipflt_status":1})"},
             {J, "addIPFilter",
              R"({"lan_ip":"192.168.0.11","wan_port":25,"ip_protocol":6,"ip_status":1})"},
             {J, "addIPFilter",
              R"({"lan_ip":"192.168.0.12","wan_port":25,"ip_protocol":6,"ip_status":1})"},
             {J, "addIPFilter",
              R"({"lan_ip":"192.168.0.13","wan_port":25,"ip_protocol":6,"ip_status":1})"},
             {J, "addIPFilter",
              R"({"lan_ip":"192.168.0.14","wan_port":25,"ip_protocol":6,"ip_status":1})"},
             {J, "addIPFilter",
              R"({"lan_ip":"192.168.0.15","wan_port":25,"ip_protocol":6,"ip_status":1})"},
             {J, "addPortFwding",
              R"({"private_ip":"192.168.0.21","private_port":"80","global_port":"8021",)"
              R"("fwding_protocol":6})"},
             {J, "addPortFwding",
              R"({"private_ip":"192.168.0.22","private_port":"80","global_port":"8022",)"
              R"("fwding_protocol":6})"},
             {J, "addPortFwding",
              R"({"private_ip":"192.168.0.23","private_port":"80","global_port":"8023",)"
              R"("fwding_protocol":6})"},
             {J, "addPortFwding",
              R"({"private_ip":"192.168.0.24","private_port":"80","global_port":"8024",)"
              R"("fwding_protocol":6})"},
             {J, "addPortFwding",
              R"({"private_ip":"192.168.0.25","private_port":"80","global_port":"8025",)"
              R"("fwding_protocol":6})"},
         }},
    },
    {
        {J, "setCLATSetting", "its step is the LAN settings read; it changes nothing"},
        {F, "setCLATSetting", "its step is the Wi-Fi settings read; it changes nothing"},
        {J, "SendPingURL", "runs one ping and answers its outcome; it stores nothing"},
    },
    {
        // Every value it takes is the modem's LAN configuration, which the daemon reads back
        // from the modem at start and the simulator forgets when the walk restarts it.
        {F, "setRouterInfo"},
    },
    {&kConnecting},
};

}  // namespace walk
