// The JSON-RPC method table. Requests are routed only through tn_json_symtab, which start-up loads
// from the method configuration file; the 141 built-in rows below exist to be written out by
// "BuildJsonReqFile", the source of the file the device ships.
#include "kzr_main/kzr_oem_json_web_table.h"

#include <span>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_req_file.h"
#include "kzr_main/kzr_oem_debug.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_modules/fota/kzr_fota_api.h"
#include "kzr_modules/misc/kzr_misc_api.h"
#include "kzr_modules/system/kzr_sys_api.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "utils/sym.h"

// The code here serves two separate flows. At start-up, kzr_oem_json_web_data_init opens this
// symbol table and hands it to the configuration file parser, after which
// kzr_oem_json_web_find_method turns a method name into its list of steps. The constant step
// arrays and row tables belong to the other flow: tn_json_groups gathers them,
// kzr_oem_json_web_for_each_row walks them, and kzr_oem_build_json_req_config_file passes that
// walk to the file writer. The flows share no memory, so initialisation has to come before a
// lookup but not before a build.
int32_t tn_json_symtab = -1;

namespace {

// One constant array per method, naming the module and action of each step and closed by
// KZR_STEP_END. The arrays have different lengths and the rows below write no count beside them,
// so the end step must stay last when steps are added. Each array must also be declared above the
// row table that refers to it.
constexpr kzr_web_req_step sms_getSmsInitState[] = {KZR_STEP(MODULE_SMS, 0), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetSMSContactList[] = {KZR_STEP(MODULE_SMS, 16), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetSMSListByContactNum[] = {KZR_STEP(MODULE_SMS, 20), KZR_STEP_END};
constexpr kzr_web_req_step sms_ImportSmsToDevice[] = {KZR_STEP(MODULE_SMS, 37), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetNewMessage[] = {KZR_STEP(MODULE_SMS, 38), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSMSStateByLocation[] = {KZR_STEP(MODULE_SMS, 39), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetSMSContentList[] = {KZR_STEP(MODULE_SMS, 17), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetSingleSMS[] = {KZR_STEP(MODULE_SMS, 32), KZR_STEP_END};
// Two steps answer one method: action 3 names no parameters, while action 2 is narrowed to the
// four ids 5, 7, 8 and 12. The braces are the optional third part of a step.
constexpr kzr_web_req_step sms_GetSMSStorageState[] = {
    KZR_STEP(MODULE_SMS, 3), KZR_STEP(MODULE_SMS, 2, {5, 7, 8, 12}), KZR_STEP_END};
constexpr kzr_web_req_step sms_DeleteSMS[] = {KZR_STEP(MODULE_SMS, 35), KZR_STEP_END};
constexpr kzr_web_req_step sms_SendSMS[] = {KZR_STEP(MODULE_SMS, 33), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetSendSMSResult[] = {KZR_STEP(MODULE_SMS, 12), KZR_STEP_END};
constexpr kzr_web_req_step sms_SaveSMS[] = {KZR_STEP(MODULE_SMS, 34), KZR_STEP_END};
// Reading the settings takes three SMS actions, 4, 8 and 10, whereas sms_SetSMSSettings goes
// through the single action 40. The two methods therefore do not mirror each other step by step.
constexpr kzr_web_req_step sms_GetSMSSettings[] = {KZR_STEP(MODULE_SMS, 4), KZR_STEP(MODULE_SMS, 8),
                                                   KZR_STEP(MODULE_SMS, 10), KZR_STEP_END};
constexpr kzr_web_req_step sms_SetSMSSettings[] = {KZR_STEP(MODULE_SMS, 40), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSMSStoreStateByLocation[] = {KZR_STEP(MODULE_SMS, 36),
                                                               KZR_STEP_END};
// The setter has the lower number here, 14, and the getter below has 15. Elsewhere the getter
// often comes first, as with router actions 2 and 3, so read the number from the row instead of
// assuming a pattern.
constexpr kzr_web_req_step sms_setSMSAutoRedirectSetting[] = {KZR_STEP(MODULE_SMS, 14),
                                                              KZR_STEP_END};
constexpr kzr_web_req_step sms_getSMSAutoRedirectSetting[] = {KZR_STEP(MODULE_SMS, 15),
                                                              KZR_STEP_END};
// The string is the method name and the second part is its step array. The array names repeat the
// string after a group prefix, which makes a wrongly paired row easy to spot, but the compiler
// does not compare the two. Spelling is mixed, with both "get" and "Get", and the case is part of
// the name as listed, so tidying it would rename the method.
constexpr kzr_web_req_row tn_json_sms_info[] = {
    {"getSmsInitState", sms_getSmsInitState},
    {"GetSMSContactList", sms_GetSMSContactList},
    {"GetSMSListByContactNum", sms_GetSMSListByContactNum},
    {"ImportSmsToDevice", sms_ImportSmsToDevice},
    {"GetNewMessage", sms_GetNewMessage},
    {"getSMSStateByLocation", sms_getSMSStateByLocation},
    {"GetSMSContentList", sms_GetSMSContentList},
    {"GetSingleSMS", sms_GetSingleSMS},
    {"GetSMSStorageState", sms_GetSMSStorageState},
    {"DeleteSMS", sms_DeleteSMS},
    {"SendSMS", sms_SendSMS},
    {"GetSendSMSResult", sms_GetSendSMSResult},
    {"SaveSMS", sms_SaveSMS},
    {"GetSMSSettings", sms_GetSMSSettings},
    {"SetSMSSettings", sms_SetSMSSettings},
    {"getSMSStoreStateByLocation", sms_getSMSStoreStateByLocation},
    {"setSMSAutoRedirectSetting", sms_setSMSAutoRedirectSetting},
    {"getSMSAutoRedirectSetting", sms_getSMSAutoRedirectSetting},
};

// Rows in this group are not tied to one module. The reset, backup, reboot, power-off and language
// steps go to MODULE_SYS, the log level, popup and file-building steps to MODULE_MISC, and the
// status methods to MODULE_CHG and others.
constexpr kzr_web_req_step misc_SetDeviceReset[] = {KZR_STEP(MODULE_SYS, SYS_ACT_FACTORY_RESET),
                                                    KZR_STEP_END};
constexpr kzr_web_req_step misc_SetDeviceBackup[] = {KZR_STEP(MODULE_SYS, SYS_ACT_BACKUP),
                                                     KZR_STEP_END};
constexpr kzr_web_req_step misc_uploadBackupSettings[] = {KZR_STEP(MODULE_SYS, SYS_ACT_RESTORE),
                                                          KZR_STEP_END};
// Same module and action as misc_SetDeviceBackup, so the two method names lead to an identical
// step. A change to what SYS_ACT_BACKUP does affects both.
constexpr kzr_web_req_step misc_SetAppBackup[] = {KZR_STEP(MODULE_SYS, SYS_ACT_BACKUP),
                                                  KZR_STEP_END};
// Shares SYS_ACT_RESTORE with misc_uploadBackupSettings, just as the two backup methods share
// their action.
constexpr kzr_web_req_step misc_SetAppRestoreBackup[] = {KZR_STEP(MODULE_SYS, SYS_ACT_RESTORE),
                                                         KZR_STEP_END};
constexpr kzr_web_req_step misc_SetDeviceReboot[] = {KZR_STEP(MODULE_SYS, SYS_ACT_REBOOT),
                                                     KZR_STEP_END};
constexpr kzr_web_req_step misc_SetDevicePowerOff[] = {KZR_STEP(MODULE_SYS, SYS_ACT_POWEROFF),
                                                       KZR_STEP_END};
// Gathers one reply from three modules. The charger step is the same as the one in
// misc_GetBatteryState, and the network step uses action 6 with ids 1, 2, 7 and 8, a small part of
// the list that network_GetNetworkInfo requests from the same action. If those ids are renumbered,
// both places have to follow.
constexpr kzr_web_req_step misc_GetSystemStatus[] = {KZR_STEP(MODULE_CHG, 0, {0, 1, 2}),
                                                     KZR_STEP(MODULE_NETWORK, 6, {1, 2, 7, 8}),
                                                     KZR_STEP(MODULE_SMS, 1, {25}), KZR_STEP_END};
constexpr kzr_web_req_step misc_SetLanguage[] = {KZR_STEP(MODULE_SYS, SYS_ACT_SET_LANGUAGE),
                                                 KZR_STEP_END};
// Asks the general system information action for the single id 9. misc_GetFeatureList uses the
// same action with id 10, so it is the parameter list that separates the two requests.
constexpr kzr_web_req_step misc_GetCurrentLanguage[] = {
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_SYSTEM_INFO, {9}), KZR_STEP_END};
constexpr kzr_web_req_step misc_setLogLevel[] = {KZR_STEP(MODULE_MISC, MISC_ACT_SET_LOG_LEVEL),
                                                 KZR_STEP_END};
constexpr kzr_web_req_step misc_getLogLevel[] = {
    KZR_STEP(MODULE_MISC, MISC_ACT_GET_LOG_LEVEL, {MISC_PARAM_LOG_LEVEL}), KZR_STEP_END};
// Needs two steps because its values come from two actions of MODULE_SYS: id 6 from the device
// information and id 10 from the system information. An id means something only together with the
// action it is listed under.
constexpr kzr_web_req_step misc_GetFeatureList[] = {
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_DEVICE_INFO, {6}),
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_SYSTEM_INFO, {10}), KZR_STEP_END};
constexpr kzr_web_req_step misc_GetBatteryState[] = {KZR_STEP(MODULE_CHG, 0, {0, 1, 2}),
                                                     KZR_STEP_END};
constexpr kzr_web_req_step misc_BuildTNReqFile[] = {
    KZR_STEP(MODULE_MISC, MISC_ACT_BUILD_TN_REQ_FILE), KZR_STEP_END};
// This method has a row in the table like the others, so it is among the rows handed to the writer
// when the file is built.
constexpr kzr_web_req_step misc_BuildJsonReqFile[] = {
    KZR_STEP(MODULE_MISC, MISC_ACT_BUILD_JSON_REQ_FILE), KZR_STEP_END};
constexpr kzr_web_req_step misc_getPopupFlag[] = {KZR_STEP(MODULE_MISC, MISC_ACT_GET_POPUP_FLAG),
                                                  KZR_STEP_END};
constexpr kzr_web_req_step misc_setPopupFlag[] = {KZR_STEP(MODULE_MISC, MISC_ACT_SET_POPUP_FLAG),
                                                  KZR_STEP_END};
// The order of rows decides the order in which they are visited when the file is written. The
// first row here is the 19th visited overall, after the 18 SMS rows.
constexpr kzr_web_req_row tn_json_misc_info[] = {
    {"SetDeviceReset", misc_SetDeviceReset},
    {"SetDeviceBackup", misc_SetDeviceBackup},
    {"uploadBackupSettings", misc_uploadBackupSettings},
    {"SetAppBackup", misc_SetAppBackup},
    {"SetAppRestoreBackup", misc_SetAppRestoreBackup},
    {"SetDeviceReboot", misc_SetDeviceReboot},
    {"SetDevicePowerOff", misc_SetDevicePowerOff},
    {"GetSystemStatus", misc_GetSystemStatus},
    {"SetLanguage", misc_SetLanguage},
    {"GetCurrentLanguage", misc_GetCurrentLanguage},
    {"setLogLevel", misc_setLogLevel},
    {"getLogLevel", misc_getLogLevel},
    {"GetFeatureList", misc_GetFeatureList},
    {"GetBatteryState", misc_GetBatteryState},
    {"BuildTNReqFile", misc_BuildTNReqFile},
    {"BuildJsonReqFile", misc_BuildJsonReqFile},
    {"getPopupFlag", misc_getPopupFlag},
    {"setPopupFlag", misc_setPopupFlag},
};

// Each method in this group is a single step with a named action and no parameter list. Samba, FTP
// and USB card each have a get and a set action, while the SD card state, its space and the file
// list can only be read.
constexpr kzr_web_req_step sdshare_GetSambaStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_SAMBA_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_SetSambaStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_SAMBA_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_GetFtpStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_FTP_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_SetFtpStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_FTP_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_GetUsbcardStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_USBCARD_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_SetUsbcardStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_USBCARD_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_GetSDcardStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_SDCARD_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_GetSDCardSpace[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_SD_SPACE), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_GetSDFileList[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_FILE_LIST), KZR_STEP_END};
constexpr kzr_web_req_row tn_json_sdshare_info[] = {
    {"GetSambaStatus", sdshare_GetSambaStatus},     {"SetSambaStatus", sdshare_SetSambaStatus},
    {"GetFtpStatus", sdshare_GetFtpStatus},         {"SetFtpStatus", sdshare_SetFtpStatus},
    {"GetUsbcardStatus", sdshare_GetUsbcardStatus}, {"SetUsbcardStatus", sdshare_SetUsbcardStatus},
    {"GetSDcardStatus", sdshare_GetSDcardStatus},   {"GetSDCardSpace", sdshare_GetSDCardSpace},
    {"GetSDFileList", sdshare_GetSDFileList},
};

// Asks for 26 ids in one step: 0 to 23 without a gap, then 42 and 43. The ids skipped between them
// are not free, as other network methods below use several of them, such as 24, 25 and 32 for the
// search result and 40 for the mode list.
constexpr kzr_web_req_step network_GetNetworkInfo[] = {
    KZR_STEP(MODULE_NETWORK, 6, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 42, 43}),
    KZR_STEP_END};
// Starting a search and reading its outcome are two methods, action 2 here and action 3 in the
// next array. Only the second lists parameters, because it is the one that fetches values.
constexpr kzr_web_req_step network_SearchNetwork[] = {KZR_STEP(MODULE_NETWORK, 2), KZR_STEP_END};
constexpr kzr_web_req_step network_SearchNetworkResult[] = {
    KZR_STEP(MODULE_NETWORK, 3, {24, 25, 32}), KZR_STEP_END};
constexpr kzr_web_req_step network_RegisterNetwork[] = {KZR_STEP(MODULE_NETWORK, 5), KZR_STEP_END};
// Registration is split in the same way as the search: action 5 makes the request and action 4
// reads the state, through id 33.
constexpr kzr_web_req_step network_GetNetworkRegisterState[] = {KZR_STEP(MODULE_NETWORK, 4, {33}),
                                                                KZR_STEP_END};
// Reads ids 35 to 39 through action 1. The matching setter uses action 0 and lists no ids, so a
// setting added here does not show up in the setter's row by itself.
constexpr kzr_web_req_step network_GetNetworkSettings[] = {
    KZR_STEP(MODULE_NETWORK, 1, {35, 36, 37, 38, 39}), KZR_STEP_END};
constexpr kzr_web_req_step network_SetNetworkSettings[] = {KZR_STEP(MODULE_NETWORK, 0),
                                                           KZR_STEP_END};
constexpr kzr_web_req_step network_GetNetworkModeListType[] = {KZR_STEP(MODULE_NETWORK, 7, {40}),
                                                               KZR_STEP_END};
constexpr kzr_web_req_step network_GetDomRoamGuardForced[] = {KZR_STEP(MODULE_NETWORK, 8, {41}),
                                                              KZR_STEP_END};
// The ids listed by these rows do not overlap: each one appears under a single network action.
// Keeping it so lets an id be traced back to the action that supplies it.
constexpr kzr_web_req_row tn_json_network_info[] = {
    {"GetNetworkInfo", network_GetNetworkInfo},
    {"SearchNetwork", network_SearchNetwork},
    {"SearchNetworkResult", network_SearchNetworkResult},
    {"RegisterNetwork", network_RegisterNetwork},
    {"GetNetworkRegisterState", network_GetNetworkRegisterState},
    {"GetNetworkSettings", network_GetNetworkSettings},
    {"SetNetworkSettings", network_SetNetworkSettings},
    {"GetNetworkModeListType", network_GetNetworkModeListType},
    {"GetDomRoamGuardForced", network_GetDomRoamGuardForced},
};

// The longest mix of modules in the table: seven steps, three to MODULE_CONNECTION (2, 5 and 6)
// and four to MODULE_USAGE (14, 15, 22 and 16). The source is laid out in two columns, but the
// order of the steps runs along each line: connection 2, usage 14, usage 15, usage 22, and so on.
constexpr kzr_web_req_step connect_GetConnectionState[] = {
    KZR_STEP(MODULE_CONNECTION, 2), KZR_STEP(MODULE_USAGE, 14),
    KZR_STEP(MODULE_USAGE, 15),     KZR_STEP(MODULE_USAGE, 22),
    KZR_STEP(MODULE_CONNECTION, 5), KZR_STEP(MODULE_CONNECTION, 6),
    KZR_STEP(MODULE_USAGE, 16),     KZR_STEP_END};
constexpr kzr_web_req_step connect_Connect[] = {KZR_STEP(MODULE_CONNECTION, 0), KZR_STEP_END};
constexpr kzr_web_req_step connect_DisConnect[] = {KZR_STEP(MODULE_CONNECTION, 1), KZR_STEP_END};
constexpr kzr_web_req_step connect_GetConnectionSettings[] = {KZR_STEP(MODULE_CONNECTION, 3),
                                                              KZR_STEP_END};
constexpr kzr_web_req_step connect_SetConnectionSettings[] = {KZR_STEP(MODULE_CONNECTION, 4),
                                                              KZR_STEP_END};
// The prompt settings have their own pair of actions, 13 and 14, apart from the general connection
// settings at 3 and 4.
constexpr kzr_web_req_step connect_GetRoamConnPromptSettings[] = {KZR_STEP(MODULE_CONNECTION, 13),
                                                                  KZR_STEP_END};
constexpr kzr_web_req_step connect_SetRoamConnPromptSettings[] = {KZR_STEP(MODULE_CONNECTION, 14),
                                                                  KZR_STEP_END};
constexpr kzr_web_req_row tn_json_connect_info[] = {
    {"GetConnectionState", connect_GetConnectionState},
    {"Connect", connect_Connect},
    {"DisConnect", connect_DisConnect},
    {"GetConnectionSettings", connect_GetConnectionSettings},
    {"SetConnectionSettings", connect_SetConnectionSettings},
    {"GetRoamConnPromptSettings", connect_GetRoamConnPromptSettings},
    {"SetRoamConnPromptSettings", connect_SetRoamConnPromptSettings},
};

// Action numbers in this group do not follow the order of the rows: the first row uses 7, while
// adding, editing and deleting use 0, 1 and 2. Moving a row is therefore harmless to its action,
// but copying a neighbour's number plus one is not a way to find the next.
constexpr kzr_web_req_step profile_getCurrentProfile[] = {KZR_STEP(MODULE_PROFILE, 7),
                                                          KZR_STEP_END};
constexpr kzr_web_req_step profile_GetProfileList[] = {KZR_STEP(MODULE_PROFILE, 3), KZR_STEP_END};
constexpr kzr_web_req_step profile_EditProfile[] = {KZR_STEP(MODULE_PROFILE, 1), KZR_STEP_END};
constexpr kzr_web_req_step profile_AddNewProfile[] = {KZR_STEP(MODULE_PROFILE, 0), KZR_STEP_END};
constexpr kzr_web_req_step profile_SetDefaultProfile[] = {KZR_STEP(MODULE_PROFILE, 4),
                                                          KZR_STEP_END};
constexpr kzr_web_req_step profile_DeleteProfile[] = {KZR_STEP(MODULE_PROFILE, 2), KZR_STEP_END};
constexpr kzr_web_req_step profile_GetProfilePromptFlag[] = {KZR_STEP(MODULE_PROFILE, 10),
                                                             KZR_STEP_END};
constexpr kzr_web_req_step profile_SetProfilePre[] = {KZR_STEP(MODULE_PROFILE, 11), KZR_STEP_END};
constexpr kzr_web_req_row tn_json_profile_info[] = {
    {"getCurrentProfile", profile_getCurrentProfile},
    {"GetProfileList", profile_GetProfileList},
    {"EditProfile", profile_EditProfile},
    {"AddNewProfile", profile_AddNewProfile},
    {"SetDefaultProfile", profile_SetDefaultProfile},
    {"DeleteProfile", profile_DeleteProfile},
    {"GetProfilePromptFlag", profile_GetProfilePromptFlag},
    {"SetProfilePre", profile_SetProfilePre},
};

// The state, the settings and, further down, wifi_getUsbIP all use action 0 with no parameter
// list. The step alone does not tell these three requests apart, so a change to that action
// touches all of them.
constexpr kzr_web_req_step wifi_GetWlanState[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetWlanSettings[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
// Action 4 is also the step of wifi_SetWlanOff and wifi_SetWlanOn.
constexpr kzr_web_req_step wifi_SetWlanSettings[] = {KZR_STEP(MODULE_WIFI, 4), KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetMacFilterSettings[] = {KZR_STEP(MODULE_WIFI, 2), KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetMacFilterSettings[] = {KZR_STEP(MODULE_WIFI, 7), KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetConnectedDeviceList[] = {KZR_STEP(MODULE_WIFI, 1), KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetBlockDeviceList[] = {KZR_STEP(MODULE_WIFI, 3), KZR_STEP_END};
// Blocking a device is action 8 and lifting the block is action 9, while the list of blocked
// devices is read through action 3.
constexpr kzr_web_req_step wifi_SetConnectedDeviceBlock[] = {KZR_STEP(MODULE_WIFI, 8),
                                                             KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetDeviceUnlock[] = {KZR_STEP(MODULE_WIFI, 9), KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetDeviceName[] = {KZR_STEP(MODULE_WIFI, 10), KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetWPSPbc[] = {KZR_STEP(MODULE_WIFI, 5), KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetWPSPin[] = {KZR_STEP(MODULE_WIFI, 6), KZR_STEP_END};
// Off and on have identical steps, so nothing in this row says which of the two is wanted. That
// difference has to reach the module by some way other than the step list.
constexpr kzr_web_req_step wifi_SetWlanOff[] = {KZR_STEP(MODULE_WIFI, 4), KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetWlanOn[] = {KZR_STEP(MODULE_WIFI, 4), KZR_STEP_END};
constexpr kzr_web_req_step wifi_getUsbIP[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_row tn_json_wifi_info[] = {
    {"GetWlanState", wifi_GetWlanState},
    {"GetWlanSettings", wifi_GetWlanSettings},
    {"SetWlanSettings", wifi_SetWlanSettings},
    {"GetMacFilterSettings", wifi_GetMacFilterSettings},
    {"SetMacFilterSettings", wifi_SetMacFilterSettings},
    {"GetConnectedDeviceList", wifi_GetConnectedDeviceList},
    {"GetBlockDeviceList", wifi_GetBlockDeviceList},
    {"SetConnectedDeviceBlock", wifi_SetConnectedDeviceBlock},
    {"SetDeviceUnlock", wifi_SetDeviceUnlock},
    {"SetDeviceName", wifi_SetDeviceName},
    {"SetWPSPbc", wifi_SetWPSPbc},
    {"SetWPSPin", wifi_SetWPSPin},
    {"SetWlanOff", wifi_SetWlanOff},
    {"SetWlanOn", wifi_SetWlanOn},
    {"getUsbIP", wifi_getUsbIP},
};

// The URL filter uses the later numbers 18 and 19 although it stands first; the firewall switch
// and the IP filter after it use 4 to 9.
constexpr kzr_web_req_step router_getUrlFilterSettings[] = {KZR_STEP(MODULE_ROUTER, 18),
                                                            KZR_STEP_END};
constexpr kzr_web_req_step router_SetUrlFilterSettings[] = {KZR_STEP(MODULE_ROUTER, 19),
                                                            KZR_STEP_END};
constexpr kzr_web_req_step router_getFirewallSwitch[] = {KZR_STEP(MODULE_ROUTER, 4), KZR_STEP_END};
constexpr kzr_web_req_step router_setFirewallSwitch[] = {KZR_STEP(MODULE_ROUTER, 5), KZR_STEP_END};
constexpr kzr_web_req_step router_getIPFilterList[] = {KZR_STEP(MODULE_ROUTER, 6), KZR_STEP_END};
// The IP filter actions are add 7, delete 8 and edit 9, but the rows list edit before delete.
// Check the number against the method and not against its position.
constexpr kzr_web_req_step router_addIPFilter[] = {KZR_STEP(MODULE_ROUTER, 7), KZR_STEP_END};
constexpr kzr_web_req_step router_editIPFilter[] = {KZR_STEP(MODULE_ROUTER, 9), KZR_STEP_END};
constexpr kzr_web_req_step router_deleteIPFilter[] = {KZR_STEP(MODULE_ROUTER, 8), KZR_STEP_END};
constexpr kzr_web_req_step router_getDMZInfo[] = {KZR_STEP(MODULE_ROUTER, 2), KZR_STEP_END};
constexpr kzr_web_req_step router_setDMZInfo[] = {KZR_STEP(MODULE_ROUTER, 3), KZR_STEP_END};
constexpr kzr_web_req_step router_getUsageByDate[] = {KZR_STEP(MODULE_ROUTER, 0), KZR_STEP_END};
constexpr kzr_web_req_step router_getCLATSetting[] = {KZR_STEP(MODULE_ROUTER, 0), KZR_STEP_END};
constexpr kzr_web_req_step router_setCLATSetting[] = {KZR_STEP(MODULE_ROUTER, 0), KZR_STEP_END};
constexpr kzr_web_req_step router_GetLanSettings[] = {KZR_STEP(MODULE_ROUTER, 0), KZR_STEP_END};
constexpr kzr_web_req_step router_SetLanSettings[] = {KZR_STEP(MODULE_ROUTER, 1), KZR_STEP_END};
// Port forwarding skips a number: the list is action 10, and add, delete and edit are 12, 13 and
// 14. Action 11 is not used by a row in this table.
constexpr kzr_web_req_step router_getPortFwding[] = {KZR_STEP(MODULE_ROUTER, 10), KZR_STEP_END};
constexpr kzr_web_req_step router_addPortFwding[] = {KZR_STEP(MODULE_ROUTER, 12), KZR_STEP_END};
constexpr kzr_web_req_step router_deletePortFwding[] = {KZR_STEP(MODULE_ROUTER, 13), KZR_STEP_END};
constexpr kzr_web_req_step router_editPortFwding[] = {KZR_STEP(MODULE_ROUTER, 14), KZR_STEP_END};
constexpr kzr_web_req_step router_SendPingURL[] = {KZR_STEP(MODULE_ROUTER, 17), KZR_STEP_END};
constexpr kzr_web_req_step router_GetUpnpSettings[] = {KZR_STEP(MODULE_ROUTER, 15), KZR_STEP_END};
constexpr kzr_web_req_step router_SetUpnpSettings[] = {KZR_STEP(MODULE_ROUTER, 16), KZR_STEP_END};
constexpr kzr_web_req_step router_GetWanAccess[] = {KZR_STEP(MODULE_ROUTER, 24), KZR_STEP_END};
constexpr kzr_web_req_step router_SetWanAccess[] = {KZR_STEP(MODULE_ROUTER, 25), KZR_STEP_END};
constexpr kzr_web_req_row tn_json_router_info[] = {
    {"getUrlFilterSettings", router_getUrlFilterSettings},
    {"SetUrlFilterSettings", router_SetUrlFilterSettings},
    {"getFirewallSwitch", router_getFirewallSwitch},
    {"setFirewallSwitch", router_setFirewallSwitch},
    {"getIPFilterList", router_getIPFilterList},
    {"addIPFilter", router_addIPFilter},
    {"editIPFilter", router_editIPFilter},
    {"deleteIPFilter", router_deleteIPFilter},
    {"getDMZInfo", router_getDMZInfo},
    {"setDMZInfo", router_setDMZInfo},
    {"getUsageByDate", router_getUsageByDate},
    {"getCLATSetting", router_getCLATSetting},
    {"setCLATSetting", router_setCLATSetting},
    {"GetLanSettings", router_GetLanSettings},
    {"SetLanSettings", router_SetLanSettings},
    {"getPortFwding", router_getPortFwding},
    {"addPortFwding", router_addPortFwding},
    {"deletePortFwding", router_deletePortFwding},
    {"editPortFwding", router_editPortFwding},
    {"SendPingURL", router_SendPingURL},
    {"GetUpnpSettings", router_GetUpnpSettings},
    {"SetUpnpSettings", router_SetUpnpSettings},
    {"GetWanAccess", router_GetWanAccess},
    {"SetWanAccess", router_SetWanAccess},
};

// One card information action serves three methods in this group. This one asks for the SIM and
// PIN states, the remaining PIN and PUK tries and the PLMN, while usim_GetAutoValidatePinState and
// usim_getDeviceCurrentSIM each ask the same action for one other parameter.
constexpr kzr_web_req_step usim_GetSimStatus[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_CARD_INFO,
             {USIM_PARAM_SIM_STATE, USIM_PARAM_PIN_STATE, USIM_PARAM_PIN_REMAIN,
              USIM_PARAM_PUK_REMAIN, USIM_PARAM_PLMN}),
    KZR_STEP_END};
constexpr kzr_web_req_step usim_UnlockPin[] = {KZR_STEP(MODULE_USIM, USIM_ACT_VERIFY_PIN),
                                               KZR_STEP_END};
constexpr kzr_web_req_step usim_UnlockPuk[] = {KZR_STEP(MODULE_USIM, USIM_ACT_UNBLOCK_PIN),
                                               KZR_STEP_END};
constexpr kzr_web_req_step usim_ChangePinCode[] = {KZR_STEP(MODULE_USIM, USIM_ACT_CHANGE_PIN),
                                                   KZR_STEP_END};
constexpr kzr_web_req_step usim_ChangePinState[] = {KZR_STEP(MODULE_USIM, USIM_ACT_PIN_OPERATION),
                                                    KZR_STEP_END};
constexpr kzr_web_req_step usim_GetAutoValidatePinState[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_CARD_INFO, {USIM_PARAM_STATE}), KZR_STEP_END};
constexpr kzr_web_req_step usim_getDeviceCurrentSIM[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_CARD_INFO, {USIM_PARAM_CARD_SLOT}), KZR_STEP_END};
// Reads the outcome of a USSD request in one step, with the send state, type, content and content
// length listed together. Sending and ending a session are separate methods with their own
// actions.
constexpr kzr_web_req_step usim_GetUSSDSendResult[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_USSD_INFO,
             {USIM_PARAM_SEND_STATE, USIM_PARAM_USSD_TYPE, USIM_PARAM_USSD_CONTENT,
              USIM_PARAM_USSD_CONTENT_LEN}),
    KZR_STEP_END};
constexpr kzr_web_req_step usim_SendUSSD[] = {KZR_STEP(MODULE_USIM, USIM_ACT_ACTIVE_USSD),
                                              KZR_STEP_END};
constexpr kzr_web_req_step usim_SetUSSDEnd[] = {KZR_STEP(MODULE_USIM, USIM_ACT_CANCEL_USSD),
                                                KZR_STEP_END};
constexpr kzr_web_req_row tn_json_usim_info[] = {
    {"GetSimStatus", usim_GetSimStatus},
    {"UnlockPin", usim_UnlockPin},
    {"UnlockPuk", usim_UnlockPuk},
    {"ChangePinCode", usim_ChangePinCode},
    {"ChangePinState", usim_ChangePinState},
    {"GetAutoValidatePinState", usim_GetAutoValidatePinState},
    {"getDeviceCurrentSIM", usim_getDeviceCurrentSIM},
    {"GetUSSDSendResult", usim_GetUSSDSendResult},
    {"SendUSSD", usim_SendUSSD},
    {"SetUSSDEnd", usim_SetUSSDEnd},
};

// Starting and stopping the log capture are separate actions, as are reading, saving and importing
// the log configuration, so each method here maps to one action of its own.
constexpr kzr_web_req_step debug_getLogConfig[] = {KZR_STEP(MODULE_DEBUG, DEBUG_ACT_GET_LOG_CFG),
                                                   KZR_STEP_END};
constexpr kzr_web_req_step debug_saveLogConfig[] = {KZR_STEP(MODULE_DEBUG, DEBUG_ACT_SAVE_LOG_CFG),
                                                    KZR_STEP_END};
constexpr kzr_web_req_step debug_startCatchLog[] = {
    KZR_STEP(MODULE_DEBUG, DEBUG_ACT_START_CATCH_LOG), KZR_STEP_END};
constexpr kzr_web_req_step debug_stopCatchLog[] = {KZR_STEP(MODULE_DEBUG, DEBUG_ACT_STOP_CATCH_LOG),
                                                   KZR_STEP_END};
constexpr kzr_web_req_step debug_importLogCfgFile[] = {
    KZR_STEP(MODULE_DEBUG, DEBUG_ACT_IMPORT_LOG_CFG_FILE), KZR_STEP_END};
constexpr kzr_web_req_step debug_getQXDMStatus[] = {
    KZR_STEP(MODULE_DEBUG, DEBUG_ACT_GET_QXDM_STATUS), KZR_STEP_END};
constexpr kzr_web_req_row tn_json_debug_info[] = {
    {"getLogConfig", debug_getLogConfig},         {"saveLogConfig", debug_saveLogConfig},
    {"startCatchLog", debug_startCatchLog},       {"stopCatchLog", debug_stopCatchLog},
    {"importLogCfgFile", debug_importLogCfgFile}, {"getQXDMStatus", debug_getQXDMStatus},
};

// Six of the eleven methods in this group share FOTA_ACT_GET_FOTA_INFO and differ only in the
// parameters they list. A new value to read can be added as another parameter list on that action.
constexpr kzr_web_req_step fota_getFOTABatteryState[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_BATT_IS_ENOUGH}), KZR_STEP_END};
constexpr kzr_web_req_step fota_GetDeviceUpgradeState[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_DL_PROCESS, FOTA_PARAM_DL_STATUS}),
    KZR_STEP_END};
constexpr kzr_web_req_step fota_GetDeviceNewVersion[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO,
             {FOTA_PARAM_CHECK_STATE, FOTA_PARAM_SERVER_VERSION}),
    KZR_STEP_END};
// FOTA_PARAM_DL_PROCESS is also listed by fota_GetDeviceUpgradeState. There it comes with the
// download status, here with the total size.
constexpr kzr_web_req_step fota_getFOTADownloadInfo[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_DL_PROCESS, FOTA_PARAM_TOTAL_SIZE}),
    KZR_STEP_END};
// The commands that start, stop, apply and check an update each have their own action and list no
// parameters, unlike the reads around them.
constexpr kzr_web_req_step fota_SetFOTAStartDownload[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_DOWNLOAD), KZR_STEP_END};
constexpr kzr_web_req_step fota_SetDeviceUpdateStop[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD), KZR_STEP_END};
constexpr kzr_web_req_step fota_SetDeviceStartUpdate[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_UPDATE), KZR_STEP_END};
constexpr kzr_web_req_step fota_SetCheckNewVersion[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_CHECK), KZR_STEP_END};
constexpr kzr_web_req_step fota_getFOTAServerVersion[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_SERVER_VERSION}), KZR_STEP_END};
constexpr kzr_web_req_step fota_getUpdateSettings[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO,
             {FOTA_PARAM_AUTO_CHECK_FLAG, FOTA_PARAM_AUTO_CHECK_CYCLE, FOTA_PARAM_CHECK_CONDITION}),
    KZR_STEP_END};
