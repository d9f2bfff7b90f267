// The system module's settings tables.
#include "kzr_modules/system/kzr_sys.h"

namespace {

// Binds stored columns of the system module to members of its plain records, so that a caller can
// name a table, a record and a column id and have the value filled in. After a firmware update,
// for instance, the boot step loads SYS_CFG_FOTA_EFS_DT through kzr_sys_config_table into a zeroed
// record and acts only when FotaEfsDt reads 1. In each entry the id, column name, storage type and
// member have to agree.
const kzr_settings_column kConfigColumns[] = {
    KZR_SETTING(SYS_CFG_SN, "SN", KZR_DB_TYPE_STRING, kzr_sys_config_data, SN),
    KZR_SETTING(SYS_CFG_PRODUCT_ID, "ProductID", KZR_DB_TYPE_STRING, kzr_sys_config_data,
                ProductID),
    KZR_SETTING(SYS_CFG_HARDWARE_VERSION, "HardwareVersion", KZR_DB_TYPE_STRING,
                kzr_sys_config_data, HardwareVersion),
    KZR_SETTING(SYS_CFG_APP_VERSION, "AppVersion", KZR_DB_TYPE_STRING, kzr_sys_config_data,
                AppVersion),
    KZR_SETTING(SYS_CFG_HTTP_VERSION, "HTTPVersion", KZR_DB_TYPE_STRING, kzr_sys_config_data,
                HTTPVersion),
    KZR_SETTING(SYS_CFG_SUBSCRIBER_VERSION, "SubscriberVersion", KZR_DB_TYPE_STRING,
                kzr_sys_config_data, SubscriberVersion),
    KZR_SETTING(SYS_CFG_RELEASE_VERSION, "ReleaseVersion", KZR_DB_TYPE_STRING, kzr_sys_config_data,
                ReleaseVersion),
    KZR_SETTING(SYS_CFG_SYS_LANGUAGE, "SysLanguage", KZR_DB_TYPE_STRING, kzr_sys_config_data,
                SysLanguage),
    KZR_SETTING(SYS_CFG_DEV_NAME, "dev_name", KZR_DB_TYPE_STRING, kzr_sys_config_data, dev_name),
    KZR_SETTING(SYS_CFG_SIM_LANGUAGE, "SimLanguage", KZR_DB_TYPE_BOOL, kzr_sys_config_data,
                SimLanguage),
    KZR_SETTING(SYS_CFG_LANGUAGE_LIST, "LanguageList", KZR_DB_TYPE_STRING, kzr_sys_config_data,
                LanguageList),
    KZR_SETTING(SYS_CFG_SVN_DELTA, "SVNDelta", KZR_DB_TYPE_INT32, kzr_sys_config_data, SVNDelta),
    KZR_SETTING(SYS_CFG_FOTA_EFS_DT, "FotaEfsDt", KZR_DB_TYPE_BOOL, kzr_sys_config_data, FotaEfsDt),
};

// Kept apart from the configuration columns because its member belongs to another record,
// kzr_sys_user_setting.
const kzr_settings_column kUserColumns[] = {
    KZR_SETTING(SYS_USER_SET_LANGUAGE, "SetLanguage", KZR_DB_TYPE_BOOL, kzr_sys_user_setting,
                SetLanguage),
};

}  // namespace

// A namespace-scope const is private to its file unless already declared extern, so the header
// must stay included above for the boot step to link to this table.
const kzr_settings_table kzr_sys_config_table = {"system_config", kConfigColumns};
// Not among the restore check's list tables, so a backup holding zero or two user_setting rows is
// refused.
const kzr_settings_table kzr_sys_user_table = {"user_setting", kUserColumns};
