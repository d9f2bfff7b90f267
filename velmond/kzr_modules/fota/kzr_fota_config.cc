// The firmware-update module's settings table and the values its web setter accepts, which a
// restored copy of the table is held to as well.
#include <iterator>

#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/fota/kzr_fota_api.h"

namespace {

// The order of the rows matters: the web table is cut from the front of this array, so a row
// inserted among the first three would change which columns the web can write.
const kzr_settings_column kConfigColumns[] = {
    KZR_SETTING(FOTA_CFG_CHECK_MODE, "FotaCheckMode", KZR_DB_TYPE_INT32, kzr_fota_cfg_data,
                check_mode),
    KZR_SETTING(FOTA_CFG_AUTO_CHECK_FREQUENCY, "FotaAutoCheckFrequency", KZR_DB_TYPE_INT32,
                kzr_fota_cfg_data, auto_check_frequency),
    KZR_SETTING(FOTA_CFG_AUTO_CHECK_WHEN_ROAMING, "FotaAutoCheckWhenRoaming", KZR_DB_TYPE_INT32,
                kzr_fota_cfg_data, auto_check_when_roaming),
    KZR_SETTING(FOTA_CFG_DOWNLOAD_MODE, "FotaDownloadMode", KZR_DB_TYPE_INT32, kzr_fota_cfg_data,
                download_mode),
    KZR_SETTING(FOTA_CFG_UPGRADE_MODE, "FotaUpgradeMode", KZR_DB_TYPE_INT32, kzr_fota_cfg_data,
                upgrade_mode),
    KZR_SETTING(FOTA_CFG_DEV_ID_TYPE, "FotaDeviceIDType", KZR_DB_TYPE_INT32, kzr_fota_cfg_data,
                dev_id_type),
    KZR_SETTING(FOTA_CFG_BAT_LIMIT_CAPACITY, "FotaBattLimit", KZR_DB_TYPE_INT32, kzr_fota_cfg_data,
                bat_limit_capacity),
    KZR_SETTING(FOTA_CFG_CONTINUE_DOWNLOAD_WHEN_REBOOT, "FotaContinueDownloadWhenReboot",
                KZR_DB_TYPE_INT32, kzr_fota_cfg_data, continue_download_when_reboot),
};

// The web writes the first three columns.
constexpr size_t kWebColumns = 3;

// The last value in each row is the largest one accepted, with zero as the common lower bound. The
// rows follow the same fields as the first three columns.
constexpr kzr_fota_setting kSettings[] = {
    {FOTA_PARAM_AUTO_CHECK_FLAG, &kzr_fota_cfg_data::check_mode, 1},
    {FOTA_PARAM_AUTO_CHECK_CYCLE, &kzr_fota_cfg_data::auto_check_frequency, 4},
    {FOTA_PARAM_CHECK_CONDITION, &kzr_fota_cfg_data::auto_check_when_roaming, 1},
};
// Stops the build when a setting is added without widening the web table. It compares only the
// counts, so matching order and fields remain the maintainer's job.
static_assert(std::size(kSettings) == kWebColumns);

// Each row's member pointer picks the field to test in c. Only the three web settings are
// examined; the other five columns pass with whatever value they hold.
[[nodiscard]] bool config_ok(const kzr_fota_cfg_data& c) {
  for (const kzr_fota_setting& s : kSettings)
    if (!kzr_fota_setting_ok(s, c.*s.field)) return false;
  return true;
}

}  // namespace

const kzr_settings_table kzr_fota_config_table = {"fota_config", kConfigColumns};
// A view of the same array under the same table name, so the full and the web table cannot
// disagree on a column's definition.
const kzr_settings_table kzr_fota_web_table = {"fota_config",
                                               std::span(kConfigColumns).first<kWebColumns>()};
const kzr_settings_rule kzr_fota_config_rule =
    KZR_SETTINGS_RULE(kzr_fota_config_table, kzr_fota_cfg_data, config_ok);

std::span<const kzr_fota_setting> kzr_fota_settings() { return kSettings; }

// With a largest value of 4, the check cycle accepts 0 to 4 and refuses -1 and 5; the two settings
// with 1 accept only 0 and 1.
bool kzr_fota_setting_ok(const kzr_fota_setting& s, int32_t value) {
  return value >= 0 && value <= s.max;
}
