// The system module (module 9): the device's identity, versions and language, settings backup,
// restore and factory reset, reboot, power-off and the modem's power mode.
#pragma once

#include <cstdint>

#include "kzr_common/kzr_oem_settings.h"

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

extern const kzr_settings_table kzr_sys_config_table;
extern const kzr_settings_table kzr_sys_user_table;

int kzr_sys_early_init();
int kzr_sys_init();

// The boot-time step: finishes a restore after an update or a factory reset that the previous
// run left in marker files, and keeps the USB configuration in "/usb_conf/".
int kzr_custom_info_implement();
