// The system: reset, backups, reboot, language, logs, diagnostics.
#include "kzr_common/kzr_oem_web_frame.h"
#include "walk_rows.h"

namespace walk {
namespace {
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;
}  // namespace

const Area kSystem = {
    "System",
    {},
    {
        {J, "uploadBackupSettings",
         "the restore: all or nothing is covered by the restore's own tests"},
        {F, "uploadBackupSettings",
         "the restore: all or nothing is covered by the restore's own tests"},
    },
    {
        {J, "SetDeviceReset"},      {J, "SetDeviceBackup"},
        {J, "SetAppBackup"},        {J, "SetAppRestoreBackup"},
        {J, "SetDeviceReboot"},     {J, "SetDevicePowerOff"},
        {J, "SetLanguage"},         {J, "setLogLevel"},
        {J, "BuildTNReqFile"},      {J, "BuildJsonReqFile"},
        {J, "setPopupFlag"},        {J, "saveLogConfig"},
        {J, "startCatchLog"},       {J, "stopCatchLog"},
        {J, "importLogCfgFile"},    {F, "setReset"},
        {F, "setBackupSettings"},   {F, "SetAppBackup"},
        {F, "SetAppRestoreBackup"}, {F, "setReboot"},
        {F, "SetDevicePowerOff"},   {F, "setLanguage"},
        {F, "setLogLevel"},         {F, "setNewPageFlagSemaphore"},
        {F, "setPopupFlag"},        {F, "saveLogConfig"},
        {F, "startCatchLog"},       {F, "stopCatchLog"},
        {F, "importLogCfgFile"},
    },
};

}  // namespace walk