// Unlike most setters in the table, this one lists its parameters, and they are the same three in
// the same order as in fota_getUpdateSettings. Keep the two lists in step, or a setting could be
// read but not named for writing.
constexpr kzr_web_req_step fota_setUpdateSettings[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_INFO,
             {FOTA_PARAM_AUTO_CHECK_FLAG, FOTA_PARAM_AUTO_CHECK_CYCLE, FOTA_PARAM_CHECK_CONDITION}),
    KZR_STEP_END};
constexpr kzr_web_req_row tn_json_fota_info[] = {
    {"getFOTABatteryState", fota_getFOTABatteryState},
    {"GetDeviceUpgradeState", fota_GetDeviceUpgradeState},
    {"GetDeviceNewVersion", fota_GetDeviceNewVersion},
    {"getFOTADownloadInfo", fota_getFOTADownloadInfo},
    {"SetFOTAStartDownload", fota_SetFOTAStartDownload},
    {"SetDeviceUpdateStop", fota_SetDeviceUpdateStop},
    {"SetDeviceStartUpdate", fota_SetDeviceStartUpdate},
    {"SetCheckNewVersion", fota_SetCheckNewVersion},
    {"getFOTAServerVersion", fota_getFOTAServerVersion},
    {"getUpdateSettings", fota_getUpdateSettings},
    {"setUpdateSettings", fota_setUpdateSettings},
};

