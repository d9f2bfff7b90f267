// The system module's record: acts, indication rows, settings and start-up, the delayed reboot.
#include <cstdint>
#include <cstring>

#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_util.h"
#include "kzr_modules/charge/kzr_charge_api.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"

namespace {

KZR_IND_LIST(sys_publishers, MODULE_SYS, KZR_SYS_IND_COUNT);

kzr_sys_module_data sys_ctx;

constexpr kzr_module_act kActs[] = {
    KZR_ACT(SYS_ACT_GET_VERSION_INFO, kzr_sys_get_version_info),
    KZR_ACT(SYS_ACT_GET_DEVICE_INFO, kzr_sys_get_device_info),
    KZR_ACT(SYS_ACT_GET_SYSTEM_INFO, kzr_sys_get_system_info),
    KZR_ACT(SYS_ACT_SET_LANGUAGE, kzr_sys_set_system_language),
    KZR_ACT(SYS_ACT_BACKUP, kzr_sys_ops_backup_userdata),
    KZR_ACT(SYS_ACT_RESTORE, kzr_sys_ops_restore_userdata),
    KZR_ACT_FINAL(SYS_ACT_FACTORY_RESET, kzr_sys_ops_factory_reset),
    KZR_ACT_WAY_OUT(SYS_ACT_REBOOT, kzr_sys_ops_reboot),
    KZR_ACT_WAY_OUT(SYS_ACT_POWEROFF, kzr_sys_ops_poweroff),
    KZR_ACT(SYS_ACT_GET_NEW_PAGE_FLAG, kzr_sys_get_new_page_flag),
    KZR_ACT(SYS_ACT_SET_NEW_PAGE_FLAG, kzr_sys_set_new_page_flag),
    KZR_ACT(SYS_ACT_SET_IMEI_CSPS, kzr_sys_set_imei_csps_to_modem),
};

// The firmware-update module is never started, so the subscription of its row fails and is
// logged; the row stays for a build that starts it.
constexpr int32_t kFotaRebootInd = 1;
constexpr int32_t kRouterRebootInd = 0;

constexpr kzr_module_ind kInds[] = {
    KZR_IND(MODULE_SYS, KZR_SYS_REBOOT_IND, kzr_sys_msg_handle),
    KZR_IND(MODULE_SYS, KZR_SYS_POWEROFF_IND, kzr_sys_msg_handle),
    KZR_IND(MODULE_FOTA, kFotaRebootInd, kzr_sys_fota_ind_handler),
    KZR_IND(MODULE_ROUTER, kRouterRebootInd, kzr_sys_router_ind_handler),
    KZR_IND(MODULE_KEY, KZR_KEY_EVENT_IND, kzr_sys_key_ind_handler),
    KZR_IND(MODULE_WIFI, KZR_WIFI_MODEM_LPM_IND, kzr_sys_wifi_ind_handler),
    KZR_IND(MODULE_WIFI, KZR_WIFI_STATUS_IND, kzr_sys_wifi_ind_handler),
    KZR_IND(MODULE_CHG, KZR_CHG_USB_CHANGED_IND, kzr_sys_ind_usb_ac_changed_ind_handler),
    KZR_IND(MODULE_CHG, KZR_CHG_AC_CHANGED_IND, kzr_sys_ind_usb_ac_changed_ind_handler),
    KZR_IND(MODULE_USIM, KZR_USIM_INFO_IND, kzr_sys_usim_language_ind_handler),
};

[[nodiscard]] int sys_before_queue(kzr_oem_module* m) {
  auto* ctx = static_cast<kzr_sys_module_data*>(m->ctx);
  memset(&ctx->identity, 0, sizeof ctx->identity);
  ctx->cfg.sys_data = &ctx->identity;
  return kzr_sys_config_data_init(ctx);
}

// Set by the boot-time step before the module's thread is started.
bool reboot_at_start = false;

// On the module's thread before the first item: the modem comes out of low power, and a reboot
// the boot-time step could not make is made now.
[[nodiscard]] int sys_before_loop(kzr_oem_module* m) {
  // Logged inside; the module serves anyway, and a key or a charger brings the modem online.
  (void)kzr_sys_modem_mode_manager_init(static_cast<kzr_sys_module_data*>(m->ctx));
  if (reboot_at_start) kzr_sys_reboot_must_come(KZR_SYS_REBOOT_DELAY_MS);
  return 0;
}

kzr_oem_module sys_module = {
    .name = "MODULE_SYS",
    .module_id = MODULE_SYS,
    .publishers = &sys_publishers,
    .acts = kActs,
    .inds = kInds,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = &sys_ctx,
    .before_queue = sys_before_queue,
    .before_loop = sys_before_loop,
};

void publish_own(int32_t id) {
  const ind_data ind = {MODULE_SYS, id, nullptr, 0};
  kzr_oem_ind(&ind);
}

// The timers' callback: the module's own indication whose id is the argument.
[[nodiscard]] int on_expiry(void* id) {
  publish_own(static_cast<int32_t>(reinterpret_cast<intptr_t>(id)));
  return 0;
}

// Arms the named timer to publish the module's own indication after ms. 0, or -1 logged.
[[nodiscard]] int arm(kzr_timer_t* t, const char* name, unsigned ms, int32_t ind_id) {
  *t = {};
  t->expiry_sec = ms / 1000;
  t->expiry_nsec = (ms % 1000) * 1000000u;
  t->cb = on_expiry;
  t->arg = reinterpret_cast<void*>(static_cast<intptr_t>(ind_id));
  int rc = kzr_timer_start(t);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to start %s timer(%uS, %unS), rc=%d", name,
                t->expiry_sec, t->expiry_nsec, rc);
    return -1;
  }
  return 0;
}

