// The form-style parameter names, enumeration map and reply codes, searched in place.
#include <array>
#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_main/kzr_oem_debug.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_modules/fota/kzr_fota_api.h"
#include "kzr_modules/misc/kzr_misc_api.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/usim/kzr_usim_api.h"

namespace {

// Parameter names per module. Ids are neither dense nor sorted; the first row of an id counts.
constexpr param_name_info tn_sms_params[] = {
    {KZR_PARAM(30, E_PARAM_ARRAY), "data"},
    {KZR_PARAM(31, E_PARAM_JSON), "data"},
    {KZR_PARAM(0, E_PARAM_INT), "SMSContactList"},
    {KZR_PARAM(1, E_PARAM_INT), "SMSContentList"},
    {KZR_PARAM(3, E_PARAM_INT), "ContactId"},
    {KZR_PARAM(40, E_PARAM_INT), "groupId"},
    {KZR_PARAM(41, E_PARAM_INT), "isNew"},
    {KZR_PARAM(9, E_PARAM_INT), "sim_used_count"},
    {KZR_PARAM(10, E_PARAM_INT), "sim_total_count"},
    {KZR_PARAM(42, E_PARAM_INT), "location"},
    {KZR_PARAM(43, E_PARAM_INT), "curr_report_count"},
    {KZR_PARAM(4, E_PARAM_INT), "store_flag"},
    {KZR_PARAM(7, E_PARAM_INT), "left_count"},
    {KZR_PARAM(6, E_PARAM_INT), "used_count"},
    {KZR_PARAM(8, E_PARAM_INT), "total_count"},
    {KZR_PARAM(14, E_PARAM_STR), "sms_center_num"},
    {KZR_PARAM(15, E_PARAM_INT), "sms_is_report"},
    {KZR_PARAM(16, E_PARAM_INT), "sms_id"},
    {KZR_PARAM(28, E_PARAM_INT), "sms_tag"},
    {KZR_PARAM(2, E_PARAM_STR), "sms_number"},
    {KZR_PARAM(17, E_PARAM_STR), "sms_time"},
    {KZR_PARAM(55, E_PARAM_INT), "sms_timezone"},
    {KZR_PARAM(56, E_PARAM_INT), "sms_report"},
    {KZR_PARAM(57, E_PARAM_INT), "report_id"},
    {KZR_PARAM(18, E_PARAM_STR), "sms_content"},
    {KZR_PARAM(22, E_PARAM_INT), "total_page_count"},
    {KZR_PARAM(21, E_PARAM_INT), "curr_sms_count"},
    {KZR_PARAM(20, E_PARAM_ENUM), "send_state"},
    {KZR_PARAM(27, E_PARAM_STR), "key"},
    {KZR_PARAM(37, E_PARAM_INT), "pageNum"},
    {KZR_PARAM(29, E_PARAM_STR), "action_type"},
    {KZR_PARAM(32, E_PARAM_INT), "sms_count"},
    {KZR_PARAM(25, E_PARAM_ENUM), "sms"},
    {KZR_PARAM(11, E_PARAM_INT), "sms_new_count"},
    {KZR_PARAM(12, E_PARAM_INT), "sms_new_count"},
    {KZR_PARAM(13, E_PARAM_INT), "sms_new_count"},
    {KZR_PARAM(33, E_PARAM_INT), "report_id"},
    {KZR_PARAM(34, E_PARAM_STR), "report_number"},
    {KZR_PARAM(35, E_PARAM_STR), "report_time"},
    {KZR_PARAM(36, E_PARAM_STR), "report_content"},
    {KZR_PARAM(23, E_PARAM_INT), "sms_type"},
    {KZR_PARAM(24, E_PARAM_INT), "state"},
    {KZR_PARAM(38, E_PARAM_U8), "redirect_flag"},
    {KZR_PARAM(39, E_PARAM_STR), "redirect_number"},
    {KZR_PARAM(44, E_PARAM_INT), "sms_validity_period"},
    {KZR_PARAM_END, nullptr},
};
// The ids come from the USIM_PARAM_* constants, so a renumbering there carries into this table
// without an edit. The closing row with KZR_PARAM_END and a null name has to stay last:
// kzr_oem_tn_get_param_info hands the search only a pointer to the first row, with no count, so
// that row marks where the table stops.
constexpr param_name_info tn_usim_params[] = {
    {KZR_PARAM(USIM_PARAM_CARD_SLOT, E_PARAM_INT), "CardSlot"},
    {KZR_PARAM(USIM_PARAM_SIM_STATE, E_PARAM_INT), "sim_state"},
    {KZR_PARAM(USIM_PARAM_CARD_TYPE, E_PARAM_INT), "CardType"},
    {KZR_PARAM(USIM_PARAM_STATE, E_PARAM_INT), "state"},
    {KZR_PARAM(USIM_PARAM_DEVICE_SLOT_MODE, E_PARAM_INT), "device_slot_mode"},
    {KZR_PARAM(USIM_PARAM_PIN_STATE, E_PARAM_INT), "pin_state"},
    {KZR_PARAM(USIM_PARAM_PIN_REMAIN, E_PARAM_INT), "PinRemainingTimes"},
    {KZR_PARAM(USIM_PARAM_PUK_REMAIN, E_PARAM_INT), "pin_puk_times"},
    {KZR_PARAM(USIM_PARAM_PLMN, E_PARAM_STR), "PLMN"},
    {KZR_PARAM(USIM_PARAM_IMSI, E_PARAM_STR), "IMSI"},
    {KZR_PARAM(USIM_PARAM_ICCID, E_PARAM_STR), "ICCID"},
    {KZR_PARAM(USIM_PARAM_MSISDN, E_PARAM_STR), "dev_msisdn"},
    {KZR_PARAM(USIM_PARAM_SPN, E_PARAM_STR), "SPN"},
    {KZR_PARAM(USIM_PARAM_UST, E_PARAM_STR), "UST"},
    {KZR_PARAM(USIM_PARAM_AD, E_PARAM_STR), "AD"},
    {KZR_PARAM(USIM_PARAM_LANGUAGE, E_PARAM_STR), "LANGUAGE"},
    {KZR_PARAM(USIM_PARAM_PIN, E_PARAM_STR), "pin"},
    {KZR_PARAM(USIM_PARAM_NEW_PIN, E_PARAM_STR), "newpin"},
    {KZR_PARAM(USIM_PARAM_CURRENT_PIN, E_PARAM_STR), "oldpin"},
    {KZR_PARAM(USIM_PARAM_PUK, E_PARAM_STR), "puk"},
    {KZR_PARAM(USIM_PARAM_SEND_STATE, E_PARAM_INT), "SendState"},
    {KZR_PARAM(USIM_PARAM_USSD_TYPE, E_PARAM_INT), "UssdType"},
    {KZR_PARAM(USIM_PARAM_USSD_CONTENT, E_PARAM_STR), "UssdContent"},
    {KZR_PARAM(USIM_PARAM_USSD_CONTENT_LEN, E_PARAM_INT), "UssdContentLen"},
    {KZR_PARAM_END, nullptr},
};
// The ids are plain numbers here, so they have to be kept equal to those the connection module
// uses by hand. Each id from 0 to 8 has exactly one row, which is why it does no harm that 7 and 8
// stand first.
constexpr param_name_info tn_connection_params[] = {
    {KZR_PARAM(7, E_PARAM_INT), "wan_conn_mode"}, {KZR_PARAM(8, E_PARAM_INT), "roam_auto_conn"},
    {KZR_PARAM(0, E_PARAM_INT), "wan_state"},     {KZR_PARAM(1, E_PARAM_STR), "wan_ip"},
    {KZR_PARAM(2, E_PARAM_STR), "wan_ip6"},       {KZR_PARAM(3, E_PARAM_STR), "ip_pri_dns"},
    {KZR_PARAM(4, E_PARAM_STR), "ip_sec_dns"},    {KZR_PARAM(5, E_PARAM_STR), "ip6_pri_dns"},
    {KZR_PARAM(6, E_PARAM_STR), "ip6_sec_dns"},   {KZR_PARAM_END, nullptr},
};
// Ids 0 to 18 without a gap. The second half of KZR_PARAM is the type that a lookup reports beside
// the name: id 17 is reported as an array called "data", id 18 as the integer "data_len".
constexpr param_name_info tn_profile_params[] = {
    {KZR_PARAM(0, E_PARAM_INT), "profile_type"},
    {KZR_PARAM(1, E_PARAM_INT), "profile_id"},
    {KZR_PARAM(2, E_PARAM_STR), "profile_name"},
    {KZR_PARAM(3, E_PARAM_STR), "profile_apn"},
    {KZR_PARAM(4, E_PARAM_STR), "profile_number"},
    {KZR_PARAM(5, E_PARAM_STR), "profile_username"},
    {KZR_PARAM(6, E_PARAM_STR), "profile_password"},
    {KZR_PARAM(7, E_PARAM_INT), "profile_protocol"},
    {KZR_PARAM(8, E_PARAM_INT), "wan_ip_mode"},
    {KZR_PARAM(9, E_PARAM_STR), "profile_ip"},
    {KZR_PARAM(10, E_PARAM_INT), "v4_dns_mode"},
    {KZR_PARAM(11, E_PARAM_INT), "v6_dns_mode"},
    {KZR_PARAM(12, E_PARAM_STR), "pri_v4_dns_addr"},
    {KZR_PARAM(13, E_PARAM_STR), "sec_v4_dns_addr"},
    {KZR_PARAM(14, E_PARAM_STR), "pri_v6_dns_addr"},
    {KZR_PARAM(15, E_PARAM_STR), "sec_v6_dns_addr"},
    {KZR_PARAM(16, E_PARAM_INT), "profile_defualt"},
    {KZR_PARAM(17, E_PARAM_ARRAY), "data"},
    {KZR_PARAM(18, E_PARAM_INT), "data_len"},
    {KZR_PARAM_END, nullptr},
};
// An E_PARAM_ENUM type here and the value map are two separate things: the translation itself is
// found through nw_enum_params below. That list writes its ids as plain numbers while this table
// uses the NW_PARAM_* constants, so a changed constant has to be carried over there by hand.
constexpr param_name_info tn_network_params[] = {
    {KZR_PARAM(NW_PARAM_PLMN, E_PARAM_STR), "PLMN"},
    {KZR_PARAM(NW_PARAM_NETWORK_TYPE, E_PARAM_ENUM), "network_type"},
    {KZR_PARAM(NW_PARAM_NETWORK_NAME, E_PARAM_STR), "network_name"},
    {KZR_PARAM(NW_PARAM_SPN_NAME, E_PARAM_STR), "SpnName"},
    {KZR_PARAM(NW_PARAM_LAC, E_PARAM_STR), "LAC"},
    {KZR_PARAM(NW_PARAM_CELL_ID, E_PARAM_STR), "CellID"},
    {KZR_PARAM(NW_PARAM_RNC_ID, E_PARAM_STR), "RncId"},
    {KZR_PARAM(NW_PARAM_ROAMING, E_PARAM_INT), "roam"},
    {KZR_PARAM(NW_PARAM_SIGNAL_STRENGTH, E_PARAM_ENUM), "signal"},
    {KZR_PARAM(NW_PARAM_MCC, E_PARAM_STR), "mcc"},
    {KZR_PARAM(NW_PARAM_MNC, E_PARAM_STR), "mnc"},
    {KZR_PARAM(NW_PARAM_SINR, E_PARAM_STR), "SINR"},
    {KZR_PARAM(NW_PARAM_RSRP, E_PARAM_STR), "RSRP"},
    {KZR_PARAM(NW_PARAM_RSSI, E_PARAM_STR), "rssi"},
    {KZR_PARAM(NW_PARAM_ENB_ID, E_PARAM_STR), "eNBID"},
    {KZR_PARAM(NW_PARAM_CGI, E_PARAM_STR), "CGI"},
    {KZR_PARAM(NW_PARAM_CENTER_FREQ, E_PARAM_STR), "CenterFreq"},
    {KZR_PARAM(NW_PARAM_TX_PWR, E_PARAM_STR), "TxPWR"},
    {KZR_PARAM(NW_PARAM_LTE_STATE, E_PARAM_INT), "LTE_RRC_STATE"},
    {KZR_PARAM(NW_PARAM_PLMN_NAME, E_PARAM_STR), "PLMN_name"},
    {KZR_PARAM(NW_PARAM_BAND, E_PARAM_INT), "Band"},
    {KZR_PARAM(NW_PARAM_DL_CHANNEL, E_PARAM_STR), "DL_channel"},
    {KZR_PARAM(NW_PARAM_UL_CHANNEL, E_PARAM_STR), "UL_channel"},
    {KZR_PARAM(NW_PARAM_RSRQ, E_PARAM_STR), "RSRQ"},
    {KZR_PARAM(NW_PARAM_LIST_NETWORK_ITEM, E_PARAM_ARRAY), "nw_list_data"},
    {KZR_PARAM(NW_PARAM_SEARCH_STATE, E_PARAM_ENUM), "nw_sel_stat"},
    {KZR_PARAM(NW_PARAM_ITEM_STATE, E_PARAM_INT), "state"},
    {KZR_PARAM(NW_PARAM_ITEM_RAT, E_PARAM_INT), "rat"},
    {KZR_PARAM(NW_PARAM_ITEM_NUMBERIC, E_PARAM_STR), "Numberic"},
    {KZR_PARAM(NW_PARAM_ITEM_ID, E_PARAM_INT), "id"},
    {KZR_PARAM(NW_PARAM_ITEM_FULL_NAME, E_PARAM_STR), "fullname"},
    {KZR_PARAM(NW_PARAM_ITEM_SHORT_NAME, E_PARAM_STR), "shortname"},
    {KZR_PARAM(NW_PARAM_NW_LIST_LEN, E_PARAM_INT), "nw_list_len"},
    {KZR_PARAM(NW_PARAM_REGIST_STATE, E_PARAM_ENUM), "regist_state"},
    {KZR_PARAM(NW_PARAM_REGIST_INDEX, E_PARAM_INT), "index"},
    {KZR_PARAM(NW_PARAM_NETWORK_MODE, E_PARAM_ENUM), "nw_mode"},
    {KZR_PARAM(NW_PARAM_SELECTION_MODE, E_PARAM_ENUM), "nw_sel_mode"},
    {KZR_PARAM(NW_PARAM_NETWORK_BAND, E_PARAM_U16), "nw_band_pre"},
    {KZR_PARAM(NW_PARAM_DOMESTIC_ROAM, E_PARAM_U16), "DomesticRoam"},
    {KZR_PARAM(NW_PARAM_DOMESTIC_ROAM_GUARD, E_PARAM_U16), "DomesticRoamGuard"},
    {KZR_PARAM(NW_PARAM_MODE_LIST_TYPE, E_PARAM_INT), "NetworkModeListType"},
    {KZR_PARAM(NW_PARAM_DOM_ROAM_GUARD_FORCED, E_PARAM_INT), "DomRoamGuardForced"},
    {KZR_PARAM(NW_PARAM_ECIO, E_PARAM_F32), "EcIo"},
    {KZR_PARAM(NW_PARAM_RSCP, E_PARAM_INT), "RSCP"},
    {KZR_PARAM_END, nullptr},
};
// Names repeat in this table and only the id tells them apart: "data" stands for ids 0, 70 and 74,
// and "set_res" is an integer under id 44 but a string under id 84. Id 74 has two rows; as the
// first one counts, its lookup gives "data", and swapping it with the "ConnectedList" row would
// change the key. Ids 20 and 32 are the enumerations of this module and have their maps in
// wifi_enum_params.
constexpr param_name_info tn_wifi_params[] = {
    {KZR_PARAM(0, E_PARAM_STR), "data"},
    {KZR_PARAM(1, E_PARAM_INT), "wifi_state"},
    {KZR_PARAM(2, E_PARAM_INT), "wlan_mode"},
    {KZR_PARAM(7, E_PARAM_INT), "wmode"},
    {KZR_PARAM(8, E_PARAM_STR), "ssid"},
    {KZR_PARAM(9, E_PARAM_INT), "hidden_ssid"},
    {KZR_PARAM(10, E_PARAM_INT), "channel"},
    {KZR_PARAM(98, E_PARAM_STR), "channel_list"},
    {KZR_PARAM(18, E_PARAM_INT), "max_numsta"},
    {KZR_PARAM(19, E_PARAM_INT), "curr_num"},
    {KZR_PARAM(11, E_PARAM_INT), "security_mode"},
    {KZR_PARAM(12, E_PARAM_INT), "wep_sec"},
    {KZR_PARAM(13, E_PARAM_STR), "wep_key"},
    {KZR_PARAM(14, E_PARAM_INT), "wpa_sec"},
    {KZR_PARAM(15, E_PARAM_STR), "wpa_passphrase"},
    {KZR_PARAM(16, E_PARAM_STR), "wifi_country_code"},
    {KZR_PARAM(17, E_PARAM_INT), "ap_status"},
    {KZR_PARAM(93, E_PARAM_INT), "ConnAutoOff"},
    {KZR_PARAM(92, E_PARAM_INT), "WiFiMode"},
    {KZR_PARAM(134, E_PARAM_INT), "ssid_state"},
    {KZR_PARAM(88, E_PARAM_INT), "Bandwidth"},
    {KZR_PARAM(100, E_PARAM_STR), "ssid_5g"},
    {KZR_PARAM(99, E_PARAM_INT), "wmode_5g"},
    {KZR_PARAM(104, E_PARAM_INT), "security_mode_5g"},
    {KZR_PARAM(101, E_PARAM_INT), "hidden_ssid_5g"},
    {KZR_PARAM(102, E_PARAM_INT), "channel_5g"},
    {KZR_PARAM(103, E_PARAM_INT), "max_numsta_5g"},
    {KZR_PARAM(105, E_PARAM_INT), "wep_sec_5g"},
    {KZR_PARAM(106, E_PARAM_STR), "wep_key_5g"},
    {KZR_PARAM(107, E_PARAM_INT), "wpa_sec_5g"},
    {KZR_PARAM(108, E_PARAM_STR), "wpa_passphrase_5g"},
    {KZR_PARAM(109, E_PARAM_STR), "wifi_country_code_5g"},
    {KZR_PARAM(110, E_PARAM_INT), "ap_status_5g"},
    {KZR_PARAM(112, E_PARAM_INT), "ssid_2_state"},
    {KZR_PARAM(113, E_PARAM_STR), "ssid_2"},
    {KZR_PARAM(114, E_PARAM_INT), "hidden_ssid_2"},
    {KZR_PARAM(115, E_PARAM_INT), "max_numsta_2"},
    {KZR_PARAM(116, E_PARAM_INT), "security_mode_2"},
    {KZR_PARAM(117, E_PARAM_INT), "wep_sec_2"},
    {KZR_PARAM(118, E_PARAM_STR), "wep_key_2"},
    {KZR_PARAM(119, E_PARAM_INT), "wpa_sec_2"},
    {KZR_PARAM(120, E_PARAM_STR), "wpa_passphrase_2"},
    {KZR_PARAM(121, E_PARAM_INT), "ap_status_2"},
    {KZR_PARAM(122, E_PARAM_INT), "curr_num_2"},
    {KZR_PARAM(123, E_PARAM_INT), "ssid_5g_2_state"},
    {KZR_PARAM(124, E_PARAM_STR), "ssid_5g_2"},
    {KZR_PARAM(125, E_PARAM_INT), "hidden_ssid_5g_2"},
    {KZR_PARAM(126, E_PARAM_INT), "max_numsta_5g_2"},
    {KZR_PARAM(127, E_PARAM_INT), "security_mode_5g_2"},
    {KZR_PARAM(128, E_PARAM_INT), "wep_sec_5g_2"},
    {KZR_PARAM(129, E_PARAM_STR), "wep_key_5g_2"},
    {KZR_PARAM(130, E_PARAM_INT), "wpa_sec_5g_2"},
    {KZR_PARAM(131, E_PARAM_STR), "wpa_passphrase_5g_2"},
    {KZR_PARAM(132, E_PARAM_INT), "ap_status_5g_2"},
    {KZR_PARAM(133, E_PARAM_INT), "curr_num_5g_2"},
    {KZR_PARAM(70, E_PARAM_JSON), "data"},
    {KZR_PARAM(71, E_PARAM_JSON), "MacBlackList"},
    {KZR_PARAM(72, E_PARAM_JSON), "data_ssid2"},
    {KZR_PARAM(73, E_PARAM_JSON), "MacBlackList_ssid2"},
    {KZR_PARAM(20, E_PARAM_ENUM), "filter_policy"},
    {KZR_PARAM(32, E_PARAM_ENUM), "filter_policy_ssid2"},
    {KZR_PARAM(21, E_PARAM_INT), "mac_address_num"},
    {KZR_PARAM(33, E_PARAM_INT), "mac_address_num_ssid2"},
    {KZR_PARAM(22, E_PARAM_STR), "adress0"},
    {KZR_PARAM(23, E_PARAM_STR), "adress1"},
    {KZR_PARAM(24, E_PARAM_STR), "adress2"},
    {KZR_PARAM(25, E_PARAM_STR), "adress3"},
    {KZR_PARAM(26, E_PARAM_STR), "adress4"},
    {KZR_PARAM(27, E_PARAM_STR), "adress5"},
    {KZR_PARAM(28, E_PARAM_STR), "adress6"},
    {KZR_PARAM(29, E_PARAM_STR), "adress7"},
    {KZR_PARAM(30, E_PARAM_STR), "adress8"},
    {KZR_PARAM(31, E_PARAM_STR), "adress9"},
    {KZR_PARAM(34, E_PARAM_STR), "adress2_0"},
    {KZR_PARAM(35, E_PARAM_STR), "adress2_1"},
    {KZR_PARAM(36, E_PARAM_STR), "adress2_2"},
    {KZR_PARAM(37, E_PARAM_STR), "adress2_3"},
    {KZR_PARAM(38, E_PARAM_STR), "adress2_4"},
    {KZR_PARAM(39, E_PARAM_STR), "adress2_5"},
    {KZR_PARAM(40, E_PARAM_STR), "adress2_6"},
    {KZR_PARAM(41, E_PARAM_STR), "adress2_7"},
    {KZR_PARAM(42, E_PARAM_STR), "adress2_8"},
    {KZR_PARAM(43, E_PARAM_STR), "adress2_9"},
    {KZR_PARAM(44, E_PARAM_INT), "set_res"},
    {KZR_PARAM(45, E_PARAM_JSON), "MacAllowList"},
    {KZR_PARAM(46, E_PARAM_JSON), "MacDenyList"},
    {KZR_PARAM(47, E_PARAM_STR), "allow_addr0"},
    {KZR_PARAM(48, E_PARAM_STR), "allow_addr1"},
    {KZR_PARAM(49, E_PARAM_STR), "allow_addr2"},
    {KZR_PARAM(50, E_PARAM_STR), "allow_addr3"},
    {KZR_PARAM(51, E_PARAM_STR), "allow_addr4"},
    {KZR_PARAM(52, E_PARAM_STR), "allow_addr5"},
    {KZR_PARAM(53, E_PARAM_STR), "allow_addr6"},
    {KZR_PARAM(54, E_PARAM_STR), "allow_addr7"},
    {KZR_PARAM(55, E_PARAM_STR), "allow_addr8"},
    {KZR_PARAM(56, E_PARAM_STR), "allow_addr9"},
    {KZR_PARAM(57, E_PARAM_STR), "deny_addr0"},
    {KZR_PARAM(58, E_PARAM_STR), "deny_addr1"},
    {KZR_PARAM(59, E_PARAM_STR), "deny_addr2"},
    {KZR_PARAM(60, E_PARAM_STR), "deny_addr3"},
    {KZR_PARAM(61, E_PARAM_STR), "deny_addr4"},
    {KZR_PARAM(62, E_PARAM_STR), "deny_addr5"},
    {KZR_PARAM(63, E_PARAM_STR), "deny_addr6"},
    {KZR_PARAM(64, E_PARAM_STR), "deny_addr7"},
    {KZR_PARAM(65, E_PARAM_STR), "deny_addr8"},
    {KZR_PARAM(66, E_PARAM_STR), "deny_addr9"},
    {KZR_PARAM(67, E_PARAM_INT), "oled_out_times"},
    {KZR_PARAM(68, E_PARAM_INT), "charging_is_on"},
    {KZR_PARAM(74, E_PARAM_ARRAY), "data"},
    {KZR_PARAM(77, E_PARAM_STR), "mac_addr"},
    {KZR_PARAM(78, E_PARAM_STR), "ip_addr"},
    {KZR_PARAM(79, E_PARAM_INT), "conn_time"},
    {KZR_PARAM(76, E_PARAM_STR), "host_name"},
    {KZR_PARAM(74, E_PARAM_ARRAY), "ConnectedList"},
    {KZR_PARAM(75, E_PARAM_INT), "id"},
    {KZR_PARAM(80, E_PARAM_INT), "DeviceType"},
    {KZR_PARAM(81, E_PARAM_INT), "ConnectMode"},
    {KZR_PARAM(82, E_PARAM_ARRAY), "BlockList"},
    {KZR_PARAM(69, E_PARAM_INT), "set_wps_res"},
    {KZR_PARAM(83, E_PARAM_STR), "wps_pin"},
    {KZR_PARAM(84, E_PARAM_STR), "set_res"},
    {KZR_PARAM(85, E_PARAM_STR), "dev_mac"},
    {KZR_PARAM(90, E_PARAM_INT), "wifi_pref"},
    {KZR_PARAM(94, E_PARAM_INT), "sleep_time"},
    {KZR_PARAM(97, E_PARAM_INT), "SmartMode"},
    {KZR_PARAM_END, nullptr},
};
// A name is looked up by module and id together, so it may recur: "total_num" belongs to both 19
// and 22, and "wan_ip" is id 15 here but id 1 in the connection table. Id 6 is the one
// enumeration; its texts are in dhcp_lease_map, so a change of that id or its type has to be made
// in both places.
constexpr param_name_info tn_router_params[] = {
    {KZR_PARAM(7, E_PARAM_ARRAY), "data"},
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
    {KZR_PARAM(0, E_PARAM_STR), "a5_ip_addr"},
    {KZR_PARAM(1, E_PARAM_STR), "sub_net_mask"},
    {KZR_PARAM(2, E_PARAM_STR), "host_name"},
    {KZR_PARAM(3, E_PARAM_INT), "enable_dhcp"},
    {KZR_PARAM(4, E_PARAM_STR), "dhcp_start_addr"},
    {KZR_PARAM(5, E_PARAM_STR), "dhcp_end_addr"},
    {KZR_PARAM(6, E_PARAM_ENUM), "dhcp_release_time"},
    {KZR_PARAM(22, E_PARAM_INT), "total_num"},
    {KZR_PARAM(23, E_PARAM_ARRAY), "portfwd_list"},
    {KZR_PARAM(31, E_PARAM_INT), "port_forward_status"},
    {KZR_PARAM(24, E_PARAM_STR), "private_ip"},
    {KZR_PARAM(25, E_PARAM_STR), "private_port"},
    {KZR_PARAM(26, E_PARAM_STR), "private_port_end"},
    {KZR_PARAM(27, E_PARAM_STR), "global_port"},
    {KZR_PARAM(28, E_PARAM_STR), "global_port_end"},
    {KZR_PARAM(29, E_PARAM_INT), "fwding_protocol"},
    {KZR_PARAM(30, E_PARAM_INT), "port_fwd_id"},
    {KZR_PARAM(44, E_PARAM_INT), "fwding_status"},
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
    {KZR_PARAM(45, E_PARAM_INT), "upnp_switch"},
    {KZR_PARAM(54, E_PARAM_INT), "disableWanAcess"},
    {KZR_PARAM(46, E_PARAM_INT), "vpn_status"},
    {KZR_PARAM(47, E_PARAM_STR), "vpn_ip"},
    {KZR_PARAM_END, nullptr},
};
// Ids 4, 5 and 8 have no row here. Before a new parameter takes one of them, check that the number
// is free in the sys module too, since these ids are plain numbers with no shared constant.
constexpr param_name_info tn_sys_params[] = {
    {KZR_PARAM(9, E_PARAM_STR), "language"},
    {KZR_PARAM(11, E_PARAM_STR), "filename"},
    {KZR_PARAM(0, E_PARAM_STR), "soft_ver"},
    {KZR_PARAM(1, E_PARAM_STR), "hard_ver"},
    {KZR_PARAM(13, E_PARAM_STR), "firmware_ver"},
    {KZR_PARAM(2, E_PARAM_STR), "webui_ver"},
    {KZR_PARAM(3, E_PARAM_STR), "HttpApiVersion"},
    {KZR_PARAM(6, E_PARAM_STR), "dev_name"},
    {KZR_PARAM(14, E_PARAM_STR), "model"},
    {KZR_PARAM(7, E_PARAM_STR), "dev_imei"},
    {KZR_PARAM(10, E_PARAM_JSON), "Features"},
    {KZR_PARAM(12, E_PARAM_STR), "device_manufacturer"},
    {KZR_PARAM(15, E_PARAM_INT), "flag_state"},
    {KZR_PARAM_END, nullptr},
};
// The first row is an enumeration whose map is filed in misc_enum_params under the plain number 0,
// so the constant and that number have to stay in step.
constexpr param_name_info tn_misc_params[] = {
    {KZR_PARAM(MISC_PARAM_LOG_LEVEL, E_PARAM_ENUM), "LogLevel"},
    {KZR_PARAM(MISC_PARAM_ADSU, E_PARAM_STR), "Adsu"},
    {KZR_PARAM(MISC_PARAM_LAST_URL, E_PARAM_STR), "last_url"},
    {KZR_PARAM(MISC_PARAM_POPUP_FLAG, E_PARAM_INT), "popup_flag"},
    {KZR_PARAM_END, nullptr},
};
// The space totals are typed as strings while the size of a single entry is an integer, so code
// that reads the reported type must not treat the three alike.
constexpr param_name_info tn_sdshare_params[] = {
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
// "data" and "filename" are also keys of other modules with other ids and types; nothing here may
// be looked up without the module id.
constexpr param_name_info tn_debug_params[] = {
    {KZR_PARAM(DEBUG_PARAM_DATA, E_PARAM_STR), "data"},
    {KZR_PARAM(DEBUG_PARAM_LOG_LOCATION, E_PARAM_INT), "log_location"},
    {KZR_PARAM(DEBUG_PARAM_FILENAME, E_PARAM_STR), "filename"},
    {KZR_PARAM(DEBUG_PARAM_QXDM_STATUS, E_PARAM_INT), "qxdm_status"},
    {KZR_PARAM_END, nullptr},
};
// The position of a row is not its id: the second row is id 2 and the third is id 1. Indexing this
// table by id instead of searching it would swap "bat_level" and "bat_cap".
constexpr param_name_info tn_chg_params[] = {
    {KZR_PARAM(0, E_PARAM_INT), "chg_state"},
    {KZR_PARAM(2, E_PARAM_INT), "bat_level"},
    {KZR_PARAM(1, E_PARAM_INT), "bat_cap"},
    {KZR_PARAM_END, nullptr},
};
// The keys do not always follow the constants: FOTA_PARAM_DL_STATUS goes by "state" and
// FOTA_PARAM_CHECK_STATE by "is_new_version". The string is what a lookup hands out, so renaming a
// constant is harmless to clients but changing a string is not.
constexpr param_name_info tn_fota_params[] = {
    {KZR_PARAM(FOTA_PARAM_BATT_IS_ENOUGH, E_PARAM_INT), "batt_is_enough"},
    {KZR_PARAM(FOTA_PARAM_DL_STATUS, E_PARAM_INT), "state"},
    {KZR_PARAM(FOTA_PARAM_CHECK_STATE, E_PARAM_INT), "is_new_version"},
    {KZR_PARAM(FOTA_PARAM_TOTAL_SIZE, E_PARAM_INT), "total_size"},
    {KZR_PARAM(FOTA_PARAM_DL_PROCESS, E_PARAM_INT), "dl_process"},
    {KZR_PARAM(FOTA_PARAM_SERVER_VERSION, E_PARAM_STR), "server_version"},
    {KZR_PARAM(FOTA_PARAM_AUTO_CHECK_FLAG, E_PARAM_INT), "auto_check_flag"},
    {KZR_PARAM(FOTA_PARAM_AUTO_CHECK_CYCLE, E_PARAM_INT), "auto_check_cycle"},
    {KZR_PARAM(FOTA_PARAM_CHECK_CONDITION, E_PARAM_INT), "check_condtion"},
    {KZR_PARAM_END, nullptr},
};
// Traffic amounts are typed E_PARAM_U64, while rates, durations, dates and flags are E_PARAM_INT.
// The ids run from 0 to 28 and then jump to 35.
constexpr param_name_info tn_usage_params[] = {
    {KZR_PARAM(10, E_PARAM_INT), "upload_rate"},
    {KZR_PARAM(9, E_PARAM_INT), "download_rate"},
    {KZR_PARAM(13, E_PARAM_U64), "last_usage"},
    {KZR_PARAM(14, E_PARAM_INT), "dur_time"},
    {KZR_PARAM(15, E_PARAM_INT), "last_duration"},
    {KZR_PARAM(11, E_PARAM_U64), "last_upload"},
    {KZR_PARAM(12, E_PARAM_U64), "last_download"},
    {KZR_PARAM(22, E_PARAM_U64), "monthly_roam_upload"},
    {KZR_PARAM(23, E_PARAM_U64), "monthly_roam_download"},
    {KZR_PARAM(25, E_PARAM_U64), "monthly_roam_usage"},
    {KZR_PARAM(2, E_PARAM_INT), "dataUnit"},
    {KZR_PARAM(0, E_PARAM_INT), "startDate"},
    {KZR_PARAM(6, E_PARAM_U64), "monthlyData"},
    {KZR_PARAM(1, E_PARAM_INT), "threshold"},
    {KZR_PARAM(20, E_PARAM_U64), "monthly_home_upload"},
    {KZR_PARAM(21, E_PARAM_U64), "monthly_home_download"},
    {KZR_PARAM(24, E_PARAM_U64), "monthly_home_usage"},
    {KZR_PARAM(16, E_PARAM_U64), "total_upload"},
    {KZR_PARAM(17, E_PARAM_U64), "total_download"},
    {KZR_PARAM(18, E_PARAM_U64), "total_usage"},
    {KZR_PARAM(19, E_PARAM_INT), "total_duration"},
    {KZR_PARAM(26, E_PARAM_STR), "clear_time"},
    {KZR_PARAM(7, E_PARAM_INT), "Speed_Ul"},
    {KZR_PARAM(8, E_PARAM_INT), "Speed_Dl"},
    {KZR_PARAM(27, E_PARAM_U64), "UsedData"},
    {KZR_PARAM(28, E_PARAM_INT), "UsedTimes"},
    {KZR_PARAM(4, E_PARAM_INT), "TimeLimitFlag"},
    {KZR_PARAM(3, E_PARAM_INT), "TimeLimitTimes"},
    {KZR_PARAM(5, E_PARAM_INT), "AutoDisconnFlag"},
    {KZR_PARAM(35, E_PARAM_INT), "FDTimer"},
    {KZR_PARAM_END, nullptr},
};
// Size of the name table and at the same time the bound that kzr_oem_tn_get_param_info checks, so
// the two cannot drift apart. Module ids from 0 to 22 fit; a module with a higher id needs a
// larger number here before it can have a parameter table.
constexpr int TN_PARAM_MODULES = 23;
// Indexed by module id; modules without rows have none.
constexpr auto tn_web_module_param_name_table = [] {
  // The empty braces set every slot to nullptr, so a module that gets no line below has a null
  // table, not an undefined one.
  std::array<const param_name_info*, TN_PARAM_MODULES> t{};
  // Each table is put in place by its module constant, so the order of these lines is free and a
  // renumbered module moves along. A new parameter table is reachable only once it has a line
  // here. As this runs at compile time, a constant outside the array stops the build instead of
  // writing past its end.
  t[MODULE_SMS] = tn_sms_params;
  t[MODULE_USIM] = tn_usim_params;
  t[MODULE_CONNECTION] = tn_connection_params;
  t[MODULE_PROFILE] = tn_profile_params;
  t[MODULE_NETWORK] = tn_network_params;
  t[MODULE_WIFI] = tn_wifi_params;
  t[MODULE_ROUTER] = tn_router_params;
  t[MODULE_SYS] = tn_sys_params;
  t[MODULE_MISC] = tn_misc_params;
  t[MODULE_SDSHARE] = tn_sdshare_params;
  t[MODULE_DEBUG] = tn_debug_params;
  t[MODULE_CHG] = tn_chg_params;
  t[MODULE_FOTA] = tn_fota_params;
  t[MODULE_USAGE] = tn_usage_params;
  // The lambda is called on the spot and its result is a constexpr array, so the table is complete
  // before any code runs and depends on no initialization order.
  return t;
}();

// Enumeration map.
constexpr kzr_web_enum_entry nw_mode_map[] = {
    {0, "", 28}, {1, "", 4},  {2, "", 8},  {3, "", 16},
    {4, "", 20}, {5, "", 24}, {6, "", 12}, {KZR_WEB_ENUM_END, "", 0},
};
// Each row holds the internal value, the web text and the web number. Here 0, 1, 2, 9 and 255 all
// become 4, so the way out loses detail: a 4 coming back from the web cannot tell which of the
// five was meant.
constexpr kzr_web_enum_entry nw_rat_map[] = {
    {0, "", 4}, {1, "", 4},   {2, "", 4},
    {4, "", 1}, {5, "", 2},   {8, "", 3},
    {9, "", 4}, {255, "", 4}, {KZR_WEB_ENUM_END, "", 0},
};
// Generated instead of written out row by row. The result is an object and not a plain array,
// hence the data() call in nw_enum_params; it has to live at namespace scope because the list
// keeps a pointer into it.
constexpr auto nw_type_map = kzr_web_enum_identity<-1, 14>();
// Internal 5 and 6 both become 5, the others stay as they are. -1 is a real row and goes out as
// -1, so KZR_WEB_ENUM_END must never be equal to it, or the map would end at its first row.
constexpr kzr_web_enum_entry nw_signal_map[] = {
    {-1, "", -1}, {0, "", 0}, {1, "", 1},
    {2, "", 2},   {3, "", 3}, {4, "", 4},
    {5, "", 5},   {6, "", 5}, {KZR_WEB_ENUM_END, "", 0},
};
// Values 0 to 4 go out unchanged. Both rows for 0 carry the same number, so it makes no difference
// which one a search meets. An internal value of 5 has no row and makes
// kzr_oem_tn_get_web_data_from_enum return -1.
constexpr kzr_web_enum_entry nw_regist_state_map[] = {
    {0, "", 0},
    {0, "", 0},
    {1, "", 1},
    {2, "", 2},
    {3, "", 3},
    {4, "", 4},
    {KZR_WEB_ENUM_END, "", 0},
};
// Even a map that changes nothing has a use: it limits the accepted values, since a number outside
// the generated range finds no row and is refused.
constexpr auto nw_sel_mode_map = kzr_web_enum_identity<0, 1>();
// The range bounds both directions: a band value beyond it is neither accepted from a request nor
// put into an answer.
constexpr auto nw_band_map = kzr_web_enum_identity<0, 30>();
// Joins a parameter id of the network module to its map. KZR_WEB_ENUM_NUM makes every one of these
// compare and answer with numbers, which is why the texts in the maps above are left empty. For id
// 35, internal 0 goes out as 28, and a request text "28" comes back as 0.
constexpr kzr_web_enum_param nw_enum_params[] = {
    {35, KZR_WEB_ENUM_NUM, 0, nw_mode_map},
    {27, KZR_WEB_ENUM_NUM, 0, nw_rat_map},
    {1, KZR_WEB_ENUM_NUM, 0, nw_type_map.data()},
    {8, KZR_WEB_ENUM_NUM, 0, nw_signal_map},
    {33, KZR_WEB_ENUM_NUM, 0, nw_regist_state_map},
    {36, KZR_WEB_ENUM_NUM, 0, nw_sel_mode_map.data()},
    {37, KZR_WEB_ENUM_NUM, 0, nw_band_map.data()},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// A text map: the middle column is what the web side sends and receives, and the numbers in the
// last column stay 0 because the parameter is of the text kind. Internal 3 answers as
// "KZR_OEM_LOG_ERROR", and that text comes back as 3. The strings are therefore part of the
// interface and not mere labels.
constexpr kzr_web_enum_entry log_level_map[] = {
    {0, "KZR_OEM_LOG_LOW", 0},   {1, "KZR_OEM_LOG_MEDIAM", 0}, {2, "KZR_OEM_LOG_HIGH", 0},
    {3, "KZR_OEM_LOG_ERROR", 0}, {4, "KZR_OEM_LOG_FATAL", 0},  {KZR_WEB_ENUM_END, "", 0},
};
// KZR_WEB_ENUM_TEXT has to match the way the map is filled: with the numeric kind, all five levels
// would share web number 0.
constexpr kzr_web_enum_param misc_enum_params[] = {
    {0, KZR_WEB_ENUM_TEXT, 0, log_level_map},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// One map serves both filter parameters of the wifi module, so a policy value added to the range
// becomes valid for the two of them at once.
constexpr auto filter_policy_map = kzr_web_enum_identity<0, 2>();
// Ids 20 and 32 are the "filter_policy" and "filter_policy_ssid2" rows of tn_wifi_params. Both
// point to the same map, and both have to stay typed as enumerations there.
constexpr kzr_web_enum_param wifi_enum_params[] = {
    {20, KZR_WEB_ENUM_NUM, 0, filter_policy_map.data()},
    {32, KZR_WEB_ENUM_NUM, 0, filter_policy_map.data()},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// The internal value is the number in front of the "h": 12 answers as "12h" and "12h" is read back
// as 12. Only these five lease times exist on this interface; an internal 3 has no row, so
// converting it for an answer fails with -1.
constexpr kzr_web_enum_entry dhcp_lease_map[] = {
    {1, "1h", 0},   {2, "2h", 0},   {6, "6h", 0},
    {12, "12h", 0}, {24, "24h", 0}, {KZR_WEB_ENUM_END, "", 0},
};
// Id 6 is "dhcp_release_time" in tn_router_params. It is of the text kind because the web value
// carries a unit, so a bare "12" does not name a row.
constexpr kzr_web_enum_param router_enum_params[] = {
    {6, KZR_WEB_ENUM_TEXT, 0, dhcp_lease_map},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// Web and internal numbers part ways after 3: internal 3 and 4 both go out as 3, and internal 5
// goes out as 4. A web 4 therefore means internal 5, not internal 4, and passing the web number
// through untranslated would pick the wrong state.
constexpr kzr_web_enum_entry sms_state_map[] = {
    {0, "", 0},
    {1, "", 1},
    {2, "", 2},
    {3, "", 3},
    {4, "", 3},
    {5, "", 4},
    {KZR_WEB_ENUM_END, "", 0},
};
// Two pairs share a web number: internal 3 and 1 go out as 1, internal 5 and 4 as 4, while
// internal 2 goes out as 3. A search by web number can give back only one of a pair, so keep the
// order of those rows unless that direction is meant to change. No row yields web number 2.
constexpr kzr_web_enum_entry sms_send_state_map[] = {
    {0, "", 0},
    {3, "", 1},
    {1, "", 1},
    {2, "", 3},
    {5, "", 4},
    {4, "", 4},
    {KZR_WEB_ENUM_END, "", 0},
};
// The ids are those of "sms" (25) and "send_state" (20) in tn_sms_params. Their maps are not
// interchangeable: internal 2 is web 2 in the first and web 3 in the second.
constexpr kzr_web_enum_param sms_enum_params[] = {
    {25, KZR_WEB_ENUM_NUM, 0, sms_state_map},
    {20, KZR_WEB_ENUM_NUM, 0, sms_send_state_map},
    {KZR_WEB_ENUM_LIST_END, 0, 0, nullptr},
};

// First step of every enumeration lookup: the module picks a list, then the parameter id picks a
// map in it. A module that is not listed, such as MODULE_USIM, has no translatable parameters, and
// asking for one ends as a miss with -1. The end row must stay last when a module is added.
constexpr kzr_web_enum_module tn_web_module_enum_param_mapping_table[] = {
    {MODULE_NETWORK, 0, nw_enum_params}, {MODULE_MISC, 0, misc_enum_params},
    {MODULE_WIFI, 0, wifi_enum_params},  {MODULE_ROUTER, 0, router_enum_params},
    {MODULE_SMS, 0, sms_enum_params},    {KZR_WEB_ENUM_LIST_END, 0, nullptr},
};

// Reply codes of module errors; only the numbers are used on this interface.
#define TN_ERR(err, code) \
  { err, code, "", "" }
// Closes every error list below. kzr_oem_get_tn_error_code walks a list until it meets
// KZR_WEB_ERR_END and knows no length, so no module error may ever have that number, and the rows
// after this one would never be seen.
constexpr kzr_web_err_info TN_ERR_LIST_END = TN_ERR(KZR_WEB_ERR_END, 0);
// A list with nothing but its end mark, for modules that have no codes of their own. The search
// stops at once, and the module error is logged and goes back unchanged.
constexpr kzr_web_err_info tn_no_errs[] = {TN_ERR_LIST_END};
// The reply code does not follow from the last digits of the error: 60602 becomes 2 but 60603
// becomes 4. The rows for 1, 2 and 3 map to themselves; an unlisted error would also come back
// unchanged, but listing them keeps the "Can't find error info" line out of the log.
constexpr kzr_web_err_info tn_sms_errs[] = {
    TN_ERR(1, 1),     TN_ERR(2, 2),     TN_ERR(3, 3),     TN_ERR(60601, 1),
    TN_ERR(60602, 2), TN_ERR(60603, 4), TN_ERR(60401, 1), TN_ERR(60501, 1),
    TN_ERR(60802, 1), TN_ERR(60901, 1), TN_ERR(61001, 1), TN_ERR_LIST_END,
};
// 204011 is the one translated error of this module; any other one is passed back as its own
// number.
constexpr kzr_web_err_info tn_usim_errs[] = {TN_ERR(204011, 1), TN_ERR_LIST_END};
// All eight errors become 1, so a client learns that the profile action failed but not why. The
// exact cause is known only on the module side.
constexpr kzr_web_err_info tn_profile_errs[] = {
    TN_ERR(150101, 1), TN_ERR(150201, 1), TN_ERR(150301, 1), TN_ERR(150302, 1), TN_ERR(150401, 1),
    TN_ERR(150402, 1), TN_ERR(150501, 1), TN_ERR(150502, 1), TN_ERR_LIST_END,
};
// Two errors stand out from the general 1: 40301 becomes 5 and 40501 becomes 2.
constexpr kzr_web_err_info tn_network_errs[] = {
    TN_ERR(40701, 1), TN_ERR(40301, 5), TN_ERR(40401, 1), TN_ERR(40501, 2), TN_ERR(40101, 1),
    TN_ERR(40201, 1), TN_ERR(40601, 1), TN_ERR(40702, 1), TN_ERR_LIST_END,
};
// Two groups keep their causes apart, 50601 to 50603 and 50701 to 50703, each becoming 1, 2 and 3
// in turn; the remaining errors all become 1. As both groups use the same codes, a reply code has
// a meaning only together with the request it answers.
constexpr kzr_web_err_info tn_wifi_errs[] = {
    TN_ERR(50101, 1),  TN_ERR(50201, 1),  TN_ERR(50202, 1),  TN_ERR(50301, 1),  TN_ERR(50302, 1),
    TN_ERR(50401, 1),  TN_ERR(50501, 1),  TN_ERR(50601, 1),  TN_ERR(50602, 2),  TN_ERR(50603, 3),
    TN_ERR(50701, 1),  TN_ERR(50702, 2),  TN_ERR(50703, 3),  TN_ERR(100101, 1), TN_ERR(100201, 1),
    TN_ERR(120101, 1), TN_ERR(120201, 1), TN_ERR(120301, 1), TN_ERR(120401, 1), TN_ERR(120501, 1),
    TN_ERR(110101, 1), TN_ERR(102001, 1), TN_ERR(140101, 1), TN_ERR(140201, 1), TN_ERR_LIST_END,
};
// As with usim, one error is translated and the rest keep their number.
constexpr kzr_web_err_info tn_misc_errs[] = {TN_ERR(210011, 1), TN_ERR_LIST_END};
// These numbers begin like 140101 and 140201 in tn_wifi_errs. The list is chosen by the module id
// alone and never by the digits, so an error has to stand in the list of the module that reports
// it.
constexpr kzr_web_err_info tn_sdshare_errs[] = {
    TN_ERR(140301, 1), TN_ERR(140401, 1), TN_ERR(140501, 1), TN_ERR(140601, 1), TN_ERR(140701, 1),
    TN_ERR(140801, 1), TN_ERR(140901, 1), TN_ERR(141001, 1), TN_ERR(141101, 1), TN_ERR_LIST_END,
};
// Only 90501 is translated here, to 1; other errors of this module reach the caller as they are.
constexpr kzr_web_err_info tn_fota_errs[] = {TN_ERR(90501, 1), TN_ERR_LIST_END};
// Four errors with the single code 1, one for each hundred from 70101 to 70401.
constexpr kzr_web_err_info tn_usage_errs[] = {
    TN_ERR(70101, 1), TN_ERR(70201, 1), TN_ERR(70301, 1), TN_ERR(70401, 1), TN_ERR_LIST_END,
};
#undef TN_ERR

// Searched row by row on module_id, so the order is free, but a module should have one row only:
// the search gives up after the first list that belongs to it. A module with no row, such as
// MODULE_ROUTER, fares like one with tn_no_errs: its error number comes back untranslated and the
// gap is logged. -1 has a row of its own with an empty list.
constexpr kzr_web_err_row tn_web_err_table[] = {
    {-1, tn_no_errs},
    {MODULE_SMS, tn_sms_errs},
    {MODULE_USIM, tn_usim_errs},
    {MODULE_CONNECTION, tn_no_errs},
    {MODULE_PROFILE, tn_profile_errs},
    {MODULE_NETWORK, tn_network_errs},
    {MODULE_WIFI, tn_wifi_errs},
    {MODULE_MISC, tn_misc_errs},
    {MODULE_SDSHARE, tn_sdshare_errs},
    {MODULE_DEBUG, tn_no_errs},
    {MODULE_FOTA, tn_fota_errs},
    {MODULE_USAGE, tn_usage_errs},
    {MODULE_CHG, tn_no_errs},
};

// The parameters whose internal value an answer found outside the map, as last written.
kzr_log_conditions answer_enum_misses;

// The module errors found missing from the error lists.
kzr_log_conditions unlisted_errors;

}  // namespace

// Turns a module and parameter id into the type and the key name. The module indexes its table
// directly, then the rows are searched for the id. name is the caller's buffer and len its size;
// as len is a uint8_t, a buffer size above 255 cannot be expressed.
int kzr_oem_tn_get_param_info(int32_t module_id, int32_t param_id, uint16_t* type, char* name,
                              uint8_t len) {
  // Has to come before the table is indexed, and both halves are needed because the id is signed:
  // -1 would turn into a huge index. 22 is the last id let through, 23 is refused. On refusal type
  // and name are left untouched.
  if (module_id < 0 || module_id >= TN_PARAM_MODULES) return -1;
  // The table pointer is null for a module without rows and is passed on as it is. The result of
  // the row search, success or failure, is returned unchanged.
  return kzr_web_param_rows_lookup(tn_web_module_param_name_table[module_id], param_id, type, name,
                                   len);
}

// Translates a request value into the internal one, the reverse of
// kzr_oem_tn_get_web_data_from_enum. For MODULE_ROUTER and id 6, "2h" gives 2; for MODULE_SMS and
// id 25, the text "4" is parsed to the number 4 and gives 5. Returns 0 with *local_value set, or
// -1 with *local_value untouched, so a caller must check the result before using it.
int kzr_oem_tn_get_enum_from_web_data(int32_t module_id, int32_t param_id, const char* web_value,
                                      int32_t* local_value) {
  // A null value becomes an empty text, so the number parser and the comparison below are never
  // given a null pointer.
  const char* text = web_value ? web_value : "";
  // Null when the module or the parameter has no map. That is not checked at once but carried
  // through the next steps, where it ends as an ordinary miss.
  const kzr_web_enum_param* row =
      kzr_web_enum_row(tn_web_module_enum_param_mapping_table, module_id, param_id);
  // Form-style values are all texts; a numeric row compares the number the text holds, and a
  // text that is no whole decimal number of 32 bits matches nothing.
  int64_t num = 0;
  // The number is read into 64 bits so that the range test sees its full size. Without the test,
  // "4294967324" would shrink to 28 in the cast below and pass for network mode 28.
  const bool number = kzr_web_decimal(text, &num) && num >= INT32_MIN && num <= INT32_MAX;
  // Number and text are both filled in, and kind says which of them counts. With no row the kind
  // falls back to text, so the pointer is not read. The cast value means something only when
  // number is true, which the next step takes care of.
  kzr_web_enum_value web = {row ? row->kind : uint8_t{KZR_WEB_ENUM_TEXT}, static_cast<int32_t>(num),
                            text};
  // A numeric row is not even searched when the text was no valid number: num may still be 0 then,
  // and 0 is a real web number in maps such as sms_state_map, so a text like "abc" would be taken
  // for state 0.
  const kzr_web_enum_entry* e =
      web.kind == KZR_WEB_ENUM_NUM && !number ? nullptr : kzr_web_enum_by_web(row, &web);
  // Three causes meet here: no map for the parameter, a text that is not a usable number, and a
  // value that is not in the map. The caller cannot tell them apart.
  if (!e) {
    // The value stays out of the line: one line per parameter whatever a client sends.
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                         "Can't find param in enum mapping table! module_id = %d, param_id = %d",
                         module_id, param_id);
    // Reports the miss before *local_value is written, so whatever the caller had stored there
    // stays.
    return -1;
  }
  *local_value = e->local_value;
  return 0;
}

// Translates an internal value for an answer. For MODULE_SMS and id 20, internal 2 gives the
// number 3; for MODULE_MISC and id 0, internal 3 gives the text "KZR_OEM_LOG_ERROR". Returns 0
// with *web_value filled, or -1 without touching it, so the caller has to decide what an answer
// carries when there is no translation.
int kzr_oem_tn_get_web_data_from_enum(int32_t module_id, int32_t param_id, int32_t local_value,
                                      kzr_web_enum_value* web_value) {
  // As in the other direction, a parameter without a map gives a null row, which goes into the
  // search unchecked.
  const kzr_web_enum_param* row =
      kzr_web_enum_row(tn_web_module_enum_param_mapping_table, module_id, param_id);
  // The search runs on the internal number whatever the kind of the row is; the kind matters only
  // once an entry is found.
  const kzr_web_enum_entry* e = kzr_web_enum_by_local(row, local_value);
  // Misses are told apart by module and parameter, not by value, and the line does not name the
  // value either. answer_enum_misses outlives the call, which is how a later answer knows that the
  // miss has already been written.
  if (!e) {
    // Every answer that carries the value meets it again: written once per parameter.
    KZR_OEM_LOG_CHANGED_FOR(
        &answer_enum_misses, kzr_log_key(module_id, param_id), KZR_OEM_LOG_ERROR,
        "Can't find param %d of module %d in enum mapping table!", param_id, module_id);
    // Leaves before *web_value is filled; its content must not be used after this result.
    return -1;
  }
  // Needs the row besides the entry, because the entry holds both a number and a text and the kind
  // that chooses between them stands in the row. A found entry can only have come from a row, so
  // row is not null here.
  kzr_web_enum_web_value(row, e, web_value);
  return 0;
}

// Gives the number a reply carries for a module error: 60603 of MODULE_SMS becomes 4. There is no
// failure result. An error without an entry comes back as itself, so a caller cannot see from the
// value whether it was translated.
int32_t kzr_oem_get_tn_error_code(int32_t module_id, int32_t module_err) {
  // Two levels: the outer loop finds the row of the module, the inner one searches that module's
  // list. Error numbers are compared only inside the right module, so a small number such as 1 in
  // tn_sms_errs has no effect on other modules.
  for (const kzr_web_err_row& row : tn_web_err_table) {
    if (row.module_id != module_id) continue;
    // Bounded by the end mark alone. A list that lacked TN_ERR_LIST_END would be read past its
    // last element.
    for (const kzr_web_err_info* e = row.errs; e->module_err != KZR_WEB_ERR_END; e++) {
      // Leaves both loops with the first match, so a second entry for the same error in a list
      // would have no effect.
      if (e->module_err == module_err) return e->reply_code;
    }
    // The module's own list has been searched to its end, and no other row can belong to it, so
    // the rest of the table is skipped and the error is treated as unlisted.
    break;
  }
  // Every refusal with that error meets the gap again: written once per module and error.
  KZR_OEM_LOG_CHANGED_FOR(&unlisted_errors, kzr_log_key(module_id, module_err), KZR_OEM_LOG_ERROR,
                          "Can't find error info %d for module %d", module_err, module_id);
  // The raw module number goes out instead of a general code, so the cause is not lost. Clients
  // may therefore meet large numbers beside the small reply codes.
  return module_err;
}
