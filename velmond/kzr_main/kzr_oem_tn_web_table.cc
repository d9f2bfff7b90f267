// The form-style method table: 159 methods in 12 groups, each a list of module steps. Start-up
// enters every method into tn_web_symtab; the groups are also walked to write them out as a file.
#include "kzr_main/kzr_oem_tn_web_table.h"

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

// Maps the name of a form-style web method to the constant list of module steps behind it. Each
// method has a step array closed by KZR_STEP_END, each group has a row table pairing names with
// arrays, and tn_web_groups joins the groups so that one walker visits every row.
// kzr_oem_tn_web_data_init has to run before kzr_oem_tn_web_find_method, because it opens the
// symbol table behind this handle and fills it through the walker. The config file build uses the
// same walker on the constant tables. The handle is -1 until start-up and negative after a failed
// open.
int32_t tn_web_symtab = -1;

namespace {

// The one SMS method with more than one step: actions 4, 8, 2, 10 and 6 of MODULE_SMS, in that
// order. A step gives a module, an action number within that module and, where braces follow, the
// parameter ids the method deals with. Here only action 2 has such a list, {6, 8, 11}; getImgInfo
// runs the same action with {12}.
constexpr kzr_web_req_step sms_getSMSStoreState[] = {
    KZR_STEP(MODULE_SMS, 4),  KZR_STEP(MODULE_SMS, 8), KZR_STEP(MODULE_SMS, 2, {6, 8, 11}),
    KZR_STEP(MODULE_SMS, 10), KZR_STEP(MODULE_SMS, 6), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSMSlist[] = {KZR_STEP(MODULE_SMS, 20), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSimSMSlist[] = {KZR_STEP(MODULE_SMS, 18), KZR_STEP_END};
constexpr kzr_web_req_step sms_getNewSMS[] = {KZR_STEP(MODULE_SMS, 19), KZR_STEP_END};
constexpr kzr_web_req_step sms_setSMSRead[] = {KZR_STEP(MODULE_SMS, 26), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSingleSMS[] = {KZR_STEP(MODULE_SMS, 22), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSMSPageInfo[] = {KZR_STEP(MODULE_SMS, 21), KZR_STEP_END};
constexpr kzr_web_req_step sms_sendSMS[] = {KZR_STEP(MODULE_SMS, 23), KZR_STEP_END};
// Sending and asking for the outcome are separate methods: sendSMS runs action 23 alone, so the
// result comes from a further request that runs action 12.
constexpr kzr_web_req_step sms_getSendSMSResult[] = {KZR_STEP(MODULE_SMS, 12), KZR_STEP_END};
constexpr kzr_web_req_step sms_saveSMS[] = {KZR_STEP(MODULE_SMS, 24), KZR_STEP_END};
constexpr kzr_web_req_step sms_deleteSMS[] = {KZR_STEP(MODULE_SMS, 25), KZR_STEP_END};
constexpr kzr_web_req_step sms_setSMSSetting[] = {KZR_STEP(MODULE_SMS, 40), KZR_STEP_END};
// Reports have actions of their own, 27 to 30 for list, page info, single read and delete, beside
// 20, 21, 22 and 25 for the messages. A change to a message action therefore does not carry over
// to the report methods.
constexpr kzr_web_req_step sms_getSMSReportlist[] = {KZR_STEP(MODULE_SMS, 27), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSMSReportPageInfo[] = {KZR_STEP(MODULE_SMS, 28), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSingleSMSReport[] = {KZR_STEP(MODULE_SMS, 29), KZR_STEP_END};
constexpr kzr_web_req_step sms_deleteSMSReport[] = {KZR_STEP(MODULE_SMS, 30), KZR_STEP_END};
constexpr kzr_web_req_step sms_getSingleFlashSMS[] = {KZR_STEP(MODULE_SMS, 31), KZR_STEP_END};
// Action 0 is a real action here, not an empty slot. Action numbers count per module, so this 0
// has nothing to do with action 0 of MODULE_WIFI or MODULE_CHG.
constexpr kzr_web_req_step sms_getSmsInitState[] = {KZR_STEP(MODULE_SMS, 0), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetSMSContactList[] = {KZR_STEP(MODULE_SMS, 16), KZR_STEP_END};
constexpr kzr_web_req_step sms_GetSMSContentList[] = {KZR_STEP(MODULE_SMS, 17), KZR_STEP_END};
constexpr kzr_web_req_step sms_setSMSRedirectInit[] = {KZR_STEP(MODULE_SMS, 13), KZR_STEP_END};
constexpr kzr_web_req_step sms_setSMSAutoRedirectSetting[] = {KZR_STEP(MODULE_SMS, 14),
                                                              KZR_STEP_END};
// Action 15 is also run by getImgInfo, there limited to parameter 12. A change to what this action
// returns has to suit both methods.
constexpr kzr_web_req_step sms_getSMSAutoRedirectSetting[] = {KZR_STEP(MODULE_SMS, 15),
                                                              KZR_STEP_END};
constexpr kzr_web_req_step sms_getSMSStoreStateByLocation[] = {KZR_STEP(MODULE_SMS, 36),
                                                               KZR_STEP_END};
// Each row pairs the name used for lookup with its step array. The row keeps a plain pointer, so
// the array length is lost and KZR_STEP_END is the sole mark of where the list stops; an array
// without it would be read past its end. Method names carry no group prefix although the arrays
// do, and all groups share one symbol table, so a name has to be unique across the whole file, not
// just within its group.
constexpr kzr_web_req_row tn_web_sms_info[] = {
    {"getSMSStoreState", sms_getSMSStoreState},
    {"getSMSlist", sms_getSMSlist},
    {"getSimSMSlist", sms_getSimSMSlist},
    {"getNewSMS", sms_getNewSMS},
    {"setSMSRead", sms_setSMSRead},
    {"getSingleSMS", sms_getSingleSMS},
    {"getSMSPageInfo", sms_getSMSPageInfo},
    {"sendSMS", sms_sendSMS},
    {"getSendSMSResult", sms_getSendSMSResult},
    {"saveSMS", sms_saveSMS},
    {"deleteSMS", sms_deleteSMS},
    {"setSMSSetting", sms_setSMSSetting},
    {"getSMSReportlist", sms_getSMSReportlist},
    {"getSMSReportPageInfo", sms_getSMSReportPageInfo},
    {"getSingleSMSReport", sms_getSingleSMSReport},
    {"deleteSMSReport", sms_deleteSMSReport},
    {"getSingleFlashSMS", sms_getSingleFlashSMS},
    {"getSmsInitState", sms_getSmsInitState},
    {"GetSMSContactList", sms_GetSMSContactList},
    {"GetSMSContentList", sms_GetSMSContentList},
    {"setSMSRedirectInit", sms_setSMSRedirectInit},
    {"setSMSAutoRedirectSetting", sms_setSMSAutoRedirectSetting},
    {"getSMSAutoRedirectSetting", sms_getSMSAutoRedirectSetting},
    {"getSMSStoreStateByLocation", sms_getSMSStoreStateByLocation},
};

constexpr kzr_web_req_step misc_setReset[] = {KZR_STEP(MODULE_SYS, SYS_ACT_FACTORY_RESET),
                                              KZR_STEP_END};
// Runs the same single step as SetAppBackup, just as uploadBackupSettings and SetAppRestoreBackup
// share SYS_ACT_RESTORE. The module sees the same action whichever of the two names was called, so
// a change meant for one name needs a different step, not a change to the action.
constexpr kzr_web_req_step misc_setBackupSettings[] = {KZR_STEP(MODULE_SYS, SYS_ACT_BACKUP),
                                                       KZR_STEP_END};
constexpr kzr_web_req_step misc_uploadBackupSettings[] = {KZR_STEP(MODULE_SYS, SYS_ACT_RESTORE),
                                                          KZR_STEP_END};
constexpr kzr_web_req_step misc_SetAppBackup[] = {KZR_STEP(MODULE_SYS, SYS_ACT_BACKUP),
                                                  KZR_STEP_END};
constexpr kzr_web_req_step misc_SetAppRestoreBackup[] = {KZR_STEP(MODULE_SYS, SYS_ACT_RESTORE),
                                                         KZR_STEP_END};
constexpr kzr_web_req_step misc_setReboot[] = {KZR_STEP(MODULE_SYS, SYS_ACT_REBOOT), KZR_STEP_END};
constexpr kzr_web_req_step misc_SetDevicePowerOff[] = {KZR_STEP(MODULE_SYS, SYS_ACT_POWEROFF),
                                                       KZR_STEP_END};
// Gathers one answer from three modules in four steps. MODULE_SYS is run twice because version and
// device details sit behind different actions, and each list belongs to its own step: 13 goes with
// SYS_ACT_GET_VERSION_INFO, 14 with SYS_ACT_GET_DEVICE_INFO. From MODULE_WIFI it takes the single
// parameter 85.
constexpr kzr_web_req_step misc_getSysteminfo[] = {
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_VERSION_INFO, {0, 1, 2, 13}),
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_DEVICE_INFO, {6, 7, 14}), KZR_STEP(MODULE_WIFI, 0, {85}),
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_SIMINFO,
             {USIM_PARAM_PLMN, USIM_PARAM_IMSI, USIM_PARAM_MSISDN, USIM_PARAM_SPN}),
    KZR_STEP_END};
// A short status read over three modules. Its network step asks action 6 for parameters 1, 2, 7
// and 8, a subset of what getImgInfo asks of the same action, and its first step is the same one
// that makes up GetBatteryState.
constexpr kzr_web_req_step misc_GetSystemStatus[] = {
    KZR_STEP(MODULE_CHG, 0, {0, 1, 2}), KZR_STEP(MODULE_NETWORK, 6, {1, 2, 7, 8}),
    KZR_STEP(MODULE_WIFI, 0, {1, 87}), KZR_STEP_END};
// The widest read in the misc group: six steps over four modules. The network list holds 26 ids,
// the run 0 to 23 and then 42 and 43, so ids 24 to 41 are left out; getNetworkList,
// getNetworkRegisterResult and getNetworkInfo name some of those for other actions. In the two SMS
// steps with braces, 12 is a parameter id and not action 12, which belongs to getSendSMSResult.
constexpr kzr_web_req_step misc_getImgInfo[] = {
    KZR_STEP(MODULE_CHG, 0, {0, 1, 2}),
    KZR_STEP(MODULE_NETWORK, 6, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 42, 43}),
    KZR_STEP(MODULE_SMS, 1),
    KZR_STEP(MODULE_SMS, 2, {12}),
    KZR_STEP(MODULE_SMS, 15, {12}),
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_CARD_INFO, {USIM_PARAM_SIM_STATE, USIM_PARAM_PIN_STATE}),
    KZR_STEP_END};
constexpr kzr_web_req_step misc_setLanguage[] = {KZR_STEP(MODULE_SYS, SYS_ACT_SET_LANGUAGE),
                                                 KZR_STEP_END};
// Reading and writing the language are not symmetrical. The read goes through the general
// SYS_ACT_GET_SYSTEM_INFO and picks out parameter 9, while setLanguage has an action of its own.
// Without the list this step would no longer say which part of the system information is wanted.
constexpr kzr_web_req_step misc_getCurrentLanguage[] = {
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_SYSTEM_INFO, {9}), KZR_STEP_END};
constexpr kzr_web_req_step misc_setLogLevel[] = {KZR_STEP(MODULE_MISC, MISC_ACT_SET_LOG_LEVEL),
                                                 KZR_STEP_END};
constexpr kzr_web_req_step misc_getLogLevel[] = {
    KZR_STEP(MODULE_MISC, MISC_ACT_GET_LOG_LEVEL, {MISC_PARAM_LOG_LEVEL}), KZR_STEP_END};
// Uses the same action as the second step of getSysteminfo with a different list, {6, 12} against
// {6, 7, 14}. Parameter 6 is in both, so a change to it shows in both answers.
constexpr kzr_web_req_step misc_getDeviceInfo[] = {
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_DEVICE_INFO, {6, 12}), KZR_STEP_END};
constexpr kzr_web_req_step misc_GetBatteryState[] = {KZR_STEP(MODULE_CHG, 0, {0, 1, 2}),
                                                     KZR_STEP_END};
constexpr kzr_web_req_step misc_getNewPageFlagSemaphore[] = {
    KZR_STEP(MODULE_SYS, SYS_ACT_GET_NEW_PAGE_FLAG), KZR_STEP_END};
constexpr kzr_web_req_step misc_setNewPageFlagSemaphore[] = {
    KZR_STEP(MODULE_SYS, SYS_ACT_SET_NEW_PAGE_FLAG), KZR_STEP_END};
constexpr kzr_web_req_step misc_getLastUrl[] = {KZR_STEP(MODULE_MISC, MISC_ACT_GET_LAST_URL),
                                                KZR_STEP_END};
constexpr kzr_web_req_step misc_getPopupFlag[] = {KZR_STEP(MODULE_MISC, MISC_ACT_GET_POPUP_FLAG),
                                                  KZR_STEP_END};
constexpr kzr_web_req_step misc_setPopupFlag[] = {KZR_STEP(MODULE_MISC, MISC_ACT_SET_POPUP_FLAG),
                                                  KZR_STEP_END};
// Groups follow the method tables, not the modules: these rows reach into MODULE_SYS, MODULE_MISC,
// MODULE_CHG, MODULE_WIFI, MODULE_NETWORK, MODULE_SMS and MODULE_USIM. To find who uses a module
// action, search the whole file and not only the group of that name.
constexpr kzr_web_req_row tn_web_misc_info[] = {
    {"setReset", misc_setReset},
    {"setBackupSettings", misc_setBackupSettings},
    {"uploadBackupSettings", misc_uploadBackupSettings},
    {"SetAppBackup", misc_SetAppBackup},
    {"SetAppRestoreBackup", misc_SetAppRestoreBackup},
    {"setReboot", misc_setReboot},
    {"SetDevicePowerOff", misc_SetDevicePowerOff},
    {"getSysteminfo", misc_getSysteminfo},
    {"GetSystemStatus", misc_GetSystemStatus},
    {"getImgInfo", misc_getImgInfo},
    {"setLanguage", misc_setLanguage},
    {"getCurrentLanguage", misc_getCurrentLanguage},
    {"setLogLevel", misc_setLogLevel},
    {"getLogLevel", misc_getLogLevel},
    {"getDeviceInfo", misc_getDeviceInfo},
    {"GetBatteryState", misc_GetBatteryState},
    {"getNewPageFlagSemaphore", misc_getNewPageFlagSemaphore},
    {"setNewPageFlagSemaphore", misc_setNewPageFlagSemaphore},
    {"getLastUrl", misc_getLastUrl},
    {"getPopupFlag", misc_getPopupFlag},
    {"setPopupFlag", misc_setPopupFlag},
};

// The storage group is one to one: each of its 18 methods runs one MODULE_SDSHARE action that no
// other method uses, and none gives a parameter list. An action can be changed here without
// touching a second method.
constexpr kzr_web_req_step sdshare_getSambaStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_SAMBA_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_setSambaStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_SAMBA_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_getFtpStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_FTP_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_setFtpStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_FTP_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_getUsbcardStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_USBCARD_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_setUsbcardStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_USBCARD_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_getSDcardStatus[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_SDCARD_STATUS), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_getSDCardSpace[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_SD_SPACE), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_getSDFileList[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_FILE_LIST), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_getSDShareState[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_SHARE_STATE), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_setSDShareState[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_SHARE_STATE), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_deleteFile[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_DELETE_FILE), KZR_STEP_END};
// An upload is spread over several methods: this one sets the folder, uploadSdcardFile takes the
// file, getFileUploadState reports progress and checkFileExistsState looks for an existing file.
// Each is a separate request, and the table itself puts no order on them.
constexpr kzr_web_req_step sdshare_setUploadFolder[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_SET_UPLOAD_FOLDER), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_uploadSdcardFile[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_UPLOAD_FILE), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_getFileUploadState[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_GET_UPLOAD_STATE), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_checkFileExistsState[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_CHECK_FILE_EXIST), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_downloadFile[] = {
    KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_DOWNLOAD_FILE), KZR_STEP_END};
