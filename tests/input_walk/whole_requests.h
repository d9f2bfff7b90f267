// The input walk's whole requests: for each writer that takes several values (and each whose
// refusal could leave a value behind), a complete valid request whose every value differs from
// the one in force, and where each value reads back. Rows of a group run in order on one daemon.
#pragma once

#include <cstdint>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"

namespace whole {

constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;

// Where one value of the request reads back: a getter's member ("result.X" for JSON), or, for a
// value no getter answers, SQL on the settings database ("sql:SELECT …") that prints it. A value
// the method takes and ignores by design has "ignored:" and the reason instead: it is neither
// walked nor read back.
struct ReadBack {
  const char* key;  // the request's parameter
  const char* get;
  const char* member = "";  // for a getter
  const char* value = "";   // what it reads once the request is in force
  // Wrong values of the method's own domain beside those of the parameter's type, "|" between.
  const char* wrong = "";
  uint32_t get_kind = 0;  // the getter's kind when it differs from the request's
};

struct Request {
  uint32_t kind;
  const char* method;
  const char* params;  // a JSON object, or "&key=value…"
};

struct Row {
  Request request;
  std::vector<ReadBack> reads;
  // Sent first, so that every value of the request differs from the one in force; also sent
  // again after a partial request (one value left out) the method takes.
  const char* before = nullptr;
  // The method reads a value left out as its default (a record given whole): a request without
  // one is another valid request, so no value is left out.
  bool absent_is_default = false;
};

struct Group {
  const char* name;
  std::vector<Row> rows;
  std::vector<Request> prep = {};  // each must succeed
};

inline const std::vector<Group>& Groups() {
  static const std::vector<Group> kGroups = {
      {"Usage",
       {
           {{J, "SetUsageSettings",
             R"({"BillingDay":9,"MonthlyPlan":5000000000,"Unit":2,"TimeLimitFlag":1,)"
             R"("TimeLimitTimes":600,"AutoDisconnFlag":1})"},
            {{"BillingDay", "GetUsageSettings", "result.BillingDay", "9"},
             {"MonthlyPlan", "GetUsageSettings", "result.MonthlyPlan", "5000000000"},
             {"Unit", "GetUsageSettings", "result.Unit", "2"},
             {"TimeLimitFlag", "GetUsageSettings", "result.TimeLimitFlag", "1"},
             {"TimeLimitTimes", "GetUsageSettings", "result.TimeLimitTimes", "600"},
             {"AutoDisconnFlag", "GetUsageSettings", "result.AutoDisconnFlag", "1"}},
            R"({"BillingDay":3,"MonthlyPlan":4000000000,"Unit":1,"TimeLimitFlag":0,)"
            R"("TimeLimitTimes":500,"AutoDisconnFlag":0})"},
           {{F, "SetUsageSettings",
             "&startDate=12&monthlyData=7000000000&dataUnit=1&TimeLimitFlag=0&TimeLimitTimes="
             "700&AutoDisconnFlag=0"},
            {{"startDate", "GetUsageSettings", "startDate", "12"},
             {"monthlyData", "GetUsageSettings", "monthlyData", "7000000000"},
             {"dataUnit", "GetUsageSettings", "dataUnit", "1"},
             {"TimeLimitFlag", "GetUsageSettings", "TimeLimitFlag", "0"},
             {"TimeLimitTimes", "GetUsageSettings", "TimeLimitTimes", "700"},
             {"AutoDisconnFlag", "GetUsageSettings", "AutoDisconnFlag", "0"}},
            "&startDate=5&monthlyData=6000000000&dataUnit=2&TimeLimitFlag=1&TimeLimitTimes=650&"
            "AutoDisconnFlag=1"},
           {{F, "setDataPlan", "&startDate=20&monthlyData=8000000000&threshold=80&dataUnit=2"},
            {{"startDate", "getDataPlan", "startDate", "20"},
             {"monthlyData", "getDataPlan", "monthlyData", "8000000000"},
             {"threshold", "getDataPlan", "threshold", "80"},
             {"dataUnit", "getDataPlan", "dataUnit", "2"}},
            "&startDate=21&monthlyData=9000000000&threshold=70&dataUnit=1"},
           {{J, "SetFDTimer", R"({"FDTimer":120})"},
            {{"FDTimer", "GetFDTimer", "result.FDTimer", "120", "7|-5|121"}},
            R"({"FDTimer":60})"},
           {{F, "SetFDTimer", "&FDTimer=30"}, {{"FDTimer", "GetFDTimer", "FDTimer", "30", "7|-5"}}},
       }},
      // With the call down, so that the IP type may change.
      {"Connection",
       {
           {{J, "SetConnectionSettings", R"({"ConnectMode":2,"RoamingConnect":1})"},
            {{"ConnectMode", "GetConnectionSettings", "result.ConnectMode", "2"},
             {"RoamingConnect", "GetConnectionSettings", "result.RoamingConnect", "1"}},
            R"({"ConnectMode":0,"RoamingConnect":0})"},
           {{F, "setWanConnectMode", "&wan_ip_mode=1&wan_conn_mode=2&roam_auto_conn=1"},
            {{"wan_ip_mode", "getWanConnectMode", "wan_ip_mode", "1"},
             {"wan_conn_mode", "getWanConnectMode", "wan_conn_mode", "2"},
             {"roam_auto_conn", "getWanConnectMode", "roam_auto_conn", "1"}},
            "&wan_ip_mode=3&wan_conn_mode=0&roam_auto_conn=0"},
       },
       {{J, "DisConnect", "{}"}}},
      {"Router",
       {
           {{J, "setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.77"})"},
            {{"dmz_status", "getDMZInfo", "result.dmz_status", "1"},
             {"dmz_ip", "getDMZInfo", "result.dmz_ip", "192.168.0.77"}},
            R"({"dmz_status":0,"dmz_ip":"192.168.0.66"})",
            true},
           {{F, "setDMZInfo", "&dmz_status=1&dmz_ip=192.168.0.88"},
            {{"dmz_status", "getDMZInfo", "dmz_status", "1"},
             {"dmz_ip", "getDMZInfo", "dmz_ip", "192.168.0.88"}},
            "&dmz_status=0&dmz_ip=192.168.0.99",
            true},
           {{J, "setFirewallSwitch",
             R"({"firewall_status":1,"ipflt_status":1,"wan_ping_status":1,)"
             R"("port_forward_status":1})"},
            {{"firewall_status", "getFirewallSwitch", "result.firewall_status", "1"},
             {"ipflt_status", "getFirewallSwitch", "result.ipflt_status", "1"},
             {"wan_ping_status", "ignored: the WAN ping flag has no effect and reads 0"},
             {"port_forward_status", "getFirewallSwitch", "result.port_forward_status", "1"}},
            R"({"firewall_status":0,"ipflt_status":0,"wan_ping_status":0,)"
            R"("port_forward_status":0})"},
           {{F, "setFirewallSwitch",
             "&firewall_status=0&ipflt_status=0&wan_ping_status=0&port_forward_status=0"},
            {{"firewall_status", "getFirewallSwitch", "firewall_status", "0"},
             {"ipflt_status", "getFirewallSwitch", "ipflt_status", "0"},
             {"wan_ping_status", "ignored: the WAN ping flag has no effect and reads 0"},
             {"port_forward_status", "getFirewallSwitch", "port_forward_status", "0"}},
            "&firewall_status=1&ipflt_status=1&wan_ping_status=1&port_forward_status=1"},
       }},
      {"Settings",
       {
           {{J, "setUpdateSettings",
             R"({"auto_check_flag":0,"auto_check_cycle":3,"check_condtion":1})"},
            {{"auto_check_flag", "getUpdateSettings", "result.auto_check_flag", "0"},
             {"auto_check_cycle", "getUpdateSettings", "result.auto_check_cycle", "3"},
             {"check_condtion", "getUpdateSettings", "result.check_condtion", "1"}},
            R"({"auto_check_flag":1,"auto_check_cycle":1,"check_condtion":0})"},
           {{F, "setUpdateSettings", "&auto_check_flag=1&auto_check_cycle=2&check_condtion=0"},
            {{"auto_check_flag", "getUpdateSettings", "auto_check_flag", "1"},
             {"auto_check_cycle", "getUpdateSettings", "auto_check_cycle", "2"},
             {"check_condtion", "getUpdateSettings", "check_condtion", "0"}},
            "&auto_check_flag=0&auto_check_cycle=0&check_condtion=1"},
           {{J, "SetSMSSettings",
             R"({"SMSCenter":"+33609001399","StoreFlag":0,"SMSReportFlag":1})"},
            {{"SMSCenter", "GetSMSSettings", "result.SMSCenter", "+33609001399"},
             {"StoreFlag", "GetSMSSettings", "result.StoreFlag", "0"},
             {"SMSReportFlag", "GetSMSSettings", "result.SMSReportFlag", "1"}},
            R"({"SMSCenter":"+33609001391","StoreFlag":1,"SMSReportFlag":0})"},
       }},
      // Each request that is taken restarts the access points.
      {"Wifi",
       {
           {{J, "SetWlanSettings",
             R"({"APList":[{"WlanAPID":0,"Ssid":"Whole1","SsidHidden":1,"Channel":6,)"
             R"("SecurityMode":3,"WpaType":2,"WpaKey":"wholekey1","CountryCode":"FR",)"
             R"("ApIsolation":1,"max_numsta":10,"WMode":3,"WepType":0,"WepKey":"","Bandwidth":0,)"
             R"("ApStatus":0,"ChannelList":""}]})"},
            {{"APList", "GetWlanSettings", "result.APList.0.Ssid", "Whole1"},
             {"APList", "GetWlanSettings", "result.APList.0.SsidHidden", "1"},
             {"APList", "GetWlanSettings", "result.APList.0.Channel", "6"},
             {"APList", "GetWlanSettings", "result.APList.0.WpaType", "2"},
             {"APList", "GetWlanSettings", "result.APList.0.WpaKey", "wholekey1"},
             {"APList", "GetWlanSettings", "result.APList.0.CountryCode", "FR"},
             {"APList", "GetWlanSettings", "result.APList.0.ApIsolation", "1"},
             {"APList", "GetWlanSettings", "result.APList.0.max_numsta", "10"}}},
       }},
  };
  return kGroups;
}

}  // namespace whole
