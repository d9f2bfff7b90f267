// The JSON-RPC parameter names and enumeration map, searched in place.
#include <array>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_main/kzr_oem_debug.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_modules/fota/kzr_fota_api.h"
#include "kzr_modules/misc/kzr_misc_api.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/usim/kzr_usim_api.h"

namespace {

// Parameter names per module; no id stands twice in a module's rows.
constexpr param_name_info json_sms_params[] = {
    {KZR_PARAM(0, E_PARAM_JSON), "SMSContactList"},
    {KZR_PARAM(1, E_PARAM_JSON), "SMSContentList"},
    {KZR_PARAM(2, E_PARAM_JSON), "PhoneNumber"},
    {KZR_PARAM(3, E_PARAM_INT), "ContactId"},
    {KZR_PARAM(4, E_PARAM_INT), "StoreFlag"},
    {KZR_PARAM(5, E_PARAM_U16), "TUseCount"},
    {KZR_PARAM(6, E_PARAM_INT), "used_count"},
    {KZR_PARAM(7, E_PARAM_INT), "LeftCount"},
    {KZR_PARAM(8, E_PARAM_INT), "MaxCount"},
    {KZR_PARAM(11, E_PARAM_INT), "sms_new_count"},
    {KZR_PARAM(12, E_PARAM_INT), "UnreadSMSCount"},
    {KZR_PARAM(14, E_PARAM_STR), "SMSCenter"},
    {KZR_PARAM(15, E_PARAM_INT), "SMSReportFlag"},
    {KZR_PARAM(16, E_PARAM_INT), "SMSId"},
    {KZR_PARAM(17, E_PARAM_STR), "SMSTime"},
    {KZR_PARAM(18, E_PARAM_STR), "SMSContent"},
    {KZR_PARAM(19, E_PARAM_INT), "DelFlag"},
    {KZR_PARAM(20, E_PARAM_ENUM), "SendStatus"},
    {KZR_PARAM(21, E_PARAM_INT), "Page"},
    {KZR_PARAM(22, E_PARAM_INT), "TotalPageCount"},
    {KZR_PARAM(23, E_PARAM_INT), "SMSType"},
    {KZR_PARAM(24, E_PARAM_INT), "state"},
    {KZR_PARAM(25, E_PARAM_ENUM), "SmsState"},
    {KZR_PARAM(26, E_PARAM_INT), "UnreadReport"},
    {KZR_PARAM(27, E_PARAM_STR), "key"},
    {KZR_PARAM(31, E_PARAM_JSON), "SMSList"},
    {KZR_PARAM(32, E_PARAM_INT), "sms_count"},
    {KZR_PARAM(37, E_PARAM_INT), "pageNum"},
    {KZR_PARAM(38, E_PARAM_U8), "redirect_flag"},
    {KZR_PARAM(39, E_PARAM_STR), "redirect_number"},
    {KZR_PARAM(42, E_PARAM_INT), "location"},
    {KZR_PARAM(53, E_PARAM_STR), "PhoneNumber"},
    {KZR_PARAM(55, E_PARAM_INT), "SMSTimezone"},
    {KZR_PARAM(56, E_PARAM_INT), "sms_report"},
    {KZR_PARAM(57, E_PARAM_INT), "report_id"},
    {KZR_PARAM_END, nullptr},
};
// The ids come from the usim module's own constants, so renumbering there carries over to these
// rows. The SMS rows use plain numbers and have to be changed by hand.
constexpr param_name_info json_usim_params[] = {
    {KZR_PARAM(USIM_PARAM_CARD_SLOT, E_PARAM_INT), "CardSlot"},
    {KZR_PARAM(USIM_PARAM_SIM_STATE, E_PARAM_INT), "SIMState"},
    {KZR_PARAM(USIM_PARAM_STATE, E_PARAM_INT), "State"},
    {KZR_PARAM(USIM_PARAM_PIN_STATE, E_PARAM_INT), "PinState"},
    {KZR_PARAM(USIM_PARAM_PIN_REMAIN, E_PARAM_INT), "PinRemainingTimes"},
    {KZR_PARAM(USIM_PARAM_PUK_REMAIN, E_PARAM_INT), "PukRemainingTimes"},
    {KZR_PARAM(USIM_PARAM_PLMN, E_PARAM_STR), "PLMN"},
    {KZR_PARAM(USIM_PARAM_IMSI, E_PARAM_STR), "IMSI"},
    {KZR_PARAM(USIM_PARAM_ICCID, E_PARAM_STR), "ICCID"},
    {KZR_PARAM(USIM_PARAM_MSISDN, E_PARAM_STR), "MSISDN"},
    {KZR_PARAM(USIM_PARAM_SPN, E_PARAM_STR), "SPN"},
    {KZR_PARAM(USIM_PARAM_UST, E_PARAM_STR), "UST"},
    {KZR_PARAM(USIM_PARAM_AD, E_PARAM_STR), "AD"},
    {KZR_PARAM(USIM_PARAM_LANGUAGE, E_PARAM_STR), "LANGUAGE"},
    {KZR_PARAM(USIM_PARAM_PIN, E_PARAM_STR), "Pin"},
    {KZR_PARAM(USIM_PARAM_NEW_PIN, E_PARAM_STR), "NewPin"},
    {KZR_PARAM(USIM_PARAM_CURRENT_PIN, E_PARAM_STR), "CurrentPin"},
    {KZR_PARAM(USIM_PARAM_PUK, E_PARAM_STR), "Puk"},
    {KZR_PARAM(USIM_PARAM_SEND_STATE, E_PARAM_INT), "SendState"},
    {KZR_PARAM(USIM_PARAM_USSD_TYPE, E_PARAM_INT), "UssdType"},
    {KZR_PARAM(USIM_PARAM_USSD_CONTENT, E_PARAM_STR), "UssdContent"},
    {KZR_PARAM(USIM_PARAM_USSD_CONTENT_LEN, E_PARAM_INT), "UssdContentLen"},
    {KZR_PARAM(USIM_PARAM_MSISDN_MARK, E_PARAM_U8), "MsisdnMark"},
    {KZR_PARAM_END, nullptr},
};
// The names are the keys web clients match letter by letter, so any change of spelling or case is
// a change of the interface. ConnectMode also stands in the wifi rows under another id; an id or
// name means something only together with its module.
constexpr param_name_info json_connection_params[] = {
    {KZR_PARAM(0, E_PARAM_INT), "ConnectionStatus"}, {KZR_PARAM(1, E_PARAM_STR), "IPv4Adrress"},
    {KZR_PARAM(2, E_PARAM_STR), "IPv6Adrress"},      {KZR_PARAM(3, E_PARAM_STR), "ip4_pri_dns"},
    {KZR_PARAM(4, E_PARAM_STR), "ip4_sec_dns"},      {KZR_PARAM(5, E_PARAM_STR), "ip6_pri_dns"},
    {KZR_PARAM(6, E_PARAM_STR), "ip6_sec_dns"},      {KZR_PARAM(7, E_PARAM_INT), "ConnectMode"},
    {KZR_PARAM(8, E_PARAM_INT), "RoamingConnect"},   {KZR_PARAM(9, E_PARAM_INT), "Conprofileerror"},
    {KZR_PARAM(10, E_PARAM_INT), "RoamConnPrompt"},  {KZR_PARAM_END, nullptr},
};
// Ids jump from 9 to 16. The id is stored in each row and is not the row's position, so gaps cost
// nothing and a row can be removed without shifting the others.
constexpr param_name_info json_profile_params[] = {
    {KZR_PARAM(0, E_PARAM_INT), "IsPredefine"},  {KZR_PARAM(1, E_PARAM_INT), "ProfileID"},
    {KZR_PARAM(2, E_PARAM_STR), "ProfileName"},  {KZR_PARAM(3, E_PARAM_STR), "APN"},
    {KZR_PARAM(4, E_PARAM_STR), "DailNumber"},   {KZR_PARAM(5, E_PARAM_STR), "UserName"},
    {KZR_PARAM(6, E_PARAM_STR), "Password"},     {KZR_PARAM(7, E_PARAM_INT), "AuthType"},
    {KZR_PARAM(8, E_PARAM_INT), "PdpType"},      {KZR_PARAM(9, E_PARAM_STR), "IPAdrress"},
    {KZR_PARAM(16, E_PARAM_INT), "Default"},     {KZR_PARAM(17, E_PARAM_ARRAY), "ProfileList"},
    {KZR_PARAM(18, E_PARAM_INT), "data_len"},    {KZR_PARAM(19, E_PARAM_INT), "prom_flag"},
    {KZR_PARAM(20, E_PARAM_INT), "profile_pre"}, {KZR_PARAM_END, nullptr},
};
// A name may serve two ids: NetworkID stands for both NW_PARAM_ITEM_ID and NW_PARAM_REGIST_INDEX.
// Going from id to name is therefore exact, while going from name to id is not. E_PARAM_ENUM alone
// brings no conversion; that takes a row in nw_enum_params. The type matters as much as the name:
// RSRP is declared as a string, RSCP as an integer and EcIo as a float.
constexpr param_name_info json_network_params[] = {
    {KZR_PARAM(NW_PARAM_PLMN, E_PARAM_STR), "PLMN"},
    {KZR_PARAM(NW_PARAM_NETWORK_TYPE, E_PARAM_ENUM), "NetworkType"},
    {KZR_PARAM(NW_PARAM_NETWORK_NAME, E_PARAM_STR), "NetworkName"},
    {KZR_PARAM(NW_PARAM_SPN_NAME, E_PARAM_STR), "SpnName"},
    {KZR_PARAM(NW_PARAM_LAC, E_PARAM_STR), "LAC"},
    {KZR_PARAM(NW_PARAM_CELL_ID, E_PARAM_STR), "CellId"},
    {KZR_PARAM(NW_PARAM_RNC_ID, E_PARAM_STR), "RncId"},
    {KZR_PARAM(NW_PARAM_ROAMING, E_PARAM_INT), "Roaming"},
    {KZR_PARAM(NW_PARAM_SIGNAL_STRENGTH, E_PARAM_INT), "SignalStrength"},
    {KZR_PARAM(NW_PARAM_MCC, E_PARAM_STR), "mcc"},
    {KZR_PARAM(NW_PARAM_MNC, E_PARAM_STR), "mnc"},
    {KZR_PARAM(NW_PARAM_SINR, E_PARAM_STR), "SINR"},
    {KZR_PARAM(NW_PARAM_RSRP, E_PARAM_STR), "RSRP"},
    {KZR_PARAM(NW_PARAM_RSSI, E_PARAM_STR), "RSSI"},
    {KZR_PARAM(NW_PARAM_ENB_ID, E_PARAM_STR), "eNBID"},
    {KZR_PARAM(NW_PARAM_CGI, E_PARAM_STR), "CGI"},
    {KZR_PARAM(NW_PARAM_CENTER_FREQ, E_PARAM_STR), "CenterFreq"},
    {KZR_PARAM(NW_PARAM_TX_PWR, E_PARAM_STR), "TxPWR"},
    {KZR_PARAM(NW_PARAM_LTE_STATE, E_PARAM_INT), "LTE_state"},
    {KZR_PARAM(NW_PARAM_PLMN_NAME, E_PARAM_STR), "PLMN_name"},
    {KZR_PARAM(NW_PARAM_BAND, E_PARAM_ENUM), "Band"},
    {KZR_PARAM(NW_PARAM_DL_CHANNEL, E_PARAM_STR), "DL_channel"},
    {KZR_PARAM(NW_PARAM_UL_CHANNEL, E_PARAM_STR), "UL_channel"},
    {KZR_PARAM(NW_PARAM_RSRQ, E_PARAM_STR), "RSRQ"},
    {KZR_PARAM(NW_PARAM_LIST_NETWORK_ITEM, E_PARAM_ARRAY), "ListNetworkItem"},
    {KZR_PARAM(NW_PARAM_SEARCH_STATE, E_PARAM_ENUM), "SearchState"},
    {KZR_PARAM(NW_PARAM_ITEM_STATE, E_PARAM_ENUM), "State"},
    {KZR_PARAM(NW_PARAM_ITEM_RAT, E_PARAM_ENUM), "Rat"},
    {KZR_PARAM(NW_PARAM_ITEM_NUMBERIC, E_PARAM_STR), "Numberic"},
    {KZR_PARAM(NW_PARAM_ITEM_ID, E_PARAM_INT), "NetworkID"},
    {KZR_PARAM(NW_PARAM_ITEM_FULL_NAME, E_PARAM_STR), "FullName"},
    {KZR_PARAM(NW_PARAM_ITEM_SHORT_NAME, E_PARAM_STR), "ShortName"},
    {KZR_PARAM(NW_PARAM_NW_LIST_LEN, E_PARAM_INT), "nw_list_len"},
    {KZR_PARAM(NW_PARAM_REGIST_STATE, E_PARAM_ENUM), "regist_state"},
    {KZR_PARAM(NW_PARAM_REGIST_INDEX, E_PARAM_INT), "NetworkID"},
    {KZR_PARAM(NW_PARAM_NETWORK_MODE, E_PARAM_ENUM), "NetworkMode"},
    {KZR_PARAM(NW_PARAM_SELECTION_MODE, E_PARAM_ENUM), "NetselectionMode"},
    {KZR_PARAM(NW_PARAM_NETWORK_BAND, E_PARAM_ENUM), "NetworkBand"},
    {KZR_PARAM(NW_PARAM_DOMESTIC_ROAM, E_PARAM_U16), "DomesticRoam"},
    {KZR_PARAM(NW_PARAM_DOMESTIC_ROAM_GUARD, E_PARAM_U16), "DomesticRoamGuard"},
    {KZR_PARAM(NW_PARAM_MODE_LIST_TYPE, E_PARAM_INT), "NetworkModeListType"},
    {KZR_PARAM(NW_PARAM_DOM_ROAM_GUARD_FORCED, E_PARAM_INT), "DomRoamGuardForced"},
    {KZR_PARAM(NW_PARAM_ECIO, E_PARAM_F32), "EcIo"},
    {KZR_PARAM(NW_PARAM_RSCP, E_PARAM_INT), "RSCP"},
    {KZR_PARAM(NW_PARAM_DOMESTIC_ROAMING, E_PARAM_INT), "Domestic_Roaming"},
    {KZR_PARAM_END, nullptr},
};
// WlanAPMode (2 and 96) and MacAddress (77 and 85) each stand under two ids, so code must pick the
// id and not go by the name. The address lists come in two shapes: MacAllowList and MacDenyList
// are E_PARAM_JSON, while MacAllowObjList and MacDenyObjList are E_PARAM_ARRAY under ids of their
// own.
constexpr param_name_info json_wifi_params[] = {
    {KZR_PARAM(1, E_PARAM_INT), "WlanState"},
    {KZR_PARAM(2, E_PARAM_INT), "WlanAPMode"},
    {KZR_PARAM(3, E_PARAM_INT), "ApMask"},
    {KZR_PARAM(4, E_PARAM_ARRAY), "APList"},
    {KZR_PARAM(5, E_PARAM_INT), "WlanAPID"},
    {KZR_PARAM(6, E_PARAM_INT), "ApStatus"},
    {KZR_PARAM(7, E_PARAM_INT), "WMode"},
    {KZR_PARAM(8, E_PARAM_STR), "Ssid"},
    {KZR_PARAM(9, E_PARAM_INT), "SsidHidden"},
    {KZR_PARAM(10, E_PARAM_INT), "Channel"},
    {KZR_PARAM(11, E_PARAM_INT), "SecurityMode"},
    {KZR_PARAM(12, E_PARAM_INT), "WepType"},
    {KZR_PARAM(13, E_PARAM_STR), "WepKey"},
    {KZR_PARAM(14, E_PARAM_INT), "WpaType"},
    {KZR_PARAM(15, E_PARAM_STR), "WpaKey"},
    {KZR_PARAM(16, E_PARAM_STR), "CountryCode"},
    {KZR_PARAM(17, E_PARAM_INT), "ApIsolation"},
    {KZR_PARAM(18, E_PARAM_INT), "max_numsta"},
    {KZR_PARAM(19, E_PARAM_INT), "curr_num"},
    {KZR_PARAM(20, E_PARAM_ENUM), "filter_policy"},
    {KZR_PARAM(70, E_PARAM_JSON), "MacAllowList"},
    {KZR_PARAM(71, E_PARAM_JSON), "MacDenyList"},
    {KZR_PARAM(74, E_PARAM_ARRAY), "ConnectedList"},
    {KZR_PARAM(75, E_PARAM_INT), "id"},
    {KZR_PARAM(76, E_PARAM_STR), "DeviceName"},
    {KZR_PARAM(77, E_PARAM_STR), "MacAddress"},
    {KZR_PARAM(78, E_PARAM_STR), "IPAddress"},
    {KZR_PARAM(79, E_PARAM_INT), "AssociationTime"},
    {KZR_PARAM(80, E_PARAM_INT), "DeviceType"},
    {KZR_PARAM(81, E_PARAM_INT), "ConnectMode"},
    {KZR_PARAM(82, E_PARAM_ARRAY), "BlockList"},
    {KZR_PARAM(83, E_PARAM_STR), "WpsPin"},
    {KZR_PARAM(84, E_PARAM_STR), "result"},
    {KZR_PARAM(85, E_PARAM_STR), "MacAddress"},
    {KZR_PARAM(87, E_PARAM_INT), "TotalConnNum"},
    {KZR_PARAM(88, E_PARAM_INT), "Bandwidth"},
    {KZR_PARAM(89, E_PARAM_INT), "*"},
    {KZR_PARAM(92, E_PARAM_INT), "WiFiMode"},
    {KZR_PARAM(93, E_PARAM_INT), "ConnAutoOff"},
    {KZR_PARAM(94, E_PARAM_INT), "WiFiOffTime"},
    {KZR_PARAM(95, E_PARAM_INT), "ConnOffTime"},
    {KZR_PARAM(96, E_PARAM_INT), "WlanAPMode"},
    {KZR_PARAM(97, E_PARAM_INT), "SmartMode"},
    {KZR_PARAM(98, E_PARAM_STR), "ChannelList"},
    {KZR_PARAM(135, E_PARAM_INT), "CurChannel"},
    {KZR_PARAM(136, E_PARAM_ARRAY), "MacAllowObjList"},
    {KZR_PARAM(137, E_PARAM_ARRAY), "MacDenyObjList"},
    {KZR_PARAM_END, nullptr},
};
// The rows are not sorted by id: 46 and 47 come after 55. A search that relied on ascending ids,
// such as a binary one, could miss them. total_num appears under both 19 and 22. The old_ and new_
// names have their own ids, so both sides of a port forwarding change can be told apart.
constexpr param_name_info json_router_params[] = {
    {KZR_PARAM(0, E_PARAM_STR), "IPv4IPAddress"},
    {KZR_PARAM(1, E_PARAM_STR), "SubnetMask"},
    {KZR_PARAM(2, E_PARAM_STR), "host_name"},
    {KZR_PARAM(3, E_PARAM_INT), "DHCPServerStatus"},
    {KZR_PARAM(4, E_PARAM_STR), "StartIPAddress"},
    {KZR_PARAM(5, E_PARAM_STR), "EndIPAddress"},
    {KZR_PARAM(6, E_PARAM_ENUM), "DHCPLeaseTime"},
    {KZR_PARAM(7, E_PARAM_ARRAY), "ipFilter_list"},
    {KZR_PARAM(8, E_PARAM_INT), "dmz_status"},
    {KZR_PARAM(9, E_PARAM_STR), "dmz_ip"},
    {KZR_PARAM(10, E_PARAM_INT), "firewall_status"},
    {KZR_PARAM(11, E_PARAM_INT), "ipflt_status"},
    {KZR_PARAM(12, E_PARAM_INT), "wan_ping_status"},
    {KZR_PARAM(13, E_PARAM_STR), "lan_ip"},
    {KZR_PARAM(14, E_PARAM_INT), "lan_port"},
    {KZR_PARAM(15, E_PARAM_STR), "wan_ip"},
    {KZR_PARAM(16, E_PARAM_INT), "wan_port"},
    {KZR_PARAM(17, E_PARAM_INT), "ip_protocol"},
    {KZR_PARAM(18, E_PARAM_INT), "ip_status"},
    {KZR_PARAM(19, E_PARAM_INT), "total_num"},
    {KZR_PARAM(20, E_PARAM_INT), "list_id"},
    {KZR_PARAM(21, E_PARAM_INT), "ip_id"},
    {KZR_PARAM(22, E_PARAM_INT), "total_num"},
    {KZR_PARAM(23, E_PARAM_ARRAY), "portfwd_list"},
    {KZR_PARAM(24, E_PARAM_STR), "private_ip"},
    {KZR_PARAM(25, E_PARAM_STR), "private_port"},
    {KZR_PARAM(26, E_PARAM_STR), "private_port_end"},
    {KZR_PARAM(27, E_PARAM_STR), "global_port"},
    {KZR_PARAM(28, E_PARAM_STR), "global_port_end"},
    {KZR_PARAM(29, E_PARAM_INT), "fwding_protocol"},
    {KZR_PARAM(30, E_PARAM_INT), "port_fwd_id"},
    {KZR_PARAM(31, E_PARAM_INT), "port_forward_status"},
    {KZR_PARAM(32, E_PARAM_STR), "old_private_ip"},
    {KZR_PARAM(33, E_PARAM_STR), "old_private_port"},
    {KZR_PARAM(34, E_PARAM_STR), "old_private_port_end"},
    {KZR_PARAM(35, E_PARAM_STR), "old_global_port"},
    {KZR_PARAM(36, E_PARAM_STR), "old_global_port_end"},
    {KZR_PARAM(37, E_PARAM_INT), "old_fwding_protocol"},
    {KZR_PARAM(38, E_PARAM_STR), "new_private_ip"},
    {KZR_PARAM(39, E_PARAM_STR), "new_private_port"},
    {KZR_PARAM(40, E_PARAM_STR), "new_private_port_end"},
    {KZR_PARAM(41, E_PARAM_STR), "new_global_port"},
    {KZR_PARAM(42, E_PARAM_STR), "new_global_port_end"},
    {KZR_PARAM(43, E_PARAM_INT), "new_fwding_protocol"},
    {KZR_PARAM(44, E_PARAM_INT), "fwding_status"},
    {KZR_PARAM(45, E_PARAM_INT), "upnp_switch"},
    {KZR_PARAM(48, E_PARAM_STR), "DNSAddress1"},
    {KZR_PARAM(49, E_PARAM_STR), "DNSAddress2"},
    {KZR_PARAM(50, E_PARAM_INT), "DNSMode"},
    {KZR_PARAM(51, E_PARAM_STR), "PingURL"},
    {KZR_PARAM(52, E_PARAM_JSON), "UrlDenyList"},
    {KZR_PARAM(53, E_PARAM_INT), "filter_policy"},
    {KZR_PARAM(54, E_PARAM_INT), "disableWanAcess"},
    {KZR_PARAM(55, E_PARAM_JSON), "UrlAllowList"},
    {KZR_PARAM(46, E_PARAM_INT), "vpn_status"},
    {KZR_PARAM(47, E_PARAM_STR), "vpn_ip"},
    {KZR_PARAM_END, nullptr},
};
// Ids 4 and 13 have no row, so asking for them finds no name. IMEI (7) and newIMEI (18) are
// separate parameters, and giving one the other's name would make them indistinguishable on the
// web side.
constexpr param_name_info json_sys_params[] = {
    {KZR_PARAM(0, E_PARAM_STR), "SwVersion"},    {KZR_PARAM(1, E_PARAM_STR), "HwVersion"},
    {KZR_PARAM(2, E_PARAM_STR), "WebUiVersion"}, {KZR_PARAM(3, E_PARAM_STR), "HttpApiVersion"},
    {KZR_PARAM(5, E_PARAM_INT), "State"},        {KZR_PARAM(6, E_PARAM_STR), "DeviceName"},
    {KZR_PARAM(7, E_PARAM_STR), "IMEI"},         {KZR_PARAM(8, E_PARAM_STR), "sn"},
    {KZR_PARAM(9, E_PARAM_STR), "Language"},     {KZR_PARAM(10, E_PARAM_JSON), "Features"},
    {KZR_PARAM(11, E_PARAM_STR), "filename"},    {KZR_PARAM(12, E_PARAM_STR), "manufacturer"},
    {KZR_PARAM(14, E_PARAM_STR), "model"},       {KZR_PARAM(15, E_PARAM_INT), "flag_state"},
    {KZR_PARAM(16, E_PARAM_INT), "RestoreErr"},  {KZR_PARAM(17, E_PARAM_STR), "AppVersion"},
    {KZR_PARAM(18, E_PARAM_STR), "newIMEI"},     {KZR_PARAM_END, nullptr},
};
// LogLevel is the enumerated one here. Its texts come from log_level_map, through a row in
// misc_enum_params that is keyed by a plain number and not by MISC_PARAM_LOG_LEVEL, so the two
// have to be kept in step.
constexpr param_name_info json_misc_params[] = {
    {KZR_PARAM(MISC_PARAM_LOG_LEVEL, E_PARAM_ENUM), "LogLevel"},
    {KZR_PARAM(MISC_PARAM_ADSU, E_PARAM_STR), "Adsu"},
    {KZR_PARAM(MISC_PARAM_POPUP_FLAG, E_PARAM_INT), "popup_flag"},
    {KZR_PARAM_END, nullptr},
};
// TotalSpace and UsedSpace are declared as strings while Size is an integer, so code that fills
// these parameters cannot treat all sizes alike.
constexpr param_name_info json_sdshare_params[] = {
    {KZR_PARAM(SDSHARE_PARAM_FILE_LIST, E_PARAM_JSON), "FileList"},
    {KZR_PARAM(SDSHARE_PARAM_SAMBA_STATUS, E_PARAM_INT), "SambaStatus"},
    {KZR_PARAM(SDSHARE_PARAM_FTP_STATUS, E_PARAM_INT), "FtpStatus"},
    {KZR_PARAM(SDSHARE_PARAM_USBCARD_STATUS, E_PARAM_INT), "UsbcardStatus"},
    {KZR_PARAM(SDSHARE_PARAM_SDCARD_STATUS, E_PARAM_INT), "SDcardStatus"},
    {KZR_PARAM(SDSHARE_PARAM_TOTAL_SPACE, E_PARAM_STR), "TotalSpace"},
    {KZR_PARAM(SDSHARE_PARAM_USED_SPACE, E_PARAM_STR), "UsedSpace"},
    {KZR_PARAM(SDSHARE_PARAM_FILE_NAME, E_PARAM_STR), "FileName"},
    {KZR_PARAM(SDSHARE_PARAM_FILE_TYPE, E_PARAM_INT), "FileType"},
    {KZR_PARAM(SDSHARE_PARAM_CREATE_TIME, E_PARAM_STR), "CreateTime"},
    {KZR_PARAM(SDSHARE_PARAM_SIZE, E_PARAM_INT), "Size"},
    {KZR_PARAM(SDSHARE_PARAM_PAGE, E_PARAM_INT), "Page"},
    {KZR_PARAM(SDSHARE_PARAM_TOTAL_PAGE, E_PARAM_INT), "TotalPage"},
    {KZR_PARAM(SDSHARE_PARAM_PATH, E_PARAM_STR), "Path"},
    {KZR_PARAM(SDSHARE_PARAM_STATE, E_PARAM_INT), "State"},
    {KZR_PARAM(SDSHARE_PARAM_UPLOAD_STATE, E_PARAM_INT), "UploadState"},
    {KZR_PARAM(SDSHARE_PARAM_DIR_NAME, E_PARAM_STR), "DirName"},
    {KZR_PARAM(SDSHARE_PARAM_FOLDER_NAME, E_PARAM_STR), "FolderName"},
    {KZR_PARAM(SDSHARE_PARAM_DELETE_NAME, E_PARAM_STR), "DeleteFileName"},
    {KZR_PARAM(SDSHARE_PARAM_CHECK_NAME, E_PARAM_STR), "CheckFileName"},
    {KZR_PARAM_END, nullptr},
};
// DEBUG_PARAM_FILENAME shares its web name, filename, with id 11 of the system rows. The module id
// keeps them apart.
constexpr param_name_info json_debug_params[] = {
    {KZR_PARAM(DEBUG_PARAM_DATA, E_PARAM_STR), "data"},
    {KZR_PARAM(DEBUG_PARAM_LOG_LOCATION, E_PARAM_INT), "log_location"},
    {KZR_PARAM(DEBUG_PARAM_FILENAME, E_PARAM_STR), "filename"},
    {KZR_PARAM(DEBUG_PARAM_QXDM_STATUS, E_PARAM_INT), "qxdm_status"},
    {KZR_PARAM_END, nullptr},
};
// bat_level (2) and BatteryLevel (3) are two parameters with their own ids, not two spellings of
// one.
constexpr param_name_info json_chg_params[] = {
    {KZR_PARAM(0, E_PARAM_INT), "chg_state"},
    {KZR_PARAM(1, E_PARAM_INT), "bat_cap"},
    {KZR_PARAM(2, E_PARAM_INT), "bat_level"},
    {KZR_PARAM(3, E_PARAM_INT), "BatteryLevel"},
    {KZR_PARAM_END, nullptr},
};
// The web names differ from the constants, for example FOTA_PARAM_SERVER_VERSION is shown as
// Version and FOTA_PARAM_DL_PROCESS as Process, so search by the constant when following a value
// through the code.
constexpr param_name_info json_fota_params[] = {
    {KZR_PARAM(FOTA_PARAM_BATT_IS_ENOUGH, E_PARAM_INT), "batt_is_enough"},
    {KZR_PARAM(FOTA_PARAM_CHECK_STATE, E_PARAM_INT), "State"},
    {KZR_PARAM(FOTA_PARAM_SERVER_VERSION, E_PARAM_STR), "Version"},
    {KZR_PARAM(FOTA_PARAM_DL_PROCESS, E_PARAM_INT), "Process"},
    {KZR_PARAM(FOTA_PARAM_DL_STATUS, E_PARAM_INT), "Status"},
    {KZR_PARAM(FOTA_PARAM_TOTAL_SIZE, E_PARAM_INT), "total_size"},
    {KZR_PARAM(FOTA_PARAM_AUTO_CHECK_FLAG, E_PARAM_INT), "auto_check_flag"},
    {KZR_PARAM(FOTA_PARAM_AUTO_CHECK_CYCLE, E_PARAM_INT), "auto_check_cycle"},
    {KZR_PARAM(FOTA_PARAM_CHECK_CONDITION, E_PARAM_INT), "check_condtion"},
    {KZR_PARAM_END, nullptr},
};
// The data amounts, such as MonthlyPlan, UlBytes and UsedData, are declared U64, since an unsigned
// 32-bit byte count would wrap after 4294967295, just under 4 GiB. Times, flags and rates are
// plain integers. Several ids, such as 1 and 13, have no row.
constexpr param_name_info json_usage_params[] = {
    {KZR_PARAM(0, E_PARAM_INT), "BillingDay"},      {KZR_PARAM(2, E_PARAM_INT), "Unit"},
    {KZR_PARAM(3, E_PARAM_INT), "TimeLimitTimes"},  {KZR_PARAM(4, E_PARAM_INT), "TimeLimitFlag"},
    {KZR_PARAM(5, E_PARAM_INT), "AutoDisconnFlag"}, {KZR_PARAM(6, E_PARAM_U64), "MonthlyPlan"},
    {KZR_PARAM(7, E_PARAM_INT), "Speed_Ul"},        {KZR_PARAM(8, E_PARAM_INT), "Speed_Dl"},
    {KZR_PARAM(9, E_PARAM_INT), "DlRate"},          {KZR_PARAM(10, E_PARAM_INT), "UlRate"},
    {KZR_PARAM(11, E_PARAM_U64), "UlBytes"},        {KZR_PARAM(12, E_PARAM_U64), "DlBytes"},
    {KZR_PARAM(14, E_PARAM_INT), "ConnectionTime"}, {KZR_PARAM(15, E_PARAM_INT), "CurrConnTimes"},
    {KZR_PARAM(19, E_PARAM_INT), "TConnTimes"},     {KZR_PARAM(20, E_PARAM_U64), "HCurrUseUL"},
    {KZR_PARAM(21, E_PARAM_U64), "HCurrUseDL"},     {KZR_PARAM(22, E_PARAM_U64), "RCurrUseUL"},
    {KZR_PARAM(23, E_PARAM_U64), "RCurrUseDL"},     {KZR_PARAM(24, E_PARAM_U64), "HUseData"},
    {KZR_PARAM(25, E_PARAM_U64), "RoamUseData"},    {KZR_PARAM(26, E_PARAM_STR), "clear_time"},
    {KZR_PARAM(27, E_PARAM_U64), "UsedData"},       {KZR_PARAM(28, E_PARAM_INT), "UsedTimes"},
    {KZR_PARAM(35, E_PARAM_INT), "FDTimer"},        {KZR_PARAM_END, nullptr},
};
// Ids start at 1 here, so id 0 has no name in this module.
constexpr param_name_info json_3gdial_params[] = {
    {KZR_PARAM(1, E_PARAM_INT), "EcardOFFMode"},
    {KZR_PARAM(2, E_PARAM_STR), "ManualOperationPlmn"},
    {KZR_PARAM(3, E_PARAM_INT), "ecard_errno"},
    {KZR_PARAM(4, E_PARAM_STR), "ecard_result_list"},
    {KZR_PARAM_END, nullptr},
};
// Indexed by module id; modules without rows have none.
constexpr auto json_param_name_info_table = [] {
  // The braces set every slot to null first, so a module that is not assigned below is left with a
  // null row pointer and not an indeterminate one.
  std::array<const param_name_info*, KZR_MODULE_SLOTS> t{};
  // Each list is placed by its module id, so the order of these lines does not matter. The table
  // is built in a constant expression: an id at or above KZR_MODULE_SLOTS fails to compile and
  // cannot write outside the array.
  t[MODULE_SMS] = json_sms_params;
  t[MODULE_USIM] = json_usim_params;
  t[MODULE_CONNECTION] = json_connection_params;
  t[MODULE_PROFILE] = json_profile_params;
  t[MODULE_NETWORK] = json_network_params;
  t[MODULE_WIFI] = json_wifi_params;
  t[MODULE_ROUTER] = json_router_params;
  t[MODULE_SYS] = json_sys_params;
  t[MODULE_MISC] = json_misc_params;
  t[MODULE_SDSHARE] = json_sdshare_params;
  t[MODULE_DEBUG] = json_debug_params;
  t[MODULE_CHG] = json_chg_params;
  t[MODULE_FOTA] = json_fota_params;
  t[MODULE_USAGE] = json_usage_params;
  // A new parameter list has no effect until it gets an assignment like this one; defining the
  // rows is not enough.
  t[MODULE_3GDIAL] = json_3gdial_params;
  return t;
}();

// Enumeration map.
constexpr auto nw_mode_map = kzr_web_enum_identity<0, 6>();
// In each entry the first value is the internal one, then come the web text and the web number;
// numeric maps leave the text empty. Internal 4, 5 and 8 become 1, 2 and 3, while 0, 1, 2, 9 and
// 255 all become 4. Web value 4 therefore does not say which internal value it came from.
constexpr kzr_web_enum_entry nw_rat_map[] = {
    {0, "", 4}, {1, "", 4},   {2, "", 4},
    {4, "", 1}, {5, "", 2},   {8, "", 3},
    {9, "", 4}, {255, "", 4}, {KZR_WEB_ENUM_END, "", 0},
};
// Several internal types fold into one web number: 2, 6, 7, 8 and 10 all become 2, and 1 and 9
// become 1. From 11 on the numbers are rearranged: 11 gives 8, 12 gives 6, 13 gives 7 and 14 gives
// 9. Passing an internal value through unmapped would thus show a different type. Since -1 is a
// real entry, KZR_WEB_ENUM_END must never be -1.
constexpr kzr_web_enum_entry nw_type_map[] = {
    {-1, "", -1},
    {0, "", 0},
    {1, "", 1},
    {2, "", 2},
    {3, "", 3},
    {4, "", 4},
    {5, "", 5},
    {6, "", 2},
    {7, "", 2},
    {8, "", 2},
    {9, "", 1},
    {10, "", 2},
    {11, "", 8},
    {12, "", 6},
    {13, "", 7},
    {14, "", 9},
    {KZR_WEB_ENUM_END, "", 0},
};
// The web scale ends at 5, so internal 6 is shown as 5 as well. The other values, -1 included,
// keep their number.
constexpr kzr_web_enum_entry nw_signal_map[] = {
    {-1, "", -1}, {0, "", 0}, {1, "", 1},
    {2, "", 2},   {3, "", 3}, {4, "", 4},
    {5, "", 5},   {6, "", 5}, {KZR_WEB_ENUM_END, "", 0},
};
// 1 and 2 change places on the way to the web, and 3 and 4 both become 3. Comparing a web state
// with an internal one without this map would confuse 1 with 2.
constexpr kzr_web_enum_entry nw_regist_state_map[] = {
    {0, "", 0}, {1, "", 2}, {2, "", 1}, {3, "", 3}, {4, "", 3}, {KZR_WEB_ENUM_END, "", 0},
};
// Generated from its two bounds like nw_mode_map. Both are objects and not plain arrays, which is
// why nw_enum_params takes their data().
constexpr auto nw_band_map = kzr_web_enum_identity<0, 30>();
// Each row ties a parameter id to its map and says whether the web side carries a number or a
// text. The ids are plain numbers while json_network_params uses the NW_PARAM_ constants, so
// renumbering those constants does not reach these rows and they must be changed too. The order of
// the rows follows no id order.
constexpr kzr_web_enum_param nw_enum_params[] = {
    {35, KZR_WEB_ENUM_NUM, 0, nw_mode_map.data()},  {27, KZR_WEB_ENUM_NUM, 0, nw_rat_map},
    {1, KZR_WEB_ENUM_NUM, 0, nw_type_map},          {8, KZR_WEB_ENUM_NUM, 0, nw_signal_map},
    {33, KZR_WEB_ENUM_NUM, 0, nw_regist_state_map}, {37, KZR_WEB_ENUM_NUM, 0, nw_band_map.data()},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// The web side sees these texts, so renaming one changes the interface. The number column is 0 in
// every row and cannot tell the levels apart, so this map works only with KZR_WEB_ENUM_TEXT.
constexpr kzr_web_enum_entry log_level_map[] = {
    {0, "KZR_OEM_LOG_LOW", 0},   {1, "KZR_OEM_LOG_MEDIAM", 0}, {2, "KZR_OEM_LOG_HIGH", 0},
    {3, "KZR_OEM_LOG_ERROR", 0}, {4, "KZR_OEM_LOG_FATAL", 0},  {KZR_WEB_ENUM_END, "", 0},
};
// KZR_WEB_ENUM_TEXT selects the text column; with KZR_WEB_ENUM_NUM all five levels would look like
// 0.
constexpr kzr_web_enum_param misc_enum_params[] = {
    {0, KZR_WEB_ENUM_TEXT, 0, log_level_map},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// Only the end marker: the module has its place in the mapping table but no mapped parameter yet.
// A new row goes before the marker.
constexpr kzr_web_enum_param wifi_enum_params[] = {
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// Lease times in hours, as the web shows them.
constexpr kzr_web_enum_entry dhcp_lease_map[] = {
    {1, "1h", 0},   {2, "2h", 0},   {6, "6h", 0},
    {12, "12h", 0}, {24, "24h", 0}, {KZR_WEB_ENUM_END, "", 0},
};
// Id 6 is DHCPLeaseTime in json_router_params. An internal 12 is shown as "12h" and "12h" is read
// back as 12. A lease of 3 hours has no entry, so it cannot be converted either way.
constexpr kzr_web_enum_param router_enum_params[] = {
    {6, KZR_WEB_ENUM_TEXT, 0, dhcp_lease_map},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// Internal 2 becomes 3, and both 3 and 4 become 2, so web value 2 stands for two internal states
// and the numbers of the two sides must not be compared directly.
constexpr kzr_web_enum_entry sms_state_map[] = {
    {0, "", 0}, {1, "", 1}, {2, "", 3}, {3, "", 2}, {4, "", 2}, {KZR_WEB_ENUM_END, "", 0},
};
// Every value keeps its number, so the map only limits which ones are accepted: 0 to 5 pass and
// anything else is a miss. The order of the entries does not change a result because no value
// repeats.
constexpr kzr_web_enum_entry sms_send_state_map[] = {
    {0, "", 0},
    {3, "", 3},
    {1, "", 1},
    {2, "", 2},
    {5, "", 5},
    {4, "", 4},
    {KZR_WEB_ENUM_END, "", 0},
};
// Ids 25 and 20 are SmsState and SendStatus in json_sms_params, the two parameters that list
// declares as E_PARAM_ENUM. Each id here has to match its row there.
constexpr kzr_web_enum_param sms_enum_params[] = {
    {25, KZR_WEB_ENUM_NUM, 0, sms_state_map},
    {20, KZR_WEB_ENUM_NUM, 0, sms_send_state_map},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// Both conversions start from this table. A module that is not listed, such as MODULE_USIM, has no
// enumerated parameters to convert. The end marker must stay last, since the table is passed on
// without a length.
constexpr kzr_web_enum_module tn_web_module_enum_param_mapping_table[] = {
    {MODULE_NETWORK, 0, nw_enum_params}, {MODULE_MISC, 0, misc_enum_params},
    {MODULE_WIFI, 0, wifi_enum_params},  {MODULE_ROUTER, 0, router_enum_params},
    {MODULE_SMS, 0, sms_enum_params},    {KZR_WEB_ENUM_LIST_END, 0, nullptr},
};

// The parameters whose internal value an answer found outside the map, as last written.
kzr_log_conditions answer_enum_misses;

}  // namespace

// Gives the type and web name for a parameter id by choosing the module's rows and leaving the
// search to the shared lookup. The longest names, such as old_private_port_end, have 20
// characters, so a buffer that is to hold any of them with its terminator needs 21 bytes. As len
// is 8 bits wide, a size of 256 would arrive as 0.
int kzr_oem_json_get_param_info(int32_t module_id, int32_t param_id, uint16_t* type, char* name,
                                uint8_t len) {
  // Both ends need the check because the id is signed and is used directly as an array index. The
  // -1 that the error table uses for general errors is rejected here as well.
  if (module_id < 0 || module_id >= KZR_MODULE_SLOTS) return -1;
  // For a module inside the range but without rows this passes a null row pointer, so the lookup
  // has to keep accepting null.
  return kzr_web_param_rows_lookup(json_param_name_info_table[module_id], param_id, type, name,
                                   len);
}

// Turns a value from the web into the internal one. For the router's parameter 6 the text "12h"
// gives 12. Returns 0 on success; on a miss it returns -1 and does not write local_value, so the
// caller must not read it without checking the result.
int kzr_oem_json_get_enum_from_web_data(int32_t module_id, int32_t param_id,
                                        const kzr_web_enum_value* web_value, int32_t* local_value) {
  const kzr_web_enum_param* row =
      kzr_web_enum_row(tn_web_module_enum_param_mapping_table, module_id, param_id);
  // The row is not tested here. The single check on the entry is what reports both a parameter
  // without a map and a value that its map does not hold, and the helper must go on coping with a
  // missing row.
  const kzr_web_enum_entry* e = kzr_web_enum_by_web(row, web_value);
  if (!e) {
    // The message names the module and parameter but not the refused value, so the log alone does
    // not tell a missing map from an unknown value.
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                         "Can't find param in enum mapping table! module_id = %d, param_id = %d\n",
                         module_id, param_id);
    return -1;
  }
  *local_value = e->local_value;
  return 0;
}

// The opposite direction, for answers: an internal value becomes what the web side expects.
// Network parameter 33 with internal 1 gives the number 2; misc parameter 0 with internal 3 gives
// the text "KZR_OEM_LOG_ERROR". On a miss it returns -1 and leaves web_value as it was. Where a
// map folds values together, converting there and back need not give the starting value.
int kzr_oem_json_get_web_data_from_enum(int32_t module_id, int32_t param_id, int32_t local_value,
                                        kzr_web_enum_value* web_value) {
  const kzr_web_enum_param* row =
      kzr_web_enum_row(tn_web_module_enum_param_mapping_table, module_id, param_id);
  // Searches by the internal column, in which no map written out above repeats a value, so at most
  // one of its entries fits.
  const kzr_web_enum_entry* e = kzr_web_enum_by_local(row, local_value);
  // The log key holds module and parameter but not the value, so two different unmapped values of
  // one parameter count as the same condition.
  if (!e) {
    // Every answer that carries the value meets it again: written once per parameter.
    KZR_OEM_LOG_CHANGED_FOR(
        &answer_enum_misses, kzr_log_key(module_id, param_id), KZR_OEM_LOG_ERROR,
        "Can't find param %d of module %d in enum mapping table!\n", param_id, module_id);
    return -1;
  }
  // The row goes along with the entry because the choice between number and text is stored in the
  // row; the entry has a column for each and does not say which one counts.
  kzr_web_enum_web_value(row, e, web_value);
  return 0;
}