constexpr kzr_web_req_step sdshare_newFolder[] = {KZR_STEP(MODULE_SDSHARE, SDSHARE_ACT_NEW_FOLDER),
                                                  KZR_STEP_END};
constexpr kzr_web_req_row tn_web_sdshare_info[] = {
    {"getSambaStatus", sdshare_getSambaStatus},
    {"setSambaStatus", sdshare_setSambaStatus},
    {"getFtpStatus", sdshare_getFtpStatus},
    {"setFtpStatus", sdshare_setFtpStatus},
    {"getUsbcardStatus", sdshare_getUsbcardStatus},
    {"setUsbcardStatus", sdshare_setUsbcardStatus},
    {"getSDcardStatus", sdshare_getSDcardStatus},
    {"getSDCardSpace", sdshare_getSDCardSpace},
    {"getSDFileList", sdshare_getSDFileList},
    {"getSDShareState", sdshare_getSDShareState},
    {"setSDShareState", sdshare_setSDShareState},
    {"deleteFile", sdshare_deleteFile},
    {"setUploadFolder", sdshare_setUploadFolder},
    {"uploadSdcardFile", sdshare_uploadSdcardFile},
    {"getFileUploadState", sdshare_getFileUploadState},
    {"checkFileExistsState", sdshare_checkFileExistsState},
    {"downloadFile", sdshare_downloadFile},
    {"newFolder", sdshare_newFolder},
};