// Action 2 appears here and again in usage_GetUsageSettings, so a change to what it returns
// reaches both replies.
constexpr kzr_web_req_step usage_GetUsageRecord[] = {KZR_STEP(MODULE_USAGE, 20),
                                                     KZR_STEP(MODULE_USAGE, 2), KZR_STEP_END};
constexpr kzr_web_req_step usage_SetUsageRecordClear[] = {KZR_STEP(MODULE_USAGE, 23), KZR_STEP_END};
constexpr kzr_web_req_step usage_GetUsageSettings[] = {
    KZR_STEP(MODULE_USAGE, 0),  KZR_STEP(MODULE_USAGE, 2),  KZR_STEP(MODULE_USAGE, 17),
    KZR_STEP(MODULE_USAGE, 6),  KZR_STEP(MODULE_USAGE, 10), KZR_STEP(MODULE_USAGE, 8),
    KZR_STEP(MODULE_USAGE, 18), KZR_STEP(MODULE_USAGE, 12), KZR_STEP_END};
// Each number is one above a number in usage_GetUsageSettings, and in the same order: 0 and 1, 2
// and 3, 6 and 7, 10 and 11, 8 and 9, 12 and 13. Actions 17 and 18 of the getter have no partner
// here, which is why it has eight steps and this one six.
constexpr kzr_web_req_step usage_SetUsageSettings[] = {KZR_STEP(MODULE_USAGE, 1),
                                                       KZR_STEP(MODULE_USAGE, 3),
                                                       KZR_STEP(MODULE_USAGE, 7),
                                                       KZR_STEP(MODULE_USAGE, 11),
                                                       KZR_STEP(MODULE_USAGE, 9),
                                                       KZR_STEP(MODULE_USAGE, 13),
                                                       KZR_STEP_END};
