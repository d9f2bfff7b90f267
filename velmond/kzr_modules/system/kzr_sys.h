// The system module (module 9): the device's identity, versions and language, settings backup,
// restore and factory reset, reboot, power-off and the modem's power mode.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/system/kzr_sys_api.h"
#include "kzr_timer.h"

enum kzr_sys_param : int32_t {
  SYS_PARAM_SW_VERSION = 0,
  SYS_PARAM_HW_VERSION = 1,
  SYS_PARAM_WEBUI_VERSION = 2,
  SYS_PARAM_HTTP_API_VERSION = 3,
  SYS_PARAM_SUBSCRIBER_VERSION = 4,
  SYS_PARAM_RELEASE_VERSION = 5,
  SYS_PARAM_DEVICE_NAME = 6,
  SYS_PARAM_IMEI = 7,
  SYS_PARAM_SN = 8,
  SYS_PARAM_LANGUAGE = 9,
  SYS_PARAM_FEATURES = 10,
  SYS_PARAM_FILENAME = 11,
  SYS_PARAM_MANUFACTURER = 12,
  SYS_PARAM_FIRMWARE_VERSION = 13,
  SYS_PARAM_MODEL = 14,
  SYS_PARAM_FLAG_STATE = 15,
  SYS_PARAM_RESTORE_ERR = 16,
  SYS_PARAM_APP_VERSION = 17,
  SYS_PARAM_NEW_IMEI = 18,
  SYS_PARAM_COUNT
};

// The module's own indications: it reboots or powers the device off on its thread when it takes
// them. The list is indexed by id, so it holds 0x803 heads.
enum kzr_sys_ind : int32_t {
  KZR_SYS_REBOOT_IND = 0x801,
  KZR_SYS_POWEROFF_IND = 0x802,
  KZR_SYS_IND_COUNT = 0x803,
};

// Error numbers the module answers with.
enum kzr_sys_error : int32_t {
  SYS_ERR_FLAG = 1,  // new-page flag or IMEI/CSPS write
  SYS_ERR_LANGUAGE = 209201,
  SYS_ERR_BACKUP = 209401,
  SYS_ERR_RESTORE = 209411,
  SYS_ERR_REBOOT = 209431,
  SYS_ERR_POWEROFF = 209441,
};

// Delays of the reboots others ask for, in milliseconds.
constexpr unsigned KZR_SYS_REBOOT_DELAY_MS = 3000;
constexpr unsigned KZR_SYS_FOTA_REBOOT_DELAY_MS = 5000;
// A reboot or power-off that failed is tried again after this long.
constexpr unsigned KZR_SYS_GOING_DOWN_RETRY_MS = 10000;

// The modem identity cache: filled from the modem on the first request for the IMEI.
struct kzr_sys_identity {
  char imei[32];
  char imeisv[32];
  char sn[16];
};
static_assert(sizeof(kzr_sys_identity) == 80);

struct kzr_sys_config_data {
  kzr_sys_identity* sys_data;
  char SN[16];
  char dev_name[16];
  char ProductID[16];
  char SysLanguage[16];
  uint8_t SimLanguage;
  int32_t new_page_flag;
  char External_Ver[32];
  char HardwareVersion[32];
  char QDSP[32];
  char KZRRESOURCE[32];
  char HTTPVersion[32];
  char SubscriberVersion[32];
  char ReleaseVersion[32];
  char AppVersion[32];
  char Release_Index[32];
  char LanguageList[64];
  int32_t SVNDelta;
  uint8_t FotaEfsDt;
};

// Columns of `system_config` this module keeps (ids as the table descriptor numbers them).
enum kzr_sys_config_col : int32_t {
  SYS_CFG_SN = 0,
  SYS_CFG_PRODUCT_ID = 1,
  SYS_CFG_HARDWARE_VERSION = 2,
  SYS_CFG_HTTP_VERSION = 5,
  SYS_CFG_SUBSCRIBER_VERSION = 6,
  SYS_CFG_RELEASE_VERSION = 7,
  SYS_CFG_SYS_LANGUAGE = 8,
  SYS_CFG_DEV_NAME = 9,
  SYS_CFG_SIM_LANGUAGE = 10,
  SYS_CFG_APP_VERSION = 11,
  SYS_CFG_LANGUAGE_LIST = 12,
  SYS_CFG_SVN_DELTA = 13,
  SYS_CFG_FOTA_EFS_DT = 14,
};