// In this module the read is action 1 and the write is action 0. MODULE_ROUTER has it the other
// way round, with 0 for getRouterInfo and 1 for setRouterInfo, so numbers must not be copied from
// one group to another by pattern.
constexpr kzr_web_req_step network_getNetworkInfo[] = {
    KZR_STEP(MODULE_NETWORK, 1, {35, 36, 37, 38, 39}), KZR_STEP_END};
constexpr kzr_web_req_step network_setNetworkInfo[] = {KZR_STEP(MODULE_NETWORK, 0), KZR_STEP_END};
constexpr kzr_web_req_step network_setNetworkSelect[] = {KZR_STEP(MODULE_NETWORK, 2), KZR_STEP_END};
constexpr kzr_web_req_step network_getNetworkList[] = {KZR_STEP(MODULE_NETWORK, 3, {24, 25, 32}),
                                                       KZR_STEP_END};
// Registration is split in two: setNetworkRegister runs action 5, and this method reads parameter
// 33 through action 4 in a request of its own.
constexpr kzr_web_req_step network_getNetworkRegisterResult[] = {KZR_STEP(MODULE_NETWORK, 4, {33}),
                                                                 KZR_STEP_END};
constexpr kzr_web_req_step network_setNetworkRegister[] = {KZR_STEP(MODULE_NETWORK, 5),
                                                           KZR_STEP_END};