constexpr kzr_web_req_step usage_GetFDTimer[] = {KZR_STEP(MODULE_USAGE, 25), KZR_STEP_END};
constexpr kzr_web_req_step usage_SetFDTimer[] = {KZR_STEP(MODULE_USAGE, 26), KZR_STEP_END};
constexpr kzr_web_req_row tn_json_usage_info[] = {
    {"GetUsageRecord", usage_GetUsageRecord},
    {"SetUsageRecordClear", usage_SetUsageRecordClear},
    {"GetUsageSettings", usage_GetUsageSettings},
    {"SetUsageSettings", usage_SetUsageSettings},
    {"GetFDTimer", usage_GetFDTimer},
    {"SetFDTimer", usage_SetFDTimer},
};
// Joins the twelve tables so that counting and walking need one loop each. A span takes its length
// from the array, so a row added to a table is picked up without further change, but a new table
// has to be named here or its rows are neither counted nor visited. The order given here is the
// order of the groups in the walk.
constexpr std::span<const kzr_web_req_row> tn_json_groups[] = {
    tn_json_sms_info,     tn_json_misc_info,    tn_json_sdshare_info, tn_json_network_info,
    tn_json_connect_info, tn_json_profile_info, tn_json_wifi_info,    tn_json_router_info,
    tn_json_usim_info,    tn_json_debug_info,   tn_json_fota_info,    tn_json_usage_info,
};

