// The download: started in the library and polled once a second, with progress published in the
// module record; a completed package is moved to "/cache/update.zip" and its version remembered.
#include <cstdio>

#include "fwx_types.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/fota/kzr_fota_al.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

constexpr uint32_t kPollMs = 1000;
// Passes without one more byte downloaded before the poll gives up. The library ends a download
// that cannot succeed well within this (every try failed, with its pauses); this bounds the wait
// should it ever keep running without progress.
constexpr uint32_t kStalledPasses = 30 * 60;
// The library's connections stop well within this once a download is paused.
constexpr uint32_t kStopPollMs = 100;
constexpr uint32_t kStopWaitMs = 5 * 60 * 1000;

// Publishes the library's progress in the module record; the downloaded byte count. Counts the
// library cannot give keep what was last published.
unsigned publish_progress(kzr_fota_user_data& u, unsigned last_downloaded) {
  int done = fota_al_get_request_completion_status();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:dlstatus = %d\n", done);
  unsigned total = 0, downloaded = 0;
  if (fota_al_downloaded_byte(&total, &downloaded) != 0) {
    total = u.total_size;
    downloaded = last_downloaded;
  }
  u.total_size = total;
  u.downloaded_size = static_cast<float>(downloaded);
  u.download_speed = fota_al_download_speed();
  u.dl_process = done / 10;
  return downloaded;
}

// The library pauses a download on its own thread after the stop has returned, and refuses a
// new start until then: the worker takes its next act (a download asked right after a cancel)
// only once the paused or final status shows that the download has ended.
void stop_download() {
  // A stop refused (logged inside) has no download to wait for.
  if (fota_al_request_download_stop() != 0) return;
  for (uint32_t waited = 0; waited < kStopWaitMs; waited += kStopPollMs) {
    int status = fota_al_get_request_status();
    if (status == eOS_Paused || status >= eOS_Ok) return;
    kzr_time_sleep_ms(kStopPollMs);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the stopped download did not end\n");
}

}  // namespace

int kzr_oem_fota_start_download() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:%s\n", __func__);
  int started = fota_al_request_download_start();
  // The library's worker not being ready is passed up: the caller shuts the library down.
  if (started == eOS_ThreadNotReadyError) return started;
  if (started != 0) return -1;
  kzr_fota_user_data& u = g_fota_data.user_data;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:g_fota_data.user_data.status = %d\n", u.status.load());
  unsigned last_downloaded = 0;
  uint32_t stalled = 0;
  for (;;) {
    if (u.status == E_FOTA_STATUS_CANCEL) {
      // The cancel act removes the continue flag, but this loop may have written it again
      // since: a cancelled download must not come back after a reboot. A flag that stays is
      // logged inside, and the worker drops it once more as the download ends.
      (void)kzr_fota_drop_continue_flag();
      fota_al_print_error_message(eOS_ProtocolError);
      return -1;
    }
    int res = fota_al_get_request_status();
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:res = %d\n", res);
    if (res > eOS_FatalError) {
      fota_al_print_error_message(res);
      return -1;
    }
    if (res >= eOS_Error) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:kzr_start_download error %d\n", res);
      return -1;
    }
    // The last pass too: a completed download shows its whole progress.
    unsigned downloaded = publish_progress(u, last_downloaded);
    if (res == eOS_Ok) return 0;
    stalled = downloaded == last_downloaded ? stalled + 1 : 0;
    last_downloaded = downloaded;
    if (stalled >= kStalledPasses) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:no progress in %u s, the download is given up\n",
                  kStalledPasses * kPollMs / 1000);
      return -1;
    }
    kzr_time_sleep_ms(kPollMs);
    if (g_fota_data.cfg_data.continue_download_when_reboot == 1 &&
        !kzr_system_path_exists(KZR_FOTA_CONTINUE_FLAG))
      // A flag that could not be written is tried again on the next pass.
      (void)kzr_system_write_file(KZR_FOTA_CONTINUE_FLAG, "");
  }
}

int kzr_oem_fota_run_downloading() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s()\n", __func__);
  kzr_oem_clean_fota_success_dowloaded_info();
  int rc = kzr_oem_fota_start_download();
  if (rc == eOS_ThreadNotReadyError) return rc;
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_start_download faild!\n");
    stop_download();
    return -1;
  }
  if (fota_al_get_file_content() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_get_file_content faild!\n");
    // The library's session is of the package just thrown away: the next attempt starts the
    // library afresh and asks the server again, instead of checking the same files again.
    fota_al_shutdown();
    return -1;
  }
  // Only a package with its record counts as downloaded: without it the next request downloads
  // afresh, and nothing installs it meanwhile.
  rc = kzr_oem_remember_fota_success_dowloaded_info();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the downloaded version cannot be kept\n");
  // The finished download's session is deleted and the library with it: a later download (of a
  // package lost meanwhile, or whose record could not be kept) starts it afresh instead of on a
  // session that is gone. A delete that fails is logged inside; the shutdown ends it anyway.
  (void)fota_al_request_session_delete();
  fota_al_shutdown();
  return rc;
}