// The rows cover actions 0 to 5 of MODULE_NETWORK, one each. Action 6 has no row in this group; it
// is run from GetSystemStatus, getImgInfo and getWanInfo, each with its own parameter list.
constexpr kzr_web_req_row tn_web_network_info[] = {
    {"getNetworkInfo", network_getNetworkInfo},
    {"setNetworkInfo", network_setNetworkInfo},
    {"setNetworkSelect", network_setNetworkSelect},
    {"getNetworkList", network_getNetworkList},
    {"getNetworkRegisterResult", network_getNetworkRegisterResult},
    {"setNetworkRegister", network_setNetworkRegister},
};

// Builds the connection page from twelve steps: seven on MODULE_CONNECTION, four on MODULE_USAGE
// and one on MODULE_NETWORK. The connection actions are listed as 2, 5, 7, 8, 9, 10 and then 6, so
// the order is not numeric and sorting them would change the sequence. Usage actions 15 and 21
// also feed getUseHistory, and only the network step is narrowed, to parameters 1, 2 and 7.
constexpr kzr_web_req_step connect_getWanInfo[] = {KZR_STEP(MODULE_CONNECTION, 2),
                                                   KZR_STEP(MODULE_CONNECTION, 5),
                                                   KZR_STEP(MODULE_CONNECTION, 7),
                                                   KZR_STEP(MODULE_CONNECTION, 8),
                                                   KZR_STEP(MODULE_CONNECTION, 9),
                                                   KZR_STEP(MODULE_CONNECTION, 10),
                                                   KZR_STEP(MODULE_CONNECTION, 6),
                                                   KZR_STEP(MODULE_USAGE, 16),
                                                   KZR_STEP(MODULE_USAGE, 14),
                                                   KZR_STEP(MODULE_USAGE, 15),
                                                   KZR_STEP(MODULE_USAGE, 21),
                                                   KZR_STEP(MODULE_NETWORK, 6, {1, 2, 7}),
                                                   KZR_STEP_END};
// Two modules take part, the profile step first and the connection step after it. Keep that order
// when editing: the list is the only place that says profile action 6 comes before connection
// action 0.
constexpr kzr_web_req_step connect_setWanConnect[] = {KZR_STEP(MODULE_PROFILE, 6),
                                                      KZR_STEP(MODULE_CONNECTION, 0), KZR_STEP_END};
constexpr kzr_web_req_step connect_setWanDisconnect[] = {KZR_STEP(MODULE_CONNECTION, 1),
                                                         KZR_STEP_END};
// The connect mode is read from both the profile and the connection module. setWanConnectMode
// writes to the same two in the same order, with profile 8 for 9 and connection 4 for 3. A change
// to one of the pair most likely needs its match in the other, or the read and the write cover
// different modules.
constexpr kzr_web_req_step connect_getWanConnectMode[] = {
    KZR_STEP(MODULE_PROFILE, 9), KZR_STEP(MODULE_CONNECTION, 3), KZR_STEP_END};
constexpr kzr_web_req_step connect_setWanConnectMode[] = {
    KZR_STEP(MODULE_PROFILE, 8), KZR_STEP(MODULE_CONNECTION, 4), KZR_STEP_END};
// Has the same single step as setWanDisconnect, so giving up a connection attempt and ending a
// connection both reach the module as action 1.
constexpr kzr_web_req_step connect_setWanConnectCancel[] = {KZR_STEP(MODULE_CONNECTION, 1),
                                                            KZR_STEP_END};
constexpr kzr_web_req_row tn_web_connect_info[] = {
    {"getWanInfo", connect_getWanInfo},
    {"setWanConnect", connect_setWanConnect},
    {"setWanDisconnect", connect_setWanDisconnect},
    {"getWanConnectMode", connect_getWanConnectMode},
    {"setWanConnectMode", connect_setWanConnectMode},
    {"setWanConnectCancel", connect_setWanConnectCancel},
};

// Asks for parameter 1 alone, so the answer identifies the current profile rather than giving its
// details; the full set of ids is in getProfileList.
constexpr kzr_web_req_step profile_getCurrentProfile[] = {KZR_STEP(MODULE_PROFILE, 7, {1}),
                                                          KZR_STEP_END};