struct kzr_sys_user_setting {
  uint8_t SetLanguage;  // 1 once the user chose a language through the web
};
enum kzr_sys_user_col : int32_t { SYS_USER_SET_LANGUAGE = 0 };

// The module's state, handed to every handler; touched only on the module's thread.
struct kzr_sys_module_data {
  kzr_sys_config_data cfg;
  kzr_sys_identity identity;
  kzr_sys_user_setting user;
  int32_t new_page_flag;  // 0 after every start, kept in memory only
  uint8_t modem_lpm;      // 1: the modem is held in low-power mode and goes online at a trigger
  char variant_code_bak[32];
  kzr_timer_t reboot_timer;
  kzr_timer_t poweroff_timer;  // a power-off that failed, tried again
};

extern const kzr_settings_table kzr_sys_config_table;
extern const kzr_settings_table kzr_sys_user_table;

// Loads both settings tables (the built-in identity when `system_config` cannot be read) and the
// versions of "config.xml". Always 0.
[[nodiscard]] int kzr_sys_config_data_init(kzr_sys_module_data* ctx);
// Arms the one delayed-reboot timer; a reboot already armed keeps its deadline. 0 or -1.
[[nodiscard]] int kzr_sys_indication_delay_reboot_handler(unsigned ms);
// A reboot that must come (the settings await it, or one failed): armed after ms, or, when the
// timer cannot be armed, asked of the module's thread at once. Logged.
void kzr_sys_reboot_must_come(unsigned ms);
// Arms a failed power-off's next try (a timer that cannot be armed is logged).
void kzr_sys_poweroff_again(unsigned ms);
// The boot-time step's reboot failed: the module reboots the device itself once its thread runs.
void kzr_sys_reboot_at_start();

// Web acts.
[[nodiscard]] int kzr_sys_get_version_info(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_get_device_info(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_get_system_info(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_set_system_language(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_ops_backup_userdata(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_ops_restore_userdata(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_ops_factory_reset(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_ops_reboot(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_ops_poweroff(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_get_new_page_flag(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_set_new_page_flag(cmd_data* req, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_set_imei_csps_to_modem(cmd_data* req, kzr_sys_module_data* ctx);

// Indication rows.
[[nodiscard]] int kzr_sys_msg_handle(ind_data* ind, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_fota_ind_handler(ind_data* ind, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_router_ind_handler(ind_data* ind, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_key_ind_handler(ind_data* ind, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_wifi_ind_handler(ind_data* ind, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_ind_usb_ac_changed_ind_handler(ind_data* ind, kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_usim_language_ind_handler(ind_data* ind, kzr_sys_module_data* ctx);

// Modem power mode: at start the modem is brought online; the Wi-Fi may ask for low power, and
// the next key, charger or Wi-Fi-on event brings it back.
[[nodiscard]] int kzr_sys_modem_mode_manager_init(kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_modem_mode_lpm_indicated_by_wifi(kzr_sys_module_data* ctx);
[[nodiscard]] int kzr_sys_modem_mode_online_after_left_lpm(kzr_sys_module_data* ctx);

// The language check: 0 when it ran (*invalid 0 for a listed language, else 1 and, with a
// buffer, the first listed language in `first`), -1 when the list is empty, has more than 20
// entries or an argument is missing.
[[nodiscard]] int kzr_sys_check_system_language_validity(const char* list, const char* language,
                                                         int* invalid, char* first, int first_size);
// The variant code of "config.xml" into out (32 bytes), cached after the first read. 0 or -1.
[[nodiscard]] int get_variant_code(kzr_sys_module_data* ctx, char* out);
// Answers the feature list (parameter 10) when the step asks for it. Always 0.
[[nodiscard]] int kzr_oem_sys_get_feature_list(cmd_data* req, kzr_sys_module_data* ctx);
