// The input walk's whole requests: for each writer that takes several values (and each whose
// refusal could leave a value behind), a complete valid request whose every value differs from
// the one in force, and where each value reads back. Rows of a group run in order on one daemon.
#pragma once

#include <cstdint>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"

namespace whole {

// The files that keep the added profiles, numbered from 02.
#define PROFILE_FILE "/kzr-resource/resource/profile/create/profile"

// Texts that are no MAC address.
constexpr const char* kBadMac = "11:22:33:44:55:GG|11:22:33:44:55|11-22-33-44-55-00";

// Short names for the two request kinds, since nearly every row below starts with one. J marks a
// request whose parameters are a JSON object, F one whose parameters are "&key=value" pairs. The
// kind is part of what identifies a writer: SetUsageSettings, setDMZInfo and others stand below
// once under each kind, with different parameters and different read-back paths. Being constexpr
// at namespace scope, both have internal linkage, so the header can be included by more than one
// source file.
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;

// Where one value of the request reads back: a getter's member ("result.X" for JSON), or, for a
// value no getter answers, SQL on the settings database ("sql:SELECT …") that prints it, or a file
// of the root ("file:/path") whose line that starts with `member` holds it after that prefix. A
// value the method takes and ignores by design has "ignored:" and the reason instead: it is neither
// walked nor read back; so has a key the request leaves out that the act looks up and does without.
// A value that is walked but cannot read back (the card's PIN, the entry an edit names) has
// "unread:" and the reason.
struct ReadBack {
  // A key may have several entries when its value is a list or a record: UrlDenyList has one for
  // element 0 and one for element 1, and APList has eight, one for each member checked. Where such
  // a key has wrong values, they stand on its first entry only. A key may also be one the request
  // does not send, as "data" in setMACFilterInfo, which is there only to say why it is left out.
  const char* key;  // the request's parameter
  // The text before a colon tells the special forms from a plain getter name, so a reader of this
  // table has to look for the prefix before it calls anything. For a file, the path is joined by
  // the compiler from adjacent literals: "file:" PROFILE_FILE "02" becomes
  // "file:/kzr-resource/resource/profile/create/profile02". With member "psw:" and value "wpass"
  // the line looked for there is "psw:wpass".
  const char* get;
  // A dotted path into the answer, where a number is a position counted from 0.
  // "result.ProfileList.1.APN" is the APN of the second profile, the one that EditProfile names as
  // ProfileID 2, so position and id differ by one there. IP filter entries are different: list_id
  // 0 reads back at position 0. The empty default lets an "ignored:" or "unread:" entry end after
  // its reason.
  const char* member = "";  // for a getter
  // Written as text even where the setting is a number, and as the getter shows it, which need not
  // be how the request spells it: sms_center_num is sent as 33609001392 and reads "+33609001392",
  // and profile_number is sent as *97%23 and reads "*97#". Some values are chosen large on purpose
  // of the check: a MonthlyPlan of 5000000000 does not fit in 32 bits and would come back as
  // 705032704 if it were cut to them, so a plain comparison shows the loss.
  const char* value = "";   // what it reads once the request is in force
  // Wrong values of the method's own domain beside those of the parameter's type, "|" between;
  // for a list, also put in place of each of its elements in turn.
  const char* wrong = "";
  // Zero stands for "the same kind as the request". The rows below leave it so, which is why the
  // members read for J rows begin with "result." and those read for F rows do not. When setting
  // it, write the member path in the form of the getter's kind, not the writer's. It is the last
  // field so that an entry can leave it out; to reach it, the fields before it have to be written,
  // if only as "".
  uint32_t get_kind = 0;  // the getter's kind when it differs from the request's
};

// One call to the web interface, used both as the walked request of a row and as a preparing step
// of a group. It is a plain aggregate filled by position, so the order of the fields is part of
// the table's format: swapping method and params would still compile, as both are const char*. The
// pointers own nothing and refer to string literals, which last for the whole program; text built
// at run time would have to be kept alive elsewhere.
struct Request {
  // J or F, and it has to agree with the shape of params: J goes with text that starts with "{", F
  // with text that starts with "&". The compiler can't check this, because params is plain text
  // for both.
  uint32_t kind;
  // Copy the spelling exactly, letter case included, since names of the two kinds can differ by
  // case alone: profiles are read through GetProfileList in J rows and through getProfileList in F
  // rows, and the two answer with different members ("result.ProfileList.1.APN" against
  // "data.2.profile_apn").
  const char* method;
  // Long texts are split into adjacent literals, which the compiler joins with nothing between
  // them. A comma or "&" therefore has to stand inside one of the pieces, and a split may fall in
  // the middle of a key, as in "&profile_" followed by "username=". In the form kind the first
  // pair also starts with "&", and a "#" in a value is written %23 so that it is not taken as a
  // plain character of the text. A form value may itself be JSON, as portfwd_list in
  // setPortFwding.
  const char* params;  // a JSON object, or "&key=value…"
};

// One writer with the state it starts from and the state it must leave. The starting request,
// before, is parameters only and goes to the same kind and method as request, so it has to be
// written in the same form. For SetFDTimer in JSON, before sets 60, the request sets 120, and the
// getter must then read "120"; 7, -5 and 121 are the wrong values tried for it. A row without a
// before relies on what earlier rows or the defaults left: the form SetFDTimer sends 30, which
// differs from both 60 and 120.
struct Row {
  Request request;
  // Each top-level parameter of the request has at least one entry, be it only an "ignored:" or
  // "unread:" one with its reason, so a new parameter needs an entry too. Wrong values are chosen
  // against the rest of the request: setMACFilterInfo sends ten addresses, so a mac_address_num of
  // 9 or 11 contradicts them, and setPortFwding sends two entries, so a total_num of 1 or 3 does.
  // For a list, wrong elements are written as JSON strings with their quotes, such as
  // "-deny.example", since they take the place of an element.
  std::vector<ReadBack> reads;
  // Sent first, so that every value of the request differs from the one in force; also sent
  // again after a partial request (one value left out) the method takes.
  const char* before = nullptr;
  // The method reads a value left out as its default (a record given whole): a request without
  // one is another valid request, so no value is left out.
  bool absent_is_default = false;
};

// A value of the shipped defaults, given before the daemon starts.
struct Default {
  // Table and column together say where the value goes. There is no field that picks a row of the
  // table, so a default that applies to just one of several rows cannot be expressed with this
  // type.
  const char* table;
  // The column is named as the table has it, not as a web parameter: MacFilterType, set for the
  // MacFilter group, is not a key of either request in that group.
  const char* column;
  // Text, like the other values of the tables, even when it is a number: the MAC filter type is
  // given as "3".
  const char* value;
};

// Rows that share one daemon, with what must hold before the first of them. The steps come in a
// fixed order: defaults go in before the daemon starts, prep is sent once it runs, then the rows
// follow from first to last. What one row leaves is what the next one finds, so moving, removing
// or inserting a row can break those after it. A group states its own needs and does not count on
// another: Lists turns the firewall on itself, although the Router group has rows for the same
// switch.
struct Group {
  // The names differ from one another and are made of letters only, a form GoogleTest also accepts
  // as the suffix of a parameterised case. Keep both properties when adding a group.
  const char* name;
  // The order is part of the test's meaning wherever entries are added and then named. In Lists
  // the JSON addIPFilter makes entry 0 and the form one entry 1; the edits then use list_id 0 and
  // 1 and read the same positions. An add placed between them would shift nothing already there,
  // but an add placed before them would move each position the later rows read.
  std::vector<Row> rows;
  // Sent before the rows, each with its own kind and method, so a step need not be related to the
  // writers walked. Connection sends DisConnect, because the row that changes wan_ip_mode needs
  // the call down. Lists sends setFirewallSwitch with the firewall, the IP filter and port
  // forwarding on. A step that fails leaves the rows without the state they were written for,
  // which is why success is required.
  std::vector<Request> prep = {};  // each must succeed
  // For a state that has to be there when the daemon starts. Only MacFilter uses it, for the type
  // under which the getter shows both lists. As the fields are filled by position, that group
  // writes an empty {} for prep to get to this one.
  std::vector<Default> defaults = {};
};

// A writer that takes more than one value yet has no row, with the reason.
struct Unwalked {
  // Needed beside the method name, because the same name can stand under both kinds: SendUSSD,
  // deletePortFwding and SetConnectedDeviceBlock each have a J entry and an F entry. Excusing one
  // kind does not excuse the other.
  uint32_t kind;
  // Spelled as the web interface has it. The two kinds often name the same act differently, as
  // ChangePinCode and changePIN, or UnlockPuk and unlockPUK, so look for both when one of them
  // changes.
  const char* method;
  // Says why a walk would be impossible or would show nothing, for whoever reads the list. The
  // reasons fall into a few sorts: the act cannot be undone (a message sent, an entry deleted),
  // the card or the modem takes the values as one, the values only name what is acted on, or the
  // writer is walked under another name, as SetWlanOn is through SetWlanSettings.
  const char* reason;
};

// Gives the list of exceptions that completes Groups(): a writer that takes several values belongs
// either in a row there or in an entry here with its reason. Before adding an entry, check that
// none of its values stays behind as a setting that a getter could show; if one does, a row is the
// better place.
inline const std::vector<Unwalked>& UnwalkedWriters() {
  // Built on the first call and kept until the program ends, so the list does not depend on the
  // order in which source files initialise their globals. That matters if it is read while tests
  // are being registered, before main. Since the function is inline, the source files that include
  // this header share one copy.
  static const std::vector<Unwalked> kUnwalked = {
      // Acts on the card: it checks the values together and changes nothing when it refuses.
      {J, "ChangePinCode", "one act on the card, which checks both PINs and keeps the old one"},
      {F, "changePIN", "one act on the card, which checks both PINs and keeps the old one"},
      {J, "ChangePinState", "one act on the card, which checks the PIN before the switch"},
      {F, "switchPIN", "one act on the card, which checks the PIN before the switch"},
      {J, "UnlockPuk", "one act on the card; each try spends a retry, which nothing gives back"},
      {F, "unlockPUK", "one act on the card; each try spends a retry, which nothing gives back"},
      // Values that name what one act sends, deletes, makes or marks: no setting stays.
      {J, "SendSMS", "a message sent cannot be put back"},
      {F, "sendSMS", "a message sent cannot be put back"},
      {J, "SaveSMS", "the values are one message, which the modem stores whole or not at all"},
      {F, "saveSMS", "the values are one message, which the modem stores whole or not at all"},
      {J, "SendUSSD", "a USSD request sent cannot be put back"},
      {F, "SendUSSD", "a USSD request sent cannot be put back"},
      {J, "DeleteSMS", "the values name the messages deleted; a delete cannot be put back"},
      {J, "GetSMSContentList", "the values name the conversation whose messages it marks read"},
      {J, "deletePortFwding", "the values name the entry deleted; a delete cannot be put back"},
      {F, "deletePortFwding", "the values name the entry deleted; a delete cannot be put back"},
      {F, "deleteFile", "the values name the card's file deleted; a delete cannot be put back"},
      {F, "newFolder", "the values name the one folder made on the card"},
      {J, "SetConnectedDeviceBlock", "the MAC names the one device blocked; the name labels it"},
      {F, "SetConnectedDeviceBlock", "the MAC names the one device blocked; the name labels it"},
      {J, "SetDeviceName", "the MAC names the one device that the name labels"},
      {J, "SetWlanOn",
       "the Wi-Fi settings writer under another name, walked whole as SetWlanSettings"},
      {J, "SetWlanOff",
       "the Wi-Fi settings writer under another name, walked whole as SetWlanSettings"},
      {F, "checkFileExistsState", "a question: folder and name say which file it asks about"},
  };
  // Returned by const reference, so callers share the one list, cannot change it for each other,
  // and may keep pointers to its entries while the program runs.
  return kUnwalked;
}

// Gives the whole table of walked requests. To add a writer, put it in a group whose state suits
// it, choose values that differ from those in force, and give each parameter a read-back. Mind
// rows that write the same settings through different methods: setUpdateSettings and
// SetUsageSettings appear under both kinds, and the second row's before sets the values anew, so
// what the first row left does not decide its result.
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
            {{"ConnectMode", "GetConnectionSettings", "result.ConnectMode", "2", "7|-1|3"},
             {"RoamingConnect", "GetConnectionSettings", "result.RoamingConnect", "1", "9|-1|3"}},
            R"({"ConnectMode":0,"RoamingConnect":0})"},
           {{F, "setWanConnectMode", "&wan_ip_mode=1&wan_conn_mode=2&roam_auto_conn=1"},
            {{"wan_ip_mode", "getWanConnectMode", "wan_ip_mode", "1"},
             {"wan_conn_mode", "getWanConnectMode", "wan_conn_mode", "2", "7|-1"},
             {"roam_auto_conn", "getWanConnectMode", "roam_auto_conn", "1", "9|-1"}},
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
           {{J, "SetUrlFilterSettings",
             R"({"filter_policy":2,"UrlDenyList":["deny1.example","deny2.example"]})"},
            {{"filter_policy", "getUrlFilterSettings", "result.filter_policy", "2", "3|-1|255"},
             {"UrlDenyList", "getUrlFilterSettings", "result.UrlDenyList.0", "deny1.example",
              R"("bad_host.example"|"-deny.example"|"a234567890123456789012345.example")"},
             {"UrlDenyList", "getUrlFilterSettings", "result.UrlDenyList.1", "deny2.example"}},
            R"({"filter_policy":1,"UrlAllowList":["allow.example"]})"},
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
           {{F, "setSMSSetting",
             "&sms_center_num=33609001392&store_flag=0&sms_is_report=1&sms_validity_period=2"},
            {{"sms_center_num", "getSMSStoreState", "sms_center_num", "+33609001392"},
             {"store_flag", "getSMSStoreState", "store_flag", "0"},
             {"sms_is_report", "getSMSStoreState", "sms_is_report", "1"},
             {"sms_validity_period", "getSMSStoreState", "sms_validity_period", "2"}},
            "&sms_center_num=33609001393&store_flag=1&sms_is_report=0&sms_validity_period=3"},
           {{J, "setSMSAutoRedirectSetting",
             R"({"redirect_flag":1,"redirect_number":"+33611112222"})"},
            {{"redirect_flag", "getSMSAutoRedirectSetting", "result.redirect_flag", "1"},
             {"redirect_number", "getSMSAutoRedirectSetting", "result.redirect_number",
              "+33611112222"}},
            R"({"redirect_flag":0,"redirect_number":"+33611113333"})"},
           {{F, "setSMSAutoRedirectSetting", "&redirect_flag=0&redirect_number=33633334444"},
            {{"redirect_flag", "getSMSAutoRedirectSetting", "redirect_flag", "0"},
             {"redirect_number", "getSMSAutoRedirectSetting", "redirect_number", "33633334444"}},
            "&redirect_flag=1&redirect_number=33633335555"},
       }},
      {"Network",
       {
           {{J, "SetNetworkSettings", R"({"NetworkMode":3,"NetselectionMode":0,"NetworkBand":12})"},
            {{"NetworkMode", "GetNetworkSettings", "result.NetworkMode", "3"},
             {"NetselectionMode", "GetNetworkSettings", "result.NetselectionMode", "0"},
             {"NetworkBand", "GetNetworkSettings", "result.NetworkBand", "12"}},
            R"({"NetworkMode":2,"NetselectionMode":1,"NetworkBand":7})"},
           {{F, "setNetworkInfo", "&nw_mode=16&nw_sel_mode=0&nw_band_pre=12"},
            {{"nw_mode", "getNetworkInfo", "nw_mode", "16"},
             {"nw_sel_mode", "getNetworkInfo", "nw_sel_mode", "0"},
             {"nw_band_pre", "getNetworkInfo", "nw_band_pre", "12"}},
            "&nw_mode=8&nw_sel_mode=1&nw_band_pre=7"},
           {{F, "setPINAutoValidate", "&state=1&pin=1234"},
            {{"state", "getPINAutoValidate", "state", "1"},
             {"pin", "unread: the card's own PIN, the only one it takes; the copy kept is sealed"}},
            "&state=0&pin=1234"},
       }},
      // Each LAN change that is taken asks for a restart, which the root only records.
      {"Lan",
       {
           {{J, "SetLanSettings",
             R"({"DNSMode":1,"DNSAddress1":"192.0.2.1","DNSAddress2":"198.51.100.1",)"
             R"("IPv4IPAddress":"192.168.8.1","SubnetMask":"255.255.0.0","DHCPServerStatus":0,)"
             R"("StartIPAddress":"192.168.8.20","EndIPAddress":"192.168.8.60",)"
             R"("DHCPLeaseTime":"6h"})"},
            {{"DNSMode", "GetLanSettings", "result.DNSMode", "1"},
             {"DNSAddress1", "GetLanSettings", "result.DNSAddress1", "192.0.2.1"},
             {"DNSAddress2", "GetLanSettings", "result.DNSAddress2", "198.51.100.1"},
             {"IPv4IPAddress", "GetLanSettings", "result.IPv4IPAddress", "192.168.8.1"},
             {"SubnetMask", "GetLanSettings", "result.SubnetMask", "255.255.0.0"},
             {"DHCPServerStatus", "GetLanSettings", "result.DHCPServerStatus", "0"},
             {"StartIPAddress", "GetLanSettings", "result.StartIPAddress", "192.168.8.20"},
             {"EndIPAddress", "GetLanSettings", "result.EndIPAddress", "192.168.8.60"},
             {"DHCPLeaseTime", "GetLanSettings", "result.DHCPLeaseTime", "6h"}},
            R"({"DNSMode":0,"DNSAddress1":"192.0.2.2","DNSAddress2":"198.51.100.2",)"
            R"("IPv4IPAddress":"192.168.7.1","SubnetMask":"255.255.255.0","DHCPServerStatus":1,)"
            R"("StartIPAddress":"192.168.7.20","EndIPAddress":"192.168.7.60",)"
            R"("DHCPLeaseTime":"12h"})"},
           {{F, "setRouterInfo",
             "&a5_ip_addr=192.168.9.1&sub_net_mask=255.255.255.0&enable_dhcp=1&dhcp_start_addr="
             "192.168.9.10&dhcp_end_addr=192.168.9.50&dhcp_release_time=12h"},
            {{"a5_ip_addr", "getRouterInfo", "a5_ip_addr", "192.168.9.1"},
             {"sub_net_mask", "getRouterInfo", "sub_net_mask", "255.255.255.0"},
             {"enable_dhcp", "getRouterInfo", "enable_dhcp", "1"},
             {"dhcp_start_addr", "getRouterInfo", "dhcp_start_addr", "192.168.9.10"},
             {"dhcp_end_addr", "getRouterInfo", "dhcp_end_addr", "192.168.9.50"},
             {"dhcp_release_time", "getRouterInfo", "dhcp_release_time", "12h"}},
            "&a5_ip_addr=192.168.6.1&sub_net_mask=255.255.0.0&enable_dhcp=0&dhcp_start_addr="
            "192.168.6.10&dhcp_end_addr=192.168.6.50&dhcp_release_time=24h"},
       }},
      // An added profile takes the defaults for what it leaves out, and an edit gives a profile
      // whole, so no value is left out. The adds come first: they are the profiles the edits name.
      {"Profiles",
       {
           {{J, "AddNewProfile",
             R"({"ProfileID":9,"ProfileName":"Whole","APN":"whole.apn","UserName":"wuser","Password":"wpass",)"
             R"("AuthType":2,"DailNumber":"*98#","PdpType":2,"IPAdrress":"10.1.2.3"})"},
            {{"ProfileID", "ignored: an added profile takes the next free id"},
             {"ProfileName", "GetProfileList", "result.ProfileList.1.ProfileName", "Whole"},
             {"APN", "GetProfileList", "result.ProfileList.1.APN", "whole.apn"},
             {"UserName", "GetProfileList", "result.ProfileList.1.UserName", "wuser"},
             {"Password", "file:" PROFILE_FILE "02", "psw:", "wpass"},
             {"AuthType", "GetProfileList", "result.ProfileList.1.AuthType", "2"},
             {"DailNumber", "GetProfileList", "result.ProfileList.1.DailNumber", "*98#"},
             {"PdpType", "GetProfileList", "result.ProfileList.1.PdpType", "2"},
             {"IPAdrress", "GetProfileList", "result.ProfileList.1.IPAdrress", "10.1.2.3"}},
            nullptr,
            true},
           {{F, "AddNewProfile",
             "&profile_id=9&profile_name=Form1&profile_apn=form.apn&profile_number=*97%23&profile_"
             "username="
             "fuser&profile_password=fpass&profile_protocol=1&wan_ip_mode=1&profile_ip=10.2.3.4&"
             "v4_dns_mode=1&v6_dns_mode=1&pri_v4_dns_addr=192.0.2.5&sec_v4_dns_addr=192.0.2.6&"
             "pri_v6_dns_addr=2001:db8::5&sec_v6_dns_addr=2001:db8::6"},
            {{"profile_id", "ignored: an added profile takes the next free id"},
             {"profile_name", "getProfileList", "data.2.profile_name", "Form1"},
             {"profile_apn", "getProfileList", "data.2.profile_apn", "form.apn"},
             {"profile_number", "getProfileList", "data.2.profile_number", "*97#"},
             {"profile_username", "getProfileList", "data.2.profile_username", "fuser"},
             {"profile_password", "file:" PROFILE_FILE "03", "psw:", "fpass"},
             {"profile_protocol", "getProfileList", "data.2.profile_protocol", "1"},
             {"wan_ip_mode", "getProfileList", "data.2.wan_ip_mode", "1"},
             {"profile_ip", "getProfileList", "data.2.profile_ip", "10.2.3.4"},
             {"v4_dns_mode", "getProfileList", "data.2.v4_dns_mode", "1"},
             {"v6_dns_mode", "getProfileList", "data.2.v6_dns_mode", "1"},
             {"pri_v4_dns_addr", "getProfileList", "data.2.pri_v4_dns_addr", "192.0.2.5"},
             {"sec_v4_dns_addr", "getProfileList", "data.2.sec_v4_dns_addr", "192.0.2.6"},
             {"pri_v6_dns_addr", "getProfileList", "data.2.pri_v6_dns_addr", "2001:db8::5"},
             {"sec_v6_dns_addr", "getProfileList", "data.2.sec_v6_dns_addr", "2001:db8::6"}},
            nullptr,
            true},
           {{J, "EditProfile",
             R"({"ProfileID":2,"ProfileName":"Edit","APN":"edit.apn","UserName":"euser",)"
             R"("Password":"epass","AuthType":1,"DailNumber":"*96#","PdpType":1,)"
             R"("IPAdrress":"10.1.2.4"})"},
            {{"ProfileID", "unread: names the profile edited, which the others read back from"},
             {"ProfileName", "GetProfileList", "result.ProfileList.1.ProfileName", "Edit"},
             {"APN", "GetProfileList", "result.ProfileList.1.APN", "edit.apn"},
             {"UserName", "GetProfileList", "result.ProfileList.1.UserName", "euser"},
             {"Password", "file:" PROFILE_FILE "02", "psw:", "epass"},
             {"AuthType", "GetProfileList", "result.ProfileList.1.AuthType", "1"},
             {"DailNumber", "GetProfileList", "result.ProfileList.1.DailNumber", "*96#"},
             {"PdpType", "GetProfileList", "result.ProfileList.1.PdpType", "1"},
             {"IPAdrress", "GetProfileList", "result.ProfileList.1.IPAdrress", "10.1.2.4"}},
            R"({"ProfileID":2,"ProfileName":"Before","APN":"before.apn","UserName":"buser",)"
            R"("Password":"bpass","AuthType":0,"DailNumber":"*95#","PdpType":0,)"
            R"("IPAdrress":"10.1.2.5"})",
            true},
           {{F, "EditProfile",
             "&profile_id=3&profile_name=Form2&profile_apn=form2.apn&profile_number=*94%23&"
             "profile_username=guser&profile_password=gpass&profile_protocol=2&wan_ip_mode=2&"
             "profile_ip=10.2.3.5&v4_dns_mode=1&v6_dns_mode=1&pri_v4_dns_addr=192.0.2.7&"
             "sec_v4_dns_addr=192.0.2.8&pri_v6_dns_addr=2001:db8::7&sec_v6_dns_addr=2001:db8::8"},
            {{"profile_id", "unread: names the profile edited, which the others read back from"},
             {"profile_name", "getProfileList", "data.2.profile_name", "Form2"},
             {"profile_apn", "getProfileList", "data.2.profile_apn", "form2.apn"},
             {"profile_number", "getProfileList", "data.2.profile_number", "*94#"},
             {"profile_username", "getProfileList", "data.2.profile_username", "guser"},
             {"profile_password", "file:" PROFILE_FILE "03", "psw:", "gpass"},
             {"profile_protocol", "getProfileList", "data.2.profile_protocol", "2"},
             {"wan_ip_mode", "getProfileList", "data.2.wan_ip_mode", "2"},
             {"profile_ip", "getProfileList", "data.2.profile_ip", "10.2.3.5"},
             {"v4_dns_mode", "getProfileList", "data.2.v4_dns_mode", "1"},
             {"v6_dns_mode", "getProfileList", "data.2.v6_dns_mode", "1"},
             {"pri_v4_dns_addr", "getProfileList", "data.2.pri_v4_dns_addr", "192.0.2.7"},
             {"sec_v4_dns_addr", "getProfileList", "data.2.sec_v4_dns_addr", "192.0.2.8"},
             {"pri_v6_dns_addr", "getProfileList", "data.2.pri_v6_dns_addr", "2001:db8::7"},
             {"sec_v6_dns_addr", "getProfileList", "data.2.sec_v6_dns_addr", "2001:db8::8"}},
            "&profile_id=3&profile_name=Form3&profile_apn=form3.apn&profile_number=*93%23&"
            "profile_username=huser&profile_password=hpass&profile_protocol=0&wan_ip_mode=0&"
            "profile_ip=10.2.3.6&v4_dns_mode=0&v6_dns_mode=0&pri_v4_dns_addr=192.0.2.9&"
            "sec_v4_dns_addr=192.0.2.10&pri_v6_dns_addr=2001:db8::9&sec_v6_dns_addr=2001:db8::a",
            true},
       }},
      // The IP filter and forwarding lists, with the firewall on. An entry takes the defaults for
      // what it leaves out; the adds come first, since the edits name their entries.
      {"Lists",
       {
           {{J, "addIPFilter",
             R"({"lan_ip":"192.168.0.31","lan_port":21,"wan_ip":"203.0.113.1","wan_port":25,)"
             R"("ip_protocol":6,"ip_status":1})"},
            {{"lan_ip", "getIPFilterList", "result.ipFilter_list.0.lan_ip", "192.168.0.31"},
             {"lan_port", "getIPFilterList", "result.ipFilter_list.0.lan_port", "21"},
             {"wan_ip", "getIPFilterList", "result.ipFilter_list.0.wan_ip", "203.0.113.1"},
             {"wan_port", "getIPFilterList", "result.ipFilter_list.0.wan_port", "25"},
             {"ip_protocol", "getIPFilterList", "result.ipFilter_list.0.ip_protocol", "6"},
             {"ip_status", "getIPFilterList", "result.ipFilter_list.0.ip_status", "1"}},
            nullptr,
            true},
           {{F, "addIPFilter",
             "&lan_ip=192.168.0.32&lan_port=22&wan_ip=203.0.113.2&wan_port=26&ip_protocol=17&"
             "ip_status=1"},
            {{"lan_ip", "getIPFilterList", "data.1.lan_ip", "192.168.0.32"},
             {"lan_port", "getIPFilterList", "data.1.lan_port", "22"},
             {"wan_ip", "getIPFilterList", "data.1.wan_ip", "203.0.113.2"},
             {"wan_port", "getIPFilterList", "data.1.wan_port", "26"},
             {"ip_protocol", "getIPFilterList", "data.1.ip_protocol", "17"},
             {"ip_status", "getIPFilterList", "data.1.ip_status", "1"}},
            nullptr,
            true},
           {{J, "editIPFilter",
             R"({"list_id":0,"lan_ip":"192.168.0.33","lan_port":23,"wan_ip":"203.0.113.3",)"
             R"("wan_port":27,"ip_protocol":17,"ip_status":0})"},
            {{"list_id", "unread: names the entry edited, which the others read back from"},
             {"lan_ip", "getIPFilterList", "result.ipFilter_list.0.lan_ip", "192.168.0.33"},
             {"lan_port", "getIPFilterList", "result.ipFilter_list.0.lan_port", "23"},
             {"wan_ip", "getIPFilterList", "result.ipFilter_list.0.wan_ip", "203.0.113.3"},
             {"wan_port", "getIPFilterList", "result.ipFilter_list.0.wan_port", "27"},
             {"ip_protocol", "getIPFilterList", "result.ipFilter_list.0.ip_protocol", "17"},
             {"ip_status", "getIPFilterList", "result.ipFilter_list.0.ip_status", "0"}},
            R"({"list_id":0,"lan_ip":"192.168.0.34","lan_port":24,"wan_ip":"203.0.113.4",)"
            R"("wan_port":28,"ip_protocol":6,"ip_status":1})",
            true},
           {{F, "editIPFilter",
             "&list_id=1&lan_ip=192.168.0.35&lan_port=25&wan_ip=203.0.113.5&wan_port=29&"
             "ip_protocol=6&ip_status=0"},
            {{"list_id", "unread: names the entry edited, which the others read back from"},
             {"lan_ip", "getIPFilterList", "data.1.lan_ip", "192.168.0.35"},
             {"lan_port", "getIPFilterList", "data.1.lan_port", "25"},
             {"wan_ip", "getIPFilterList", "data.1.wan_ip", "203.0.113.5"},
             {"wan_port", "getIPFilterList", "data.1.wan_port", "29"},
             {"ip_protocol", "getIPFilterList", "data.1.ip_protocol", "6"},
             {"ip_status", "getIPFilterList", "data.1.ip_status", "0"}},
            "&list_id=1&lan_ip=192.168.0.36&lan_port=26&wan_ip=203.0.113.6&wan_port=30&"
            "ip_protocol=17&ip_status=1",
            true},
           {{J, "addPortFwding",
             R"({"private_ip":"192.168.0.41","private_port":"80","global_port":"8041",)"
             R"("fwding_protocol":6})"},
            {{"private_ip", "getPortFwding", "result.portfwd_list.0.private_ip", "192.168.0.41"},
             {"private_port", "getPortFwding", "result.portfwd_list.0.private_port", "80"},
             {"global_port", "getPortFwding", "result.portfwd_list.0.global_port", "8041"},
             {"fwding_protocol", "getPortFwding", "result.portfwd_list.0.fwding_protocol", "6"}}},
           {{F, "addPortFwding",
             "&private_ip=192.168.0.42&private_port=81&global_port=8042&fwding_protocol=17"},
            {{"private_ip", "getPortFwding", "portfwd_list.1.private_ip", "192.168.0.42"},
             {"private_port", "getPortFwding", "portfwd_list.1.private_port", "81"},
             {"global_port", "getPortFwding", "portfwd_list.1.global_port", "8042"},
             {"fwding_protocol", "getPortFwding", "portfwd_list.1.fwding_protocol", "17"}}},
           // The request names the entry the one before left, and takes the entry whole (without
           // the protocols it keeps its own), so no value is left out.
           {{J, "editPortFwding",
             R"({"old_private_ip":"192.168.0.43","old_private_port":"82",)"
             R"("old_global_port":"8043","new_private_ip":"192.168.0.45",)"
             R"("new_private_port":"84","new_global_port":"8045","old_fwding_protocol":6,)"
             R"("new_fwding_protocol":17})"},
            {{"old_private_ip", "unread: names the entry edited, which the others read back from"},
             {"old_private_port", "unread: names the entry edited"},
             {"old_global_port", "unread: names the entry edited"},
             {"new_private_ip", "getPortFwding", "result.portfwd_list.0.private_ip",
              "192.168.0.45"},
             {"new_private_port", "getPortFwding", "result.portfwd_list.0.private_port", "84"},
             {"new_global_port", "getPortFwding", "result.portfwd_list.0.global_port", "8045"},
             {"old_fwding_protocol", "unread: counts only beside the new one"},
             {"new_fwding_protocol", "getPortFwding", "result.portfwd_list.0.fwding_protocol",
              "17"}},
            R"({"old_private_ip":"192.168.0.41","old_private_port":"80",)"
            R"("old_global_port":"8041","new_private_ip":"192.168.0.43",)"
            R"("new_private_port":"82","new_global_port":"8043","old_fwding_protocol":6,)"
            R"("new_fwding_protocol":6})",
            true},
           {{F, "editPortFwding",
             "&old_private_ip=192.168.0.44&old_private_port=83&old_global_port=8044"
             "&new_private_ip=192.168.0.46&new_private_port=85&new_global_port=8046"
             "&old_fwding_protocol=17&new_fwding_protocol=6"},
            {{"old_private_ip", "unread: names the entry edited, which the others read back from"},
             {"old_private_port", "unread: names the entry edited"},
             {"old_global_port", "unread: names the entry edited"},
             {"new_private_ip", "getPortFwding", "portfwd_list.1.private_ip", "192.168.0.46"},
             {"new_private_port", "getPortFwding", "portfwd_list.1.private_port", "85"},
             {"new_global_port", "getPortFwding", "portfwd_list.1.global_port", "8046"},
             {"old_fwding_protocol", "unread: counts only beside the new one"},
             {"new_fwding_protocol", "getPortFwding", "portfwd_list.1.fwding_protocol", "6"}},
            "&old_private_ip=192.168.0.42&old_private_port=81&old_global_port=8042"
            "&new_private_ip=192.168.0.44&new_private_port=83&new_global_port=8044"
            "&old_fwding_protocol=17&new_fwding_protocol=17",
            true},
           // The whole list replaced, after the rows that name its entries.
           {{F, "setPortFwding",
             R"(&total_num=2&portfwd_list=[{"private_ip":"192.168.0.61","private_port":"8061",)"
             R"("global_port":"9061","fwding_protocol":6,"fwding_status":1},)"
             R"({"private_ip":"192.168.0.62","private_port":"8062","global_port":"9062",)"
             R"("fwding_protocol":17,"fwding_status":0}])"},
            {{"total_num", "getPortFwding", "total_num", "2", "0|1|3"},
             {"portfwd_list", "getPortFwding", "portfwd_list.0.private_ip", "192.168.0.61"},
             {"portfwd_list", "getPortFwding", "portfwd_list.0.private_port", "8061"},
             {"portfwd_list", "getPortFwding", "portfwd_list.0.global_port", "9061"},
             {"portfwd_list", "getPortFwding", "portfwd_list.0.fwding_protocol", "6"},
             {"portfwd_list", "getPortFwding", "portfwd_list.0.port_forward_status", "1"},
             {"portfwd_list", "getPortFwding", "portfwd_list.1.private_ip", "192.168.0.62"},
             {"portfwd_list", "getPortFwding", "portfwd_list.1.private_port", "8062"},
             {"portfwd_list", "getPortFwding", "portfwd_list.1.global_port", "9062"},
             {"portfwd_list", "getPortFwding", "portfwd_list.1.fwding_protocol", "17"},
             {"portfwd_list", "getPortFwding", "portfwd_list.1.port_forward_status", "0"}},
            R"(&total_num=1&portfwd_list=[{"private_ip":"192.168.0.60","private_port":"8060",)"
            R"("global_port":"9060","fwding_protocol":253,"fwding_status":0}])"},
       },
       {{J, "setFirewallSwitch",
         R"({"firewall_status":1,"ipflt_status":1,"wan_ping_status":0,"port_forward_status":1})"}}},
      // The MAC filter of the AP in use, in a variant whose getter shows both lists.
      {"MacFilter",
       {
           {{J, "SetMacFilterSettings",
             R"({"filter_policy":2,"MacDenyList":["AA:BB:CC:DD:EE:02","AA:BB:CC:DD:EE:03"]})"},
            {{"filter_policy", "GetMacFilterSettings", "result.filter_policy", "2", "3|-1"},
             {"MacDenyList", "GetMacFilterSettings", "result.MacDenyList.0", "AA:BB:CC:DD:EE:02",
              R"("AA:BB:CC:DD:EE:0G"|"AA:BB:CC:DD:EE"|"AA-BB-CC-DD-EE-02")"},
             {"MacDenyList", "GetMacFilterSettings", "result.MacDenyList.1", "AA:BB:CC:DD:EE:03"}},
            R"({"filter_policy":1,"MacAllowList":["AA:BB:CC:DD:EE:01"]})"},
           // The addresses as every numbered key, so that the act reads none the request leaves
           // out. They are the list given whole: one left out makes another list, and the number
           // left out is none declared.
           {{F, "setMACFilterInfo",
             "&filter_policy=1&mac_address_num=10&adress0=11:22:33:44:55:00"
             "&adress1=11:22:33:44:55:01&adress2=11:22:33:44:55:02&adress3=11:22:33:44:55:03"
             "&adress4=11:22:33:44:55:04&adress5=11:22:33:44:55:05&adress6=11:22:33:44:55:06"
             "&adress7=11:22:33:44:55:07&adress8=11:22:33:44:55:08&adress9=11:22:33:44:55:09"},
            {{"filter_policy", "getMACFilterInfo", "filter_policy", "1", "3"},
             {"mac_address_num", "unread: the number of addresses, which their list shows", "", "",
              "9|11|17"},
             {"data", "ignored: the list the numbered keys stand in for, looked up first"},
             {"adress0", "getMACFilterInfo", "data.0", "11:22:33:44:55:00", kBadMac},
             {"adress1", "getMACFilterInfo", "data.1", "11:22:33:44:55:01", kBadMac},
             {"adress2", "getMACFilterInfo", "data.2", "11:22:33:44:55:02", kBadMac},
             {"adress3", "getMACFilterInfo", "data.3", "11:22:33:44:55:03", kBadMac},
             {"adress4", "getMACFilterInfo", "data.4", "11:22:33:44:55:04", kBadMac},
             {"adress5", "getMACFilterInfo", "data.5", "11:22:33:44:55:05", kBadMac},
             {"adress6", "getMACFilterInfo", "data.6", "11:22:33:44:55:06", kBadMac},
             {"adress7", "getMACFilterInfo", "data.7", "11:22:33:44:55:07", kBadMac},
             {"adress8", "getMACFilterInfo", "data.8", "11:22:33:44:55:08", kBadMac},
             {"adress9", "getMACFilterInfo", "data.9", "11:22:33:44:55:09", kBadMac}},
            "&filter_policy=2&mac_address_num=1&adress0=11:22:33:44:55:10",
            true},
       },
       {},
       {{"wifi_config", "MacFilterType", "3"}}},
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
           {{F, "setWlanInfo",
             "&ssid=FormW&hidden_ssid=0&channel=11&security_mode=3&wpa_sec=1&wpa_passphrase="
             "formkey12&wifi_country_code=DE&max_numsta=9&wmode=2&wlan_mode=2&Bandwidth=1"},
            {{"ssid", "getWlanInfo", "ssid", "FormW"},
             {"hidden_ssid", "getWlanInfo", "hidden_ssid", "0"},
             {"channel", "getWlanInfo", "channel", "11"},
             {"security_mode", "getWlanInfo", "security_mode", "3"},
             {"wpa_sec", "getWlanInfo", "wpa_sec", "1"},
             {"wpa_passphrase", "getWlanInfo", "wpa_passphrase", "formkey12"},
             {"wifi_country_code", "getWlanInfo", "wifi_country_code", "DE"},
             {"max_numsta", "getWlanInfo", "max_numsta", "9"},
             {"wmode", "getWlanInfo", "wmode", "2"},
             {"wlan_mode", "getWlanInfo", "wlan_mode", "2"},
             {"Bandwidth", "getWlanInfo", "Bandwidth", "1"}},
            "&ssid=FormV&hidden_ssid=1&channel=1&security_mode=4&wpa_sec=2&wpa_passphrase="
            "formkey11&wifi_country_code=FR&max_numsta=8&wmode=3&wlan_mode=0&Bandwidth=0"},
       }},
  };
  // As above, one shared table that callers only read. Rows and reads are nested vectors, so a
  // caller should bind the result to a const reference rather than copy it; references to a single
  // group or row stay valid too, since the table is not changed after it is built.
  return kGroups;
}

}  // namespace whole