// Lists, edits and adds all name the same 17 parameter ids, 0 to 16, under actions 3, 1 and 0. A
// new profile field has to go into all three lists; left out of one, it could be stored but not
// listed, or listed but not edited.
constexpr kzr_web_req_step profile_getProfileList[] = {
    KZR_STEP(MODULE_PROFILE, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
    KZR_STEP_END};
constexpr kzr_web_req_step profile_EditProfile[] = {
    KZR_STEP(MODULE_PROFILE, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
    KZR_STEP_END};
constexpr kzr_web_req_step profile_AddNewProfile[] = {
    KZR_STEP(MODULE_PROFILE, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
    KZR_STEP_END};
constexpr kzr_web_req_step profile_setProfileDefault[] = {KZR_STEP(MODULE_PROFILE, 4),
                                                          KZR_STEP_END};
constexpr kzr_web_req_step profile_setProfileDelete[] = {KZR_STEP(MODULE_PROFILE, 2), KZR_STEP_END};
// Profile actions 6, 8 and 9 are absent here because they are run from the connect group, as the
// first step of setWanConnect, setWanConnectMode and getWanConnectMode.
constexpr kzr_web_req_row tn_web_profile_info[] = {
    {"getCurrentProfile", profile_getCurrentProfile},
    {"getProfileList", profile_getProfileList},
    {"EditProfile", profile_EditProfile},
    {"AddNewProfile", profile_AddNewProfile},
    {"setProfileDefault", profile_setProfileDefault},
    {"setProfileDelete", profile_setProfileDelete},
};

// KZR_STEP_ALL is used in place of a parameter list, so the step is not tied to ids picked out
// here. getPowerSaveSettings runs the same action 0 but names just 90 and 94, and setWlanInfo
// pairs with this method through action 4.
constexpr kzr_web_req_step wifi_getWlanInfo[] = {KZR_STEP_ALL(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_step wifi_setWlanInfo[] = {KZR_STEP_ALL(MODULE_WIFI, 4), KZR_STEP_END};
constexpr kzr_web_req_step wifi_getUsageByDate[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_step wifi_getCLATSetting[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_step wifi_setCLATSetting[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_step wifi_getMACFilterInfo[] = {KZR_STEP_ALL(MODULE_WIFI, 2), KZR_STEP_END};
constexpr kzr_web_req_step wifi_setMACFilterInfo[] = {KZR_STEP_ALL(MODULE_WIFI, 7), KZR_STEP_END};
// Shares its step with GetConnectedDeviceList: both names run action 1 with KZR_STEP_ALL, so they
// cannot be told apart by the module from the step alone.
constexpr kzr_web_req_step wifi_getWlanClientInfo[] = {KZR_STEP_ALL(MODULE_WIFI, 1), KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetConnectedDeviceList[] = {KZR_STEP_ALL(MODULE_WIFI, 1),
                                                            KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetBlockDeviceList[] = {KZR_STEP(MODULE_WIFI, 3), KZR_STEP_END};
// Blocking is action 8 and SetDeviceUnlock undoes it through action 9, while GetBlockDeviceList
// reads the list through action 3.
constexpr kzr_web_req_step wifi_SetConnectedDeviceBlock[] = {KZR_STEP(MODULE_WIFI, 8),
                                                             KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetDeviceUnlock[] = {KZR_STEP(MODULE_WIFI, 9), KZR_STEP_END};
constexpr kzr_web_req_step wifi_setWpsPbc[] = {KZR_STEP_ALL(MODULE_WIFI, 5), KZR_STEP_END};
constexpr kzr_web_req_step wifi_setWpsPin[] = {KZR_STEP_ALL(MODULE_WIFI, 6), KZR_STEP_END};
// Off is action 12 and on is action 11, the reverse of the order in which the two methods stand
// here. Take care not to swap them when editing.
constexpr kzr_web_req_step wifi_SetWlanOff[] = {KZR_STEP(MODULE_WIFI, 12), KZR_STEP_END};
constexpr kzr_web_req_step wifi_SetWlanOn[] = {KZR_STEP(MODULE_WIFI, 11), KZR_STEP_END};
constexpr kzr_web_req_step wifi_setWifiSwitch[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_step wifi_getUsbIP[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetWlanSupportMode[] = {KZR_STEP(MODULE_WIFI, 0), KZR_STEP_END};
// One read covers both power saving values, 90 and 94, but they are written apart:
// setWifiPerformance sends action 4 with {90} and setPowerSaveTime sends it with {94}. The braces
// are all that separates those two writes from each other and from setWlanInfo, which uses action
// 4 for everything.
constexpr kzr_web_req_step wifi_getPowerSaveSettings[] = {KZR_STEP(MODULE_WIFI, 0, {90, 94}),
                                                          KZR_STEP_END};
constexpr kzr_web_req_step wifi_setWifiPerformance[] = {KZR_STEP(MODULE_WIFI, 4, {90}),
                                                        KZR_STEP_END};
constexpr kzr_web_req_step wifi_setPowerSaveTime[] = {KZR_STEP(MODULE_WIFI, 4, {94}), KZR_STEP_END};
// Here the write has the lower number, 13, and the read is 14, unlike the usual get-then-set order
// of the router group.
constexpr kzr_web_req_step wifi_SetPowerSavingMode[] = {KZR_STEP(MODULE_WIFI, 13), KZR_STEP_END};
constexpr kzr_web_req_step wifi_GetPowerSavingMode[] = {KZR_STEP(MODULE_WIFI, 14), KZR_STEP_END};
constexpr kzr_web_req_row tn_web_wifi_info[] = {
    {"getWlanInfo", wifi_getWlanInfo},
    {"setWlanInfo", wifi_setWlanInfo},
    {"getUsageByDate", wifi_getUsageByDate},
    {"getCLATSetting", wifi_getCLATSetting},
    {"setCLATSetting", wifi_setCLATSetting},
    {"getMACFilterInfo", wifi_getMACFilterInfo},
    {"setMACFilterInfo", wifi_setMACFilterInfo},
    {"getWlanClientInfo", wifi_getWlanClientInfo},
    {"GetConnectedDeviceList", wifi_GetConnectedDeviceList},
    {"GetBlockDeviceList", wifi_GetBlockDeviceList},
    {"SetConnectedDeviceBlock", wifi_SetConnectedDeviceBlock},
    {"SetDeviceUnlock", wifi_SetDeviceUnlock},
    {"setWpsPbc", wifi_setWpsPbc},
    {"setWpsPin", wifi_setWpsPin},
    {"SetWlanOff", wifi_SetWlanOff},
    {"SetWlanOn", wifi_SetWlanOn},
    {"setWifiSwitch", wifi_setWifiSwitch},
    {"getUsbIP", wifi_getUsbIP},
    {"GetWlanSupportMode", wifi_GetWlanSupportMode},
    {"getPowerSaveSettings", wifi_getPowerSaveSettings},
    {"setWifiPerformance", wifi_setWifiPerformance},
    {"setPowerSaveTime", wifi_setPowerSaveTime},
    {"SetPowerSavingMode", wifi_SetPowerSavingMode},
    {"GetPowerSavingMode", wifi_GetPowerSavingMode},
};

// The router group uses actions 0 to 16 exactly once over its 17 methods. Reads and writes sit
// next to each other with the read first: 2 and 3 for the DMZ, 4 and 5 for the firewall switch, 15
// and 16 for UPnP. The filter methods take 6 to 9 as list, add, delete and edit.
constexpr kzr_web_req_step router_getDMZInfo[] = {KZR_STEP(MODULE_ROUTER, 2), KZR_STEP_END};
constexpr kzr_web_req_step router_setDMZInfo[] = {KZR_STEP(MODULE_ROUTER, 3), KZR_STEP_END};
constexpr kzr_web_req_step router_getFirewallSwitch[] = {KZR_STEP(MODULE_ROUTER, 4), KZR_STEP_END};
constexpr kzr_web_req_step router_setFirewallSwitch[] = {KZR_STEP(MODULE_ROUTER, 5), KZR_STEP_END};
constexpr kzr_web_req_step router_getIPFilterList[] = {KZR_STEP(MODULE_ROUTER, 6), KZR_STEP_END};
constexpr kzr_web_req_step router_addIPFilter[] = {KZR_STEP(MODULE_ROUTER, 7), KZR_STEP_END};
constexpr kzr_web_req_step router_deleteIPFilter[] = {KZR_STEP(MODULE_ROUTER, 8), KZR_STEP_END};
constexpr kzr_web_req_step router_editIPFilter[] = {KZR_STEP(MODULE_ROUTER, 9), KZR_STEP_END};
constexpr kzr_web_req_step router_getRouterInfo[] = {KZR_STEP_ALL(MODULE_ROUTER, 0), KZR_STEP_END};
constexpr kzr_web_req_step router_setRouterInfo[] = {KZR_STEP_ALL(MODULE_ROUTER, 1), KZR_STEP_END};
// Port forwarding has five actions in a row, 10 to 14: get, set, add, delete and edit. Delete
// comes before edit in the numbering, as it does for the IP filters with 8 and 9.
constexpr kzr_web_req_step router_getPortFwding[] = {KZR_STEP(MODULE_ROUTER, 10), KZR_STEP_END};
constexpr kzr_web_req_step router_setPortFwding[] = {KZR_STEP(MODULE_ROUTER, 11), KZR_STEP_END};
constexpr kzr_web_req_step router_addPortFwding[] = {KZR_STEP(MODULE_ROUTER, 12), KZR_STEP_END};
constexpr kzr_web_req_step router_deletePortFwding[] = {KZR_STEP(MODULE_ROUTER, 13), KZR_STEP_END};
constexpr kzr_web_req_step router_editPortFwding[] = {KZR_STEP(MODULE_ROUTER, 14), KZR_STEP_END};
constexpr kzr_web_req_step router_GetUpnpSettings[] = {KZR_STEP(MODULE_ROUTER, 15), KZR_STEP_END};
constexpr kzr_web_req_step router_SetUpnpSettings[] = {KZR_STEP(MODULE_ROUTER, 16), KZR_STEP_END};
constexpr kzr_web_req_row tn_web_router_info[] = {
    {"getDMZInfo", router_getDMZInfo},
    {"setDMZInfo", router_setDMZInfo},
    {"getFirewallSwitch", router_getFirewallSwitch},
    {"setFirewallSwitch", router_setFirewallSwitch},
    {"getIPFilterList", router_getIPFilterList},
    {"addIPFilter", router_addIPFilter},
    {"deleteIPFilter", router_deleteIPFilter},
    {"editIPFilter", router_editIPFilter},
    {"getRouterInfo", router_getRouterInfo},
    {"setRouterInfo", router_setRouterInfo},
    {"getPortFwding", router_getPortFwding},
    {"setPortFwding", router_setPortFwding},
    {"addPortFwding", router_addPortFwding},
    {"deletePortFwding", router_deletePortFwding},
    {"editPortFwding", router_editPortFwding},
    {"GetUpnpSettings", router_GetUpnpSettings},
    {"SetUpnpSettings", router_SetUpnpSettings},
};

// Four methods of this group run USIM_ACT_GET_CARD_INFO and differ only in their parameter lists.
// This one reads card state, PIN state and the remaining PIN and PUK tries; the others each take
// one parameter. getImgInfo uses the first two of these ids as well, so the action has five
// callers in all.
constexpr kzr_web_req_step usim_getSimcardInfo[] = {
    KZR_STEP(
        MODULE_USIM, USIM_ACT_GET_CARD_INFO,
        {USIM_PARAM_SIM_STATE, USIM_PARAM_PIN_STATE, USIM_PARAM_PIN_REMAIN, USIM_PARAM_PUK_REMAIN}),
    KZR_STEP_END};
constexpr kzr_web_req_step usim_unlockPIN[] = {KZR_STEP(MODULE_USIM, USIM_ACT_VERIFY_PIN),
                                               KZR_STEP_END};
constexpr kzr_web_req_step usim_switchPIN[] = {KZR_STEP(MODULE_USIM, USIM_ACT_PIN_OPERATION),
                                               KZR_STEP_END};
// The PUK method maps to the unblock action because a PUK serves to release a blocked PIN.
// unlockPIN is a different case: it verifies a PIN that can still be entered.
constexpr kzr_web_req_step usim_unlockPUK[] = {KZR_STEP(MODULE_USIM, USIM_ACT_UNBLOCK_PIN),
                                               KZR_STEP_END};
constexpr kzr_web_req_step usim_changePIN[] = {KZR_STEP(MODULE_USIM, USIM_ACT_CHANGE_PIN),
                                               KZR_STEP_END};
// The read goes through the shared card info action, told apart by USIM_PARAM_STATE, while the
// write has its own action. USIM_PARAM_STATE is not USIM_PARAM_SIM_STATE, which getSimcardInfo
// asks for.
constexpr kzr_web_req_step usim_getPINAutoValidate[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_CARD_INFO, {USIM_PARAM_STATE}), KZR_STEP_END};
constexpr kzr_web_req_step usim_setPINAutoValidate[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_SET_AUTO_VALIDATE_PIN), KZR_STEP_END};
constexpr kzr_web_req_step usim_getDeviceSlotMode[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_CARD_INFO, {USIM_PARAM_DEVICE_SLOT_MODE}), KZR_STEP_END};
constexpr kzr_web_req_step usim_getDeviceCurrentSIM[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_CARD_INFO, {USIM_PARAM_CARD_SLOT}), KZR_STEP_END};
// The reply to SendUSSD is collected here with a request of its own. Content and content length
// are separate parameters, given next to the send state and the type.
constexpr kzr_web_req_step usim_GetUSSDSendResult[] = {
    KZR_STEP(MODULE_USIM, USIM_ACT_GET_USSD_INFO,
             {USIM_PARAM_SEND_STATE, USIM_PARAM_USSD_TYPE, USIM_PARAM_USSD_CONTENT,
              USIM_PARAM_USSD_CONTENT_LEN}),
    KZR_STEP_END};
constexpr kzr_web_req_step usim_SendUSSD[] = {KZR_STEP(MODULE_USIM, USIM_ACT_ACTIVE_USSD),
                                              KZR_STEP_END};
constexpr kzr_web_req_step usim_SetUSSDEnd[] = {KZR_STEP(MODULE_USIM, USIM_ACT_CANCEL_USSD),
                                                KZR_STEP_END};
constexpr kzr_web_req_row tn_web_usim_info[] = {
    {"getSimcardInfo", usim_getSimcardInfo},
    {"unlockPIN", usim_unlockPIN},
    {"switchPIN", usim_switchPIN},
    {"unlockPUK", usim_unlockPUK},
    {"changePIN", usim_changePIN},
    {"getPINAutoValidate", usim_getPINAutoValidate},
    {"setPINAutoValidate", usim_setPINAutoValidate},
    {"getDeviceSlotMode", usim_getDeviceSlotMode},
    {"getDeviceCurrentSIM", usim_getDeviceCurrentSIM},
    {"GetUSSDSendResult", usim_GetUSSDSendResult},
    {"SendUSSD", usim_SendUSSD},
    {"SetUSSDEnd", usim_SetUSSDEnd},
};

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
// Rows stand two to a line here, so the six methods fill three lines. The walk still takes them
// one by one, left to right. Each has a single MODULE_DEBUG action without a parameter list.
constexpr kzr_web_req_row tn_web_debug_info[] = {
    {"getLogConfig", debug_getLogConfig},         {"saveLogConfig", debug_saveLogConfig},
    {"startCatchLog", debug_startCatchLog},       {"stopCatchLog", debug_stopCatchLog},
    {"importLogCfgFile", debug_importLogCfgFile}, {"getQXDMStatus", debug_getQXDMStatus},
};

// Six of the eleven FOTA methods run FOTA_ACT_GET_FOTA_INFO and are told apart only by their
// lists. Some values are read by more than one method: FOTA_PARAM_DL_PROCESS by
// getFOTADownloadState and getFOTADownloadInfo, FOTA_PARAM_SERVER_VERSION by getDeviceNewVersion
// and getFOTAServerVersion.
constexpr kzr_web_req_step fota_getFOTABatteryState[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_BATT_IS_ENOUGH}), KZR_STEP_END};
constexpr kzr_web_req_step fota_getFOTADownloadState[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_DL_PROCESS, FOTA_PARAM_DL_STATUS}),
    KZR_STEP_END};
// Check state and server version are asked for together, so a caller can see how far the check has
// got along with the version. Starting a check is a separate method, setFOTAStartCheckVersion.
constexpr kzr_web_req_step fota_getDeviceNewVersion[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO,
             {FOTA_PARAM_CHECK_STATE, FOTA_PARAM_SERVER_VERSION}),
    KZR_STEP_END};
constexpr kzr_web_req_step fota_getFOTADownloadInfo[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_DL_PROCESS, FOTA_PARAM_TOTAL_SIZE}),
    KZR_STEP_END};
constexpr kzr_web_req_step fota_setFOTAStartDownload[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_DOWNLOAD), KZR_STEP_END};
constexpr kzr_web_req_step fota_setFOTACancelDownload[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_CANCEL_DOWNLOAD), KZR_STEP_END};
constexpr kzr_web_req_step fota_setFOTAStartUpdate[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_UPDATE), KZR_STEP_END};
constexpr kzr_web_req_step fota_setFOTAStartCheckVersion[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_CHECK), KZR_STEP_END};
constexpr kzr_web_req_step fota_getFOTAServerVersion[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO, {FOTA_PARAM_SERVER_VERSION}), KZR_STEP_END};
constexpr kzr_web_req_step fota_getUpdateSettings[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_GET_FOTA_INFO,
             {FOTA_PARAM_AUTO_CHECK_FLAG, FOTA_PARAM_AUTO_CHECK_CYCLE, FOTA_PARAM_CHECK_CONDITION}),
    KZR_STEP_END};
