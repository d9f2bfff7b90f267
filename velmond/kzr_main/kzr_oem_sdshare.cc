// The SD-sharing module's record: its acts and its start, which restores the service chosen
// last. It starts even when the disable file names it.
#include "kzr_main/kzr_oem_sdshare.h"

namespace {

// Binds the SD-sharing handlers, their common state and a start hook into one static record, which
// the init function hands to the module framework. The hook sets the service flags from the mode
// file, and the act handlers work on that same state. Being static, the flags are all zero until
// the hook has run.
kzr_sdshare_module_data sdshare_ctx;

// Rows follow the act numbers, 0 to 17; a new act needs its enum value and a row here.
constexpr kzr_module_act kActs[] = {
    KZR_ACT(SDSHARE_ACT_GET_SAMBA_STATUS, kzr_oem_sdshare_get_samba_status),
    KZR_ACT(SDSHARE_ACT_SET_SAMBA_STATUS, kzr_oem_sdshare_set_samba_status),
    KZR_ACT(SDSHARE_ACT_GET_FTP_STATUS, kzr_oem_sdshare_get_ftp_status),
    KZR_ACT(SDSHARE_ACT_SET_FTP_STATUS, kzr_oem_sdshare_set_ftp_status),
    KZR_ACT(SDSHARE_ACT_GET_USBCARD_STATUS, kzr_oem_sdshare_get_usbcard_status),
    KZR_ACT(SDSHARE_ACT_SET_USBCARD_STATUS, kzr_oem_sdshare_set_usbcard_status),
    KZR_ACT(SDSHARE_ACT_GET_SDCARD_STATUS, kzr_oem_sdshare_get_sdcard_status),
    KZR_ACT(SDSHARE_ACT_GET_SD_SPACE, kzr_oem_sdshare_get_sd_space),
    KZR_ACT(SDSHARE_ACT_GET_FILE_LIST, kzr_oem_sdshare_get_file_list),
    KZR_ACT(SDSHARE_ACT_GET_SHARE_STATE, kzr_oem_sdshare_get_status),
    KZR_ACT(SDSHARE_ACT_SET_SHARE_STATE, kzr_oem_sdshare_set_status),
    KZR_ACT(SDSHARE_ACT_GET_UPLOAD_STATE, kzr_oem_sdshare_get_upload_state),
    KZR_ACT(SDSHARE_ACT_CHECK_FILE_EXIST, kzr_oem_sdshare_check_file_exist),
    KZR_ACT(SDSHARE_ACT_DOWNLOAD_FILE, kzr_oem_sdshare_download_file),
    KZR_ACT(SDSHARE_ACT_SET_UPLOAD_FOLDER, kzr_oem_sdshare_setupload_file),
    KZR_ACT(SDSHARE_ACT_UPLOAD_FILE, kzr_oem_sdshare_upload_file),
    KZR_ACT(SDSHARE_ACT_NEW_FOLDER, kzr_oem_sdshare_create_directory),
    KZR_ACT(SDSHARE_ACT_DELETE_FILE, kzr_oem_sdshare_delete_file),
};

[[nodiscard]] int sdshare_before_loop(kzr_oem_module* m) {
  // Restoring returns nothing, so the hook reports 0 even when a service could not be reopened.
  kzr_oem_sdshare_restore(static_cast<kzr_sdshare_module_data*>(m->ctx));
  return 0;
}

// Handlers put their outcome in req->error_code: the space query returns 0 but sets 140701 when
// the card cannot be examined.
kzr_oem_module sdshare_module = {
    .name = "MODULE_SDSHARE",
    .module_id = MODULE_SDSHARE,
    .always_starts = true,
    .acts = kActs,
    .answer_rule = KZR_ANSWER_HANDLER_SETS,
    .ctx = &sdshare_ctx,
    .before_loop = sdshare_before_loop,
};

}  // namespace

int kzr_oem_sdshare_init() { return kzr_oem_module_init(&sdshare_module); }

const kzr_oem_module* kzr_sdshare_module_record() { return &sdshare_module; }