// The built-in identity, used when the settings table cannot be read.
void config_defaults(kzr_sys_config_data* c) {
  struct field {
    char* dst;
    size_t size;
    const char* text;
  } const kDefaults[] = {
      {c->SN, sizeof c->SN, "000000000"},
      {c->ProductID, sizeof c->ProductID, "K7M2NB"},
      {c->HardwareVersion, sizeof c->HardwareVersion, "QT41-NB-V1.0"},
      {c->AppVersion, sizeof c->AppVersion, "V1.0"},
      {c->HTTPVersion, sizeof c->HTTPVersion, "MVR-HTTP"},
      {c->SubscriberVersion, sizeof c->SubscriberVersion, "K7M2_WKIT_FS_00"},
      {c->ReleaseVersion, sizeof c->ReleaseVersion, "K7M2NB_FS_05.00_01"},
  };
  for (const auto& f : kDefaults)
    if (kzr_str_copy(f.dst, f.size, f.text) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, default %s does not fit.", f.text);
}

}  // namespace

int kzr_sys_early_init() { return kzr_oem_module_early_init(&sys_module); }

int kzr_sys_init() { return kzr_oem_module_init(&sys_module); }

const kzr_oem_module* kzr_sys_module_record() { return &sys_module; }

int kzr_sys_config_data_init(kzr_sys_module_data* ctx) {
  // Without them the user has set nothing yet: the record stays as it was cleared.
  if (kzr_settings_load(&kzr_sys_user_table, &ctx->user, -1) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, read sys user settings.");
  kzr_sys_config_data* c = &ctx->cfg;
  if (kzr_settings_load(&kzr_sys_config_table, c, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, update sys config data table.");
    config_defaults(c);
  }
  const custominfo_field kXml[] = {
      {KZR_CUSTOM_EXTERNAL_VER, c->External_Ver, sizeof c->External_Ver},
      {KZR_CUSTOM_QDSP, c->QDSP, sizeof c->QDSP},
      {KZR_CUSTOM_KZRRESOURCE, c->KZRRESOURCE, sizeof c->KZRRESOURCE},
      {KZR_CUSTOM_RELEASE_INDEX, c->Release_Index, sizeof c->Release_Index},
  };
  // The versions missing from the file stay as the settings hold them.
  if (custominfo_xml_parse_all(kXml, sizeof kXml / sizeof kXml[0]) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, read the custom versions.");
  return 0;
}

int kzr_sys_indication_delay_reboot_handler(unsigned ms) {
  // A reboot already armed keeps its deadline: armed again at every ask, a client asking each
  // second would put it off for as long as it went on, with the settings sealed meanwhile.
  if (kzr_timer_is_already_start(&sys_ctx.reboot_timer)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, device will reboot as armed before, not %u(ms) from now.",
                ms);
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, device will reboot after %u(ms).", ms);
  return arm(&sys_ctx.reboot_timer, "sys_delay_reboot_timer", ms, KZR_SYS_REBOOT_IND);
}

void kzr_sys_reboot_must_come(unsigned ms) {
  if (kzr_sys_indication_delay_reboot_handler(ms) == 0) return;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the reboot cannot wait: it is made now.");
  publish_own(KZR_SYS_REBOOT_IND);
}

void kzr_sys_poweroff_again(unsigned ms) {
  (void)arm(&sys_ctx.poweroff_timer, "power-off retry", ms, KZR_SYS_POWEROFF_IND);  // logged inside
}

void kzr_sys_reboot_at_start() { reboot_at_start = true; }