// Names the same three ids, in the same order, as getUpdateSettings. Keep the two lists equal, so
// that each setting that can be read can also be written.
constexpr kzr_web_req_step fota_setUpdateSettings[] = {
    KZR_STEP(MODULE_FOTA, FOTA_ACT_SET_FOTA_INFO,
             {FOTA_PARAM_AUTO_CHECK_FLAG, FOTA_PARAM_AUTO_CHECK_CYCLE, FOTA_PARAM_CHECK_CONDITION}),
    KZR_STEP_END};
constexpr kzr_web_req_row tn_web_fota_info[] = {
    {"getFOTABatteryState", fota_getFOTABatteryState},
    {"getFOTADownloadState", fota_getFOTADownloadState},
    {"getDeviceNewVersion", fota_getDeviceNewVersion},
    {"getFOTADownloadInfo", fota_getFOTADownloadInfo},
    {"setFOTAStartDownload", fota_setFOTAStartDownload},
    {"setFOTACancelDownload", fota_setFOTACancelDownload},
    {"setFOTAStartUpdate", fota_setFOTAStartUpdate},
    {"setFOTAStartCheckVersion", fota_setFOTAStartCheckVersion},
    {"getFOTAServerVersion", fota_getFOTAServerVersion},
    {"getUpdateSettings", fota_getUpdateSettings},
    {"setUpdateSettings", fota_setUpdateSettings},
};