// Adds up the rows of the groups at compile time: 18 + 18 + 9 + 9 + 7 + 8 + 15 + 24 + 10 + 6 + 11
// + 6 = 141.
[[nodiscard]] constexpr int methods_count() {
  int n = 0;
  // Taking each group by value copies a small view and not its rows. The cast is there because
  // size() returns an unsigned type wider than or unlike int.
  for (auto group : tn_json_groups) n += static_cast<int>(group.size());
  return n;
}
// Stops the build when the number of rows and the constant in the header part ways, so adding or
// removing a method means changing both. It compares totals only: one row added and another
// dropped still gives 141.
static_assert(methods_count() == KZR_JSON_WEB_METHODS);

}  // namespace

// Passes arg through to fn untouched, which lets the callback keep its own state, such as an
// output it writes to. fn returns nothing, so a walk cannot be cut short, and it must not be null
// because it is called unchecked. The row pointers stay valid after the walk, as the tables live
// as long as the program.
void kzr_oem_json_web_for_each_row(void (*fn)(const kzr_web_req_row* row, void* arg), void* arg) {
  for (auto group : tn_json_groups) {
    for (const kzr_web_req_row& row : group) fn(&row, arg);
  }
}

// Has to run before the first method lookup, since the lookup reads the descriptor stored here.
// The table is opened first because the parser is given that descriptor as the place to put the
// methods it reads.
int kzr_oem_json_web_data_init() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "tn_json_symtab open");
  tn_json_symtab = symOpen(64);
  if (tn_json_symtab < 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "tn_json_symtab open failed");
  return kzr_oem_parser_req_conf_file(KZR_JSON_REQ_CONFIG_FILE, tn_json_symtab);
}

// The name is the whole key, with no group or module beside it, so method names have to differ
// across all groups. The result is the pointer held in the symbol, not a copy. It leads to an
// array of step pointers, while the built-in arrays above hold the steps themselves, so code
// written for one form cannot walk the other.
kzr_web_req_step* const* kzr_oem_json_web_find_method(const char* name) {
  sym_entry* sym = symLookup(tn_json_symtab, name);
  return sym ? static_cast<kzr_web_req_step* const*>(sym->content.value.ptr) : nullptr;
}

// The walk function is handed over as a callback, which leaves the file format to the writer and
// the choice of rows to this table. The output path differs from the one start-up reads, so
// building the file changes neither the loaded methods nor what the next start loads until the
// result is put in that place.
int kzr_oem_build_json_req_config_file() {
  return kzr_oem_write_req_conf_file(KZR_JSON_BUILD_FILE, kzr_oem_json_web_for_each_row);
}