constexpr kzr_web_req_step usage_getUseHistory[] = {KZR_STEP(MODULE_USAGE, 20),
                                                    KZR_STEP(MODULE_USAGE, 21),
                                                    KZR_STEP(MODULE_USAGE, 22),
                                                    KZR_STEP(MODULE_USAGE, 19),
                                                    KZR_STEP(MODULE_USAGE, 24),
                                                    KZR_STEP(MODULE_USAGE, 15),
                                                    KZR_STEP_END};
constexpr kzr_web_req_step usage_setUseHistoryClear[] = {KZR_STEP(MODULE_USAGE, 23), KZR_STEP_END};
// Pairs with setDataPlan step by step: reads 0, 2, 4 and 6 are matched by writes 1, 3, 5 and 7,
// each write being its read plus one.
constexpr kzr_web_req_step usage_getDataPlan[] = {
    KZR_STEP(MODULE_USAGE, 0), KZR_STEP(MODULE_USAGE, 2), KZR_STEP(MODULE_USAGE, 4),
    KZR_STEP(MODULE_USAGE, 6), KZR_STEP_END};
constexpr kzr_web_req_step usage_setDataPlan[] = {
    KZR_STEP(MODULE_USAGE, 1), KZR_STEP(MODULE_USAGE, 3), KZR_STEP(MODULE_USAGE, 5),
    KZR_STEP(MODULE_USAGE, 7), KZR_STEP_END};
// Follows the same read-plus-one rule as getDataPlan, with two extra reads. Reads 0, 2, 6, 10, 8
// and 12 are matched by writes 1, 3, 7, 11, 9 and 13 in SetUsageSettings, in the same order.
// Actions 17 and 18 have no write there, and the pair 4 and 5 is left to the data plan methods.
constexpr kzr_web_req_step usage_GetUsageSettings[] = {
    KZR_STEP(MODULE_USAGE, 0),  KZR_STEP(MODULE_USAGE, 2),  KZR_STEP(MODULE_USAGE, 17),
    KZR_STEP(MODULE_USAGE, 6),  KZR_STEP(MODULE_USAGE, 10), KZR_STEP(MODULE_USAGE, 8),
    KZR_STEP(MODULE_USAGE, 18), KZR_STEP(MODULE_USAGE, 12), KZR_STEP_END};
constexpr kzr_web_req_step usage_SetUsageSettings[] = {KZR_STEP(MODULE_USAGE, 1),
                                                       KZR_STEP(MODULE_USAGE, 3),
                                                       KZR_STEP(MODULE_USAGE, 7),
                                                       KZR_STEP(MODULE_USAGE, 11),
                                                       KZR_STEP(MODULE_USAGE, 9),
                                                       KZR_STEP(MODULE_USAGE, 13),
                                                       KZR_STEP_END};
constexpr kzr_web_req_step usage_GetFDTimer[] = {KZR_STEP(MODULE_USAGE, 25), KZR_STEP_END};
constexpr kzr_web_req_step usage_SetFDTimer[] = {KZR_STEP(MODULE_USAGE, 26), KZR_STEP_END};
constexpr kzr_web_req_row tn_web_usage_info[] = {
    {"getUseHistory", usage_getUseHistory},
    {"setUseHistoryClear", usage_setUseHistoryClear},
    {"getDataPlan", usage_getDataPlan},
    {"setDataPlan", usage_setDataPlan},
    {"GetUsageSettings", usage_GetUsageSettings},
    {"SetUsageSettings", usage_SetUsageSettings},
    {"GetFDTimer", usage_GetFDTimer},
    {"SetFDTimer", usage_SetFDTimer},
};
// The list that both the symbol table and the config file are built from. Its order is the order
// of the walk, so getSMSStoreState comes first and SetFDTimer last. Each span takes its length
// from its array, so a new row in an existing group needs no size changed here, but a new group is
// not seen at all until it is added to this list.
constexpr std::span<const kzr_web_req_row> tn_web_groups[] = {
    tn_web_sms_info,     tn_web_misc_info,    tn_web_sdshare_info, tn_web_network_info,
    tn_web_connect_info, tn_web_profile_info, tn_web_wifi_info,    tn_web_router_info,
    tn_web_usim_info,    tn_web_debug_info,   tn_web_fota_info,    tn_web_usage_info,
};

// Adds up the group sizes at compile time: 24 + 21 + 18 + 6 + 6 + 6 + 24 + 17 + 12 + 6 + 11 + 8 =
// 159. It counts rows and not step arrays, so an array without a row does not show in the total.
[[nodiscard]] constexpr int methods_count() {
  int n = 0;
  for (auto group : tn_web_groups) n += static_cast<int>(group.size());
  return n;
}
// Stops the build when a row is added or removed without KZR_TN_WEB_METHODS being changed to
// match. It compares only the total: a row with the wrong array, a repeated name, or a new group
// missing from tn_web_groups while the constant is unchanged would still pass.
static_assert(methods_count() == KZR_TN_WEB_METHODS);

}  // namespace

// Calls fn once for each row, group by group and in table order, and hands arg through untouched
// so the callback can keep its own state. fn returns nothing, so it cannot stop the walk early.
// The row pointers refer to constant tables that last as long as the program, so a callback may
// keep them.
void kzr_oem_tn_web_for_each_row(void (*fn)(const kzr_web_req_row* row, void* arg), void* arg) {
  for (auto group : tn_web_groups) {
    for (const kzr_web_req_row& row : group) fn(&row, arg);
  }
}

// Returns -1 if the symbol table cannot be opened, before any method is entered, and 0 otherwise.
// Call it once: a second call would open another table and overwrite the handle of the first.
int kzr_oem_tn_web_data_init() {
  tn_web_symtab = symOpen(64);
  if (tn_web_symtab < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "tn_web_symtab open failed");
    return -1;
  }
  // The lambda captures nothing, which is what lets it convert to the plain function pointer the
  // walker takes. It needs no state of its own, since tn_web_symtab is a global, so arg is passed
  // as nullptr.
  kzr_oem_tn_web_for_each_row(
      [](const kzr_web_req_row* row, void*) {
        sym_value v;
        // The tables are constant; the symbol only carries their address.
        symValuePtr(&v, const_cast<kzr_web_req_step*>(row->steps));
        // A failed insert is logged and the walk goes on, so one bad entry does not keep the
        // remaining methods out. The return value does not reflect it: 0 means the table was
        // opened, and the log tells whether a method is missing.
        if (!symInsert(tn_web_symtab, row->method_name, v, 0))
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "symInsert failed: %s", row->method_name);
      },
      nullptr);
  return 0;
}

// Returns the first step of the method, or nullptr when the name is not in the table, so callers
// have to test the result before reading a step. Walk the array up to KZR_STEP_END, as no length
// comes with it. The steps are constant data owned by this file and must not be freed.
const kzr_web_req_step* kzr_oem_tn_web_find_method(const char* name) {
  sym_entry* sym = symLookup(tn_web_symtab, name);
  // Reads back the address that kzr_oem_tn_web_data_init stored, cast to the same step type and
  // made const again. A change to what is stored there has to be made here too, since the void
  // pointer hides a mismatch from the compiler.
  return sym ? static_cast<const kzr_web_req_step*>(sym->content.value.ptr) : nullptr;
}

// Passes the walker itself to the writer, which can then go through the rows without knowing about
// groups. The walker reads the constant tables and not tn_web_symtab, so the rows it supplies do
// not depend on kzr_oem_tn_web_data_init having run. The writer's result is returned unchanged.
int kzr_oem_build_tn_req_config_file() {
  return kzr_oem_write_req_conf_file(KZR_TN_BUILD_FILE, kzr_oem_tn_web_for_each_row);
}
